/*
 * Supplies the application's fonts and colours: fixed brand colours, palette-derived text and fill
 * colours built by scaling alpha and blending channels, and fonts from the application font or,
 * for monospace, from fontconfig's preference list. Theme watches the application for palette
 * changes and re-emits them as paletteChanged, which is what refreshes the palette-bound
 * properties in QML.
 */
#include "App/Design/Theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <optional>

#include <fontconfig/fontconfig.h>

namespace zephrilon {

namespace {

// The first family of fontconfig's list for "monospace", in its order of preference, that it
// marks monospaced (spacing "mono" or "charcell"); none when it marks none.
std::optional<QString> markedMonospaceFamily() {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
    if (!pattern) {
        return std::nullopt;
    }
    // The two substitutions expand "monospace" into the families fontconfig prefers; FcFontSort
    // then lists every font in that order, untrimmed.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    std::optional<QString> family;
    for (int index = 0; fonts && index < fonts->nfont && !family; ++index) {
        int spacing = 0;
        FcChar8* name = nullptr;
        if (FcPatternGetInteger(fonts->fonts[index], FC_SPACING, 0, &spacing) == FcResultMatch &&
            spacing >= FC_MONO &&
            FcPatternGetString(fonts->fonts[index], FC_FAMILY, 0, &name) == FcResultMatch) {
            family = QString::fromUtf8(reinterpret_cast<const char*>(name));
        }
    }
    if (fonts) {
        // The set and the pattern are freed on every path past the parse, whether or not a family
        // was found.
        FcFontSetDestroy(fonts);
    }
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

QFont ThemeFonts::display() {
    return Theme::systemFont(26, QFont::Bold);
}

QFont ThemeFonts::title() {
    return Theme::systemFont(17, QFont::DemiBold);
}

QFont ThemeFonts::body() {
    return Theme::systemFont(13);
}

QFont ThemeFonts::caption() {
    return Theme::systemFont(11);
}

QFont ThemeFonts::mono() {
    // fontconfig's "monospace" may lead with a family it does not mark monospaced (Noto Sans
    // Mono, where fonts-noto-mono is installed); the first it does mark is used instead.
    static const std::optional<QString> marked = markedMonospaceFamily();
    QFont font = marked ? QFont(*marked) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

Theme::Theme(QObject* parent) : QObject(parent), fonts_(new ThemeFonts(this)) {
    // Without an application instance no filter is installed and paletteChanged is never emitted.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

QFont Theme::systemFont(qreal size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // Pixel size, not point size, so 13 means 13 logical pixels; fractional sizes are rounded.
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QColor Theme::primary() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

QColor Theme::secondary() {
    return withOpacity(primary(), 0.5);
}

QColor Theme::tertiary() {
    return withOpacity(primary(), 0.26);
}

QColor Theme::quaternary() {
    return withOpacity(primary(), 0.1);
}

QColor Theme::windowBackground() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
}

QColor Theme::material() {
    return withOpacity(QGuiApplication::palette().color(QPalette::Active, QPalette::Base), 0.72);
}

QColor Theme::panel() {
    const QColor base = QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
    // With a base of full alpha the material's alpha is 0.72, so the panel lies 72% of the way
    // from the window colour to the base; opaque inputs give an opaque result.
    return mix(windowBackground(), base, material().alphaF());
}

QColor Theme::withOpacity(const QColor& color, qreal opacity) {
    QColor result = color;
    // Multiplying keeps translucent inputs translucent: a primary of alpha 0.8 gives a secondary
    // of 0.4.
    result.setAlphaF(color.alphaF() * float(opacity));
    return result;
}

QColor Theme::mix(const QColor& from, const QColor& to, qreal amount) {
    const auto between = [amount](float a, float b) { return a + (b - a) * float(amount); };
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(between(a.redF(), b.redF()), between(a.greenF(), b.greenF()),
                            between(a.blueF(), b.blueF()), between(a.alphaF(), b.alphaF()));
}

QColor Theme::focusBeside(const QColor& neighbour) {
    // Hues closer than this (of 360 degrees) read as one colour in a thin line.
    constexpr float nearHue = 45.0f / 360.0f;
    // Below this saturation a colour has no hue to mistake.
    constexpr float grey = 0.25f;
    const QColor ring = accent().toHsv();
    const QColor beside = neighbour.toHsv();
    // hsvHueF is -1 for achromatic colours, which are treated like greys.
    if (beside.hsvSaturationF() < grey || beside.hsvHueF() < 0) {
        return accent();
    }
    // Hue wraps around: 350 and 10 degrees give a raw gap of about 0.944, but 1 - gap is 20
    // degrees, under 45, so the text colour is used.
    const float gap = std::abs(ring.hsvHueF() - beside.hsvHueF());
    return std::min(gap, 1.0f - gap) < nearHue ? primary() : accent();
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        emit paletteChanged();
    }
    // The event is passed on, never consumed.
    return QObject::eventFilter(watched, event);
}

}  // namespace zephrilon
