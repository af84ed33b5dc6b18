#include <gtest/gtest.h>
#include <QGuiApplication>

#include "App/Design/Theme.h"
#include "Monospace.h"
#include "Pixels.h"
#include "support/QmlScene.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

const QByteArray tokens = R"(
import QtQuick
import Zephrilon.Design
Item {
    property color accent: Theme.accent
    property color ok: Theme.ok
    property color warn: Theme.warn
    property color critical: Theme.critical
    property font display: Theme.font.display
    property font title: Theme.font.title
    property font body: Theme.font.body
    property font caption: Theme.font.caption
    property font mono: Theme.font.mono
    property string size: ByteCount.format(1234567890)
}
)";

TEST(Theme, QmlReadsTheSameTokensAsCpp) {
    QmlScene scene;
    QQuickItem* item = scene.loadSource(tokens);
    ASSERT_NE(item, nullptr);

    const struct {
        const char* name;
        QColor color;
        double red, green, blue;
    } colors[] = {
        {"accent", Theme::accent(), 0.30, 0.36, 0.83},
        {"ok", Theme::ok(), 0.17, 0.55, 0.36},
        {"warn", Theme::warn(), 0.68, 0.45, 0.06},
        {"critical", Theme::critical(), 0.72, 0.24, 0.20},
    };
    for (const auto& row : colors) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(item->property(row.name).value<QColor>(), row.color);
        // Exact fractions, to the precision a colour holds, and opaque.
        EXPECT_NEAR(row.color.redF(), row.red, 1.0 / 65535);
        EXPECT_NEAR(row.color.greenF(), row.green, 1.0 / 65535);
        EXPECT_NEAR(row.color.blueF(), row.blue, 1.0 / 65535);
        EXPECT_EQ(row.color.alphaF(), 1.0f);
    }

    const struct {
        const char* name;
        QFont font;
        int size;
        QFont::Weight weight;
    } fonts[] = {
        {"display", Theme::Font::display(), 26, QFont::Bold},
        {"title", Theme::Font::title(), 17, QFont::DemiBold},
        {"body", Theme::Font::body(), 13, QFont::Normal},
        {"caption", Theme::Font::caption(), 11, QFont::Normal},
        {"mono", Theme::Font::mono(), 11, QFont::Normal},
    };
    for (const auto& row : fonts) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(item->property(row.name).value<QFont>(), row.font);
        EXPECT_EQ(row.font.pixelSize(), row.size);
        EXPECT_EQ(row.font.weight(), row.weight);
    }
    EXPECT_TRUE(fixtures::isMonospaced(Theme::Font::mono()));
    EXPECT_FALSE(fixtures::isMonospaced(Theme::Font::body()));
    EXPECT_EQ(Theme::Font::body().family(), QGuiApplication::font().family());

    EXPECT_EQ(item->property("size").toString().toStdString(), "1.23 GB");
}

// Draws a surface of `radius` in the middle of a scene with room for its shadow.
const QByteArray surfaceScene = R"(
import QtQuick
import Zephrilon.Design
Item {
    id: root
    property real radius: 10
    property bool elevated: false
    implicitWidth: 280
    implicitHeight: 180
    Surface {
        objectName: "surface"
        x: 40; y: 40; width: 200; height: 100
        cornerRadius: root.radius
        elevated: root.elevated
    }
}
)";

TEST(Surface, ElevationChangesOnlyBorderAndShadowAndTheBorderStaysInside) {
    const QColor window = Theme::windowBackground();
    QImage images[2];
    for (const bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "elevated" : "flat");
        QmlScene scene(window);
        ASSERT_NE(scene.loadSource(surfaceScene, {{"radius", 0}, {"elevated", elevated}}), nullptr);
        const QImage image =
            scene.screenshot(QStringLiteral("Surface-%1").arg(elevated ? "elevated" : "flat"));
        images[elevated] = image;
        // The surface spans x 40..239, y 40..139. Its square corner and edges are the border,
        // the first pixels inside the bounds.
        const QColor fill = pixels::at(image, 140, 90);
        const QColor border = pixels::over(Theme::primary(), elevated ? 0.12 : 0.06, fill);
        for (const QPoint& edge : {QPoint(40, 40), QPoint(40, 90), QPoint(140, 40)}) {
            EXPECT_LE(pixels::distance(pixels::at(image, edge.x(), edge.y()), border), 2)
                << edge.x() << "," << edge.y();
        }
        EXPECT_LE(pixels::distance(pixels::at(image, 41, 90), fill), 1);
        // Without the border only the edge pixels change: nothing of it lies outside.
        scene.find("border")->setVisible(false);
        const QImage borderless = scene.grab();
        EXPECT_LE(pixels::distance(pixels::at(borderless, 40, 90), fill), 1);
        for (const QPoint& outside :
             {QPoint(39, 90), QPoint(140, 39), QPoint(240, 90), QPoint(140, 140), QPoint(39, 39)}) {
            EXPECT_EQ(pixels::at(borderless, outside.x(), outside.y()),
                      pixels::at(image, outside.x(), outside.y()))
                << outside.x() << "," << outside.y();
        }
        // The shadow falls below the surface: darker under it than above it.
        EXPECT_LT(pixels::at(image, 140, 141).lightness(), pixels::at(image, 140, 38).lightness());
        EXPECT_LT(pixels::at(image, 140, 141).lightness(), window.lightness());
    }
    // The fill is the same; the elevated shadow is deeper and reaches further.
    EXPECT_EQ(pixels::at(images[0], 140, 90), pixels::at(images[1], 140, 90));
    EXPECT_LT(pixels::at(images[1], 140, 146).lightness(),
              pixels::at(images[0], 140, 146).lightness());
    EXPECT_EQ(pixels::at(images[0], 140, 165), window);
    EXPECT_NE(pixels::at(images[1], 140, 165), window);
}

TEST(Surface, RoundsItsCornersWithTheFillAndBorderTogether) {
    const QColor window = Theme::windowBackground();
    QmlScene scene(window);
    ASSERT_NE(scene.loadSource(surfaceScene, {{"radius", 10}}), nullptr);
    const QImage image = scene.screenshot(QStringLiteral("Surface-rounded"));
    // The corner pixel is outside the rounded shape (only the faint shadow there), the border
    // follows the curve: on the diagonal, the first pixel inside it is darker than the fill.
    const QColor fill = pixels::at(image, 140, 90);
    EXPECT_LE(pixels::distance(pixels::at(image, 40, 40), window), 4);
    EXPECT_LE(
        pixels::distance(pixels::at(image, 40, 90), pixels::over(Theme::primary(), 0.06, fill)), 2);
    EXPECT_LE(pixels::distance(pixels::at(image, 50, 50), fill), 1);
}

TEST(PaneBackground, TintsTheTopLeadingCornerMoreThanTheBottomTrailingOne) {
    const QColor window = Theme::windowBackground();
    QmlScene scene;
    QQuickItem* pane = scene.load(QStringLiteral("Zephrilon.Design"),
                                  QStringLiteral("PaneBackground"), {}, {400, 260});
    ASSERT_NE(pane, nullptr);
    const QImage image = scene.screenshot(QStringLiteral("PaneBackground"));
    const QColor topLeading = pixels::at(image, 0, 0);
    const QColor bottomTrailing = pixels::at(image, 399, 259);
    EXPECT_LE(pixels::distance(topLeading, pixels::over(Theme::accent(), 0.07, window)), 1);
    EXPECT_LE(pixels::distance(bottomTrailing, pixels::over(Theme::accent(), 0.015, window)), 1);
    EXPECT_GT(pixels::distance(topLeading, window), pixels::distance(bottomTrailing, window));
    // Lines of equal colour run from the bottom-leading to the top-trailing corner.
    EXPECT_LE(pixels::distance(pixels::at(image, 399, 0), pixels::at(image, 0, 259)), 1);
}

}  // namespace
}  // namespace zephrilon
