#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

namespace zephrilon {

// A linear gradient from the top-leading corner (`startColor`) to the bottom-trailing one
// (`endColor`), stretched with the item: its lines of equal colour run parallel to the other
// diagonal whatever the item's proportions. Fills a rounded rectangle of `cornerRadius`.
class DiagonalGradient : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY appearanceChanged)
public:
    explicit DiagonalGradient(QQuickItem* parent = nullptr);

    QColor startColor() const { return startColor_; }
    void setStartColor(const QColor& color);
    QColor endColor() const { return endColor_; }
    void setEndColor(const QColor& color);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);

    void paint(QPainter* painter) override;

signals:
    void appearanceChanged();

private:
    QColor startColor_ = Qt::transparent;
    QColor endColor_ = Qt::transparent;
    qreal cornerRadius_ = 0;
};

}  // namespace zephrilon
