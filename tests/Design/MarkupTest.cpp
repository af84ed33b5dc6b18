#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QTcpServer>

#include "App/Design/Theme.h"
#include "App/Model/Health.h"
#include "support/QmlScene.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

// Every passed-in text of the components at once: a drive name or a server's message carrying
// markup. `marked` is set by the test.
const QByteArray everyText = R"(
import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
ColumnLayout {
    property string marked
    property var health
    width: 480
    StatusPill { objectName: "pill"; health: parent.health }
    FixItBanner {
        objectName: "banner"
        Layout.fillWidth: true
        title: parent.marked; detail: parent.marked; actionTitle: parent.marked
        action: () => {}
    }
    DetailRow { objectName: "row"; Layout.fillWidth: true; label: parent.marked; value: parent.marked }
    Card { objectName: "card"; title: parent.marked }
    ActionButton { objectName: "button"; text: parent.marked }
    ToolbarIcon { objectName: "icon"; symbol: "plus"; help: parent.marked }
}
)";

// The same markup shown the default way, which renders it and fetches the image: proof that
// the address is fetched when markup is honoured.
const QByteArray richText = R"(
import QtQuick
Text { property string marked; text: marked; width: 400 }
)";

QString markup(quint16 port) {
    return QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/drive.png\">").arg(port);
}

TEST(Markup, PassedTextsShowLiterallyAndFetchNothing) {
    QTcpServer components;
    QTcpServer control;
    ASSERT_TRUE(components.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(control.listen(QHostAddress::LocalHost, 0));
    const QString marked = markup(components.serverPort());

    QmlScene scene(Qt::white, 8);
    QQuickItem* root = scene.loadSource(
        everyText,
        {{"marked", marked}, {"health", QVariant::fromValue(Health::attention(marked))}});
    ASSERT_NE(root, nullptr);
    // Show the tooltip too.
    scene.find<QObject>("help")->setProperty("delay", 0);
    scene.hover(scene.find("icon"));
    ASSERT_TRUE(
        scene.waitUntil([&] { return scene.find<QObject>("help")->property("opened").toBool(); }));
    scene.screenshot(QStringLiteral("Markup"));

    // Each text item holds the markup as characters (a card's title upper-cased), and the value
    // is as wide as the literal text.
    for (const char* name : {"text", "title", "detail", "label", "value"}) {
        const QList<QQuickItem*> items = root->findChildren<QQuickItem*>(name);
        ASSERT_FALSE(items.isEmpty()) << name;
        for (const QQuickItem* item : items) {
            const bool cardTitle = item->parentItem()->objectName() == "card";
            EXPECT_EQ(item->property("text").toString().toStdString(),
                      (cardTitle ? marked.toUpper() : marked).toStdString())
                << name;
        }
    }
    auto* value = scene.find("value");
    const QFontMetricsF metrics(value->property("font").value<QFont>());
    EXPECT_NEAR(value->property("contentWidth").toReal(), metrics.horizontalAdvance(marked), 2);

    QmlScene proof;
    ASSERT_NE(proof.loadSource(richText, {{"marked", markup(control.serverPort())}}), nullptr);
    proof.grab();
    EXPECT_TRUE(proof.waitUntil([&] { return control.hasPendingConnections(); }));
    EXPECT_FALSE(components.hasPendingConnections());
}

}  // namespace
}  // namespace zephrilon
