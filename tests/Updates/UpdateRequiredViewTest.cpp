#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include "App/Updates/ProductLinks.h"
#include "App/Updates/UpdateRequiredViewModel.h"
#include "App/Updates/Updates.h"
#include "Platform/Core/Defaults.h"
#include "UpdatesTesting.h"
#include "support/OpenedURLs.h"
#include "support/QmlScene.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

// The sheet over a verdict the stub's reply gave, installed version 1.4.
class UpdateRequiredView : public fixtures::CheckInTest {
protected:
    QQuickItem* show(QmlScene& scene, UpdateRequiredViewModel& viewModel) {
        Updates::install(scene.engine());
        return scene.load(QStringLiteral("Zephrilon.Updates"), QStringLiteral("UpdateRequiredView"),
                          {{"viewModel", QVariant::fromValue(&viewModel)}});
    }
    static QString text(QmlScene& scene, const char* name) {
        return scene.find(QString::fromLatin1(name))->property("text").toString();
    }
};

TEST_F(UpdateRequiredView, ExplainsTheUpdateFromTheVerdictAndThePlaceOfTheMessage) {
    // A server that counts connections: markup in a message must never fetch anything.
    QTcpServer images;
    ASSERT_TRUE(images.listen(QHostAddress::LocalHost));
    const QString image =
        QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\">").arg(images.serverPort());
    const QString sentence = QStringLiteral(
        "This release changes how drives are kept in step with their clouds, and older "
        "versions can no longer read what it writes. ");
    const struct {
        const char* name;
        QString message;  // none when empty
        QString explanation;
    } cases[] = {
        {"no-message", "",
         "This version of Zephrilon is no longer supported. Version 2.0 is available."},
        {"message", "Version 1.4 stops working on 1 June. Please update.",
         "Version 1.4 stops working on 1 June. Please update."},
        {"long-message", sentence.trimmed(), sentence.trimmed()},
        {"overlong-message", sentence.repeated(8).trimmed(), sentence.repeated(8).trimmed()},
        {"markup", "<b>Update</b> now " + image, "<b>Update</b> now " + image},
    };
    Defaults::setValue(ProductLinks::downloadPageKey, QStringLiteral("https://example.org/get"));
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QJsonObject manifest{{"min_version", "2.0"}};
        if (!row.message.isEmpty()) {
            manifest.insert("message", row.message);
        }
        checkInAnswered(QJsonDocument(manifest).toJson());
        UpdateRequiredViewModel viewModel(service_);
        QmlScene scene;
        QQuickItem* view = show(scene, viewModel);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(text(scene, "title"), "Time to update");
        EXPECT_EQ(text(scene, "explanation"), row.explanation);
        EXPECT_EQ(text(scene, "installed"), "You are on 1.4. Updating takes a minute.");
        EXPECT_EQ(text(scene, "download"), "Download 2.0");
        EXPECT_EQ(text(scene, "reassurance"),
                  "Everything you have connected stays in the file manager and keeps working "
                  "while you update. Nothing is disconnected, and nothing is deleted.");
        EXPECT_EQ(scene.find("explanation")->property("textFormat").toInt(), Qt::PlainText);
        scene.screenshot(QStringLiteral("UpdateRequiredView-%1").arg(row.name));
        // Fixed at 460 by 400: a long message wraps inside it.
        EXPECT_EQ(view->size(), QSizeF(460, 400));
        QQuickItem* explanation = scene.find("explanation");
        EXPECT_LE(explanation->mapRectToItem(view, explanation->boundingRect()).right(), 460 - 22);
        // The button stays in view; only a message too long for the sheet is cut short.
        QQuickItem* download = scene.find("download");
        EXPECT_LE(download->mapRectToItem(view, download->boundingRect()).bottom(), 400 - 22);
        EXPECT_EQ(explanation->property("truncated").toBool(),
                  row.name == std::string("overlong-message"));
        if (row.name == std::string("long-message")) {
            EXPECT_GE(explanation->property("lineCount").toInt(), 2);
        }
    }
    QTest::qWait(100);
    EXPECT_FALSE(images.hasPendingConnections());
}

TEST_F(UpdateRequiredView, FollowsALaterRequiredVerdictAndKeepsTheLastOne) {
    checkInAnswered(R"({"min_version":"2.0"})");
    UpdateRequiredViewModel viewModel(service_);
    QmlScene scene;
    ASSERT_NE(show(scene, viewModel), nullptr);
    checkInAnswered(R"({"min_version":"2.0","latest_version":"2.2","message":"Faster."})");
    EXPECT_EQ(text(scene, "explanation"), "Faster.");
    EXPECT_EQ(text(scene, "download"), "Download 2.2");
    // A later verdict of another kind leaves the last one shown, until the sheet goes.
    checkInAnswered(R"({})");
    EXPECT_EQ(text(scene, "download"), "Download 2.2");
    EXPECT_EQ(text(scene, "explanation"), "Faster.");
}

TEST_F(UpdateRequiredView, TheDownloadLinkOpensTheDownloadPageAndIsHiddenWithoutOne) {
    checkInAnswered(R"({"min_version":"2.0"})");
    {
        UpdateRequiredViewModel viewModel(service_);
        QmlScene scene;
        ASSERT_NE(show(scene, viewModel), nullptr);
        EXPECT_FALSE(scene.find("download")->isVisible());
        scene.screenshot(QStringLiteral("UpdateRequiredView-no-download-page"));
    }
    Defaults::setValue(ProductLinks::downloadPageKey,
                       QStringLiteral("https://example.org/zephrilon/download"));
    fixtures::OpenedURLs opened({QStringLiteral("https")});
    UpdateRequiredViewModel viewModel(service_);
    QmlScene scene;
    ASSERT_NE(show(scene, viewModel), nullptr);
    scene.click(scene.find("download"));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://example.org/zephrilon/download")});
    // The sheet stays up after the link is used.
    EXPECT_TRUE(scene.find("download")->isVisible());
}

}  // namespace
}  // namespace zephrilon
