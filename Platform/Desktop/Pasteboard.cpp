/*
 * Replaces the clipboard's contents with one plain-text item, through the GUI application's
 * clipboard.
 */
#include "Platform/Desktop/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zephrilon::Pasteboard {

void setPlainText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The clipboard takes ownership of this object.
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
}

}  // namespace zephrilon::Pasteboard
