#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QObject>

namespace zephrilon {

// The five text styles, read in QML as Theme.font.display and so on.
class ThemeFonts : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QFont display READ display CONSTANT)
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont mono READ mono CONSTANT)
public:
    using QObject::QObject;

    static QFont display();
    static QFont title();
    static QFont body();
    static QFont caption();
    static QFont mono();
};

// The colours and fonts every window draws with, one definition for C++ (Theme::accent(),
// Theme::Font::title()) and QML (Theme.accent, Theme.font.title).
//
// The four brand and state colours are the same in light and dark appearance. The system styles
// (`primary` to `quaternary` for text and symbols, the window and card fills) follow the
// application palette and change with it.
//
// Sizes are in logical pixels, the unit every dimension of the views is given in: a font of
// "size 13" is 13 pixels high, as a 13-point font is on the desktop the views were drawn for.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor ok READ ok CONSTANT)
    Q_PROPERTY(QColor warn READ warn CONSTANT)
    Q_PROPERTY(QColor critical READ critical CONSTANT)
    Q_PROPERTY(zephrilon::ThemeFonts* font READ font CONSTANT)
    Q_PROPERTY(QColor primary READ primary NOTIFY paletteChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY paletteChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY paletteChanged)
    Q_PROPERTY(QColor quaternary READ quaternary NOTIFY paletteChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY paletteChanged)
    Q_PROPERTY(QColor material READ material NOTIFY paletteChanged)
    Q_PROPERTY(QColor panel READ panel NOTIFY paletteChanged)
public:
    using Font = ThemeFonts;

    explicit Theme(QObject* parent = nullptr);

    // Brand accent: prominent buttons, active icons, the updating state, badges, the window tint.
    static QColor accent() { return QColor::fromRgbF(0.30f, 0.36f, 0.83f); }
    // A healthy state.
    static QColor ok() { return QColor::fromRgbF(0.17f, 0.55f, 0.36f); }
    // Needs attention.
    static QColor warn() { return QColor::fromRgbF(0.68f, 0.45f, 0.06f); }
    // A failure, or offline.
    static QColor critical() { return QColor::fromRgbF(0.72f, 0.24f, 0.20f); }

    // The application's font at `size` pixels and `weight`.
    static QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);

    // Text and symbols: the palette's text colour, then the same at decreasing opacity.
    static QColor primary();
    static QColor secondary();
    static QColor tertiary();
    static QColor quaternary();
    // The plain window colour under every window's tint.
    static QColor windowBackground();
    // The fill of a card: the palette's base colour, translucent, as a frosted material.
    static QColor material();
    // The fill of what floats over other content (the command bar): the material as it looks
    // over the window colour, but opaque, so nothing beneath shows through.
    static QColor panel();

    ThemeFonts* font() const { return fonts_; }

    // `color` at `opacity` times its own alpha.
    Q_INVOKABLE static QColor withOpacity(const QColor& color, qreal opacity);
    // The colour `amount` of the way from `from` to `to`, every channel alpha included.
    Q_INVOKABLE static QColor mix(const QColor& from, const QColor& to, qreal amount);
    // The keyboard focus ring's colour beside a control drawn in `neighbour` (a drive's
    // backend colour, whose own ring marks the selection): the accent, else, where the
    // neighbour's hue is near the accent's and the two rings would read alike, the text colour.
    Q_INVOKABLE static QColor focusBeside(const QColor& neighbour);

signals:
    void paletteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeFonts* fonts_;
};

}  // namespace zephrilon
