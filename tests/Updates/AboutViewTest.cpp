/*
 * Drives the About view and the legal-notices sheet in a QML scene over a real AboutViewModel and
 * UpdateService, checking their texts, sizes, margins, links and closing. Every test loads its
 * component through show, which hands the view model in as the viewModel property. Bundle entries
 * are overridden per case and put back in TearDown, so later tests read the build's own entries.
 * SetUp clears the config folder, so nothing a previous test stored there carries over. Each case
 * also takes a screenshot under its own name.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QQuickItem>
#include <QTest>

#include "App/Updates/AboutViewModel.h"
#include "App/Updates/ProductLinks.h"
#include "App/Updates/UpdateService.h"
#include "App/Updates/Updates.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "UpdatesTesting.h"
#include "support/OpenedURLs.h"
#include "support/QmlScene.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

// The Updates QML types are installed into the scene's engine before loading, since the component
// is looked up in that module. Callers assert the result is not null before using it.
QQuickItem* show(QmlScene& scene, const QString& type, AboutViewModel& viewModel) {
    Updates::install(scene.engine());
    return scene.load(QStringLiteral("Zephrilon.Updates"), type,
                      {{"viewModel", QVariant::fromValue(&viewModel)}});
}

class AboutView : public testing::Test {
protected:
    // Starts each test with no config folder, so values such as a product-page address stored by
    // an earlier test are gone.
    void SetUp() override { QDir(Paths::configFolder()).removeRecursively(); }
    // Clearing the override restores the build's own entries, so an override left by the loop
    // below cannot reach the next test.
    void TearDown() override { BundleInfo::overrideEntries(std::nullopt); }
};

TEST_F(AboutView, ShowsTheVersionAndBuildFromTheBundle) {
    // A missing or non-text entry reads as 0: a build given as the number 34 yields "Version 1.2
    // (0)", and a version given as the number 1.2 yields "Version 0 (0)".
    const struct {
        const char* name;
        QVariantMap entries;
        const char* line;
    } cases[] = {
        {"version-and-build",
         {{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "34"}},
         "Version 1.2 (34)"},
        {"no-build", {{"CFBundleShortVersionString", "1.2"}}, "Version 1.2 (0)"},
        {"neither", {}, "Version 0 (0)"},
        {"a-build-that-is-not-text",
         {{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", 34}},
         "Version 1.2 (0)"},
        {"a-version-that-is-not-text", {{"CFBundleShortVersionString", 1.2}}, "Version 0 (0)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Set before the service, the view model and the scene are built, so all of them read this
        // row's entries.
        BundleInfo::overrideEntries(row.entries);
        const UpdateService updates;
        AboutViewModel viewModel(updates);
        // A fresh scene per row, so views from earlier rows do not stay loaded alongside the new
        // one.
        QmlScene scene;
        QQuickItem* view = show(scene, QStringLiteral("AboutView"), viewModel);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(scene.find("version")->property("text").toString(), QString(row.line));
        // 380 by 400, or a little taller where the fonts need it to keep the padding.
        EXPECT_EQ(view->width(), 380);
        EXPECT_GE(view->height(), 400);
        EXPECT_LE(view->height(), 420);
        scene.screenshot(QStringLiteral("AboutView-%1").arg(row.name));
    }
    // The build's own entries: the project's version, and no build number unless given one.
    BundleInfo::overrideEntries(std::nullopt);
    // With the override cleared, the version is the one compiled in, and the line pairs it with
    // the compiled-in build number by literal concatenation.
    EXPECT_EQ(BundleInfo::text(BundleInfo::shortVersionKey), QStringLiteral(ZEPHRILON_VERSION));
    EXPECT_EQ(AboutViewModel::versionLine(),
              QStringLiteral("Version " ZEPHRILON_VERSION " (" ZEPHRILON_BUILD_NUMBER ")"));
}

TEST_F(AboutView, ShowsTheIconTheTextsAndTheProductPage) {
    // A stored http(s) address makes the product-page link appear; the link shows it without its
    // scheme.
    Defaults::setValue(ProductLinks::productPageKey,
                       QStringLiteral("https://example.org/zephrilon/"));
    // Records the https URLs opened while it lives, so the click below can be checked against the
    // list.
    fixtures::OpenedURLs opened({QStringLiteral("https")});
    const UpdateService updates;
    AboutViewModel viewModel(updates);
    QmlScene scene;
    QQuickItem* view = show(scene, QStringLiteral("AboutView"), viewModel);
    ASSERT_NE(view, nullptr);
    QQuickItem* icon = scene.find("icon");
    // Status 1 is Image.Ready. Polling until the image has loaded lets its 96 by 96 size be
    // checked reliably.
    EXPECT_TRUE(scene.waitUntil([&] { return icon->property("status").toInt() == 1; }));
    EXPECT_EQ(icon->size(), QSizeF(96, 96));
    EXPECT_EQ(scene.find("tagline")->property("text"), "Every cloud you own, in the file manager.");
    QQuickItem* statement = scene.find("statement");
    EXPECT_TRUE(statement->property("text").toString().startsWith(
        "Runs entirely on your computer. No account,"));
    // At most 300 wide and over three lines: the statement wraps inside the view instead of
    // widening it past 380.
    EXPECT_LE(statement->width(), 300);
    EXPECT_GT(statement->property("lineCount").toInt(), 3);
    // 32 from every edge: the icon at the top, the last row at the bottom.
    const auto inView = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    EXPECT_EQ(inView(icon).top(), 32);
    EXPECT_EQ(view->height() - inView(scene.find("notices")).bottom(), 32);
    EXPECT_EQ(view->width(), 380);
    EXPECT_GE(view->height(), 400);
    QQuickItem* page = scene.find("productPage");
    EXPECT_EQ(page->property("text"), "example.org/zephrilon/");
    scene.screenshot(QStringLiteral("AboutView"));
    scene.click(page);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://example.org/zephrilon/")});

    // Clicking the notices row sets showingNotices on the view model.
    scene.click(scene.find("notices"));
    EXPECT_TRUE(viewModel.showingNotices());
}

// What the app sends, as this copy has it: nothing without an update check set up.
TEST_F(AboutView, TheStatementSaysWhatLeavesTheComputerInThisCopy) {
    // The part that is the same in every case; only the closing sentence depends on whether an
    // update check is configured.
    const QString connection = QStringLiteral(
        "Runs entirely on your computer. No account, and nothing of yours passing through anyone "
        "else \u2014 your files and credentials go straight from here to your own storage. ");
    const struct {
        const char* name;
        QString address;
        QString end;
    } cases[] = {
        {"no-update-check",
         {},
         "Nothing else leaves it: no update check is set up in this copy of Zephrilon."},
        {"update-check", "https://updates.example.org",
         "The one thing it sends is an update check, carrying a random identifier used only to "
         "count installations, which you can switch off."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // An empty address leaves no update check set up; the service built next reads whichever
        // address is set.
        fixtures::configureCheckIn(row.address);
        const UpdateService updates;
        AboutViewModel viewModel(updates);
        EXPECT_EQ(viewModel.statement(), connection + row.end);
        QmlScene scene;
        QQuickItem* view = show(scene, QStringLiteral("AboutView"), viewModel);
        ASSERT_NE(view, nullptr);
        QQuickItem* notices = scene.find("notices");
        // The bottom margin stays 32 with either ending, even though the longer ending wraps to
        // more lines.
        EXPECT_EQ(
            view->height() -
                notices->mapRectToScene(QRectF(0, 0, notices->width(), notices->height())).bottom(),
            32);
        scene.screenshot(QStringLiteral("AboutView-%1").arg(row.name));
    }
}

TEST_F(AboutView, WithoutAProductPageItsLinkIsHidden) {
    // An empty value, a non-http scheme and text that is not an address all hide the link. The
    // notices row stays visible, so the view still ends on it.
    for (const char* page : {"", "ftp://example.org/zephrilon", "not an address"}) {
        SCOPED_TRACE(page);
        Defaults::setValue(ProductLinks::productPageKey, QString::fromLatin1(page));
        const UpdateService updates;
        AboutViewModel viewModel(updates);
        QmlScene scene;
        ASSERT_NE(show(scene, QStringLiteral("AboutView"), viewModel), nullptr);
        EXPECT_FALSE(scene.find("productPage")->isVisible());
        EXPECT_TRUE(scene.find("notices")->isVisible());
    }
}

// No fixture state: the sheet reads only the notices text.
class LegalNoticesView : public testing::Test {};

TEST_F(LegalNoticesView, ScrollsTheSelectableNoticesAndClosesOnReturnOrDone) {
    const UpdateService updates;
    // One view model serves both runs; each run loads the sheet into its own scene.
    AboutViewModel viewModel(updates);
    for (const bool byReturn : {true, false}) {
        SCOPED_TRACE(byReturn ? "Return" : "Done");
        QmlScene scene;
        QQuickItem* sheet = show(scene, QStringLiteral("LegalNoticesSheet"), viewModel);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->size(), QSizeF(560, 460));
        QQuickItem* text = scene.find("notices");
        EXPECT_EQ(text->property("text").toString(), AboutViewModel::notices());
        EXPECT_TRUE(text->property("selectByMouse").toBool());
        // Plain text, so the notices are shown exactly as written, with no markup interpreted.
        EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText);
        // Every line fits the sheet's width: nothing scrolls sideways.
        EXPECT_LE(text->implicitWidth(), scene.find("scroller")->width());

        // The scroller's contentItem is the Flickable whose contentY and contentHeight carry the
        // scroll position and extent.
        auto* flickable = scene.find("scroller")->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(flickable, nullptr);
        // Content more than ten times the visible height confirms that the full notices scroll
        // rather than being cut short.
        EXPECT_GT(flickable->property("contentHeight").toReal(), 10 * flickable->height());
        if (byReturn) {
            scene.screenshot(QStringLiteral("LegalNoticesSheet-top"));
            // Only the Return run scrolls to 2400. The click below uses whatever contentY is
            // current, so in both runs it lands on text that is on screen.
            flickable->setProperty("contentY", 2400);
            scene.screenshot(QStringLiteral("LegalNoticesSheet-scrolled"));
        }

        // Clicked into, the text selects whole, as it is, for copying.
        const qreal shownTop = flickable->property("contentY").toReal();
        // The point lies 60 below the shown top of the text, mapped into scene coordinates, which
        // gives the text focus before Ctrl+A.
        QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                          text->mapToScene(QPointF(60, shownTop + 60)).toPoint());
        QTest::keyClick(&scene.window(), Qt::Key_A, Qt::ControlModifier);
        // Select-all must return the notices exactly, with no wrapping or reformatting added.
        EXPECT_EQ(text->property("selectedText").toString(), AboutViewModel::notices());

        // Closes by Return in one run and by the Done button in the other; both must report 1.
        EXPECT_EQ(fixtures::closeSheet(scene, sheet, byReturn), 1);
    }
}

}  // namespace
}  // namespace zephrilon
