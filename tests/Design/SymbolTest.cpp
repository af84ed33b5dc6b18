/*
 * Checks symbol drawing. Every name in Symbol::names must draw a theme icon tinted in exactly the
 * colour asked for, and an unknown name in SymbolImage must log a warning and draw a grey
 * placeholder whatever colour is requested.
 */
#include <gtest/gtest.h>
#include <QIcon>

#include "Platform/Desktop/Symbol.h"
#include "support/QmlScene.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

// Opaque pixels of `image`, and whether all of them have `color`'s colour.
int inkedPixels(const QImage& image, const QColor& color, bool* allInColor) {
    // Pixels with alpha below 128 count as transparent and are skipped. Any channel more than 2
    // off the colour clears allInColor, and it stays cleared for the rest of the scan.
    int count = 0;
    *allInColor = true;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 128) {
                continue;
            }
            ++count;
            if (std::abs(pixel.red() - color.red()) > 2 ||
                std::abs(pixel.green() - color.green()) > 2 ||
                std::abs(pixel.blue() - color.blue()) > 2) {
                *allInColor = false;
            }
        }
    }
    return count;
}

TEST(Symbol, EveryNameTheViewsUseDrawsAThemeIconInTheRequestedColour) {
    QmlScene scene;  // fails the test on any "no icon" warning
    const QColor tint(10, 140, 200);
    const QStringList names = Symbol::names();
    // At least 60 names.
    EXPECT_GE(names.size(), 60);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = Symbol::image(name, QSize(24, 24), tint);
        bool allInColor = false;
        // More than 20 of the 576 pixels in the 24x24 image must be inked, so a blank image fails.
        EXPECT_GT(inkedPixels(image, tint, &allInColor), 20);
        EXPECT_TRUE(allInColor);
    }
}

const QByteArray twoUnknownSymbols = R"(
import QtQuick
import Zephrilon.Design
Row {
    SymbolImage { objectName: "first"; name: "no.such.symbol"; color: "red"; pointSize: 20 }
    SymbolImage { name: "no.such.symbol"; color: "blue"; pointSize: 30 }
}
)";

TEST(Symbol, AnUnknownNameLogsOnceAndDrawsANeutralPlaceholder) {
    QmlScene scene(Qt::white, 4);
    // Both items use the same unknown name, with different colours and sizes.
    scene.expectWarning(QRegularExpression("unknown symbol no\\.such\\.symbol"));
    ASSERT_NE(scene.loadSource(twoUnknownSymbols), nullptr);
    const QImage image = scene.screenshot(QStringLiteral("Symbol-unknown"));
    // Grey, whatever colour was asked for, and not empty.
    int grey = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Every pixel must have equal red, green and blue, even though red and blue were asked
            // for.
            EXPECT_TRUE(pixel.red() == pixel.green() && pixel.green() == pixel.blue())
                << x << "," << y;
            // Counts pixels that are not white; more than 40 shows the placeholder drew something.
            grey += pixel != QColor(Qt::white);
        }
    }
    EXPECT_GT(grey, 40);
    // iconName yields no value for a name it does not know.
    EXPECT_FALSE(Symbol::iconName(QStringLiteral("no.such.symbol")).has_value());
}

}  // namespace
}  // namespace zephrilon
