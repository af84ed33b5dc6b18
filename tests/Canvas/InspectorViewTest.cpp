// The inspector loaded offscreen over a real model and catalog, in each state of its cards
// (captured for review), driven with the pointer, and with markup in the names it shows.

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include "../Shell/ShellTesting.h"
#include "App/Canvas/Canvas.h"
#include "App/Canvas/InspectorViewModel.h"
#include "App/Design/Theme.h"
#include "CanvasTesting.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"
#include "support/OpenedURLs.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;
using fixtures::QmlScene;

// An inspector over a model of its own that lists `drive`, in a scene.
class InspectorView : public testing::Test {
protected:
    // Lists the drive in the model before pointing the inspector at it, then loads the view at a
    // fixed width of 320 with height 0. It returns the root item, or null when loading fails,
    // which each test asserts against.
    QQuickItem* show(const RuntimeConfig::Drive& drive) {
        model_.setDrives({drive});
        inspector_.setDrive(drive);
        Canvas::install(scene_.engine());
        return scene_.load("Zephrilon.Canvas", "InspectorView",
                           {{"viewModel", QVariant::fromValue(&inspector_)}}, QSize(320, 0));
    }

    // The named item must exist in the loaded scene, because the result of find is dereferenced
    // without a check.
    QString text(const QString& name) const {
        return scene_.find(name)->property("text").toString();
    }
    bool shown(const QString& name) const { return scene_.find(name)->isVisible(); }

    // Files of these sizes in the drive's top folder, all downloaded.
    static void downloaded(const RuntimeConfig::Drive& drive,
                           const QList<std::pair<QString, qint64>>& files,
                           const QString& pinned = {}) {
        // Records each file with its size in the catalogue, then marks every one of them
        // downloaded.
        fixtures::catalogueSized(drive, files);
        for (const auto& file : files) {
            // Only the file whose name equals `pinned` is downloaded as pinned; every other file
            // is downloaded unpinned.
            fixtures::download(drive, file.first, file.first == pinned);
        }
    }

    AppModel model_;
    // Members are built in declaration order, so `model_` already exists when the inspector is
    // constructed over it.
    InspectorViewModel inspector_{model_};
    QmlScene scene_{Theme::windowBackground()};
};

// A drive with nothing catalogued, downloaded or crawled, and no health report: every note and the
// progress bar are hidden, and the actions offer a first index.
TEST_F(InspectorView, ADriveNobodyHasLookedAt) {
    ASSERT_NE(show(namedDrive("Photos", "drive")), nullptr);
    scene_.screenshot("InspectorView-fresh");
    EXPECT_EQ(text("inspectorName"), "Photos");
    EXPECT_FALSE(shown("banner"));
    EXPECT_FALSE(shown("encryptedNote"));
    EXPECT_FALSE(shown("offlineNote"));
    EXPECT_FALSE(shown("progressBar"));
    EXPECT_FALSE(shown("indexFailure"));
    EXPECT_EQ(text("indexButton"), "Index this drive");
    EXPECT_EQ(text("used"), "Nothing downloaded");
    EXPECT_FALSE(scene_.find("freeUpButton")->isEnabled());
    EXPECT_EQ(scene_.find("lastCheckedRow")->property("value").toString(), "Not yet");
    // The panel is as wide as the column, and its three buttons fit in it.
    EXPECT_EQ(scene_.root()->width(), 320);
    auto* test = scene_.find("testButton");
    // Maps the test button's right edge to scene coordinates. It must lie at least 22 inside the
    // 320-wide panel, with half a unit of slack for fractional layout.
    EXPECT_LE(test->mapToScene(QPointF(test->width(), 0)).x(), 320 - 22 + 0.5);
    EXPECT_FALSE(scene_.find("revealButton")
                     ->findChild<QQuickItem*>("label")
                     ->property("truncated")
                     .toBool());
}

TEST_F(InspectorView, DownloadsWithMarkupInTheirNamesShowLiterallyAndFetchNothing) {
    // Listens on a free local port that the image source in `marked` points at. If any text
    // rendered the markup as rich text and loaded the image, a connection would arrive here.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString marked =
        QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/\">").arg(listener.serverPort());
    RuntimeConfig::Drive drive = namedDrive("Photos", "dropbox");
    drive.displayName = marked;
    // The same markup is also placed in the health message, so the pill's text gets the same check
    // as the names.
    model_.setHealth({{drive.domainIdentifier, Health::attention(marked)}});
    downloaded(
        drive,
        {{marked, 9'000'000},
         {"A very long name of a holiday video that will not fit on one line.mov", 7'500'000},
         {"pinned.pdf", 2'400'000},
         {"notes.txt", 1'200},
         {"small.txt", 10}},
        "pinned.pdf");
    ASSERT_NE(show(drive), nullptr);
    scene_.screenshot("InspectorView-downloads");
    EXPECT_EQ(text("inspectorName"), marked);
    // Worked example: 9,000,000 + 7,500,000 + 2,400,000 + 1,200 + 10 = 18,901,210 bytes, which is
    // shown as 18.9 MB.
    EXPECT_EQ(text("used"), "18.9 MB");
    EXPECT_TRUE(scene_.find("freeUpButton")->isEnabled());
    // Four rows, largest first; the pinned one's symbol in the drive's colour.
    for (int row = 0; row < 4; ++row) {
        EXPECT_NE(QmlScene::search(scene_.root(), QStringLiteral("download%1").arg(row),
                                   &QQuickItem::staticMetaObject),
                  nullptr);
    }
    EXPECT_EQ(QmlScene::search(scene_.root(), "download4", &QQuickItem::staticMetaObject), nullptr);
    auto* first = scene_.find("download0");
    EXPECT_EQ(first->findChild<QQuickItem*>("downloadName")->property("text").toString(), marked);
    auto* pinned = scene_.find("download2");
    EXPECT_EQ(pinned->findChild<QQuickItem*>("downloadSymbol")->property("color").value<QColor>(),
              inspector_.tint());
    // Row 1 is the long video name, which cannot fit in the 320-wide panel and must be elided.
    EXPECT_TRUE(scene_.find("download1")
                    ->findChild<QQuickItem*>("downloadName")
                    ->property("truncated")
                    .toBool());
    for (QQuickItem* item :
         {scene_.find("inspectorName"), first->findChild<QQuickItem*>("downloadName"),
          scene_.find("pill")->findChild<QQuickItem*>("text")}) {
        // A textFormat of 0 is QML's Text.PlainText, so the markup is shown as written rather than
        // interpreted.
        EXPECT_EQ(item->property("textFormat").toInt(), 0) << item->objectName().toStdString();
    }
    // Lets pending events run, so that any image fetch would have connected before the listener is
    // checked.
    fixtures::settle();
    EXPECT_FALSE(listener.hasPendingConnections());
}

TEST_F(InspectorView, EncryptedAndUnknownServices) {
    const struct {
        const char* name;
        const char* backend;
        QString service;
    } cases[] = {
        {"encrypted", "crypt", "Encrypted storage"},
        {"unknown-backend", "sftpish", "sftpish"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case loads its own scene, so the two cases share only the fixture's model and
        // inspector.
        QmlScene scene(Theme::windowBackground());
        const RuntimeConfig::Drive drive = namedDrive("Vault", row.backend);
        model_.setDrives({drive});
        inspector_.setDrive(drive);
        Canvas::install(scene.engine());
        ASSERT_NE(scene.load("Zephrilon.Canvas", "InspectorView",
                             {{"viewModel", QVariant::fromValue(&inspector_)}}, QSize(320, 0)),
                  nullptr);
        scene.screenshot(QStringLiteral("InspectorView-%1").arg(row.name));
        EXPECT_EQ(scene.find("serviceRow")->property("value").toString(), row.service);
        // Only the "crypt" backend shows the encrypted note. An unrecognised backend is shown
        // under its raw name in the service row.
        EXPECT_EQ(scene.find("encryptedNote")->isVisible(), row.backend == std::string("crypt"));
        // Clears the inspector's drive before the next case points it at a new one.
        inspector_.setDrive(std::nullopt);
    }
}

TEST_F(InspectorView, ACompleteIndexSaysWhenAndOffersARefresh) {
    const RuntimeConfig::Drive drive = namedDrive("Photos", "drive");
    const QDateTime finished(QDate(2026, 12, 14), QTime(10, 30));
    // A saved crawl state that reports 4821 files and a finish time. It is written to the drive's
    // state file so that `restore` reads it back as a complete index.
    const CrawlService::Saved saved{{}, {"", "Albums", "Albums/2026"}, 4821, finished};
    const QString state = *CrawlService::stateURL(drive.domainIdentifier);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(state).path()));
    ASSERT_NO_THROW(AtomicFile::writePrivate(state, saved.encode()));
    model_.crawler().restore({drive});
    ASSERT_NE(show(drive), nullptr);
    scene_.screenshot("InspectorView-indexed");
    EXPECT_EQ(text("indexHeadline"), "4821 files indexed");
    // Compared with the view model's own formatting of the restored progress, so the test does not
    // fix the date's exact wording. Only the "Complete as of " prefix is checked literally.
    EXPECT_EQ(text("indexDetail"), InspectorViewModel::indexDetailText(
                                       model_.crawler().progress().value(drive.domainIdentifier)));
    EXPECT_TRUE(text("indexDetail").startsWith("Complete as of "));
    EXPECT_EQ(text("indexButton"), "Refresh");
    EXPECT_FALSE(shown("progressBar"));
}

TEST_F(InspectorView, AnIndexThatCouldNotReachTheServiceSaysWhy) {
    const RuntimeConfig::Drive drive = namedDrive("Photos", "drive");
    // "runtime.json" names a port nothing listens on.
    int port = 0;
    {
        // Binding to port 0 obtains a free port. The server closes at the end of this block,
        // leaving the port with nothing listening on it.
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
        port = taken.serverPort();
    }
    RuntimeConfig{1, {port, "user", "password"}, {drive}}.write(*RuntimeConfig::defaultURL());
    ASSERT_NE(show(drive), nullptr);
    // Starting an index tries the service named in the runtime configuration. The failure arrives
    // asynchronously, so the test waits for the failure text before checking.
    scene_.click(scene_.find("indexButton"));
    ASSERT_TRUE(scene_.waitUntil([&] { return text("indexFailure") != ""; }));
    scene_.screenshot("InspectorView-index-failed");
    EXPECT_TRUE(shown("indexFailure"));
    EXPECT_EQ(text("indexFailure"), CrawlService::lostContact);
    // After a failed crawl, the card falls back to the unindexed headline and again offers "Index
    // this drive".
    EXPECT_EQ(text("indexHeadline"), "Only what you have opened");
    EXPECT_EQ(text("indexButton"), "Index this drive");
    EXPECT_FALSE(shown("progressBar"));
}

TEST_F(InspectorView, TheActionsEditTestAndOpenTheDrivesFolder) {
    // Captures URLs handed to the desktop to open, so no file manager is actually launched.
    fixtures::OpenedURLs opened;
    ASSERT_NE(show(namedDrive("Photos", "drive")), nullptr);
    scene_.click(scene_.find("editButton"));
    EXPECT_TRUE(inspector_.editing());
    // Clears editing directly, since no sheet is shown outside a main window.
    inspector_.setEditing(false);
    // Without the service's configuration a test finds nothing wrong, at once.
    scene_.click(scene_.find("testButton"));
    // The test finishes during the click, so `testing()` is already false afterwards and no banner
    // is raised.
    EXPECT_FALSE(inspector_.testing());
    EXPECT_FALSE(shown("banner"));
    // No folder for the drive: the file manager opens the drives' folder.
    scene_.click(scene_.find("revealButton"));
    ASSERT_TRUE(scene_.waitUntil([&] { return !opened.urls.isEmpty(); }));
    // The only URL opened is the cloud storage folder.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(Paths::cloudStorage())});
}

// In a main window: "Edit" presents the edit-drive sheet over the drive shown, "Cancel" closes
// it, and moving to another drive closes it too.
TEST(InspectorInWindowView, EditPresentsTheEditSheetOfTheDriveShown) {
    fixtures::ShellState state;
    const RuntimeConfig::Drive photos = namedDrive("Photos", "drive");
    const RuntimeConfig::Drive work = namedDrive("Work", "s3");
    state.model.setDrives({photos, work});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // Selecting "Work" after the canvas loads means the inspector, and therefore the sheet,
    // describe the second drive.
    canvas.select(work.domainIdentifier);

    scene.click(scene.find("editButton"));
    QQuickWindow* sheet = fixtures::shownWindow(scene, "editSheet");
    ASSERT_NE(sheet, nullptr);
    scene.screenshot(*sheet, "MainWindow-edit-sheet");
    EXPECT_EQ(QmlScene::find(*sheet, "name")->property("text").toString(), "Work");
    scene.click(QmlScene::find(*sheet, "cancel"));
    EXPECT_TRUE(fixtures::noWindow(scene, "editSheet"));
    // Cancelling clears the inspector's editing state as well as closing the window.
    EXPECT_FALSE(canvas.inspector()->editing());

    // Another drive while the sheet is up: the sheet goes.
    canvas.inspector()->edit();
    ASSERT_NE(fixtures::shownWindow(scene, "editSheet"), nullptr);
    // Changing the selected drive while the sheet is shown dismisses it.
    canvas.select(photos.domainIdentifier);
    EXPECT_TRUE(fixtures::noWindow(scene, "editSheet"));
}

}  // namespace
}  // namespace zephrilon
