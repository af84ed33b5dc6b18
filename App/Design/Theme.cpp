#include "App/Design/Theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

namespace zephrilon {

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
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    return font;
}

Theme::Theme(QObject* parent) : QObject(parent), fonts_(new ThemeFonts(this)) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

QFont Theme::systemFont(qreal size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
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

QColor Theme::withOpacity(const QColor& color, qreal opacity) {
    QColor result = color;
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

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        emit paletteChanged();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zephrilon
