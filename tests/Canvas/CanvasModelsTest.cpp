// The rules the canvas's view models decide its texts and states by.

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTimer>
#include <chrono>

#include "../Shell/ShellTesting.h"
#include "App/Canvas/CapabilityRowViewModel.h"
#include "App/Canvas/DriveTileModel.h"
#include "App/Canvas/StatusStripViewModel.h"
#include "App/Canvas/TitleBarViewModel.h"
#include "App/Design/Theme.h"
#include "App/Shell/CanvasViewModel.h"
#include "Platform/Core/ByteCount.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;
using fixtures::ShellState;
using Activity = TransferMonitor::Activity;

// Each row passes a health map, a drive count and the disk-full and unusable-files flags to the
// static headline function. The unhealthy count comes from the health map, not the drive count:
// the last row lists no drives yet still reads "1 drive need attention". It also wins over a full
// disk. In "being checked", two checking entries give "checking 2 drives", while the connected
// count of 3 is the drives argument.
TEST(TitleBarModel, TheHeadlineCountsTheHealthValuesThatNeedAttention) {
    const struct {
        const char* name;
        AppModel::HealthMap health;
        int drives;
        QString headline;
        // Both flags default to false, so rows that end after the headline leave them off.
        bool diskFull = false;
        bool filesUnusable = false;
    } cases[] = {
        {"one unhealthy",
         {{"a", Health::offline("x")}, {"b", Health::ready()}},
         2,
         "1 drive need attention"},
        {"two unhealthy",
         {{"a", Health::attention("x")}, {"b", Health::notRegistered()}},
         2,
         "2 drives need attention"},
        {"ready and syncing",
         {{"a", Health::ready()}, {"b", Health::syncing()}},
         3,
         "3 connected \u00B7 everything healthy"},
        {"being checked",
         {{"a", Health::ready()}, {"b", Health::checking()}, {"c", Health::checking()}},
         3,
         "3 connected \u00B7 checking 2 drives"},
        {"ready on a full disk",
         {{"a", Health::ready()}, {"b", Health::ready()}},
         2,
         "2 connected \u00B7 the disk is full",
         true},
        {"unhealthy on a full disk",
         {{"a", Health::offline("x")}},
         1,
         "1 drive need attention",
         true},
        {"ready with a file of the app's it cannot use",
         {{"a", Health::ready()}},
         1,
         "1 connected \u00B7 some of Zephrilon's files cannot be used",
         false,
         true},
        {"no drives", {}, 0, "Nothing connected yet"},
        {"unhealthy with no drive listed",
         {{"a", Health::notRegistered()}},
         0,
         "1 drive need attention"},
    };
    for (const auto& row : cases) {
        // SCOPED_TRACE labels any failing expectation with the row's name, so a table failure
        // points at its case.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            TitleBarViewModel::headline(row.health, row.drives, row.diskFull, row.filesUnusable),
            row.headline);
    }
}

// The assistant counts as in use only when access is enabled and the drive holds a grant; either
// alone leaves it unused.
TEST(TitleBarModel, TheAssistantIconIsInUseOnlyWithAccessOnAndAGrant) {
    const struct {
        const char* name;
        bool enabled;
        bool grant;
        bool inUse;
    } cases[] = {
        {"on with a grant", true, true, true},
        {"on without grants", true, false, false},
        {"off with a grant", false, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh state for each row keeps permissions and signal counts from leaking from one
        // case into the next.
        ShellState state;
        const RuntimeConfig::Drive drive = namedDrive("Photos");
        state.model.setDrives({drive});
        TitleBarViewModel titleBar(state.model, state.updates);
        // The spy is made after construction, so it counts only the permission change. That change
        // emits assistantChanged exactly once, even when in-use stays false.
        QSignalSpy changed(&titleBar, &TitleBarViewModel::assistantChanged);
        AgentPermissions permissions;
        permissions.isEnabled = row.enabled;
        if (row.grant) {
            // The grant is keyed by the drive's domainIdentifier, the same key the health maps
            // use.
            permissions.grants.insert(drive.domainIdentifier, AgentPermissions::Level::read);
        }
        state.model.setAgentPermissions(permissions);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(titleBar.assistantInUse(), row.inUse);
        // The symbol switches between the filled and outline forms of one name, following
        // assistantInUse.
        EXPECT_EQ(titleBar.assistantSymbol(),
                  row.inUse ? "sparkles.rectangle.stack.fill" : "sparkles.rectangle.stack");
    }
    // inspectorHelp is static, and its text depends only on whether the details are currently
    // shown.
    EXPECT_EQ(TitleBarViewModel::inspectorHelp(true), "Hide details");
    EXPECT_EQ(TitleBarViewModel::inspectorHelp(false), "Show details");
}

// When a message is given it is the whole text. Otherwise the version string is placed into a
// fixed sentence as given, so "2.1.0-beta" keeps its suffix.
TEST(TitleBarModel, TheUpdateTextIsTheMessageElseTheVersion) {
    EXPECT_EQ(TitleBarViewModel::updateText("2.1.0-beta", std::nullopt),
              "Zephrilon 2.1.0-beta is available.");
    EXPECT_EQ(TitleBarViewModel::updateText("2.1", QStringLiteral("Faster search.")),
              "Faster search.");
}

// Going busy emits bannerChanged exactly once and turns the clear button off. The banner starts
// hidden and the button starts on.
TEST(TitleBarModel, TheClearButtonIsDisabledWhileTheModelIsBusy) {
    ShellState state;
    TitleBarViewModel titleBar(state.model, state.updates);
    EXPECT_FALSE(titleBar.bannerShown());
    EXPECT_TRUE(titleBar.clearEnabled());
    QSignalSpy changed(&titleBar, &TitleBarViewModel::bannerChanged);
    state.model.setBusy(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(titleBar.clearEnabled());
    // A press while busy starts nothing.
    titleBar.clearStaleFolders();
    // The model is still busy and has no error, so the press neither ran a clear nor failed one.
    EXPECT_TRUE(state.model.isBusy());
    EXPECT_FALSE(state.model.lastError().has_value());
}

// Footer precedence on a tile: an activity on this drive wins over any health state, and a health
// problem wins over storage. Syncing, or no health entry at all, falls back to storage. The
// "elsewhere" activity belongs to another domain and is ignored.
TEST(TileModel, EachTileShowsOneFooterAndItsShare) {
    const RuntimeConfig::Drive drive = namedDrive("Photos", "drive");
    const QString id = drive.domainIdentifier;
    const Activity download{id, "Photos", Activity::Kind::downloading, 10, 100, 1};
    const Activity upload{id, "Photos", Activity::Kind::uploading, 10, 100, 1};
    const Activity elsewhere{"app.zephrilon.other", "Other", Activity::Kind::downloading, 1, 2, 1};
    // Builds a usage with a total and, optionally, this drive's bytes. nullopt leaves the drive
    // out of byDrive altogether.
    const auto usage = [&](qint64 total, std::optional<qint64> mine) {
        AppModel::DiskUsage result{total, {}};
        if (mine) {
            result.byDrive.insert(id, *mine);
        }
        return result;
    };
    // share is this drive's bytes over the total. The ring shows the percentage truncated, not
    // rounded, and a dash below one percent. Examples: 99/10000 = 0.0099 shows a dash; 100/10000
    // shows "1"; 999/1000 = 0.999 shows "99"; 10/10 shows "100". A total or share of 0 gives a
    // share of 0 and a dash. A zero-byte storage footer reads "Nothing downloaded".
    const struct {
        const char* name;
        AppModel::HealthMap health;
        QList<Activity> activities;
        AppModel::DiskUsage usage;
        QString footer;
        QString text;
        QString ring;
        // Compared with EXPECT_DOUBLE_EQ, so a computed ratio like 99/10000 must match the literal
        // to within a few ulps.
        double share;
    } cases[] = {
        {"no health entry",
         {},
         {},
         usage(4096, 2048),
         "storage",
         ByteCount::format(2048),
         "50",
         0.5},
        {"syncing",
         {{id, Health::syncing()}},
         {elsewhere},
         usage(100, 0),
         "storage",
         "Nothing downloaded",
         "\u2013",
         0},
        {"a transfer over attention",
         {{id, Health::attention("Sign in again")}},
         {download},
         usage(0, std::nullopt),
         "transfer",
         "Downloading",
         "\u2013",
         0},
        {"a transfer over offline",
         {{id, Health::offline("Service stopped")}},
         {upload},
         usage(0, std::nullopt),
         "transfer",
         "Uploading",
         "\u2013",
         0},
        {"a transfer over not registered",
         {{id, Health::notRegistered()}},
         {upload},
         usage(0, std::nullopt),
         "transfer",
         "Uploading",
         "\u2013",
         0},
        {"a download and an upload",
         {},
         {download, upload},
         usage(0, 0),
         "transfer",
         "Downloading",
         "\u2013",
         0},
        {"attention",
         {{id, Health::attention("Sign in again")}},
         {},
         usage(10, 10),
         "health",
         "Sign in again",
         "100",
         1},
        {"being checked",
         {{id, Health::checking()}},
         {},
         usage(10, 1),
         "health",
         "Checking\u2026",
         "10",
         0.1},
        {"not registered",
         {{id, Health::notRegistered()}},
         {},
         usage(10, 1),
         "health",
         "Not showing in the file manager",
         "10",
         0.1},
        {"share just under one percent",
         {},
         {},
         usage(10000, 99),
         "storage",
         ByteCount::format(99),
         "\u2013",
         0.0099},
        {"share of one percent",
         {},
         {},
         usage(10000, 100),
         "storage",
         ByteCount::format(100),
         "1",
         0.01},
        {"share of 99.9 percent",
         {},
         {},
         usage(1000, 999),
         "storage",
         ByteCount::format(999),
         "99",
         0.999},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // tile is a pure static function of the drive, the health map, the activity list and the
        // usage, so no model instance is needed.
        const auto tile = DriveTileModel::tile(drive, row.health, row.activities, row.usage);
        EXPECT_EQ(tile.footer, row.footer);
        EXPECT_EQ(tile.footerText, row.text);
        EXPECT_EQ(tile.ringText, row.ring);
        EXPECT_DOUBLE_EQ(tile.share, row.share);
        if (row.footer == "transfer") {
            // A transfer footer takes the drive's tint colour, not a health colour.
            EXPECT_EQ(tile.footerColor, tile.tint);
        }
    }
    // An empty usage is enough here; these calls check only the health footer's symbol and colour.
    // Offline gets the critical colour, attention the warning colour and checking the secondary
    // colour.
    const auto offline =
        DriveTileModel::tile(drive, {{id, Health::offline("Service stopped")}}, {}, {});
    EXPECT_EQ(offline.footerSymbol, "bolt.horizontal.circle.fill");
    EXPECT_EQ(offline.footerColor, Theme::critical());
    const auto attention = DriveTileModel::tile(drive, {{id, Health::attention("x")}}, {}, {});
    EXPECT_EQ(attention.footerSymbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(attention.footerColor, Theme::warn());
    const auto checking = DriveTileModel::tile(drive, {{id, Health::checking()}}, {}, {});
    EXPECT_EQ(checking.footerSymbol, "arrow.clockwise");
    EXPECT_EQ(checking.footerColor, Theme::secondary());
}

// The backend string picks the kind label. An unknown backend such as "sftpish" falls back to the
// raw string. Of these rows, only "crypt" marks the tile encrypted.
TEST(TileModel, TheKindAndColourComeFromTheBackend) {
    const struct {
        const char* backend;
        QString kind;
        bool encrypted;
    } cases[] = {
        {"crypt", "Encrypted", true},
        {"drive", "Google Drive", false},
        {"google cloud storage", "Google Cloud Storage", false},
        {"local", "Local Disk", false},
        {"alias", "Alias for an existing remote", false},
        {"sftpish", "sftpish", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.backend);
        const auto tile = DriveTileModel::tile(namedDrive("X", row.backend), {}, {}, {});
        EXPECT_EQ(tile.kindLabel, row.kind);
        EXPECT_EQ(tile.encrypted, row.encrypted);
        // Every backend's tint shares a saturation of about 0.62 and a value of about 0.82. Only
        // the hue is left free.
        float hue = 0, saturation = 0, value = 0;
        tile.tint.getHsvF(&hue, &saturation, &value);
        EXPECT_NEAR(saturation, 0.62, 0.01);
        EXPECT_NEAR(value, 0.82, 0.01);
    }
    // Both spellings of a backend give one colour.
    EXPECT_EQ(DriveTileModel::backendColor("google cloud storage"),
              DriveTileModel::backendColor("googlecloudstorage"));
}

// The list model puts one row per drive in the order of setDrives, then a final add tile. A fresh
// state yields only the add tile.
TEST(TileModel, TheModelFollowsTheDrivesAndTheirHealth) {
    ShellState state;
    const RuntimeConfig::Drive photos = namedDrive("Photos");
    DriveTileModel tiles(state.model);
    EXPECT_EQ(tiles.rowCount(), 1);
    EXPECT_TRUE(tiles.data(tiles.index(0), DriveTileModel::isAddTileRole).toBool());
    state.model.setDrives({photos, namedDrive("Work")});
    // ASSERT stops the test here, so the index lookups below never run past the model's rows.
    ASSERT_EQ(tiles.rowCount(), 3);
    EXPECT_EQ(tiles.data(tiles.index(1), DriveTileModel::displayNameRole).toString(), "Work");
    EXPECT_TRUE(tiles.data(tiles.index(2), DriveTileModel::isAddTileRole).toBool());
    QSignalSpy changed(&tiles, &DriveTileModel::dataChanged);
    state.model.setHealth({{photos.domainIdentifier, Health::notRegistered()}});
    // A health change must emit dataChanged at least once. The exact count is not fixed, so GE is
    // used.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(tiles.data(tiles.index(0), DriveTileModel::footerTextRole).toString(),
              "Not showing in the file manager");
}

// Each daemon state maps to a label and a dot colour. Of these rows, only running uses the ok
// colour; the others use critical.
TEST(StripModel, EachServiceStateHasItsTextAndDot) {
    using State = DaemonController::State;
    const struct {
        State state;
        QString label;
        QColor dot;
    } cases[] = {
        {State::running(5572), "Service running", Theme::ok()},
        {State::registeredButUnreachable("refused"), "Service stopped", Theme::critical()},
        {State::notRegistered(), "Service not installed", Theme::critical()},
        {State::needsApproval(), "Approve Zephrilon in Login Items", Theme::critical()},
    };
    for (const auto& row : cases) {
        // The label is converted to std::string for the trace message.
        SCOPED_TRACE(row.label.toStdString());
        EXPECT_EQ(StatusStripViewModel::serviceLabel(row.state), row.label);
        EXPECT_EQ(StatusStripViewModel::serviceDot(row.state), row.dot);
    }
}

// The notice is the first present of cross-cloud, share and broadcast, or an empty string when
// none is present. A true first argument hides all three.
TEST(StripModel, ATransferBetweenDrivesHidesTheNoticeWhichPicksTheFirstPresent) {
    const std::optional<QString> none;
    const std::optional<QString> cross = QStringLiteral("Copied a.txt to Work");
    const std::optional<QString> share = QStringLiteral("Link copied");
    const std::optional<QString> broadcast = QStringLiteral("Maintenance tonight");
    EXPECT_EQ(StatusStripViewModel::notice(false, cross, share, broadcast), *cross);
    EXPECT_EQ(StatusStripViewModel::notice(false, none, share, broadcast), *share);
    EXPECT_EQ(StatusStripViewModel::notice(false, none, none, broadcast), *broadcast);
    EXPECT_EQ(StatusStripViewModel::notice(false, none, none, none), "");
    EXPECT_EQ(StatusStripViewModel::notice(true, cross, share, broadcast), "");

    const CrossCloudTransfer copy{"a.txt", "Photos", "Work", false};
    // The text names the file and the destination drive, never the source. The move flag picks
    // "Moving" over "Copying".
    EXPECT_EQ(StatusStripViewModel::crossCloudText(copy), "Copying a.txt to Work");
    EXPECT_EQ(StatusStripViewModel::crossCloudText(CrossCloudTransfer{"b", "P", "W", true}),
              "Moving b to W");
    EXPECT_EQ(StatusStripViewModel::crossCloudText(std::nullopt), "");
    // The fraction shows once the size is known.
    EXPECT_EQ(StatusStripViewModel::crossCloudFraction(copy, std::nullopt), -1);
    EXPECT_EQ(StatusStripViewModel::crossCloudFraction(copy, CrossCloudProgress{5, 0}), -1);
    EXPECT_DOUBLE_EQ(StatusStripViewModel::crossCloudFraction(copy, CrossCloudProgress{25, 100}),
                     0.25);
    EXPECT_EQ(StatusStripViewModel::crossCloudFraction(std::nullopt, CrossCloudProgress{1, 2}), -1);
}

TEST(StripModel, DismissingClearsBothNoticesAndLeavesTheRest) {
    ShellState state;
    StatusStripViewModel strip(state.model, state.updates);
    // Storage text stays empty until a drive exists, then reports the bytes on this computer, here
    // formatted from 0.
    EXPECT_EQ(strip.storageText(), "");
    state.model.setDrives({namedDrive("Photos")});
    EXPECT_EQ(strip.storageText(), ByteCount::format(0) + " on this computer");
    state.model.setCrossCloudNotice(QStringLiteral("Copied a.txt to Work"));
    state.model.setShareNotice(QStringLiteral("Link copied"));
    EXPECT_EQ(strip.notice(), "Copied a.txt to Work");
    QSignalSpy changed(&strip, &StatusStripViewModel::noticeChanged);
    // Dismissing clears the notices in the model itself, so the share notice also leaves
    // shareNotice(). The offline state is untouched.
    strip.dismissNotice();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(strip.notice(), "");
    EXPECT_FALSE(state.model.shareNotice().has_value());
    EXPECT_FALSE(strip.offline());
}

// A notice does not outstay its drives nor a minute.
TEST(StripModel, ANoticeGoesWithADriveItSpeaksOfAndAfterAMinute) {
    // Each notice carries the domain ids it mentions, and setDrives drops any notice naming a
    // drive that is no longer listed.
    ShellState state;
    StatusStripViewModel strip(state.model, state.updates);
    const RuntimeConfig::Drive photos = namedDrive("Photos");
    const RuntimeConfig::Drive backup = namedDrive("Backup Server");
    const RuntimeConfig::Drive work = namedDrive("Work");
    state.model.setDrives({photos, backup, work});
    state.model.setCrossCloudNotice(QStringLiteral("a.txt moved to Backup Server."),
                                    {photos.domainIdentifier, backup.domainIdentifier});
    state.model.setShareNotice(QStringLiteral("Link copied. Anyone with it can open this file."),
                               {photos.domainIdentifier});

    // Another drive going leaves both; the destination going takes the move's notice, and the
    // shared file's drive going takes the link's.
    state.model.setDrives({photos, backup});
    // Only Work was removed, and neither notice names it, so both remain and the cross-cloud
    // notice still wins.
    EXPECT_EQ(strip.notice(), "a.txt moved to Backup Server.");
    EXPECT_TRUE(state.model.shareNotice().has_value());
    // Backup is gone, which drops the cross-cloud notice. The share notice names only Photos, so
    // it now shows.
    state.model.setDrives({photos, work});
    EXPECT_FALSE(state.model.crossCloudNotice().has_value());
    EXPECT_EQ(strip.notice(), "Link copied. Anyone with it can open this file.");
    // Photos is gone too, so the share notice goes and the strip is empty.
    state.model.setDrives({work});
    EXPECT_EQ(strip.notice(), "");
    // Restoring the drives does not bring back the dropped notices.
    state.model.setDrives({photos, backup, work});

    // Each goes a minute after it was set.
    for (const char* name : {"crossCloudNoticeExpiry", "shareNoticeExpiry"}) {
        SCOPED_TRACE(name);
        // Setting both notices again on each pass restarts both expiry timers. The second pass
        // depends on this, because the first pass's dismiss stopped its timer.
        state.model.setCrossCloudNotice(QStringLiteral("a.txt copied to Work."),
                                        {photos.domainIdentifier, work.domainIdentifier});
        state.model.setShareNotice(QStringLiteral("Link copied."), {work.domainIdentifier});
        // The timers are found by objectName among the model's children, so renaming either timer
        // makes this ASSERT fail.
        auto* expiry = state.model.findChild<QTimer*>(QString::fromLatin1(name));
        ASSERT_NE(expiry, nullptr);
        EXPECT_TRUE(expiry->isActive());
        EXPECT_EQ(expiry->intervalAsDuration(), std::chrono::minutes(1));
        // start(0) makes the timer fire on the next event-loop pass instead of a minute later.
        expiry->start(0);  // the minute, passed at once
        const bool crossCloud = QByteArray(name).startsWith("crossCloud");
        // Events are processed until the notice tied to this timer is gone, which shows the
        // timeout cleared it.
        EXPECT_TRUE(fixtures::processEventsUntil([&] {
            return !(crossCloud ? state.model.crossCloudNotice() : state.model.shareNotice());
        }));
        // Dismissing clears what is left and must leave this timer stopped.
        strip.dismissNotice();
        EXPECT_FALSE(expiry->isActive());
    }
}

// cards(n, m) is static and always returns three cards in the order encrypted, assistants,
// duplicates. A count above zero switches a card to its active title and action, and wording
// follows the count: "1 drive" against "3 drives". The duplicates card is never active.
TEST(CardsModel, TheCardsCountEncryptedAndSharedDrives) {
    const QString encryptedDetail = ". Your provider holds the bytes and cannot open them.";
    const QString sharedDetail =
        " shared. Every request is logged, and you can undo what it changes.";
    const struct {
        int n;
        int m;
        QString encryptedTitle;
        QString encryptedDetailStart;
        QString encryptedAction;
        QString agentsTitle;
        QString agentsDetailStart;
        QString agentsAction;
    } cases[] = {
        {0, 0, "Store files nobody else can read", "Put a folder", "Set one up",
         "Let an assistant use your drives", "Claude can search", "Set it up"},
        {1, 1, "Encrypted storage", "1 encrypted drive" + encryptedDetail, "Add another",
         "Assistants", "1 drive" + sharedDetail, "Manage"},
        {2, 3, "Encrypted storage", "2 encrypted drives" + encryptedDetail, "Add another",
         "Assistants", "3 drives" + sharedDetail, "Manage"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.n);
        // ASSERT guards the three fixed indexes read below.
        const QVariantList cards = CapabilityRowViewModel::cards(row.n, row.m);
        ASSERT_EQ(cards.size(), 3);
        const QVariantMap encrypted = cards[0].toMap();
        const QVariantMap agents = cards[1].toMap();
        const QVariantMap duplicates = cards[2].toMap();
        EXPECT_EQ(encrypted["title"], row.encryptedTitle);
        // Details are checked only by their opening text, so their wording past the prefix can
        // change without failing these rows.
        EXPECT_TRUE(encrypted["detail"].toString().startsWith(row.encryptedDetailStart));
        EXPECT_EQ(encrypted["action"], row.encryptedAction);
        EXPECT_EQ(encrypted["active"].toBool(), row.n > 0);
        EXPECT_EQ(agents["title"], row.agentsTitle);
        EXPECT_TRUE(agents["detail"].toString().startsWith(row.agentsDetailStart));
        EXPECT_EQ(agents["action"], row.agentsAction);
        EXPECT_EQ(agents["active"].toBool(), row.m > 0);
        EXPECT_EQ(duplicates["title"], "Find copies across your clouds");
        EXPECT_FALSE(duplicates["active"].toBool());
    }
}

// Through the model, a drive counts as encrypted by its "crypt" backend, not by its name. Grants
// count toward the assistant card only while access is enabled.
TEST(CardsModel, TheCountsComeFromBackendsAndEnabledGrants) {
    ShellState state;
    const RuntimeConfig::Drive secret = namedDrive("Secret", "crypt");
    // Named "crypt", on another backend: not encrypted.
    const RuntimeConfig::Drive named = namedDrive("crypt", "drive");
    state.model.setDrives({secret, named});
    CapabilityRowViewModel row(state.model);
    AgentPermissions permissions;
    permissions.grants.insert(secret.domainIdentifier, AgentPermissions::Level::read);
    permissions.isEnabled = false;
    state.model.setAgentPermissions(permissions);
    QVariantList cards = row.cards();
    EXPECT_EQ(cards[0].toMap()["title"], "Encrypted storage");
    EXPECT_TRUE(cards[0].toMap()["detail"].toString().startsWith("1 encrypted drive."));
    // Access off while a grant remains: the inactive texts.
    EXPECT_EQ(cards[1].toMap()["title"], "Let an assistant use your drives");
    // The spy starts after the first permissions are set, so it counts only the enable toggle,
    // which must emit cardsChanged exactly once.
    QSignalSpy changed(&row, &CapabilityRowViewModel::cardsChanged);
    permissions.isEnabled = true;
    state.model.setAgentPermissions(permissions);
    EXPECT_EQ(changed.count(), 1);
    // The same single grant now counts, so the card shows its active title.
    EXPECT_EQ(row.cards()[1].toMap()["title"], "Assistants");
}

}  // namespace
}  // namespace zephrilon
