// The update check-in, "Check for Updates…", the update-required sheet and the privacy sheet in
// the main window, against a stub of the update service on loopback (the hosted service has no
// local stand-in).

#include <gtest/gtest.h>
#include <QQuickWindow>
#include <QTest>

#include "App/Shell/CanvasViewModel.h"
#include "App/Updates/ProductLinks.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Core/Defaults.h"
#include "ShellTesting.h"
#include "support/HttpStub.h"
#include "support/OpenedURLs.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;
using fixtures::ShellState;

const QByteArray required = R"({"latest_version":"2.0","min_version":"2.0"})";

using UpdatesInShell = fixtures::UpdateStubTest;

// A main window's canvas, shown, over the shell's state.
struct ShownCanvas {
    ShownCanvas() { EXPECT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr); }

    ShellState state;
    CanvasViewModel canvas{state.model, state.settings, state.startup, state.updates};
    AppMenu menu;
    QmlScene scene;
};

TEST_F(UpdatesInShell, TheUpdateRequiredSheetStaysOverTheCanvasUntilALaterVerdict) {
    stub_.answer(200, required);
    ShownCanvas shown;
    ShellState& state = shown.state;
    CanvasViewModel& canvas = shown.canvas;
    QmlScene& scene = shown.scene;

    // The canvas's appearance started the check-in, whose verdict brings the sheet.
    QQuickWindow* sheet = fixtures::shownWindow(scene, "updateRequiredSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(stub_.requests().size(), 1);
    EXPECT_EQ(sheet->size(), QSize(460, 400));
    EXPECT_EQ(sheet->transientParent(), &scene.window());
    // Laid out at the sheet's size, not the size the window had when it was made.
    auto* explanation = QmlScene::find<QQuickItem>(*sheet, "explanation");
    ASSERT_NE(explanation, nullptr);
    EXPECT_EQ(explanation->property("lineCount").toInt(), 2);
    EXPECT_FALSE(explanation->property("truncated").toBool());
    QmlScene::screenshot(*sheet, "UpdateRequired-over-canvas");

    // Escape and the window manager's close are refused.
    ASSERT_TRUE(fixtures::focus(sheet));
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    fixtures::settle();
    EXPECT_TRUE(canvas.updateRequired());
    EXPECT_EQ(fixtures::shownWindow(scene, "updateRequiredSheet"), sheet);

    // A second window's canvas starts no second loop, and shows the sheet as well.
    CanvasViewModel other(state.model, state.settings, state.startup, state.updates);
    other.appeared();
    fixtures::settle();
    EXPECT_EQ(stub_.requests().size(), 1);
    EXPECT_TRUE(other.updateRequired());

    // A later check-in finding the version current takes it away.
    stub_.answer(200, "{}");
    runToCompletion(state.updates.check());
    EXPECT_FALSE(canvas.updateRequired());
    EXPECT_TRUE(fixtures::noWindow(scene, "updateRequiredSheet"));
}

TEST_F(UpdatesInShell, TheUpdateRequiredSheetComesAboveOnboarding) {
    stub_.answer(200, required);
    ShellState state(false);
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    runToCompletion(state.updates.check());
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    QQuickWindow* onboarding = fixtures::shownWindow(scene, "onboardingSheet");
    QQuickWindow* sheet = fixtures::shownWindow(scene, "updateRequiredSheet");
    ASSERT_TRUE(onboarding && sheet);
    // The update-required sheet is brought up over onboarding.
    EXPECT_GE(scene.find("updateRequiredSheet")->property("shownAt").toDouble(),
              scene.find("onboardingSheet")->property("shownAt").toDouble());
    sheet->close();
    fixtures::settle();
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(UpdatesInShell, CheckForUpdatesOpensTheDownloadPageWhileThereIsOne) {
    stub_.answer(200, "{}");
    ShownCanvas shown;
    QmlScene& scene = shown.scene;
    fixtures::OpenedURLs opened;
    auto* popup = scene.find<QObject>("appMenu");
    ASSERT_NE(popup, nullptr);
    const auto item = [&] { return scene.find<QQuickItem>("checkForUpdatesItem"); };

    // No page: the item is there, after "About Zephrilon", and off.
    scene.click(scene.find("appMenuButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return popup->property("opened").toBool(); }));
    ASSERT_NE(item(), nullptr);
    EXPECT_EQ(item()->property("text").toString(), "Check for Updates…");
    QQuickItem* second = nullptr;
    QMetaObject::invokeMethod(popup, "itemAt", Q_RETURN_ARG(QQuickItem*, second), Q_ARG(int, 1));
    EXPECT_EQ(second, item());
    EXPECT_FALSE(item()->isEnabled());
    scene.screenshot("AppMenu-no-download-page");
    QMetaObject::invokeMethod(popup, "close");
    ASSERT_TRUE(scene.waitUntil([&] { return !popup->property("visible").toBool(); }));

    // With one, choosing it opens the page.
    Defaults::setValue(ProductLinks::downloadPageKey, QStringLiteral("https://example.org/get"));
    scene.click(scene.find("appMenuButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return popup->property("opened").toBool(); }));
    EXPECT_TRUE(item()->isEnabled());
    scene.screenshot("AppMenu");
    scene.click(item());
    ASSERT_TRUE(scene.waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://example.org/get")});
}

TEST_F(UpdatesInShell, ThePrivacySheetClosesByDoneOrReturn) {
    stub_.answer(200, "{}");
    ShownCanvas shown;
    CanvasViewModel& canvas = shown.canvas;
    QmlScene& scene = shown.scene;
    for (const bool byReturn : {false, true}) {
        SCOPED_TRACE(byReturn ? "Return" : "Done");
        canvas.setShowingPrivacy(true);
        QQuickWindow* sheet = fixtures::shownWindow(scene, "privacySheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->size(), QSize(620, 620));
        // It names where the check-in goes.
        auto* leaves = QmlScene::find<QQuickItem>(*sheet, "leavesText");
        ASSERT_NE(leaves, nullptr);
        EXPECT_TRUE(leaves->property("text").toString().contains("127.0.0.1"));
        if (!byReturn) {
            QmlScene::screenshot(*sheet, "Privacy-over-canvas");
        }
        ASSERT_TRUE(fixtures::focus(sheet));
        if (byReturn) {
            QTest::keyClick(sheet, Qt::Key_Return);
        } else {
            auto* done = QmlScene::find<QQuickItem>(*sheet, "done");
            ASSERT_NE(done, nullptr);
            scene.click(done);
        }
        EXPECT_TRUE(fixtures::noWindow(scene, "privacySheet"));
        EXPECT_FALSE(canvas.showingPrivacy());
    }
}

}  // namespace
}  // namespace zephrilon
