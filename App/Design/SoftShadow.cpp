/*
 * Renders a parent item's soft drop shadow into an image and paints it from a QQuickPaintedItem
 * that sizes and places itself around that parent. Setters emit shapeChanged, which runs place();
 * place() drops the cached image, and paint() rebuilds it through shadowImage(). shadowImage()
 * either draws and blurs the whole shadow in renderShadow() or, for a tall shape, stretches a
 * shorter shadow taken from a small mutex-guarded process-wide cache by repeating one straight
 * row.
 */
#include "App/Design/SoftShadow.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace zephrilon {

namespace {

// Widths of three successive box blurs that together approximate a Gaussian of `sigma`
// (W. Jarosz, "Fast image convolutions").
std::array<int, 3> boxWidths(qreal sigma) {
    constexpr int passes = 3;
    const qreal ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    // Worked case, sigma 2: ideal is the square root of 17, about 4.12; floor 4 is even so lower
    // becomes 3 and upper 5; lowerCount is (48 - 27 - 36 - 9) / -16 = 1.5, rounded to 2, so the
    // widths are {3, 3, 5}.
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
    // The values are copied out first because the loop writes results into `line` while it still
    // needs the unblurred neighbours.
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
        // The window then slides one step: the value radius+1 ahead enters the sum and the one
        // radius behind leaves it.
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
        // Columns step by bytesPerLine rather than width, since the Alpha8 image's scan lines may
        // be padded.
        const int stride = int(alpha.bytesPerLine());
        for (int x = 0; x < alpha.width(); ++x) {
            boxBlurLine(alpha.bits() + x, alpha.height(), stride, radius, scratch);
        }
    }
}

// How many rows above and below the three passes of the blur reach.
int blurReach(qreal sigma) {
    // For sigma 2 the widths {3, 3, 5} reach 1 + 1 + 2 = 4 rows: a blurred row depends on the four
    // rows either side of it.
    int reach = 0;
    for (const int boxWidth : boxWidths(sigma)) {
        reach += std::max(0, (boxWidth - 1) / 2);
    }
    return reach;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal clamped = qBound<qreal>(0, radius, qMin(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, clamped, clamped);
    return path;
}

// The shadows drawn at their least height, shared by every shadow of the same width and look
// (cards of one list differ only in height). Painting may run on the render thread.
struct ShadowKey {
    QSizeF size;
    qreal cornerRadius;
    qreal blurRadius;
    qreal offsetY;
    QRgb color;
    bool operator==(const ShadowKey&) const = default;
};

size_t qHash(const ShadowKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.size.width(), key.size.height(), key.cornerRadius, key.blurRadius,
                      key.offsetY, key.color);
}

// Once the cache holds this many images it is emptied whole rather than losing a single entry.
constexpr qsizetype shadowCacheSize = 16;
QMutex shadowCacheLock;
QHash<ShadowKey, QImage> shadowCache;

}  // namespace

QImage SoftShadow::cachedShadow(const QSizeF& size, qreal cornerRadius, qreal blurRadius,
                                qreal offsetY, const QColor& color) {
    const ShadowKey key{size, cornerRadius, blurRadius, offsetY, color.rgba()};
    {
        const QMutexLocker locker(&shadowCacheLock);
        if (const auto found = shadowCache.constFind(key); found != shadowCache.constEnd()) {
            return *found;
        }
    }
    // The lock is released while rendering so other threads are not held up; two threads may then
    // render the same key, and the later insert replaces the earlier image.
    QImage image = renderShadow(size, cornerRadius, blurRadius, offsetY, color);
    const QMutexLocker locker(&shadowCacheLock);
    if (shadowCache.size() >= shadowCacheSize) {
        shadowCache.clear();
    }
    shadowCache.insert(key, image);
    return image;
}

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &SoftShadow::shapeChanged, this, &SoftShadow::place);
    // Placed once at construction so size and position are set before any parent or property
    // change.
    place();
}

void SoftShadow::setCornerRadius(qreal radius) {
    // An equal value emits nothing, so no re-place or re-render follows.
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
    // The old parent's size connections are dropped so its resizes no longer move this item; with
    // no new parent the item is placed against an empty size.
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
    // A 200 by 100 parent with blurRadius 4 and offsetY 2 gives margin 12, position (-12, -10) and
    // size 224 by 124, in the parent's coordinates.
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
    return shadowImage(size(), cornerRadius_, blurRadius_, offsetY_, color_);
}

QImage SoftShadow::shadowImage(const QSizeF& size, qreal cornerRadius, qreal blurRadius,
                               qreal offsetY, const QColor& color) {
    const qreal margin = std::ceil(3 * blurRadius);
    const QSize pixels(int(std::ceil(size.width())), int(std::ceil(size.height())));
    const qreal shapeHeight = size.height() - 2 * margin;
    // Rows from `first` to `last` lie where both the blurred shape and the cleared one are
    // straight: each such row is the same, however tall the shape. A tall shape is drawn at the
    // least height that keeps one such row, and that row is then repeated.
    const qreal corner = qBound<qreal>(0, cornerRadius, qMax<qreal>(0, shapeHeight) / 2);
    const int reach = blurReach(blurRadius);
    const int first = std::max(int(std::ceil(margin + corner)) + reach,
                               int(std::ceil(margin - offsetY + corner)));
    const int last = std::min(int(std::floor(margin + shapeHeight - corner)) - 1 - reach,
                              int(std::floor(margin - offsetY + shapeHeight - corner)) - 1);
    // Height 112 with blurRadius 2 (margin 6, reach 4), cornerRadius 8 and offsetY 2: shape height
    // 100, first = max(14 + 4, 12) = 18, last = min(98 - 1 - 4, 96 - 1) = 93, so 75 rows repeat
    // and the compact image is 37 rows high.
    const int repeated = last - first;
    // A clamped corner means the shape is too short for straight rows, so both cases draw in full.
    if (repeated <= 0 || corner < cornerRadius) {
        return renderShadow(size, cornerRadius, blurRadius, offsetY, color);
    }
    const QImage compact = cachedShadow(QSizeF(size.width(), size.height() - repeated),
                                        cornerRadius, blurRadius, offsetY, color);
    QImage result(pixels, compact.format());
    const qsizetype line = compact.bytesPerLine();
    for (int y = 0; y < pixels.height(); ++y) {
        // Rows up to first copy themselves, the next `repeated` rows all copy row first, later
        // rows shift up: in the example row 93 reads row 18 and row 111 reads row 36, the compact
        // image's last.
        const int from = y <= first ? y : (y <= first + repeated ? first : y - repeated);
        std::memcpy(result.scanLine(y), compact.constScanLine(from), size_t(line));
    }
    return result;
}

QImage SoftShadow::renderShadow(const QSizeF& size, qreal cornerRadius, qreal blurRadius,
                                qreal offsetY, const QColor& color) {
    const QSize pixels(int(std::ceil(size.width())), int(std::ceil(size.height())));
    const qreal margin = std::ceil(3 * blurRadius);
    const QRectF shadowShape =
        QRectF(QPointF(0, 0), size).adjusted(margin, margin, -margin, -margin);
    // With nothing to draw the image is still at least one pixel wide and high.
    if (pixels.isEmpty() || shadowShape.isEmpty() || color.alpha() == 0) {
        return QImage(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    }

    QImage coverage(pixels, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(shadowShape, cornerRadius), Qt::black);
    }
    gaussianBlur(coverage, blurRadius);

    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawImage(QPointF(0, 0), coverage);
    // SourceIn keeps the fill colour only where the blurred mask has alpha, scaled by that alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    // Nothing under the shape that casts the shadow, which sits `offsetY` above it.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // Moving up by offsetY puts the cleared shape where the parent is, since the item sits offsetY
    // lower.
    painter.fillPath(roundedRect(shadowShape.translated(0, -offsetY), cornerRadius), Qt::black);
    return result;
}

}  // namespace zephrilon
