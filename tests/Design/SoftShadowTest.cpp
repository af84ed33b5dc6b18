// A tall shadow is made from a shorter one with its middle rows repeated: it must be the very
// image the full blur gives, at any height, fractional ones included.

#include <gtest/gtest.h>
#include <QImage>
#include <cmath>

#include "App/Design/SoftShadow.h"

namespace zephrilon {
namespace {

TEST(SoftShadow, ATallShadowMadeFromAShortOneHasTheFullBlursPixels) {
    const struct {
        const char* name;
        qreal cornerRadius;
        qreal blurRadius;
        qreal offsetY;
    } looks[] = {
        {"the command bar's panel", 16, 30, 12},
        {"a card", 10, 5, 2},
        {"an elevated card", 10, 14, 6},
        {"square corners, no offset", 0, 4, 0},
    };
    const QColor color = QColor::fromRgbF(0, 0, 0, 0.3f);
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        const qreal margin = std::ceil(3 * look.blurRadius);
        for (const qreal width : {300.0, 560.5}) {
            // Too short to repeat a row, just tall enough, and well beyond.
            for (const qreal shapeHeight : {20.0, 120.0, 121.25, 333.5, 901.0}) {
                SCOPED_TRACE(::testing::Message() << width << " x " << shapeHeight);
                const QSizeF size(width + 2 * margin, shapeHeight + 2 * margin);
                const QImage made = SoftShadow::shadowImage(size, look.cornerRadius,
                                                            look.blurRadius, look.offsetY, color);
                const QImage full = SoftShadow::renderShadow(size, look.cornerRadius,
                                                             look.blurRadius, look.offsetY, color);
                ASSERT_EQ(made.size(), full.size());
                EXPECT_TRUE(made == full);
                // The same again, from the short shadow kept for this width and look.
                EXPECT_TRUE(SoftShadow::shadowImage(size, look.cornerRadius, look.blurRadius,
                                                    look.offsetY, color) == full);
            }
        }
    }
}

}  // namespace
}  // namespace zephrilon
