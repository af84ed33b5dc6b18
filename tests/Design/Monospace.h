#pragma once

#include <QFont>
#include <QFontMetricsF>

namespace zephrilon::fixtures {

// Whether text in `font` lines up in columns as a reader sees it: narrow and wide letters take
// the same room. Asked of the glyphs, not of the font's fixed-pitch flag, which fontconfig does
// not set on some monospaced families.
inline bool isMonospaced(const QFont& font) {
    const QFontMetricsF metrics(font);
    return metrics.horizontalAdvance(QStringLiteral("iiii")) ==
           metrics.horizontalAdvance(QStringLiteral("MMMM"));
}

}  // namespace zephrilon::fixtures
