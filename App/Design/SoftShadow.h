#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace zephrilon {

// The soft shadow its parent item casts as a rounded rectangle of `cornerRadius`: the shape
// filled with `color`, blurred (a Gaussian of standard deviation `blurRadius`) and moved down by
// `offsetY`, drawn only outside the shape, so a translucent surface above it keeps its colour.
// The item places itself: it reaches `extent` pixels beyond its parent on every side, moved
// down by `offsetY`.
class SoftShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    qreal blurRadius() const { return blurRadius_; }
    void setBlurRadius(qreal radius);
    qreal offsetY() const { return offsetY_; }
    void setOffsetY(qreal offset);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // Three standard deviations: beyond that the shadow is invisible.
    qreal extent() const;

    void paint(QPainter* painter) override;

    // The item's image for an item of `size` (the shape and `extent()` around it): a tall
    // shape's is made from the shadow of a shorter one, kept for every shadow of its width and
    // look, with its straight middle rows repeated. The same pixels as renderShadow().
    static QImage shadowImage(const QSizeF& size, qreal cornerRadius, qreal blurRadius,
                              qreal offsetY, const QColor& color);
    // The image drawn and blurred in full.
    static QImage renderShadow(const QSizeF& size, qreal cornerRadius, qreal blurRadius,
                               qreal offsetY, const QColor& color);

signals:
    void shapeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void place();
    void invalidate();
    QImage render() const;
    static QImage cachedShadow(const QSizeF& size, qreal cornerRadius, qreal blurRadius,
                               qreal offsetY, const QColor& color);

    qreal cornerRadius_ = 0;
    qreal blurRadius_ = 0;
    qreal offsetY_ = 0;
    QColor color_ = Qt::transparent;
    QImage cache_;
    QMetaObject::Connection parentWidth_;
    QMetaObject::Connection parentHeight_;
};

}  // namespace zephrilon
