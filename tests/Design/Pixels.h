#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>

// Colour arithmetic for checks on rendered images.
namespace zephrilon::pixels {

// `ink` at `opacity` (times its own alpha) painted over an opaque `background`.
inline QColor over(const QColor& ink, double opacity, const QColor& background) {
    const double a = ink.alphaF() * opacity;
    const auto channel = [a](int top, int bottom) {
        return int(std::lround(top * a + bottom * (1 - a)));
    };
    return QColor(channel(ink.red(), background.red()), channel(ink.green(), background.green()),
                  channel(ink.blue(), background.blue()));
}

// The largest difference of one channel.
inline int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

inline QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// How far the most strongly inked pixel of `area` lies on the way from `background` to `ink`
// (1: the ink itself), counting only pixels that lie on that line: text drawn in another colour
// scores low.
inline double strongestInk(const QImage& image, const QRect& area, const QColor& background,
                           const QColor& ink) {
    const double dr = ink.red() - background.red();
    const double dg = ink.green() - background.green();
    const double db = ink.blue() - background.blue();
    const double length = dr * dr + dg * dg + db * db;
    double best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double t =
                ((pixel.red() - background.red()) * dr + (pixel.green() - background.green()) * dg +
                 (pixel.blue() - background.blue()) * db) /
                length;
            const QColor expected(int(std::lround(background.red() + t * dr)),
                                  int(std::lround(background.green() + t * dg)),
                                  int(std::lround(background.blue() + t * db)));
            if (t > best && distance(pixel, expected) <= 8) {
                best = t;
            }
        }
    }
    return best;
}

// How strongly a focus ring of colour `ring` shows around the item at `item` (its rectangle in
// the image): the strongest `ring` in the two pixels from 3 outside its left edge at mid-height,
// where a ring runs straight, over the colour 6 outside.
inline double ringLeftOf(const QImage& image, const QRect& item, const QColor& ring) {
    const int middle = item.center().y();
    return strongestInk(image, QRect(item.left() - 3, middle - 2, 2, 4),
                        image.pixelColor(item.left() - 6, middle), ring);
}

}  // namespace zephrilon::pixels
