#include "App/Design/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>
#include <vector>

namespace zephrilon {

namespace {

// Widths of three successive box blurs that together approximate a Gaussian of `sigma`
// (W. Jarosz, "Fast image convolutions").
std::array<int, 3> boxWidths(qreal sigma) {
    constexpr int passes = 3;
    const qreal ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const qreal lowerCount =
        (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) /
        (-4 * lower - 4);
    const int count = int(std::lround(lowerCount));
    std::array<int, 3> widths{};
    for (int i = 0; i < passes; ++i) {
        widths[std::size_t(i)] = i < count ? lower : upper;
    }
    return widths;
}

// One box blur of `radius` along `length` values `stride` apart; outside the line is empty.
void boxBlurLine(uchar* line, int length, int stride, int radius, std::vector<int>& scratch) {
    scratch.assign(std::size_t(length), 0);
    for (int i = 0; i < length; ++i) {
        scratch[std::size_t(i)] = line[i * stride];
    }
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i <= radius && i < length; ++i) {
        sum += scratch[std::size_t(i)];
    }
    for (int i = 0; i < length; ++i) {
        line[i * stride] = uchar((sum + width / 2) / width);
        const int entering = i + radius + 1;
        const int leaving = i - radius;
        if (entering < length) {
            sum += scratch[std::size_t(entering)];
        }
        if (leaving >= 0) {
            sum -= scratch[std::size_t(leaving)];
        }
    }
}

void gaussianBlur(QImage& alpha, qreal sigma) {
    std::vector<int> scratch;
    for (const int boxWidth : boxWidths(sigma)) {
        const int radius = (boxWidth - 1) / 2;
        if (radius <= 0) {
            continue;
        }
        for (int y = 0; y < alpha.height(); ++y) {
            boxBlurLine(alpha.scanLine(y), alpha.width(), 1, radius, scratch);
        }
        const int stride = int(alpha.bytesPerLine());
        for (int x = 0; x < alpha.width(); ++x) {
            boxBlurLine(alpha.bits() + x, alpha.height(), stride, radius, scratch);
        }
    }
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal clamped = qBound<qreal>(0, radius, qMin(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, clamped, clamped);
    return path;
}

}  // namespace

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &SoftShadow::shapeChanged, this, &SoftShadow::place);
    place();
}

void SoftShadow::setCornerRadius(qreal radius) {
    if (!qFuzzyCompare(cornerRadius_, radius)) {
        cornerRadius_ = radius;
        emit shapeChanged();
    }
}

void SoftShadow::setBlurRadius(qreal radius) {
    if (!qFuzzyCompare(blurRadius_, radius)) {
        blurRadius_ = radius;
        emit shapeChanged();
    }
}

void SoftShadow::setOffsetY(qreal offset) {
    if (!qFuzzyCompare(offsetY_, offset)) {
        offsetY_ = offset;
        emit shapeChanged();
    }
}

void SoftShadow::setColor(const QColor& color) {
    if (color_ != color) {
        color_ = color;
        emit shapeChanged();
    }
}

qreal SoftShadow::extent() const {
    return std::ceil(3 * blurRadius_);
}

void SoftShadow::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemParentHasChanged) {
        return;
    }
    disconnect(parentWidth_);
    disconnect(parentHeight_);
    if (value.item) {
        parentWidth_ = connect(value.item, &QQuickItem::widthChanged, this, &SoftShadow::place);
        parentHeight_ = connect(value.item, &QQuickItem::heightChanged, this, &SoftShadow::place);
    }
    place();
}

void SoftShadow::place() {
    const QQuickItem* shape = parentItem();
    const QSizeF shapeSize = shape ? shape->size() : QSizeF();
    const qreal margin = extent();
    setPosition(QPointF(-margin, -margin + offsetY_));
    setSize(shapeSize + QSizeF(2 * margin, 2 * margin));
    invalidate();
}

void SoftShadow::invalidate() {
    cache_ = QImage();
    update();
}

void SoftShadow::paint(QPainter* painter) {
    if (cache_.isNull()) {
        cache_ = render();
    }
    painter->drawImage(QPointF(0, 0), cache_);
}

QImage SoftShadow::render() const {
    const QSize pixels(int(std::ceil(width())), int(std::ceil(height())));
    const qreal margin = extent();
    const QRectF shadowShape =
        QRectF(QPointF(0, 0), size()).adjusted(margin, margin, -margin, -margin);
    if (pixels.isEmpty() || shadowShape.isEmpty() || color_.alpha() == 0) {
        return QImage(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    }

    QImage coverage(pixels, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(shadowShape, cornerRadius_), Qt::black);
    }
    gaussianBlur(coverage, blurRadius_);

    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawImage(QPointF(0, 0), coverage);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color_);
    // Nothing under the shape that casts the shadow, which sits `offsetY` above it.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(roundedRect(shadowShape.translated(0, -offsetY_), cornerRadius_), Qt::black);
    return result;
}

}  // namespace zephrilon
