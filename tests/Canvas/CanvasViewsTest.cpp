// The canvas's views, loaded offscreen and driven with the pointer: the tiles in every state,
// the status strip, the capability cards at three widths, the title bar's icons and banners, and
// outside texts that carry markup.

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>

#include "../Design/Pixels.h"
#include "../Shell/ShellTesting.h"
#include "App/Canvas/Canvas.h"
#include "App/Canvas/DriveTileModel.h"
#include "App/Design/Theme.h"
#include "App/Shell/CanvasViewModel.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Core/ByteCount.h"
#include "Platform/Core/Defaults.h"
#include "support/HttpStub.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;
using fixtures::QmlScene;
using fixtures::ShellState;

// Registers the canvas types on the scene's engine before loading `type` from the
// "Zephrilon.Canvas" module with the given initial properties. Each test asserts that the returned
// item is non-null.
QQuickItem* loadCanvasView(QmlScene& scene, const QString& type, const QVariantMap& properties,
                           QSize size = {}) {
    Canvas::install(scene.engine());
    return scene.load(QStringLiteral("Zephrilon.Canvas"), type, properties, size);
}

// A tile's properties as the grid hands them over, for a drive on `backend`.
QVariantMap tileProperties(const QString& name, const QString& backend,
                           const DriveTileModel::Tile& tile, bool selected = false) {
    // Copies each field of the tile into the QML property of the same role. Only `selected` and
    // `backend` come from the caller.
    return {
        {"displayName", name},
        {"symbol", tile.symbol},
        {"tint", tile.tint},
        {"kindLabel", tile.kindLabel},
        {"encrypted", tile.encrypted},
        {"footer", tile.footer},
        {"footerText", tile.footerText},
        {"footerSymbol", tile.footerSymbol},
        {"footerColor", tile.footerColor},
        {"share", tile.share},
        {"ringText", tile.ringText},
        {"selected", selected},
        {"backend", backend},
    };
}

TEST(TileView, EveryTileState) {
    // The health, activity and usage entries of the cases are all keyed by this id.
    const QString id = QStringLiteral("app.zephrilon.photos");
    using Activity = TransferMonitor::Activity;
    const QString longMessage = QStringLiteral(
        "The provider refused the sign-in because the token expired three days ago; sign in "
        "again from the inspector");
    const struct {
        const char* name;
        QString backend;
        AppModel::HealthMap health;
        QList<Activity> activities;
        AppModel::DiskUsage usage;
    } cases[] = {
        {"ready", "drive", {}, {}, {4 << 20, {{id, 1 << 20}}}},
        {"nothing-downloaded", "s3", {}, {}, {}},
        {"downloading",
         "dropbox",
         {{id, Health::attention("x")}},
         {{id, "Photos", Activity::Kind::downloading, 1, 2, 1}},
         {}},
        {"attention-long", "onedrive", {{id, Health::attention(longMessage)}}, {}, {}},
        {"offline", "box", {{id, Health::offline("Service stopped")}}, {}, {}},
        {"not-registered", "sftp", {{id, Health::notRegistered()}}, {}, {}},
        {"encrypted", "crypt", {}, {}, {10, {{id, 10}}}},
        {"unknown-backend", "sftpish", {}, {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const RuntimeConfig::Drive drive = namedDrive("Photos", row.backend);
        // The view is checked against the tile the model computed, not fixed strings, so the test
        // covers the view's display rather than the model's wording.
        const auto tile = DriveTileModel::tile(drive, row.health, row.activities, row.usage);
        // The 16 of margin around the 220 by 152 tile keeps its shadow inside the screenshot.
        QmlScene scene(Theme::windowBackground(), 16);
        QQuickItem* item = loadCanvasView(
            scene, "DriveTile", tileProperties("Photos", row.backend, tile), QSize(220, 152));
        ASSERT_NE(item, nullptr);
        scene.screenshot(QStringLiteral("DriveTile-%1").arg(row.name));
        auto* footer = scene.find("footerText");
        EXPECT_EQ(footer->property("text").toString(), tile.footerText);
        // The activity bars show exactly when the tile's footer kind is "transfer".
        EXPECT_EQ(scene.find("activityBars")->isVisible(), tile.footer == "transfer");
        EXPECT_EQ(scene.find("lock")->isVisible(), row.backend == "crypt");
        // One line, cut short when it does not fit.
        EXPECT_EQ(footer->property("lineCount").toInt(), 1);
        // At 220 wide, only the long attention message is too long for its single line and comes
        // out truncated.
        EXPECT_EQ(footer->property("truncated").toBool(),
                  row.name == std::string("attention-long"));
    }
}

TEST(TileView, HoverGrowsAnUnselectedTileOnlyAndSelectionKeepsItsShadow) {
    const auto tile = DriveTileModel::tile(namedDrive("A", "drive"), {}, {}, {});
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        QmlScene scene(Theme::windowBackground(), 16);
        QQuickItem* item = loadCanvasView(
            scene, "DriveTile", tileProperties("A", "drive", tile, selected), QSize(220, 152));
        ASSERT_NE(item, nullptr);
        auto* shadow = scene.find("shadow");
        // The resting shadow colour is captured before the hover, so a selected tile can be shown
        // to keep it.
        const QColor restShadow = shadow->property("color").value<QColor>();
        scene.hover(item);
        ASSERT_TRUE(scene.waitUntil(
            [&] { return std::abs(item->property("hoverAmount").toReal() - 1) < 0.001; }));
        scene.screenshot(
            QStringLiteral("DriveTile-hovered-%1").arg(selected ? "selected" : "plain"));
        if (selected) {
            // A selected tile neither grows nor changes its shadow under the pointer.
            EXPECT_DOUBLE_EQ(item->scale(), 1.0);
            EXPECT_NEAR(shadow->property("color").value<QColor>().alphaF(), 0.2, 0.01);
            EXPECT_NEAR(shadow->property("offsetY").toReal(), 7, 0.01);
            EXPECT_EQ(shadow->property("color").value<QColor>(), restShadow);
        } else {
            // An unselected tile grows to 1.015 and deepens its shadow to an alpha of 0.14.
            EXPECT_NEAR(item->scale(), 1.015, 0.0005);
            EXPECT_NEAR(shadow->property("color").value<QColor>().alphaF(), 0.14, 0.01);
        }
        scene.unhover();
        ASSERT_TRUE(
            scene.waitUntil([&] { return item->property("hoverAmount").toReal() < 0.001; }));
        // After the pointer leaves and the animation returns to 0, the scale is back at 1.
        EXPECT_NEAR(item->scale(), 1.0, 0.0005);
    }
}

TEST(TileView, TheRingAndTheSelectionAreDrawnInTheBackendColour) {
    const auto tile = DriveTileModel::tile(namedDrive("A", "dropbox"), {}, {}, {});
    // A margin of 0 puts the tile's left edge at x 0 of the image.
    QmlScene scene(Theme::windowBackground(), 0);
    QQuickItem* item = loadCanvasView(scene, "DriveTile",
                                      tileProperties("A", "dropbox", tile, true), QSize(220, 152));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(scene.waitUntil([&] { return item->property("selectAmount").toReal() > 0.999; }));
    const QImage image = scene.screenshot(QStringLiteral("DriveTile-selected"));
    // The selection ring: the left edge, halfway down, in the backend colour at 0.85.
    const QColor edge = pixels::at(image, 0, 76);
    // A distance under 40 counts as the backend colour once the ring's 0.85 opacity is blended
    // over the background.
    EXPECT_LT(pixels::distance(edge, tile.tint), 40) << edge.name().toStdString();
    // A share of 0 still draws the start of the arc at the ring's top, in the same colour.
    auto* ring = scene.find("ring");
    // 1.75 below the top centre of the ring lands inside the stroke where an arc starts.
    const QPointF top = ring->mapToScene(QPointF(ring->width() / 2, 1.75));
    const QColor arc = pixels::at(image, int(top.x()), int(top.y()));
    EXPECT_LT(pixels::distance(arc, tile.tint), 40) << arc.name().toStdString();
    // Halfway round, only the faint track.
    const QPointF bottom = ring->mapToScene(QPointF(ring->width() / 2, ring->height() - 1.75));
    const QColor track = pixels::at(image, int(bottom.x()), int(bottom.y()));
    // At the bottom, more than 60 away from the tint shows that no arc is drawn there.
    EXPECT_GT(pixels::distance(track, tile.tint), 60) << track.name().toStdString();
    // With nothing downloaded, the percentage shows an en dash instead of a number.
    EXPECT_EQ(scene.find("percentage")->property("text").toString(), "\u2013");
}

// The keyboard's ring around a tile never reads as the selection's ring, which is drawn in the
// backend colour, whichever colour that is: some lie near the accent (Local Disk, alias).
TEST(TileView, TheFocusRingIsToldApartFromTheSelectionOnEveryBackendColour) {
    // With a margin of 8, the tile's left edge sits at x 8, so the focus ring is sampled at x 6.
    const int margin = 8;
    for (const char* backend :
         {"alias", "local", "crypt", "azureblob", "koofr", "sftp", "smb", "onedrive", "box",
          "webdav", "drive", "pcloud", "s3", "b2", "mega", "some-other"}) {
        SCOPED_TRACE(backend);
        const auto tile = DriveTileModel::tile(namedDrive("A", backend), {}, {}, {});
        QColor selection;
        {
            QmlScene scene(Theme::windowBackground(), margin);
            QQuickItem* item = loadCanvasView(
                scene, "DriveTile", tileProperties("A", backend, tile, true), QSize(220, 152));
            ASSERT_NE(item, nullptr);
            ASSERT_TRUE(
                scene.waitUntil([&] { return item->property("selectAmount").toReal() > 0.999; }));
            selection = pixels::at(scene.grab(), margin, margin + 76);
        }
        QmlScene scene(Theme::windowBackground(), margin);
        QQuickItem* item =
            loadCanvasView(scene, "DriveTile", tileProperties("A", backend, tile), QSize(220, 152));
        ASSERT_NE(item, nullptr);
        // The unselected tile gets focus by tab, so the only ring drawn is the keyboard's.
        item->forceActiveFocus(Qt::TabFocusReason);
        const QImage image = scene.grab();
        if (std::string(backend) == "alias") {
            scene.screenshot("DriveTile-focused-alias");
        }
        // The ring stands 1 to 3 outside the tile's edge.
        const QColor focus = pixels::at(image, margin - 2, margin + 76);
        // The focus ring must stand 90 or more away from both the background and that backend's
        // selection colour.
        EXPECT_GT(pixels::distance(focus, Theme::windowBackground()), 90)
            << focus.name().toStdString();
        EXPECT_GE(pixels::distance(focus, selection), 90)
            << focus.name().toStdString() << " beside " << selection.name().toStdString();
    }
}

TEST(CardsView, TheCardsStandOneTwoOrThreeToARowAndNoneWiderThan400) {
    const struct {
        int width;
        int perRow;
    } cases[] = {{480, 1}, {620, 2}, {1200, 3}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.width);
        ShellState state;
        state.model.setDrives({namedDrive("Photos")});
        CapabilityRowViewModel viewModel(state.model);
        QmlScene scene(Theme::windowBackground(), 8);
        QQuickItem* item =
            loadCanvasView(scene, "CapabilityRow", {{"viewModel", QVariant::fromValue(&viewModel)}},
                           QSize(row.width, 0));
        ASSERT_NE(item, nullptr);
        scene.screenshot(QStringLiteral("CapabilityCards-%1").arg(row.width));
        QList<QQuickItem*> cards;
        for (const char* id : {"card-encrypted", "card-agents", "card-duplicates"}) {
            cards.append(scene.find(id));
        }
        int firstRow = 0;
        for (QQuickItem* card : cards) {
            EXPECT_LE(card->width(), 400);
            // Each card's right edge stays within the row width, with half a pixel of tolerance.
            EXPECT_LE(card->x() + card->width(), row.width + 0.5);
            // Counts the cards level with the first one, which is how many stand in the first row.
            // At 620, two share a y and the third lies below, so the count is 2.
            firstRow += card->y() == cards.first()->y() ? 1 : 0;
        }
        EXPECT_EQ(firstRow, row.perRow);
    }
}

TEST(CardsView, HoverBrightensACardAndAClickRunsItsAction) {
    ShellState state;
    state.model.setDrives({namedDrive("Photos")});
    CapabilityRowViewModel viewModel(state.model);
    QmlScene scene(Theme::windowBackground(), 8);
    QQuickItem* item = loadCanvasView(
        scene, "CapabilityRow", {{"viewModel", QVariant::fromValue(&viewModel)}}, QSize(900, 0));
    ASSERT_NE(item, nullptr);
    auto* card = scene.find("card-agents");
    scene.hover(card);
    ASSERT_TRUE(scene.waitUntil([&] { return card->property("hoverAmount").toReal() > 0.999; }));
    scene.screenshot("CapabilityCards-hovered");
    // Spies on the row's openAgents signal by its SIGNAL string, so exactly one emission follows
    // the click.
    QSignalSpy agents(item, SIGNAL(openAgents()));
    scene.click(card);
    EXPECT_EQ(agents.count(), 1);
}

TEST(StripView, TheStripShowsTheNoticeAndItsDismissal) {
    ShellState state;
    StatusStripViewModel viewModel(state.model, state.updates);
    QmlScene scene(Theme::windowBackground());
    QQuickItem* item = loadCanvasView(
        scene, "StatusStrip", {{"viewModel", QVariant::fromValue(&viewModel)}}, QSize(800, 0));
    ASSERT_NE(item, nullptr);
    // With no drives and no service, the storage text and the summary stay hidden.
    EXPECT_FALSE(scene.find("storage")->isVisible());
    EXPECT_FALSE(scene.find("summary")->isVisible());
    EXPECT_EQ(scene.find("serviceLabel")->property("text").toString(), "Service not installed");
    scene.screenshot("StatusStrip-no-drives");

    state.model.setDrives({namedDrive("Photos")});
    state.model.setShareNotice(QStringLiteral("Link copied to the clipboard"));
    // Both notices are set, and the strip shows the copy's notice in the notice slot, not the
    // share's.
    state.model.setCrossCloudNotice(QStringLiteral("Copied report.pdf to Work"));
    scene.grab();
    EXPECT_EQ(scene.find("storage")->property("text").toString(),
              ByteCount::format(0) + " on this computer");
    EXPECT_EQ(scene.find("noticeText")->property("text").toString(), "Copied report.pdf to Work");
    EXPECT_FALSE(scene.find("crossCloud")->isVisible());
    scene.screenshot("StatusStrip-notice");
    // The storage text is the rightmost item while online.
    auto* storage = scene.find("storage");
    // The storage text's right edge sits 22 in from the strip's right edge, within 1.
    EXPECT_NEAR(storage->mapToScene(QPointF(storage->width(), 0)).x(), 800 - 22, 1);

    // One dismissal clears both notices on the model.
    scene.click(scene.find("dismissNotice"));
    EXPECT_FALSE(state.model.crossCloudNotice().has_value());
    EXPECT_FALSE(state.model.shareNotice().has_value());
    scene.grab();
    EXPECT_FALSE(scene.find("notice")->isVisible());
    scene.screenshot("StatusStrip-dismissed");
}

using UpdateBarView = fixtures::UpdateStubTest;

TEST_F(UpdateBarView, TheBarShowsTheVerdictAndDismissingHidesItInEveryWindow) {
    ShellState state;
    state.model.setDrives({namedDrive("Photos")});
    // Both canvases read the same UpdateService, so a verdict and its dismissal reach both
    // windows.
    CanvasViewModel first(state.model, state.settings, state.startup, state.updates);
    CanvasViewModel second(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene firstScene;
    QmlScene secondScene;
    ASSERT_NE(fixtures::loadCanvas(firstScene, first, menu), nullptr);
    ASSERT_NE(fixtures::loadCanvas(secondScene, second, menu), nullptr);
    EXPECT_FALSE(firstScene.find("updateBar")->isVisible());

    const struct {
        const char* name;
        QByteArray reply;
        QString text;
    } cases[] = {
        {"version", R"({"latest_version":"2.0"})", "Zephrilon 2.0 is available."},
        {"message", R"({"latest_version":"2.0","message":"Search is twice as fast."})",
         "Search is twice as fast."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case answers the next check: a version alone shows the stock sentence, while a
        // message takes its place.
        stub_.answer(200, row.reply);
        runToCompletion(state.updates.check());
        ASSERT_TRUE(
            firstScene.waitUntil([&] { return firstScene.find("updateBar")->isVisible(); }));
        EXPECT_EQ(firstScene.find("updateBar")->findChild<QQuickItem*>("text")->property("text"),
                  row.text);
        firstScene.screenshot(QStringLiteral("MainWindow-update-bar-%1").arg(row.name));
    }
    // Dismissing in the first window marks the service dismissed, and the bar then hides in the
    // second window too.
    firstScene.click(firstScene.find("dismiss"));
    EXPECT_TRUE(state.updates.dismissed());
    EXPECT_TRUE(firstScene.waitUntil([&] { return !firstScene.find("updateBar")->isVisible(); }));
    EXPECT_TRUE(secondScene.waitUntil([&] { return !secondScene.find("updateBar")->isVisible(); }));
}

TEST(TitleBarView, TheIconsRaiseTheirFlagsAndTheHeadlineFollowsHealth) {
    ShellState state;
    const RuntimeConfig::Drive photos = namedDrive("Photos");
    state.model.setDrives({photos, namedDrive("Work", "crypt")});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // Two drives, both healthy, give the middle-dot headline.
    EXPECT_EQ(scene.find("headline")->property("text").toString(),
              "2 connected \u00B7 everything healthy");
    EXPECT_EQ(scene.find("shortcut")->property("text").toString(), "Ctrl+K");
    // Marking one drive offline turns the headline into a count of drives that need attention.
    state.model.setHealth({{photos.domainIdentifier, Health::offline("stopped")}});
    EXPECT_EQ(scene.find("headline")->property("text").toString(), "1 drive need attention");
    scene.screenshot("MainWindow-two-drives");

    // The search pill raises the command bar's flag, which is lowered again so the icons start
    // from a clear window.
    scene.click(scene.find("searchPill"));
    EXPECT_TRUE(canvas.showingCommandBar());
    canvas.setShowingCommandBar(false);
    // Each icon raises its flag; its sheet is window-modal, so it goes again before the next.
    const struct {
        const char* icon;
        const char* slot;
        // Pointers to each icon's signal, getter and setter let one loop drive all three sheets.
        void (CanvasViewModel::*changed)();
        bool (CanvasViewModel::*showing)() const;
        void (CanvasViewModel::*setShowing)(bool);
    } icons[] = {
        {"duplicatesIcon", "duplicatesSheet", &CanvasViewModel::showingDuplicatesChanged,
         &CanvasViewModel::showingDuplicates, &CanvasViewModel::setShowingDuplicates},
        {"encryptedIcon", "encryptedSheet", &CanvasViewModel::showingEncryptedChanged,
         &CanvasViewModel::showingEncrypted, &CanvasViewModel::setShowingEncrypted},
        {"agentsIcon", "agentsSheet", &CanvasViewModel::showingAgentsChanged,
         &CanvasViewModel::showingAgents, &CanvasViewModel::setShowingAgents},
    };
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.icon);
        QSignalSpy raised(&canvas, icon.changed);
        scene.click(scene.find(icon.icon));
        EXPECT_GE(raised.count(), 1);
        EXPECT_TRUE((canvas.*icon.showing)());
        (canvas.*icon.setShowing)(false);
        ASSERT_TRUE(scene.waitUntil(
            [&] { return !scene.find(icon.slot)->property("window").value<QObject*>(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scene.window().requestActivate();
    }
    // The inspector starts shown, so the first click hides it and the icon's help then offers to
    // show details. The second click brings it back.
    scene.click(scene.find("inspectorIcon"));
    EXPECT_FALSE(canvas.inspectorVisible());
    EXPECT_EQ(scene.find("inspectorIcon")->property("help").toString(), "Show details");
    scene.click(scene.find("inspectorIcon"));
    EXPECT_TRUE(canvas.inspectorVisible());
}

// A drive list that did not read: the window says what became of it in one sentence, wrapped
// across the canvas, above the drives that were found again; a full disk, above that.
TEST(DrivesNoticeView, TheNoticeShowsWhileThereIsOne) {
    ShellState state;
    state.model.setDrives({namedDrive("Photos"), namedDrive("Work")});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    EXPECT_FALSE(scene.find("drivesNoticeBar")->isVisible());

    const QString notice = QStringLiteral(
        "Your drive list could not be read, so it was kept as "
        "~/.local/share/\u2026/runtime.json.damaged-20250301T101500Z and your drives were found "
        "again.");
    // Setting the notice shows the bar with the exact text, and the text's width never exceeds the
    // bar's, so the sentence wraps.
    state.model.setDrivesNotice(notice);
    auto* bar = scene.find("drivesNoticeBar");
    EXPECT_TRUE(bar->isVisible());
    auto* text = bar->findChild<QQuickItem*>("text");
    EXPECT_EQ(text->property("text").toString(), notice);
    scene.screenshot("MainWindow-drives-notice");
    EXPECT_GT(bar->width(), 0);
    EXPECT_LE(text->width(), bar->width());

    // A full disk comes first, a line of its own, for as long as it lasts.
    const QString full = QStringLiteral("The disk is full: Zephrilon cannot save its settings.");
    // The disk-full line comes first, joined to the drives notice by a newline. Clearing each
    // notice in turn leaves the other, and the bar hides once both are gone.
    state.model.setStorageNotice(full);
    EXPECT_EQ(text->property("text").toString(), full + u'\n' + notice);
    scene.screenshot("MainWindow-disk-full");
    state.model.setDrivesNotice(std::nullopt);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(text->property("text").toString(), full);
    state.model.setStorageNotice(std::nullopt);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(UpdateBarView, OutsideTextsWithMarkupShowLiterallyAndFetchNothing) {
    // Listens on a free local port that the image tag points at. A view rendering the text as rich
    // text would try to fetch the image and connect here.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString marked =
        QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/\">").arg(listener.serverPort());
    ShellState state;
    RuntimeConfig::Drive first = namedDrive("A");
    // The same marked-up text goes into a drive's name, another drive's health message, and the
    // update's message and notice.
    first.displayName = marked;
    const RuntimeConfig::Drive second = namedDrive("B");
    state.model.setDrives({first, second});
    state.model.setHealth({{second.domainIdentifier, Health::attention(marked)}});
    QJsonObject reply{{"latest_version", "2.0"}, {"message", marked}, {"notice", marked}};
    stub_.answer(200, QJsonDocument(reply).toJson());
    runToCompletion(state.updates.check());
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    const auto text = [&](const char* parent, const char* name) {
        return scene.find(parent)->findChild<QQuickItem*>(name);
    };
    // The broadcast, then a notice of the app's own in its place.
    for (const bool shareNotice : {false, true}) {
        if (shareNotice) {
            state.model.setShareNotice(marked);
        }
        scene.screenshot(QStringLiteral("MainWindow-markup%1").arg(shareNotice ? "-share" : ""));
        for (QQuickItem* item : {text("tile-0", "name"), text("tile-1", "footerText"),
                                 text("updateBar", "text"), scene.find("noticeText")}) {
            EXPECT_EQ(item->property("text").toString(), marked)
                << item->objectName().toStdString();
            // A textFormat of 0 is Text.PlainText, so the markup is shown as characters.
            EXPECT_EQ(item->property("textFormat").toInt(), 0) << item->objectName().toStdString();
        }
    }
    // Events are allowed to settle first, so any fetch would have reached the listener before it
    // is checked.
    fixtures::settle();
    EXPECT_FALSE(listener.hasPendingConnections());
}

}  // namespace
}  // namespace zephrilon
