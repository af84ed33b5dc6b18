#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

class QQuickImageProvider;

// The symbols the views draw, by the names they use ("checkmark.circle.fill"), shown as icons of
// the desktop's icon theme. Each name maps to a freedesktop icon name; Adwaita is the fallback
// theme, so every symbol also renders on desktops without a theme and offscreen.
//
// Icons come from QIcon, which belongs to the GUI thread: every call here runs on it.
namespace zephrilon::Symbol {

// The image provider's name: QML shows a symbol as "image://symbol/<name>/<colour>", the colour
// as hexadecimal digits without "#" (RRGGBB or AARRGGBB).
inline constexpr char providerName[] = "symbol";

// The icon drawn for a symbol name, or nothing for a name the table lacks.
std::optional<QString> iconName(const QString& symbol);
// Every symbol name of the table.
QStringList names();

// The symbol in one colour, `size` device pixels square, the icon's own alpha kept. A name the
// table lacks, or whose icon the theme lacks, gives a neutral grey placeholder (logged once per
// name), never an empty image.
QImage image(const QString& symbol, QSize size, const QColor& color);
// The same as an icon for widgets and the tray, drawn at the usual icon sizes.
QIcon icon(const QString& symbol, const QColor& color);

// A new provider of "image://symbol/..." images, for QQmlEngine::addImageProvider (which takes
// ownership). Makes sure the icon theme is found first.
QQuickImageProvider* createImageProvider();

}  // namespace zephrilon::Symbol
