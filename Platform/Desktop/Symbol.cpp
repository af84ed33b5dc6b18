/*
 * Turns the symbol names the views use into one-colour bitmaps taken from the desktop icon theme.
 * A name goes through table() to a freedesktop icon name, findIconTheme() makes sure Qt can find
 * themed icons at all, and image() renders that icon and then repaints its covered pixels in the
 * requested colour. A miss falls back to placeholder() and is logged once per name through
 * warnOnce(). icon() and the QML image provider are both built on image(); the provider reads the
 * colour out of the image id. The table, the theme setup and the set of warned names are function
 * statics shared by every caller.
 */
#include "Platform/Desktop/Symbol.h"

#include <QDir>
#include <QHash>
#include <QIcon>
#include <QMutex>
#include <QPainter>
#include <QQuickImageProvider>
#include <QSet>
#include <QStandardPaths>

#include "Platform/Core/Logging.h"

namespace zephrilon::Symbol {

namespace {

// Each symbol name the views use, with the nearest icon of the freedesktop naming scheme. The
// "-symbolic" icons are single-colour, so they take any tint.
const QHash<QString, QString>& table() {
    // Built once, on the first call. Several names share one icon: "cloud" and "cloud.fill" both
    // give weather-overcast-symbolic. So names() lists more entries than there are distinct icons.
    static const QHash<QString, QString> icons{
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"arrow.down.circle", "folder-download-symbolic"},
        {"arrow.down.circle.fill", "software-update-available-symbolic"},
        {"arrow.left.arrow.right", "object-flip-horizontal-symbolic"},
        {"arrow.right", "go-next-symbolic"},
        {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
        {"arrow.up.forward.square", "send-to-symbolic"},
        {"bolt.horizontal.circle.fill", "thunderbolt-symbolic"},
        {"checkmark.circle", "emblem-ok-symbolic"},
        {"checkmark.circle.fill", "emblem-default-symbolic"},
        {"chevron.right", "pan-end-symbolic"},
        {"cloud", "weather-overcast-symbolic"},
        {"cloud.fill", "weather-overcast-symbolic"},
        {"cube.box.fill", "package-x-generic-symbolic"},
        {"cylinder.split.1x2", "drive-multidisk-symbolic"},
        {"cylinder.split.1x2.fill", "drive-multidisk-symbolic"},
        {"doc", "text-x-generic-symbolic"},
        {"escape", "window-close-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"externaldrive", "drive-harddisk-symbolic"},
        {"externaldrive.badge.exclamationmark", "dialog-warning-symbolic"},
        {"externaldrive.badge.icloud", "folder-remote-symbolic"},
        {"externaldrive.connected.to.line.below", "network-server-symbolic"},
        {"externaldrive.fill", "drive-harddisk-symbolic"},
        {"flame", "weather-clear-symbolic"},
        {"flame.fill", "weather-clear-symbolic"},
        {"folder", "folder-symbolic"},
        {"globe", "web-browser-symbolic"},
        {"hand.raised", "preferences-system-privacy-symbolic"},
        {"info.circle", "help-about-symbolic"},
        {"internaldrive.fill", "drive-harddisk-system-symbolic"},
        {"laptopcomputer", "computer-symbolic"},
        {"line.3.horizontal", "open-menu-symbolic"},
        {"link", "insert-link-symbolic"},
        {"list.bullet", "view-list-bullet-symbolic"},
        {"lock.fill", "changes-prevent-symbolic"},
        {"lock.shield", "security-high-symbolic"},
        {"lock.shield.fill", "security-high-symbolic"},
        {"macwindow", "window-new-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"network", "network-workgroup-symbolic"},
        {"pin.fill", "view-pin-symbolic"},
        {"plus", "list-add-symbolic"},
        {"plus.circle", "tab-new-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"server.rack", "network-server-symbolic"},
        {"shippingbox", "package-x-generic-symbolic"},
        {"shippingbox.fill", "package-x-generic-symbolic"},
        {"sidebar.right", "sidebar-show-right-symbolic"},
        {"sparkles", "starred-symbolic"},
        {"sparkles.rectangle.stack", "starred-symbolic"},
        {"sparkles.rectangle.stack.fill", "starred-symbolic"},
        {"square.on.square", "edit-copy-symbolic"},
        {"square.on.square.dashed", "edit-select-all-symbolic"},
        {"terminal", "utilities-terminal-symbolic"},
        {"terminal.fill", "utilities-terminal-symbolic"},
        {"triangle", "pan-up-symbolic"},
        {"triangle.fill", "pan-up-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"xmark.circle", "action-unavailable-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
    };
    return icons;
}

// Without a desktop (offscreen, a bare window manager) Qt knows no theme and looks for icons
// only in its resources: give it the XDG icon folders and Adwaita.
void findIconTheme() {
    // The static initialiser runs the lambda once per process, at the first call; later calls only
    // read `done`.
    static const bool done = [] {
        // Qt's existing search paths stay first, and the XDG folders are appended after them.
        QStringList paths = QIcon::themeSearchPaths();
        const QStringList folders =
            QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                      QStandardPaths::LocateDirectory);
        for (const QString& folder : folders) {
            // Skips folders Qt already searches, so a repeated entry is never added twice.
            if (!paths.contains(folder)) {
                paths << folder;
            }
        }
        QIcon::setThemeSearchPaths(paths);
        // The fallback theme is used when the current theme lacks an icon.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // The theme name is set only when Qt found none, so a desktop's own theme is kept.
        if (QIcon::themeName().isEmpty()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    // The static exists only for its once-only initialiser, so Q_UNUSED just silences the warning.
    Q_UNUSED(done);
}

// Logs a problem with one symbol name the first time only: a view redraws its symbols often.
void warnOnce(const QString& symbol, const QString& icon) {
    // The mutex makes checking and inserting into `warned` one step for concurrent callers.
    static QMutex mutex;
    static QSet<QString> warned;
    const QMutexLocker lock(&mutex);
    // Keyed by symbol, not icon: two symbols that map to the same missing icon each log once.
    if (warned.contains(symbol)) {
        return;
    }
    warned.insert(symbol);
    // An empty icon name means the table had no entry. Otherwise the table had an entry but the
    // theme lacked that icon.
    if (icon.isEmpty()) {
        qCWarning(lcDesign, "unknown symbol %s", qUtf8Printable(symbol));
    } else {
        qCWarning(lcDesign, "no icon %s for symbol %s", qUtf8Printable(icon),
                  qUtf8Printable(symbol));
    }
}

// A grey rounded square outline: visibly a missing symbol, in no state's colour.
QImage placeholder(QSize size) {
    // Premultiplied ARGB is the same format image() converts themed icons to, so callers get one
    // format either way.
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // Uses the shorter side, so a size that is not square gets a centred square: 32x20 gives side
    // 20.
    const qreal side = qMin(size.width(), size.height());
    // The pen is a twelfth of the side and at least 1 pixel: side 24 gives 2, side 8 gives 1.
    const qreal pen = qMax<qreal>(1, side / 12);
    painter.setPen(QPen(QColor(128, 128, 128, 200), pen));
    // Centred and inset by one pen width so the stroke, which is centred on the edge, stays inside
    // the image. For 32x20 the pen is about 1.67, so the square starts at x 7.67, y 1.67 and is
    // 16.67 wide.
    const QRectF square((size.width() - side) / 2 + pen, (size.height() - side) / 2 + pen,
                        side - 2 * pen, side - 2 * pen);
    painter.drawRoundedRect(square, side / 5, side / 5);
    return result;
}

class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        // Splits at the last slash. "doc/ff0000" gives symbol "doc" and colour text ff0000, while
        // "doc" alone has no colour part and is drawn black.
        const qsizetype slash = id.lastIndexOf(u'/');
        const QString symbol = slash < 0 ? id : id.left(slash);
        // A colour part that does not parse gives an invalid QColor, which the call to image()
        // below replaces with black.
        const QColor color =
            slash < 0 ? QColor(Qt::black) : QColor(QStringLiteral("#") + id.mid(slash + 1));
        // Each dimension that QML gives as zero or less falls back to 16 on its own: 0x32 becomes
        // 16x32.
        const int fallbackSide = 16;
        const QSize side(requestedSize.width() > 0 ? requestedSize.width() : fallbackSide,
                         requestedSize.height() > 0 ? requestedSize.height() : fallbackSide);
        QImage result = image(symbol, side, color.isValid() ? color : QColor(Qt::black));
        // `size` may be null; when it is not, it reports the actual image size back to the engine.
        if (size) {
            *size = result.size();
        }
        return result;
    }
};

}  // namespace

// Returns nullopt for a name missing from the table. A found name always carries a non-empty icon
// name, since no table value is empty.
std::optional<QString> iconName(const QString& symbol) {
    const auto found = table().constFind(symbol);
    if (found == table().cend()) {
        return std::nullopt;
    }
    return *found;
}

// Hash keys come out in no fixed order; sorting makes the list stable from run to run.
QStringList names() {
    QStringList result = table().keys();
    result.sort();
    return result;
}

QImage image(const QString& symbol, QSize size, const QColor& color) {
    // This must run before QIcon::fromTheme so the search paths and the fallback theme are in
    // place.
    findIconTheme();
    const std::optional<QString> icon = iconName(symbol);
    // An unknown name skips the theme lookup and goes straight to the null-icon branch.
    const QIcon themed = icon ? QIcon::fromTheme(*icon) : QIcon();
    if (themed.isNull()) {
        warnOnce(symbol, icon.value_or(QString()));
        return placeholder(size);
    }
    // A device pixel ratio of 1.0 makes `size` exact device pixels. The conversion gives a
    // premultiplied image that the painter below can composite onto.
    QImage result =
        themed.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Keep the icon's coverage, replace its colour.
    QPainter painter(&result);
    // SourceIn keeps each pixel's alpha and takes its colour from the fill, so a half-covered edge
    // pixel stays half-covered in the new colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

// Each of the six sizes is a separate theme rendering, not a scaled copy. An unknown symbol fills
// all six sizes with placeholders.
QIcon icon(const QString& symbol, const QColor& color) {
    QIcon result;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        result.addPixmap(QPixmap::fromImage(image(symbol, QSize(side, side), color)));
    }
    return result;
}

// Returns an owning raw pointer for the engine. The theme is set up here as well, so the first QML
// request finds icons.
QQuickImageProvider* createImageProvider() {
    findIconTheme();
    return new SymbolImageProvider;
}

}  // namespace zephrilon::Symbol
