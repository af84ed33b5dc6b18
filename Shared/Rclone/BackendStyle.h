#pragma once

#include <QString>

namespace zephrilon {

// How a backend is drawn: a symbol name and a hue in degrees (0 to 360), by backend type name
// (compared exactly). A name the table does not know gets "externaldrive.fill" and 238.
namespace BackendStyle {

QString symbol(const QString& backend);
double hue(const QString& backend);

}  // namespace BackendStyle
}  // namespace zephrilon
