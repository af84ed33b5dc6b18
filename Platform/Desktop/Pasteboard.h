#pragma once

#include <QString>

// The desktop's clipboard. Needs the GUI application.
namespace zephrilon::Pasteboard {

// Empties the clipboard, then puts the text on it as plain text alone.
void setPlainText(const QString& text);

}  // namespace zephrilon::Pasteboard
