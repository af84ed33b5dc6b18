#pragma once

#include <QString>
#include <QStringList>

namespace zephrilon::CoverageNote {

// One sentence saying how much of the searched drives an answer from the catalog covers.
QString text(const QStringList& indexed, const QStringList& notIndexed);

}  // namespace zephrilon::CoverageNote
