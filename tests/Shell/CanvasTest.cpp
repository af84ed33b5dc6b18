// One main window's canvas: its selection, flags, shortcuts, sheets and alert, and how it looks
// with no drive, one and many.

#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../Daemon/DaemonTestSupport.h"
#include "../Design/Pixels.h"
#include "App/Canvas/DriveTileModel.h"
#include "App/Design/Theme.h"
#include "App/Engine/DaemonController.h"
#include "App/Shell/CanvasViewModel.h"
#include "Platform/Core/Defaults.h"
#include "Shared/Config/RuntimeConfig.h"
#include "ShellTesting.h"
#include "support/ChildProcess.h"
#include "support/VisualItems.h"
#include "support/XDisplay.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;
using fixtures::QmlScene;
using fixtures::ShellState;

// Built once and shared by every test in the file. The tests tell the drives apart only by each
// one's domainIdentifier, which is what select(), selectedIdentifier() and selectedID() take and
// return.
const RuntimeConfig::Drive photos = namedDrive("Photos");
const RuntimeConfig::Drive work = namedDrive("Work");
const RuntimeConfig::Drive archive = namedDrive("Archive");

// The ways a sheet's window is closed: Escape, the window manager, and the sheet's own button
// (its done()).
const struct {
    // Used as the SCOPED_TRACE label, so a failure names the way that was tried.
    const char* name;
    // Each way acts on the sheet's window at once. Callers check the canvas flag straight after
    // the call, with no wait between.
    std::function<void(QQuickWindow&)> close;
} closingWays[] = {
    {"Escape",
     [](QQuickWindow& sheet) {
         // Key events go to the focused window, so the sheet is focused first. An ASSERT inside
         // this void lambda returns from the lambda only, so the caller's own checks still run and
         // report.
         ASSERT_TRUE(fixtures::focus(&sheet));
         QTest::keyClick(&sheet, Qt::Key_Escape);
     }},
    {"the window manager", [](QQuickWindow& sheet) { sheet.close(); }},
    {"the sheet's button",
     [](QQuickWindow& sheet) {
         // Calls done() by name on the object in the sheet's "content" property. The sheet content
         // built in the flags-sheet test declares done() as a QML signal, and invokeMethod emits a
         // signal the same way it calls a slot.
         QMetaObject::invokeMethod(sheet.property("content").value<QObject*>(), "done");
     }},
};

// Each row picks a drive while all three drives are listed, then replaces the list, and checks
// which drive ends up drawn as selected.
TEST(Canvas, TheSelectionIsThePickedDriveElseTheFirst) {
    // picked is the identifier handed to select(). drives is the list set afterwards. drawn is the
    // identifier expected to be selected, or empty when there is none.
    const struct {
        const char* name;
        QString picked;
        QList<RuntimeConfig::Drive> drives;
        QString drawn;
    } cases[] = {
        {"nothing picked", {}, {photos, work, archive}, photos.domainIdentifier},
        {"a drive picked", work.domainIdentifier, {photos, work, archive}, work.domainIdentifier},
        {"an unknown drive", "app.zephrilon.gone", {photos, work}, photos.domainIdentifier},
        {"the picked drive removed",
         archive.domainIdentifier,
         {photos, work},
         photos.domainIdentifier},
        {"no drives", work.domainIdentifier, {}, {}},
    };
    // Each row gets a fresh ShellState, so no pick or inspector setting carries over from the row
    // before.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ShellState state;
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        // All three drives are set before the pick, so every pick but the unknown one names a
        // listed drive.
        state.model.setDrives({photos, work, archive});
        // An empty pick, as in "nothing picked", leaves the canvas to fall back to the first
        // drive.
        canvas.select(row.picked);
        // The spy is made after the pick, so it counts only what the change of list causes.
        QSignalSpy selection(&canvas, &CanvasViewModel::selectionChanged);
        state.model.setDrives(row.drives);
        // A signal is expected whenever the list shrinks, even when the drawn drive stays the
        // same. In "an unknown drive", photos is drawn both before and after the list drops to two
        // drives, yet a signal must still come. With three drives nothing changes, so no signal
        // comes.
        EXPECT_EQ(selection.count() > 0, row.drives.size() != 3);
        // The fallback in a traced case: archive is picked, archive is removed, so the first
        // remaining drive, photos, is drawn. With no drives at all, nothing is drawn.
        EXPECT_EQ(canvas.selectedIdentifier(), row.drawn);
        // selected() holds a drive exactly when a drive is drawn. In "no drives" it is empty.
        EXPECT_EQ(canvas.selected().has_value(), !row.drawn.isEmpty());
        // A map with no drive has no "domainIdentifier" key, so value() gives an empty string,
        // which matches the empty drawn identifier.
        EXPECT_EQ(canvas.selectedMap().value("domainIdentifier").toString(), row.drawn);
        // The pick is never cleared: the drive comes back selected when it comes back.
        EXPECT_EQ(canvas.selectedID(), row.picked);
        // The inspector shows beside a selected drive only, whatever the setting says.
        EXPECT_TRUE(canvas.inspectorVisible());
        // Whether the inspector shows combines the setting, which is true here, with having a
        // drawn drive.
        EXPECT_EQ(canvas.inspectorShown(), !row.drawn.isEmpty());
    }
}

// Two canvases on one model and one settings object stand for two main windows.
TEST(Canvas, EachWindowHasItsOwnFlagsAndSelectionButOneInspectorSetting) {
    ShellState state;
    state.model.setDrives({photos, work});
    // Neither canvas is loaded into a scene. These checks touch the view models only.
    CanvasViewModel first(state.model, state.settings, state.startup, state.updates);
    CanvasViewModel second(state.model, state.settings, state.startup, state.updates);

    // The pick and the flags are raised on the first canvas alone.
    first.select(work.domainIdentifier);
    first.setShowingCommandBar(true);
    first.setShowingPrivacy(true);
    // The second canvas still falls back to photos, the first drive, while the first canvas draws
    // work.
    EXPECT_EQ(second.selectedIdentifier(), photos.domainIdentifier);
    EXPECT_FALSE(second.showingCommandBar());
    EXPECT_FALSE(second.showingPrivacy());

    // The spies are made before the toggle so each records its own canvas's change.
    QSignalSpy firstShown(&first, &CanvasViewModel::inspectorShownChanged);
    QSignalSpy secondShown(&second, &CanvasViewModel::inspectorShownChanged);
    // A toggle from either window flips the one shared setting, so both canvases hide their
    // inspector.
    second.toggleInspector();
    EXPECT_FALSE(first.inspectorShown());
    EXPECT_FALSE(second.inspectorShown());
    // Each canvas signals exactly once for the single flip.
    EXPECT_EQ(firstShown.count(), 1);
    EXPECT_EQ(secondShown.count(), 1);
    // Kept for the next launch.
    EXPECT_FALSE(AppSettings().inspectorVisible());
    // A toggle from the other canvas brings the inspector back for both, so the toggle works on
    // the shared value and not on a copy per window.
    first.toggleInspector();
    EXPECT_TRUE(second.inspectorShown());
    // A fresh AppSettings reads the value that was kept, not the one in memory.
    EXPECT_TRUE(AppSettings().inspectorVisible());
}

// Only the first canvas is put in a window. The second is a witness that nothing typed here
// reaches it.
TEST(Canvas, TheShortcutsAndTheDimmingActOnTheirWindow) {
    ShellState state;
    state.model.setDrives({photos});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    CanvasViewModel other(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    // The canvas and the menu are loaded into the scene's window.
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // Shortcuts reach only the focused window, so it is focused before any key is typed.
    ASSERT_TRUE(fixtures::focus(&scene.window()));

    // Ctrl+K toggles the command bar: this press opens it, and the next press closes it.
    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(canvas.showingCommandBar());
    EXPECT_FALSE(other.showingCommandBar());
    // Waits for the overlay to finish fading in, so the screenshot is not taken mid-animation.
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("commandBarOverlay")->opacity() > 0.99; }));
    scene.screenshot("MainWindow-command-bar");
    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(canvas.showingCommandBar());

    // A tap on the dimming closes the bar.
    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    // The click below must land on a fully shown overlay, so the test waits for the fade-in to
    // finish first.
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("commandBarOverlay")->opacity() > 0.99; }));
    // A point near the left edge, well below the bar, so the click falls on the dimming and not on
    // the bar.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, QPoint(40, 600));
    EXPECT_FALSE(canvas.showingCommandBar());
    // Waits until the overlay is gone, so it cannot catch the shortcut that comes next.
    ASSERT_TRUE(scene.waitUntil([&] { return !scene.find("commandBarOverlay")->isVisible(); }));

    // Ctrl+N shows the add-a-drive sheet in its own window; its "Cancel" closes it and puts the
    // flag down.
    QTest::keyClick(&scene.window(), Qt::Key_N, Qt::ControlModifier);
    // Only this canvas raises the flag. The unloaded canvas is left alone.
    EXPECT_TRUE(canvas.addingAccount());
    EXPECT_FALSE(other.addingAccount());
    // The sheet is looked up by its object name among the windows the scene shows.
    QQuickWindow* sheet = fixtures::shownWindow(scene, "addAccountSheet");
    ASSERT_NE(sheet, nullptr);
    // The sheet has a fixed size, and it is tied to this main window as its transient parent.
    EXPECT_EQ(sheet->size(), QSize(640, 580));
    EXPECT_EQ(sheet->transientParent(), &scene.window());
    QmlScene::screenshot(*sheet, "MainWindow-add-a-drive");
    scene.click(QmlScene::find(*sheet, "cancel"));
    EXPECT_FALSE(canvas.addingAccount());
    EXPECT_TRUE(fixtures::noWindow(scene, "addAccountSheet"));
    // So does the Add tile; the window manager's close ends it as well.
    scene.click(scene.find("addTile"));
    EXPECT_TRUE(canvas.addingAccount());
    sheet = fixtures::shownWindow(scene, "addAccountSheet");
    ASSERT_NE(sheet, nullptr);
    // This is the window manager's way of closing the sheet, and it must put the flag down too.
    sheet->close();
    EXPECT_FALSE(canvas.addingAccount());
    EXPECT_TRUE(fixtures::noWindow(scene, "addAccountSheet"));
    // The sheet held focus, so the main window is focused again before the next shortcut.
    ASSERT_TRUE(fixtures::focus(&scene.window()));

    // Ctrl+Alt+I hides the inspector here and in every other window.
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("inspectorColumn")->width() > 320; }));
    // Ctrl+Alt+I, typed in this window, changes the shared inspector setting.
    QTest::keyClick(&scene.window(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(canvas.inspectorShown());
    EXPECT_FALSE(other.inspectorShown());
    // The column animates down to nothing. A width under half a pixel counts as closed.
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("inspectorColumn")->width() < 0.5; }));
    // A second press brings the inspector back, and the unloaded canvas follows too.
    QTest::keyClick(&scene.window(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(other.inspectorShown());
}

// Each row is also screenshotted under its name.
TEST(Canvas, TheMainWindowWithNoDriveOneAndFifty) {
    const struct {
        const char* name;
        int drives;
    } cases[] = {{"no-drives", 0}, {"one-drive", 1}, {"fifty-drives", 50}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ShellState state;
        // The drives are set before the canvas is made, so the canvas starts with the list already
        // there. The first drive is named "Drive 1".
        state.model.setDrives(fixtures::numberedDrives(row.drives));
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        AppMenu menu;
        QmlScene scene;
        ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
        // The selection falls back to the first drive, so the inspector is open exactly when there
        // is at least one drive.
        const bool inspector = row.drives > 0;
        ASSERT_TRUE(scene.waitUntil([&] {
            // 321 is the open width and 0 the closed one. The half-pixel tolerance allows for
            // fractional layout.
            return std::abs(scene.find("inspectorColumn")->width() - (inspector ? 321 : 0)) < 0.5;
        }));
        scene.screenshot(QStringLiteral("MainWindow-%1").arg(row.name));

        // The Add tile is last: among the tiles made, unless the grid is long.
        if (row.drives < 50) {
            EXPECT_TRUE(scene.find("addTile")->isVisible());
        }
        // The capability cards show only beside drives.
        EXPECT_EQ(scene.find("capabilityCards")->isVisible(), row.drives > 0);
        if (row.drives > 0) {
            // No drive was picked, so the first drive is selected and its name is in the
            // inspector.
            EXPECT_EQ(scene.find("inspectorName")->property("text").toString(), "Drive 1");
            EXPECT_TRUE(scene.find("tile-0")->property("selected").toBool());
        }
        // The grid makes the tiles it shows, not all fifty.
        auto* grid = scene.find("driveGrid");
        // The count is one per drive plus the Add tile, so fifty drives give 51 and no drives give
        // 1.
        EXPECT_EQ(grid->property("count").toInt(), row.drives + 1);
        // Tiles are counted among the items the grid has actually created.
        qsizetype made = 0;
        // The content item's children are the grid's cells, and the tiles sit one level down. The
        // Add tile's name does not start with "tile-", so it is not counted.
        for (const QQuickItem* cell :
             grid->property("contentItem").value<QQuickItem*>()->childItems()) {
            for (const QQuickItem* item : cell->childItems()) {
                made += item->objectName().startsWith(QStringLiteral("tile-")) ? 1 : 0;
            }
        }
        // With fifty drives the view makes only the cells near its viewport, so fewer than 50
        // tiles exist. With none or one drive, every tile is made.
        if (row.drives == 50) {
            EXPECT_LT(made, 50);
        } else {
            EXPECT_EQ(made, row.drives);
        }
    }
}

// The window's rectangle in the coordinates of its content.
QRectF inWindow(const QQuickItem* item) {
    // Maps the item's own rectangle, from its origin at its width and height, into scene
    // coordinates, which are those of the window's content.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Both sizes are tried with a long drive name, to press hardest on the space beside the inspector.
TEST(Canvas, AtTheSmallestAndALargeSizeTheInspectorAndTheTitleBarFit) {
    // The name is meant to be too long to fit, at least at the smaller size.
    const RuntimeConfig::Drive longName = namedDrive("Holiday photos from every summer since 2004");
    // 860x560 is the main window's minimum size, and 1440x900 is a large size.
    for (const QSize size : {QSize(860, 560), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        ShellState state;
        state.model.setDrives({longName, work});
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        AppMenu menu;
        QmlScene scene;
        // The window size is passed to loadCanvas, and the check below confirms the window took
        // it.
        ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu, size), nullptr);
        auto* inspectorColumn = scene.find("inspectorColumn");
        ASSERT_TRUE(
            scene.waitUntil([&] { return std::abs(inspectorColumn->width() - 321) < 0.5; }));
        scene.screenshot(QStringLiteral("MainWindow-%1x%2").arg(size.width()).arg(size.height()));
        // The whole window in content coordinates, used for containment checks.
        const QRectF window(QPointF(0, 0), QSizeF(size));
        EXPECT_EQ(scene.window().size(), size);
        // The open inspector column must sit flush with the window's right edge.
        EXPECT_EQ(inWindow(inspectorColumn).right(), size.width());

        // The title bar's controls and the tiles stand beside the inspector.
        const qreal canvasRight = inWindow(inspectorColumn).left();
        for (const char* name :
             {"searchPill", "duplicatesIcon", "encryptedIcon", "agentsIcon", "privacyIcon",
              "inspectorIcon", "appMenuButton", "headline", "tile-0", "tile-1"}) {
            SCOPED_TRACE(name);
            // Each control's right edge must stay at or left of the inspector, so none of them is
            // hidden under it.
            EXPECT_LE(inWindow(scene.find(name)).right(), canvasRight);
        }
        // Every button of the inspector lies inside the window, once scrolled to where the
        // inspector is taller than the window.
        for (const char* name : {"indexButton", "freeUpButton", "revealButton", "editButton",
                                 "testButton", "removeButton"}) {
            SCOPED_TRACE(name);
            QQuickItem* button = scene.find(name);
            // Scrolls the inspector until the button is in view, then grabs, so the frame after
            // the scroll is the one measured.
            fixtures::scrollIntoView(button);
            scene.grab();
            // The button must lie inside the window and within the inspector column.
            EXPECT_TRUE(window.contains(inWindow(button)));
            EXPECT_GE(inWindow(button).left(), canvasRight);
        }
        scene.screenshot(
            QStringLiteral("MainWindow-%1x%2-inspector-foot").arg(size.width()).arg(size.height()));
        auto* inspector = scene.find("inspector");
        // Reads contentY from the inspector's content item. A positive value means the inspector
        // has been scrolled down.
        const auto scrolled = [&] {
            return inspector->property("contentItem").value<QQuickItem*>()->property("contentY");
        };
        // At 900 tall every button fits without scrolling, so contentY stays at 0. At 560 the
        // lowest buttons needed a scroll.
        EXPECT_EQ(scrolled().toReal() > 0, size.height() < 900);
        // Its bar says there is more only where there is.
        EXPECT_EQ(scene.find("inspectorScrollBar")->isVisible(), size.height() < 900);

        // Another drive starts the inspector at its top, and springs in.
        canvas.select(work.domainIdentifier);
        // Selecting another drive resets the scroll to the top at once, not over an animation.
        EXPECT_EQ(scrolled().toReal(), 0);
        // arrival animates up to 1. Read straight after the select, it is still below 0.5, which
        // shows the spring-in has started.
        EXPECT_LT(inspector->property("arrival").toReal(), 0.5);
        EXPECT_TRUE(scene.waitUntil(
            [&] { return std::abs(inspector->property("arrival").toReal() - 1) < 0.01; }));
        EXPECT_EQ(scene.find("inspectorName")->property("text").toString(), "Work");
    }
}

// What of the inspector does not show whole: an item reaching past the inspector's sides, a
// control narrower than its content, a text cut short (a name whose tooltip shows it whole
// excepted) or clipped below. Empty when everything shows.
QStringList cutInInspector(QmlScene& scene) {
    // Each entry is one line naming an item and what is wrong with it. An item can add several
    // lines.
    QStringList cut;
    // The inspector column's rectangle is the bound that items may not reach past.
    const QRectF inspector = inWindow(scene.find("inspectorColumn"));
    // A std::function is used so the lambda can call itself for each child.
    const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            // Hidden or zero-width items are skipped together with their subtrees, because the
            // skip comes before the recursion.
            if (!child->isVisible() || child->width() <= 0) {
                continue;
            }
            // Each item is labelled by its object name, or by its class name when it has none,
            // followed by its text, which is empty for items without a text property.
            const QString name = (child->objectName().isEmpty()
                                      ? QString::fromLatin1(child->metaObject()->className())
                                      : child->objectName()) +
                                 u' ' + child->property("text").toString();
            const QRectF rect = inWindow(child);
            // Half a pixel of tolerance on each side allows for fractional layout.
            if (rect.left() < inspector.left() - 0.5 || rect.right() > inspector.right() + 0.5) {
                cut << name + " reaches past the inspector";
            }
            // implicitWidth is the width the control's content asks for, so a narrower control
            // squeezes its content.
            if (child->inherits("QQuickControl") && child->width() < child->implicitWidth() - 0.5) {
                cut << name + " is narrower than its content";
            }
            if (child->inherits("QQuickText")) {
                // Truncation is allowed only where a wholeName tooltip under the text shows the
                // full name.
                const bool wholeInTooltip =
                    QmlScene::search(child, "wholeName", &QObject::staticMetaObject) != nullptr;
                if (child->property("truncated").toBool() && !wholeInTooltip) {
                    cut << name + " is cut short";
                }
                // A height below contentHeight means some lines of the text fall outside it.
                if (child->height() < child->property("contentHeight").toReal() - 0.5) {
                    cut << name + " is clipped";
                }
            }
            // The item is checked before its children, and hidden items were already skipped
            // above.
            visit(child);
        }
    };
    // The walk starts at the inspector's content, so the column's own frame is not checked.
    visit(scene.find("inspectorContent"));
    return cut;
}

// The canvas at the window's smallest size with the inspector open, of a drive whose name is too
// long for it; what of the inspector does not show whole is written out, one line each, and
// counted in the exit status.
int layOutSmallestCanvas(const QStringList&) {
    // This runs in a child process, so the scale factor in its environment applies from the start.
    ShellState state;
    state.model.setDrives({namedDrive("Holiday photos from every summer since 2004"), work});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    // Exit code 100 means no layout was measured: either the canvas did not load or the inspector
    // never opened.
    if (!fixtures::loadCanvas(scene, canvas, menu, QSize(860, 560)) || !scene.waitUntil([&] {
            return std::abs(scene.find("inspectorColumn")->width() - 321) < 0.5;
        })) {
        return 100;
    }
    scene.screenshot(
        QStringLiteral("MainWindow-860x560-scale-%1").arg(scene.window().devicePixelRatio()));
    const QStringList cut = cutInInspector(scene);
    for (const QString& line : cut) {
        // One line per cut goes to stdout, where the parent reads it when the exit code is not 0.
        std::printf("%s\n", qPrintable(line));
    }
    // stdout is flushed so the lines reach the pipe before the process ends.
    std::fflush(stdout);
    // The exit status is the number of cuts, so 0 means everything shows whole.
    return int(cut.size());
}
// Registered as "smallestCanvas", the name the test below passes to startChild.
ZEPHRILON_CHILD_ENTRY(smallestCanvas, layOutSmallestCanvas);

// At the smallest size, at scale 1 and 2, every control and text of the inspector shows whole
// inside the window; the drive's name, cut, shows whole in its tooltip.
TEST(Canvas, AtTheSmallestSizeEveryPartOfTheInspectorShowsWhole) {
    // QT_SCALE_FACTOR is read when the application starts, so each scale needs a process of its
    // own.
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_SCALE_FACTOR", scale);
        // ForwardedErrorChannel passes the child's stderr through to this test. stdout is kept to
        // be read on failure.
        const std::unique_ptr<QProcess> child = fixtures::startChild(
            "smallestCanvas", {}, QProcess::ForwardedErrorChannel, environment);
        // Up to five minutes for the child to lay out and exit.
        ASSERT_TRUE(child->waitForFinished(300000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        // On failure, the child's list of cut items is printed with the message.
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
    }

    // The tooltips are checked in this process, at the default scale, for the inspector's name and
    // for the first tile's name.
    ShellState state;
    const QString name = "Holiday photos from every summer since 2004";
    state.model.setDrives({namedDrive(name), work});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu, QSize(860, 560)), nullptr);
    ASSERT_TRUE(scene.waitUntil(
        [&] { return std::abs(scene.find("inspectorColumn")->width() - 321) < 0.5; }));
    // Both the inspector name and the tile's name text are looked up, and each must exist.
    for (QQuickItem* text :
         {scene.find("inspectorName"), fixtures::visualItem(scene.find("tile-0"), "name")}) {
        ASSERT_NE(text, nullptr);
        SCOPED_TRACE(text->objectName().toStdString());
        // Each name must be truncated at this size, or the tooltip check below would prove
        // nothing.
        ASSERT_TRUE(text->property("truncated").toBool());
        auto* tip =
            qobject_cast<QObject*>(QmlScene::search(text, "wholeName", &QObject::staticMetaObject));
        ASSERT_NE(tip, nullptr);
        // The tooltip stays hidden until the text is hovered.
        EXPECT_FALSE(tip->property("visible").toBool());
        scene.hover(text);
        EXPECT_TRUE(scene.waitUntil([&] { return tip->property("visible").toBool(); }));
        EXPECT_EQ(tip->property("text").toString(), name);
        // The hover is removed so the next text's tooltip starts hidden.
        scene.unhover();
    }
}

// tile-1 is the second drive in the list, which is work.
TEST(Canvas, ClickingATileSelectsIt) {
    ShellState state;
    state.model.setDrives({photos, work});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // A click on the tile changes the selected identifier, the ring on the tiles and the
    // inspector.
    scene.click(scene.find("tile-1"));
    EXPECT_EQ(canvas.selectedID(), work.domainIdentifier);
    EXPECT_TRUE(scene.find("tile-1")->property("selected").toBool());
    EXPECT_FALSE(scene.find("tile-0")->property("selected").toBool());
    EXPECT_EQ(scene.find("inspectorName")->property("text").toString(), "Work");
}

// The names of what Tab reaches, in order, once round the window (the first stop is
// photographed as `screenshot`).
QStringList tabOrder(QmlScene& scene, const QString& screenshot) {
    // Collects the object name of each item Tab stops on, in the order reached.
    QStringList order;
    // At most 40 presses, so the loop ends even if focus never comes back to the first stop.
    for (int press = 0; press < 40; ++press) {
        QTest::keyClick(&scene.window(), Qt::Key_Tab);
        const QString name = fixtures::focusedName(scene.window());
        // Stops when the first name comes round again, so each stop is listed once. With 18 stops,
        // the 19th press reaches searchPill again and the loop ends with 18 names.
        if (!order.isEmpty() && name == order.first()) {
            break;
        }
        order << name;
        // Only the first stop is photographed.
        if (press == 0) {
            scene.screenshot(screenshot);
        }
    }
    return order;
}

// Tab walks the main window in the order it shows; a tile it reaches is ringed, and Space
// selects it.
TEST(Canvas, TabWalksTheWindowInTheOrderItShowsAndSpaceSelectsTheRingedTile) {
    // Two drives, so tile-0 is photos and tile-1 is work.
    ShellState state;
    state.model.setDrives({photos, work});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    ASSERT_TRUE(scene.waitUntil(
        [&] { return std::abs(scene.find("inspectorColumn")->width() - 321) < 0.5; }));
    // A tile's ring keeps apart from its backend colour, here an alias drive's.
    const auto ring = [&](const QString& name) {
        // Measures the focus ring's colour at the tile's left side in a fresh grab. The colour is
        // the one Theme chooses beside an alias drive's backend colour.
        return pixels::ringLeftOf(scene.grab(), fixtures::sceneRect(scene.find(name)),
                                  Theme::focusBeside(DriveTileModel::backendColor("alias")));
    };
    // Before any Tab, tile-1 is not focused, so it shows little or none of the ring colour.
    EXPECT_LT(ring("tile-1"), 0.2);

    const QStringList order = tabOrder(scene, "MainWindow-tab");
    // The stops run through the title bar left to right, then the tiles, the Add tile, the cards
    // and the inspector's buttons.
    EXPECT_EQ(order, (QStringList{"searchPill", "duplicatesIcon", "encryptedIcon", "agentsIcon",
                                  "privacyIcon", "inspectorIcon", "appMenuButton", "tile-0",
                                  "tile-1", "addTile", "card-encrypted", "card-agents",
                                  "card-duplicates", "indexButton", "revealButton", "editButton",
                                  "testButton", "removeButton"}))
        << order.join(", ").toStdString();

    // After the full round, focus is back at searchPill, so Tab is pressed forward until it
    // reaches tile-1.
    while (fixtures::focusedName(scene.window()) != "tile-1") {
        QTest::keyClick(&scene.window(), Qt::Key_Tab);
    }
    scene.screenshot("MainWindow-tab-tile");
    // With tile-1 focused, its ring shows clearly.
    EXPECT_GE(ring("tile-1"), 0.8);
    // Space on the focused tile selects work, just as a click would.
    QTest::keyClick(&scene.window(), Qt::Key_Space);
    EXPECT_EQ(canvas.selectedID(), work.domainIdentifier);
}

// With no drive the inspector is closed, and Tab reaches none of its buttons: every stop shows.
TEST(Canvas, TabSkipsTheClosedInspector) {
    // No drives are set, so nothing is selected and the inspector stays closed.
    ShellState state;
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // Waits for a width of exactly 0, so the closed inspector is fully collapsed before Tab is
    // pressed.
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("inspectorColumn")->width() == 0; }));
    // Eight stops: the title bar and the Add tile. No card or inspector button appears.
    EXPECT_EQ(tabOrder(scene, "MainWindow-tab-no-drives"),
              (QStringList{"searchPill", "duplicatesIcon", "encryptedIcon", "agentsIcon",
                           "privacyIcon", "inspectorIcon", "appMenuButton", "addTile"}));
}

TEST(Canvas, TheAlertShowsInEveryWindowAndOKClearsItEverywhere) {
    ShellState state;
    // Two canvases, each in its own scene, share one model and one menu, like two main windows.
    CanvasViewModel first(state.model, state.settings, state.startup, state.updates);
    CanvasViewModel second(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene firstScene;
    QmlScene secondScene;
    ASSERT_NE(fixtures::loadCanvas(firstScene, first, menu), nullptr);
    ASSERT_NE(fixtures::loadCanvas(secondScene, second, menu), nullptr);
    // No alert is shown before any error is set.
    EXPECT_TRUE(fixtures::noWindow(firstScene, "alert"));

    const QString sentence = QStringLiteral("Could not re-add Photos to the file manager.");
    // Setting the error on the shared model brings up an alert in each window.
    state.model.setLastError(sentence);
    QQuickWindow* firstAlert = fixtures::shownWindow(firstScene, "alert");
    QQuickWindow* secondAlert = fixtures::shownWindow(secondScene, "alert");
    ASSERT_TRUE(firstAlert && secondAlert);
    // Each alert is tied to its own main window and blocks only that window.
    EXPECT_EQ(firstAlert->transientParent(), &firstScene.window());
    EXPECT_EQ(firstAlert->modality(), Qt::WindowModal);
    EXPECT_EQ(QmlScene::find(*firstAlert, "alertHeading")->property("text").toString(),
              "Something went wrong");
    EXPECT_EQ(QmlScene::find(*firstAlert, "alertMessage")->property("text").toString(), sentence);
    QmlScene::screenshot(*firstAlert, "Alert");

    // OK in the first window clears the model's error, which closes the alert in both windows.
    firstScene.click(QmlScene::find(*firstAlert, "alertButton"));
    EXPECT_FALSE(state.model.lastError().has_value());
    EXPECT_TRUE(fixtures::noWindow(firstScene, "alert"));
    EXPECT_TRUE(fixtures::noWindow(secondScene, "alert"));

    // Closed another way (Escape, the window manager), it clears the error all the same.
    state.model.setLastError(sentence);
    // The error is raised again, and this time its alert is closed with Escape.
    secondAlert = fixtures::shownWindow(secondScene, "alert");
    ASSERT_TRUE(secondAlert && fixtures::focus(secondAlert));
    QTest::keyClick(secondAlert, Qt::Key_Escape);
    EXPECT_FALSE(state.model.lastError().has_value());
    // It is raised a third time, for the window manager's close.
    state.model.setLastError(sentence);
    secondAlert = fixtures::shownWindow(secondScene, "alert");
    ASSERT_NE(secondAlert, nullptr);
    secondAlert->close();
    EXPECT_FALSE(state.model.lastError().has_value());
    // The first window got no alert back while its error was set and cleared again.
    EXPECT_TRUE(fixtures::noWindow(firstScene, "alert"));
}

TEST(Canvas, TheAlertGoesOverTheSheetOnTop) {
    // false means onboarding is not done, so the onboarding sheet opens when the canvas loads.
    ShellState state(false);
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // The onboarding sheet is modal to the main window, at its own fixed size.
    QQuickWindow* sheet = fixtures::shownWindow(scene, "onboardingSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->transientParent(), &scene.window());
    EXPECT_EQ(sheet->modality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(560, 520));

    state.model.setLastError(QStringLiteral("The background service did not start."));
    QQuickWindow* alert = fixtures::shownWindow(scene, "alert");
    ASSERT_NE(alert, nullptr);
    // The alert takes the sheet as its transient parent, so it stacks above the sheet and not
    // behind it.
    EXPECT_EQ(alert->transientParent(), sheet);
    EXPECT_EQ(alert->modality(), Qt::WindowModal);
    QmlScene::screenshot(*sheet, "Alert-over-sheet-the-sheet");
    QmlScene::screenshot(*alert, "Alert-over-sheet");
    ASSERT_TRUE(fixtures::focus(alert));
    // Return acts as the alert's OK.
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_FALSE(state.model.lastError().has_value());
    // The sheet stays.
    EXPECT_TRUE(sheet->isVisible());
    // Onboarding is still not done: dismissing the alert did not count as closing the sheet under
    // it.
    EXPECT_FALSE(state.settings.hasCompletedOnboarding());
}

// A short and a long error, as the alert shows them.
const struct {
    // Used for the trace labels and the screenshot names.
    const char* name;
    // The long text runs to several lines at the alert's width.
    QString text;
} alertErrors[] = {
    {"short", QStringLiteral("Zephrilon is not ready.")},
    {"long",
     QStringLiteral("The background service did not start: rclone could not listen on "
                    "127.0.0.1:5572 because another program holds that port, and it gave up "
                    "after three tries. Look for another copy of rclone and stop it, then try "
                    "again.")},
};

// The size the alert's content needs: up to its button, and the margin beyond.
QSize alertContentSize(QQuickWindow& alert) {
    // The content's need is measured from the alert's button, the lowest and rightmost part.
    const QRectF button = inWindow(QmlScene::find(alert, "alertButton"));
    // 22 is added beyond the button's right and bottom edges, then rounded up. A button ending at
    // 397.4 gives ceil(419.4), which is 420.
    return {int(std::ceil(button.right() + 22)), int(std::ceil(button.bottom() + 22))};
}

TEST(Canvas, TheAlertFitsALongAndAShortErrorAndTakesTheKeyboard) {
    // Each error gets a fresh window and model.
    for (const auto& row : alertErrors) {
        SCOPED_TRACE(row.name);
        ShellState state;
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        AppMenu menu;
        QmlScene scene;
        ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
        ASSERT_TRUE(fixtures::focus(&scene.window()));

        state.model.setLastError(row.text);
        QQuickWindow* alert = fixtures::shownWindow(scene, "alert");
        ASSERT_NE(alert, nullptr);
        // The keyboard moves to the alert by itself.
        EXPECT_TRUE(scene.waitUntil([&] { return QGuiApplication::focusWindow() == alert; }));
        QmlScene::screenshot(*alert, QStringLiteral("Alert-%1").arg(row.name));
        // The width is fixed at 420 for both texts, so the long one makes the alert taller.
        EXPECT_EQ(alert->width(), 420);
        // The alert is exactly its content's size, with no blank space and nothing cut off.
        EXPECT_EQ(alert->size(), alertContentSize(*alert));
        const QRectF whole(QPointF(0, 0), alert->size());
        for (const char* name : {"alertSymbol", "alertHeading", "alertMessage", "alertButton"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(whole.contains(inWindow(QmlScene::find(*alert, name))));
        }
        // Equal minimum and maximum sizes fix the alert's size.
        EXPECT_EQ(alert->minimumSize(), alert->size());
        EXPECT_EQ(alert->maximumSize(), alert->size());

        // Return works at once, since the alert already holds the keyboard.
        QTest::keyClick(alert, Qt::Key_Return);
        EXPECT_FALSE(state.model.lastError().has_value());
        EXPECT_TRUE(fixtures::noWindow(scene, "alert"));
    }
}

// On an X display of its own: shows a canvas with the error given, prints the alert's window
// and the size its content needs, and ends with 0 once the alert has closed and cleared the
// error.
int showAlertOnDisplay(const QStringList& arguments) {
    // This runs in a child process on the X display given by its environment.
    ShellState state;
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    if (!fixtures::loadCanvas(scene, canvas, menu)) {
        return 2;
    }
    // The error is the first argument, or empty when none is given.
    state.model.setLastError(arguments.value(0));
    QQuickWindow* alert = fixtures::shownWindow(scene, "alert");
    if (!alert) {
        return 3;
    }
    // The needed size is measured as the alert lays itself out in this process.
    const QSize needed = alertContentSize(*alert);
    // Prints one line: the native window id, the needed width and the needed height, separated by
    // spaces, for the parent to parse.
    std::printf("%llu %d %d\n", static_cast<unsigned long long>(alert->winId()), needed.width(),
                needed.height());
    std::fflush(stdout);
    // Waits up to 60 for the error to clear, which happens once the parent types Return into the
    // alert.
    return fixtures::processEventsUntil([&] { return !state.model.lastError().has_value(); }, 60)
               ? 0
               : 1;
}
// Registered as "alertOnDisplay", the name the test below starts.
ZEPHRILON_CHILD_ENTRY(alertOnDisplay, showAlertOnDisplay);

TEST(CanvasOnDisplay, UnderAWindowManagerTheWholeAlertShowsAndReturnClosesIt) {
    // The display, if one can be had, lasts for the whole test.
    const fixtures::XDisplay display;
    // A non-empty unavailable() gives the reason the display could not be had, and the test is
    // skipped with it.
    if (!display.unavailable().isEmpty()) {
        GTEST_SKIP() << display.unavailable().toStdString();
    }
    for (const auto& row : alertErrors) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QProcess> child = fixtures::startChild(
            "alertOnDisplay", {row.text}, QProcess::ForwardedErrorChannel, display.environment());
        // Output can arrive in pieces, so it is gathered until a newline, or until the child has
        // ended.
        QByteArray line;
        ASSERT_TRUE(fixtures::processEventsUntil(
            [&] {
                line += child->readAllStandardOutput();
                return line.endsWith('\n') || child->state() == QProcess::NotRunning;
            },
            60));
        // Expects three fields: the window id, the width and the height.
        const QList<QByteArray> fields = line.trimmed().split(' ');
        ASSERT_EQ(fields.size(), 3) << line.toStdString();
        // xdotool is given the window id as the decimal text the child printed.
        const QString window = QString::fromLatin1(fields.at(0));

        // The window as the X server has it, once the window manager has placed it: as large
        // as its content, and holding the keyboard.
        QSize shown;
        EXPECT_TRUE(fixtures::processEventsUntil([&] {
            // Polls xdotool's geometry output until the size the window manager settled on equals
            // the child's need.
            const QByteArray geometry = display.run(QStringLiteral("xdotool"),
                                                    {QStringLiteral("getwindowgeometry"), window});
            const qsizetype at = geometry.indexOf("Geometry: ");
            // "Geometry: " is 10 characters long, so the size in WxH form starts right after it.
            // When the label is missing, at is -1 and the check below fails.
            const QList<QByteArray> sides = geometry.mid(at + 10).trimmed().split('x');
            shown = sides.size() == 2 ? QSize(sides.at(0).toInt(), sides.at(1).toInt()) : QSize();
            // The shown size must equal the size the child printed as its content's need.
            return at >= 0 && shown == QSize(fields.at(1).toInt(), fields.at(2).toInt());
        })) << shown.width()
            << "x" << shown.height();
        // getwindowfocus prints the id of the focused window, which must be the alert's.
        EXPECT_TRUE(fixtures::processEventsUntil([&] {
            return display.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")})
                       .trimmed() == fields.at(0);
        }));
        // ImageMagick's import captures the alert window into the screenshot file.
        display.run(
            QStringLiteral("import"),
            {QStringLiteral("-window"), window,
             QmlScene::screenshotFile(QStringLiteral("Alert-on-display-%1").arg(row.name))});

        // Return, typed on the display's keyboard, closes it.
        EXPECT_FALSE(
            display
                .run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")})
                .isNull());
        // The child exits once Return has closed the alert and cleared the error.
        EXPECT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitCode(), 0);
        // A child still running is killed, so the next row starts on a display it does not share.
        if (child->state() != QProcess::NotRunning) {
            child->kill();  // by its pid
            child->waitForFinished();
        }
    }
}

// Each way of closing gets a fresh window and a fresh sheet component.
TEST(Canvas, AFlagsSheetClosesEveryWayAndPutsItsFlagDownButAnUnclosableOneRefuses) {
    for (const auto& way : closingWays) {
        SCOPED_TRACE(way.name);
        ShellState state;
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        AppMenu menu;
        QmlScene scene;
        ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
        // A sheet taller than the main window's minimum, as some are.
        QQmlComponent sheetContent(&scene.engine());
        // A bare item 620 by 620 that declares a done() signal, so the sheet's-button way has
        // something to invoke.
        sheetContent.setData(
            "import QtQuick\nItem { implicitWidth: 620; implicitHeight: 620; signal done() }",
            QUrl());
        // On a load failure, QML's own error is printed.
        ASSERT_TRUE(sheetContent.isReady()) << sheetContent.errorString().toStdString();
        // Both sheet slots are given the same component through their "sheet" property.
        for (const char* slot : {"privacySheet", "updateRequiredSheet"}) {
            scene.find(slot)->setProperty("sheet", QVariant::fromValue(&sheetContent));
        }

        // Raising the privacy flag shows its sheet.
        canvas.setShowingPrivacy(true);
        QQuickWindow* sheet = fixtures::shownWindow(scene, "privacySheet");
        ASSERT_NE(sheet, nullptr);
        // The window takes its size from the content, which is taller than the main window's 560
        // minimum.
        EXPECT_EQ(sheet->size(), QSize(620, 620));
        EXPECT_EQ(sheet->modality(), Qt::WindowModal);
        // Each way must close the window and put the flag down.
        way.close(*sheet);
        EXPECT_FALSE(canvas.showingPrivacy());
        EXPECT_TRUE(fixtures::noWindow(scene, "privacySheet"));

        // This sheet is presented directly, with no canvas flag behind it.
        scene.find("updateRequiredSheet")->setProperty("presented", true);
        QQuickWindow* required = fixtures::shownWindow(scene, "updateRequiredSheet");
        ASSERT_NE(required, nullptr);
        way.close(*required);
        // Lets any close that was started go through before the check.
        fixtures::settle();
        EXPECT_TRUE(required->isVisible());
        // It is still the same window, not one closed and shown again.
        EXPECT_EQ(fixtures::shownWindow(scene, "updateRequiredSheet"), required);
    }
}

// Raises the canvas's Agent Access flag; the window that shows, else null with the test failed.
QQuickWindow* showAgentAccess(QmlScene& scene, CanvasViewModel& canvas) {
    // The sheet is found by its object name after the flag is raised.
    canvas.setShowingAgents(true);
    return fixtures::shownWindow(scene, "agentsSheet");
}

// The window's own ways to close come first, then every way in closingWays.
TEST(Canvas, TheAgentAccessWindowShowsInItsOwnWindowAndClosesEveryWay) {
    // Every way a sheet closes, and the window's own: its "Done" button and Return, its default
    // action.
    std::vector<std::pair<std::string, std::function<void(QmlScene&, QQuickWindow&)>>> ways = {
        {"Done",
         [](QmlScene& scene, QQuickWindow& sheet) { scene.click(QmlScene::find(sheet, "done")); }},
        {"Return",
         [](QmlScene&, QQuickWindow& sheet) {
             // An ASSERT here leaves only this lambda, and the checks after the close still run.
             ASSERT_TRUE(fixtures::focus(&sheet));
             QTest::keyClick(&sheet, Qt::Key_Return);
         }},
    };
    for (const auto& way : closingWays) {
        // way is taken by reference, which is enough because closingWays is a static array that
        // outlives the loop.
        ways.emplace_back(way.name, [&way](QmlScene&, QQuickWindow& sheet) { way.close(sheet); });
    }
    // Each way gets fresh state and a fresh window.
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        ShellState state;
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        CanvasViewModel other(state.model, state.settings, state.startup, state.updates);
        AppMenu menu;
        QmlScene scene;
        ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);

        QQuickWindow* sheet = showAgentAccess(scene, canvas);
        ASSERT_NE(sheet, nullptr);
        // The second canvas, sharing the model, keeps its own flag down.
        EXPECT_FALSE(other.showingAgents());
        // The Agent Access window has its own fixed size, and it is modal to its main window.
        EXPECT_EQ(sheet->size(), QSize(620, 640));
        EXPECT_EQ(sheet->transientParent(), &scene.window());
        EXPECT_EQ(sheet->modality(), Qt::WindowModal);
        // One window for the flag: raising it again changes nothing.
        EXPECT_EQ(showAgentAccess(scene, canvas), sheet);

        // As it first shows, before anything in it is clicked.
        close(scene, *sheet);
        // Closing the window put this canvas's flag down.
        EXPECT_FALSE(canvas.showingAgents());
        EXPECT_TRUE(fixtures::noWindow(scene, "agentsSheet"));
    }
}

TEST(Canvas, TheAgentAccessWindowWorksOnTheAppsModel) {
    ShellState state;
    state.model.setDrives({photos, work});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    QQuickWindow* sheet = showAgentAccess(scene, canvas);
    ASSERT_NE(sheet, nullptr);

    // The switch turns access on in the model, and the drives' rows follow.
    scene.click(QmlScene::find(*sheet, "switch"));
    // The switch writes to the app model, not to state held in the window.
    EXPECT_TRUE(state.model.agentPermissions().isEnabled);
    for (const auto& drive : {photos, work}) {
        // Each drive's row is named "drive-" followed by its domainIdentifier.
        QQuickItem* row = QmlScene::find(*sheet, "drive-" + drive.domainIdentifier);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isVisible());
    }
    // Once the switch has slid across.
    QTest::qWait(300);
    // The screenshot shows the switch on and both rows shown.
    QmlScene::screenshot(*sheet, "MainWindow-agent-access");

    // Shown again, it starts from what the model holds.
    scene.click(QmlScene::find(*sheet, "done"));
    // Done closed the window, so the next show builds it again.
    EXPECT_TRUE(fixtures::noWindow(scene, "agentsSheet"));
    sheet = showAgentAccess(scene, canvas);
    ASSERT_NE(sheet, nullptr);
    // The new window reads the switch's state from the model, so it starts checked.
    EXPECT_TRUE(QmlScene::find(*sheet, "switch")->property("checked").toBool());
}

TEST(Canvas, AHostileDriveNameShowsAsItIsOnItsTile) {
    // A listener on a free local port catches any request the name might cause.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // The drive's name is image markup pointing at the listener. If it were shown as rich text,
    // the image would be fetched from that port.
    const QString hostile =
        QStringLiteral("<img src=\"http://127.0.0.1:%1/\">").arg(listener.serverPort());
    ShellState state;
    state.model.setDrives({namedDrive(hostile)});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // The tile shows the raw characters of the name.
    EXPECT_EQ(scene.find("tile-0")->findChild<QQuickItem*>("name")->property("text").toString(),
              hostile);
    EXPECT_EQ(scene.find("inspectorName")->property("text").toString(), hostile);
    scene.screenshot("MainWindow-hostile-name");
    // Gives any image load time to connect before the check.
    fixtures::settle();
    // No connection reached the listener, so the name was shown as plain text.
    EXPECT_FALSE(listener.hasPendingConnections());
}

TEST(Canvas, ACanvasThatAppearsAfterTheStartUpRefreshesHealthOnly) {
    // Onboarding not done, so the start-up installs no service here.
    ShellState state(false);
    // Counts the model's health refreshes and its busy changes.
    QSignalSpy health(&state.model, &AppModel::healthChanged);
    QSignalSpy busy(&state.model, &AppModel::isBusyChanged);
    {
        // Before the start-up, or while it runs, a canvas adds nothing: the start-up brings
        // everything up.
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        // appeared() is called before the start-up has begun.
        canvas.appeared();
        fixtures::settle();
        EXPECT_EQ(health.count(), 0);
        EXPECT_EQ(busy.count(), 0);
    }
    // Runs the start-up until it reports finished.
    state.startup.start();
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return state.startup.stage() == AppStartup::Stage::finished; }));
    // start() is called again once the start-up has finished. The counts are taken after it, and
    // the checks below allow exactly one more health change, so this second start must bring no
    // further refresh or busy change.
    state.startup.start();
    const int refreshes = health.count();
    const int busyChanges = busy.count();
    CanvasViewModel later(state.model, state.settings, state.startup, state.updates);
    // A canvas that appears after the start-up asks for one health refresh.
    later.appeared();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return health.count() == refreshes + 1; }));
    // A health refresh, not another start-up.
    fixtures::settle();
    // Busy has not changed, so no further start-up or other busy work ran.
    EXPECT_EQ(busy.count(), busyChanges);
    EXPECT_EQ(health.count(), refreshes + 1);
}

TEST(Canvas, TheAppMenuHoldsAboutCheckForUpdatesNewWindowAndQuit) {
    ShellState state;
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // The menu is found as a QObject, and the checks read only its properties.
    auto* popup = scene.find<QObject>("appMenu");
    ASSERT_NE(popup, nullptr);
    scene.click(scene.find("appMenuButton"));
    // Waits for the menu to open before the screenshot and before reading its items.
    ASSERT_TRUE(scene.waitUntil([&] { return popup->property("opened").toBool(); }));
    scene.screenshot("MainWindow-app-menu");

    QStringList titles;
    // Each item's object name is fixed. The titles are read from their text.
    for (const char* name : {"aboutItem", "checkForUpdatesItem", "newWindowItem", "quitItem"}) {
        titles << scene.find(name)->property("text").toString();
    }
    // "Check for Updates" ends in a single ellipsis character.
    EXPECT_EQ(titles, (QStringList{"About Zephrilon", "Check for Updates…", "New Window", "Quit"}));
    // The spies are made after the menu opened, so only the item's click is counted.
    QSignalSpy about(&menu, &AppMenu::aboutRequested);
    QSignalSpy newWindow(&menu, &AppMenu::newWindowRequested);
    QSignalSpy quit(&menu, &AppMenu::quitRequested);
    scene.click(scene.find("newWindowItem"));
    EXPECT_EQ(newWindow.count(), 1);
    // The click on "New Window" sent neither About nor Quit.
    EXPECT_EQ(about.count() + quit.count(), 0);
    // Choosing an item closes the menu.
    ASSERT_TRUE(scene.waitUntil([&] { return !popup->property("visible").toBool(); }));
}

// The onboarding reaction installs the real service.
using CanvasRclone = fixtures::ServiceTest;

TEST_F(CanvasRclone, CompletingOnboardingInstallsTheServiceThenRefreshesHealth) {
    // false means onboarding is not done, so the start-up installs no service here.
    ShellState state(false);
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    QStringList events;
    // Each record is a label, so the order of the install, the refresh and the backends can be
    // checked.
    QObject::connect(&state.model.daemon(), &DaemonController::stateChanged,
                     [&] { events.append(QStringLiteral("install")); });
    QObject::connect(&state.model, &AppModel::healthChanged,
                     [&] { events.append(QStringLiteral("refresh")); });

    // Back to false does nothing.
    state.settings.setHasCompletedOnboarding(false);
    // Setting the flag back to false starts nothing, not even later.
    fixtures::settle();
    EXPECT_TRUE(events.isEmpty());

    // The drive is set before onboarding completes, so the install writes it into the config.
    state.model.setDrives({photos});
    // Connected only now, so the check above could not have seen a providers change.
    QObject::connect(&state.model, &AppModel::providersChanged,
                     [&] { events.append(QStringLiteral("providers")); });
    // Completing onboarding starts the install.
    state.settings.setHasCompletedOnboarding(true);
    // Waits up to 60 for the backends to load, the last step.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return events.contains("providers"); }, 60));
    EXPECT_EQ(events.first(), QStringLiteral("install"));
    // Each step happens once, in order: the service install, then the health refresh, then the
    // backends.
    EXPECT_EQ(events, (QStringList{"install", "refresh", "providers"}));
    // The service has started.
    EXPECT_EQ(state.model.daemon().state().kind, DaemonController::State::Case::running);
    // The first run's start-up had no service to ask: the add-a-drive sheet has backends now.
    EXPECT_FALSE(state.model.providers().isEmpty());
    // For the drives of the moment.
    const auto config = RuntimeConfig::read(*RuntimeConfig::defaultURL());
    ASSERT_TRUE(config);
    // It holds exactly the drives there were when the install ran.
    EXPECT_EQ(config->drives, QList<RuntimeConfig::Drive>{photos});
}

TEST_F(CanvasRclone, ClosingOnboardingAnyWayMarksItDoneAndInstallsTheService) {
    for (const auto& way : closingWays) {
        SCOPED_TRACE(way.name);
        // Each way gets fresh state with onboarding not done, so the sheet opens again.
        ShellState state(false);
        CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
        AppMenu menu;
        QmlScene scene;
        ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
        QQuickWindow* sheet = fixtures::shownWindow(scene, "onboardingSheet");
        ASSERT_NE(sheet, nullptr);
        QStringList events;
        // The spies are connected after the sheet showed, so nothing from loading the canvas
        // counts.
        QObject::connect(&state.model.daemon(), &DaemonController::stateChanged,
                         [&] { events.append(QStringLiteral("install")); });
        QObject::connect(&state.model, &AppModel::healthChanged,
                         [&] { events.append(QStringLiteral("refresh")); });
        QObject::connect(&state.model, &AppModel::providersChanged,
                         [&] { events.append(QStringLiteral("providers")); });
        // Any way of closing counts as finishing onboarding.
        way.close(*sheet);
        EXPECT_TRUE(state.settings.hasCompletedOnboarding());
        // The flag is also kept in Defaults under the onboarding key.
        EXPECT_TRUE(Defaults::boolValue(AppSettings::onboardingKey));
        EXPECT_FALSE(canvas.showingOnboarding());
        EXPECT_TRUE(fixtures::noWindow(scene, "onboardingSheet"));
        // Installed, refreshed, backends loaded: nothing pending when the next case starts.
        ASSERT_TRUE(fixtures::processEventsUntil(
            [&] { return events.endsWith(QStringLiteral("providers")); }, 60));
        // The install comes before everything else.
        EXPECT_EQ(events.first(), QStringLiteral("install"));
        EXPECT_EQ(state.model.daemon().state().kind, DaemonController::State::Case::running);
    }
}

}  // namespace
}  // namespace zephrilon
