/*
 * Paints a rounded rectangle filled with a corner-to-corner gradient. Each setter stores a value
 * and emits `appearanceChanged` only when the value really changes. The constructor routes that
 * signal to `update()`, so any property change schedules one repaint through `paint`.
 */
#include "App/Design/DiagonalGradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zephrilon {

DiagonalGradient::DiagonalGradient(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &DiagonalGradient::appearanceChanged, this, [this] { update(); });
}

void DiagonalGradient::setStartColor(const QColor& color) {
    if (startColor_ != color) {
        startColor_ = color;
        emit appearanceChanged();
    }
}

void DiagonalGradient::setEndColor(const QColor& color) {
    if (endColor_ != color) {
        endColor_ = color;
        emit appearanceChanged();
    }
}

void DiagonalGradient::setCornerRadius(qreal radius) {
    // A fuzzy comparison keeps a radius that differs only by rounding from causing a repaint.
    if (!qFuzzyCompare(cornerRadius_, radius)) {
        cornerRadius_ = radius;
        emit appearanceChanged();
    }
}

void DiagonalGradient::paint(QPainter* painter) {
    // In object coordinates the item is the unit square, so the gradient stretches with it.
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, startColor_);
    gradient.setColorAt(1, endColor_);
    const QRectF bounds(QPointF(0, 0), size());
    // The radius is clamped to between zero and half the shorter side. For example, a 100×40 item
    // with a radius of 30 draws with 20, giving fully round ends, and a negative radius draws
    // square corners.
    const qreal radius = qBound<qreal>(0, cornerRadius_, qMin(width(), height()) / 2);
    QPainterPath path;
    path.addRoundedRect(bounds, radius, radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, gradient);
}

}  // namespace zephrilon
