/*
 * Drives the privacy pane and sheet in a QML scene over a real AppModel and the fixture's update
 * service. The tests check what the pane says is stored, what is sent, what is counted, and what
 * its switches change. The fixture empties the data home, creates the daemon's support folder and
 * runs with no session bus. Cases then write the runtime config, drive config, service environment
 * or catalog to shape the rows, building the view model only afterwards. Stored rows come from a
 * Repeater, so their items are found by walking the visual tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QTest>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Design/Theme.h"
#include "App/Model/AppModel.h"
#include "App/Updates/PrivacyViewModel.h"
#include "App/Updates/Updates.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"
#include "UpdatesTesting.h"
#include "support/OpenedURLs.h"
#include "support/QmlScene.h"
#include "support/VisualItems.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

// The privacy screen over a real model and update service, in the test's home.
class PrivacyView : public fixtures::CheckInTest {
protected:
    void SetUp() override {
        // The base setup runs first, so the folders below are set up after whatever it prepares.
        CheckInTest::SetUp();
        // No session bus: showing a file in the file manager opens its folder instead.
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        QDir(Paths::dataHome()).removeRecursively();
        // The daemon's support folder must exist before any test writes its files there.
        Paths::ensurePrivateFolder(DaemonPaths::supportFolder());
    }

    // The pane at its full height (nothing scrolls), or the sheet at its own size.
    QQuickItem* show(QmlScene& scene, PrivacyViewModel& viewModel, bool sheet = false) {
        Updates::install(scene.engine());
        return scene.load(QStringLiteral("Zephrilon.Updates"),
                          sheet ? QStringLiteral("PrivacySheet") : QStringLiteral("PrivacyView"),
                          {{"viewModel", QVariant::fromValue(&viewModel)}},
                          sheet ? QSize() : QSize(620, 0));
    }
    // Items of the stored rows are a Repeater's delegates.
    static QQuickItem* item(QmlScene& scene, const QString& name) {
        // Searches the scene's visual tree from the root; a miss fails the test and returns null.
        QQuickItem* found = fixtures::visualItem(scene.root(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    static QString text(QmlScene& scene, const QString& name) {
        return item(scene, name)->property("text").toString();
    }
    static QString pillText(QmlScene& scene, int row) {
        // Each pill is named "pill" plus its row; its label is a child item named "text".
        return fixtures::visualItem(item(scene, QStringLiteral("pill%1").arg(row)),
                                    QStringLiteral("text"))
            ->property("text")
            .toString();
    }
    static void writeRuntime(int port) {
        RuntimeConfig{1, {port, QStringLiteral("zephrilon"), QStringLiteral("secret-token")}, {}}
            .write(*RuntimeConfig::defaultURL());
    }

    std::optional<fixtures::ScopedVariable> bus_;
    AppModel model_;
};

TEST_F(PrivacyView, NamesTheServiceAndWhereTheCheckInGoes) {
    const struct {
        const char* name;
        bool runtime;
        bool checkIn;
    } cases[] = {
        {"nothing-set-up", false, false},
        {"service-and-check-in", true, true},
        {"check-in-only", false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Removes the runtime file left by an earlier row, so only rows that write it show the
        // endpoint.
        QFile::remove(*RuntimeConfig::defaultURL());
        if (row.runtime) {
            writeRuntime(51234);
        }
        fixtures::configureCheckIn(row.checkIn ? QStringLiteral("https://updates.example.org")
                                               : QString());
        // Built after the files are in place, so the view model reads this row's setup.
        PrivacyViewModel viewModel(model_, service_);
        QmlScene scene;
        ASSERT_NE(show(scene, viewModel), nullptr);
        QQuickItem* endpoint = scene.find("endpoint");
        // The endpoint and its loopback note appear only when a runtime config exists, whether or
        // not a check-in is configured.
        EXPECT_EQ(endpoint->isVisible(), row.runtime);
        EXPECT_EQ(scene.find("loopbackNote")->isVisible(), row.runtime);
        if (row.runtime) {
            EXPECT_EQ(endpoint->property("value"), "127.0.0.1:51234");
            EXPECT_EQ(endpoint->property("label"), "Transfers run on");
        }
        EXPECT_EQ(text(scene, "leavesText"),
                  row.checkIn ? "One thing, and only when Zephrilon asks for it: a check for a "
                                "newer version, against updates.example.org."
                              : "Nothing. No update check is set up in this copy of Zephrilon.");
        EXPECT_EQ(text(scene, "countingCaption"),
                  row.checkIn ? "Sends a random identifier with the update check, so we can tell "
                                "how many people are using Zephrilon and which versions are "
                                "still out there. Switch it off and the check still happens "
                                "\u2014 it simply carries nothing."
                              : "No update check is set up in this copy of Zephrilon, so nothing "
                                "is sent and nothing is counted, whichever way this is set.");
        // Both notes about the identifier and its limit appear only when an update check is set
        // up.
        EXPECT_EQ(scene.find("identifierNote")->isVisible(), row.checkIn);
        EXPECT_EQ(scene.find("limitNote")->isVisible(), row.checkIn);
        scene.screenshot(QStringLiteral("PrivacyView-%1").arg(row.name));
    }
}

TEST_F(PrivacyView, RowsShowWhatIsStoredHowItIsProtectedAndOnlyTheLastHasNoDivider) {
    // Not yet encrypted; the catalog exists; "service.env" does not yet.
    fixtures::writeFile(DaemonPaths::rcloneConfigURL(), "[drive]\ntype = drive\n");
    { const Catalog created(Catalog::defaultURL()); }
    PrivacyViewModel viewModel(model_, service_);
    QmlScene scene;
    ASSERT_NE(show(scene, viewModel), nullptr);
    EXPECT_EQ(pillText(scene, 0), "Add a drive to encrypt");
    // The row's detail text is read straight from the view model's rows, not from the scene.
    EXPECT_EQ(viewModel.rows().at(0).toMap().value("detail"),
              "Not yet encrypted \u2014 this happens when the first drive is added.");
    for (const int row : {1, 2, 3}) {
        EXPECT_EQ(pillText(scene, row), "Ready") << row;
    }
    // Paths under the home begin with "~", the container's folder shown as "…".
    EXPECT_EQ(text(scene, "path1"), "~/.local/share/\u2026/catalog.sqlite");
    EXPECT_EQ(text(scene, "path3"), "~/CloudStorage");
    // "Show" only for what exists; the downloaded files always.
    const QList<bool> shown{true, true, false, true};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(item(scene, QStringLiteral("show%1").arg(row))->isVisible(), shown.at(row))
            << row;
        // Dividers sit under rows 0 to 2; the last row has none.
        EXPECT_EQ(item(scene, QStringLiteral("divider%1").arg(row))->isVisible(), row < 3) << row;
    }
    scene.screenshot(QStringLiteral("PrivacyView-unencrypted"));

    // "Show" selects the file in the file manager (here: opens its folder).
    fixtures::OpenedURLs opened;
    scene.click(item(scene, "show1"));
    ASSERT_TRUE(scene.waitUntil([&] { return !opened.urls.isEmpty(); }));
    // With no bus, Show opens the container folder that holds the catalog.
    EXPECT_EQ(opened.urls.first(), QUrl::fromLocalFile(*AppGroup::containerURL()));
}

TEST_F(PrivacyView, AServiceKeyOthersCanReadShowsAsAWarningAtTheNextPublish) {
    fixtures::writeFile(DaemonPaths::environmentURL(), "ZEPHRILON_RC_PASS=secret\n");
    ::chmod(QFile::encodeName(DaemonPaths::environmentURL()).constData(), 0600);
    PrivacyViewModel viewModel(model_, service_);
    QmlScene scene;
    ASSERT_NE(show(scene, viewModel), nullptr);
    EXPECT_EQ(pillText(scene, 2), "Ready");

    ::chmod(QFile::encodeName(DaemonPaths::environmentURL()).constData(), 0644);
    model_.setShareNotice(QStringLiteral("Link copied."));
    EXPECT_EQ(pillText(scene, 2), "Readable by other accounts on this computer");
    EXPECT_EQ(item(scene, "pill2")->property("tint").value<QColor>(), Theme::warn());
    scene.screenshot(QStringLiteral("PrivacyView-service-key-readable"));
}

TEST_F(PrivacyView, WithoutAContainerTheCatalogHasNoPathToShow) {
    // With HOME unset there is no container, so the catalog row shows a dash and no Show button.
    const fixtures::ScopedVariable noHome("HOME", std::nullopt);
    PrivacyViewModel viewModel(model_, service_);
    QmlScene scene;
    ASSERT_NE(show(scene, viewModel), nullptr);
    EXPECT_EQ(text(scene, "path1"), "\u2014");
    EXPECT_FALSE(item(scene, "show1")->isVisible());
}

TEST_F(PrivacyView, ALongPathStaysOnOneLineAndLosesItsMiddle) {
    PrivacyViewModel viewModel(model_, service_);
    QmlScene scene;
    Updates::install(scene.engine());
    // Narrow enough that the paths do not fit.
    QQuickItem* view =
        scene.load(QStringLiteral("Zephrilon.Updates"), QStringLiteral("PrivacyView"),
                   {{"viewModel", QVariant::fromValue(&viewModel)}}, {300, 0});
    ASSERT_NE(view, nullptr);
    QQuickItem* path = item(scene, "path0");
    const QString shown = path->property("text").toString();
    // The middle is elided: the text keeps its "~/" start and the file name at the end, and stays
    // on one line.
    EXPECT_TRUE(shown.contains(u'\u2026')) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("~/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("drives.conf")) << shown.toStdString();
    EXPECT_EQ(path->property("lineCount").toInt(), 1);
    scene.screenshot(QStringLiteral("PrivacyView-narrow"));
}

TEST_F(PrivacyView, TheSwitchesSetDesktopSearchAndCountingAndSearchSaysWhatItDid) {
    PrivacyViewModel viewModel(model_, service_);
    QmlScene scene;
    ASSERT_NE(show(scene, viewModel), nullptr);
    EXPECT_FALSE(scene.find("searchNotice")->isVisible());
    EXPECT_EQ(text(scene, "searchCaption"),
              "Adds the names of catalogued files to this computer's desktop search (GNOME and "
              "KDE Plasma), so the Super key and part of a name find a file that lives in a cloud "
              "and was never downloaded. Opening a result shows it in the file manager.");

    scene.click(scene.find("searchSwitch"));
    EXPECT_TRUE(model_.spotlightEnabled());
    // The notice appears after the switch, so the test waits for it. With nothing catalogued, it
    // says so.
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("searchNotice")->isVisible(); }));
    EXPECT_EQ(text(scene, "searchNotice"),
              "Nothing catalogued yet \u2014 open a drive in the file manager first.");
    scene.screenshot(QStringLiteral("PrivacyView-search-on"));
    scene.click(scene.find("searchSwitch"));
    EXPECT_FALSE(model_.spotlightEnabled());
    // Turning search off replaces the notice with the removal message, again after a wait.
    ASSERT_TRUE(scene.waitUntil(
        [&] { return text(scene, "searchNotice") == "Removed from desktop search."; }));

    // Counting starts on; one click turns it off in the service, in the stored defaults and on the
    // switch.
    EXPECT_TRUE(scene.find("countingSwitch")->property("checked").toBool());
    scene.click(scene.find("countingSwitch"));
    EXPECT_FALSE(service_.isCounted());
    // Read with a default of true, so false proves that false was actually stored.
    EXPECT_FALSE(Defaults::boolValue(UpdateService::countKey, true));
    EXPECT_FALSE(scene.find("countingSwitch")->property("checked").toBool());
    checkIn();
    // With counting off, the check-in still runs, but its body is the empty object.
    EXPECT_EQ(stub_.requests().last().body, "{}");
}

TEST_F(PrivacyView, TheSheetScrollsItsPaneAndClosesOnDoneOrReturn) {
    for (const bool byReturn : {false, true}) {
        // A fresh view model and scene for each run, so closing in one run cannot affect the
        // other.
        PrivacyViewModel viewModel(model_, service_);
        QmlScene scene;
        QQuickItem* sheet = show(scene, viewModel, true);
        ASSERT_NE(sheet, nullptr);
        // The sheet keeps its own size of 620 by 620.
        EXPECT_EQ(sheet->size(), QSizeF(620, 620));
        if (!byReturn) {
            scene.screenshot(QStringLiteral("PrivacySheet"));
        }
        EXPECT_EQ(fixtures::closeSheet(scene, sheet, byReturn), 1);
    }
}

}  // namespace
}  // namespace zephrilon
