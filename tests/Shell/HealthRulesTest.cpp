// How the drives' health adds up: the tray's icon, the need-attention count, the tray's
// summary and its drive rows.

#include <gtest/gtest.h>
#include <QColor>

#include "App/Design/HealthStyle.h"
#include "App/Design/Theme.h"
#include "App/Shell/MenuBarViewModel.h"
#include "ShellTesting.h"

namespace zephrilon {
namespace {

using HealthMap = HealthStyle::HealthMap;

// Checks how per-drive health values combine into what the tray shows, by driving HealthStyle and
// MenuBarViewModel through tables of cases. Each test declares an anonymous struct array of inputs
// and expected outputs, loops over it, and tags failures with the case name. The first table fixes
// which states count toward the need-attention total and the badge icon. The second fixes the
// priority order of the tray summary and when it reads disk usage. The third fixes the symbol,
// tint and status of a single drive row.
TEST(HealthRules, TheBadgeShowsWhileAnyValueNeedsAttention) {
    // Ready, syncing and checking never count, while not registered, attention and offline each
    // add one, so "three of four" with one syncing value expects 3. The badge switches to the
    // exclamation variant whenever the count is nonzero, and stays plain for an empty map.
    const struct {
        const char* name;
        HealthMap health;
        int count;
        const char* symbol;
    } cases[] = {
        {"no drives, or no refresh yet", {}, 0, "externaldrive"},
        {"ready and updating",
         {{"a", Health::ready()}, {"b", Health::syncing()}},
         0,
         "externaldrive"},
        {"being checked", {{"a", Health::ready()}, {"b", Health::checking()}}, 0, "externaldrive"},
        {"not registered",
         {{"a", Health::ready()}, {"b", Health::notRegistered()}},
         1,
         "externaldrive.badge.exclamationmark"},
        {"attention",
         {{"a", Health::attention("Switched off")}},
         1,
         "externaldrive.badge.exclamationmark"},
        {"offline",
         {{"a", Health::offline("Background service stopped")}},
         1,
         "externaldrive.badge.exclamationmark"},
        {"three of four",
         {{"a", Health::offline("x")},
          {"b", Health::notRegistered()},
          {"c", Health::attention("y")},
          {"d", Health::syncing()}},
         3,
         "externaldrive.badge.exclamationmark"},
    };
    for (const auto& row : cases) {
        // Failure messages carry the row's name, so a failing expectation points at its case in
        // the table.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HealthStyle::needAttentionCount(row.health), row.count);
        EXPECT_EQ(HealthStyle::badgeSymbol(row.health).toStdString(), row.symbol);
    }
}

TEST(HealthRules, TheTraySummaryTakesTheFirstRuleThatApplies) {
    const HealthMap healthy{{"a", Health::ready()}, {"b", Health::syncing()}};
    // Rows follow the rule order: a transfers text wins even while offline, then offline gives
    // "Offline", then any value needing attention, then checking values, and only then the disk
    // usage line.
    const struct {
        const char* name;
        // An empty optional means there is no transfer text to show.
        std::optional<QString> transfers;
        bool online;
        HealthMap health;
        // Printed in the "N connected" texts only; the attention count comes from the map, as
        // "values count, not drives" shows with drives 0 yet "1 drive need attention".
        int drives;
        qint64 downloaded;
        const char* summary;
        // True only for rows that reach the disk usage rule, where the catalog callback must run.
        bool readsTheCatalog;
    } cases[] = {
        {"nothing at all", {}, true, {}, 0, 0, "Nothing connected", false},
        {"one unhealthy drive",
         {},
         true,
         {{"a", Health::attention("x")}},
         1,
         0,
         "1 drive need attention",
         false},
        {"an offline drive counts",
         {},
         true,
         {{"a", Health::offline("Background service stopped")}, {"b", Health::ready()}},
         2,
         0,
         "1 drive need attention",
         false},
        {"three unhealthy drives",
         {},
         true,
         {{"a", Health::attention("x")},
          {"b", Health::notRegistered()},
          {"c", Health::offline("y")}},
         3,
         0,
         "3 drives need attention",
         false},
        {"values count, not drives",
         {},
         true,
         {{"a", Health::notRegistered()}},
         0,
         0,
         "1 drive need attention",
         false},
        {"transfers before the network", QStringLiteral("Downloading"), false, healthy, 2, 0,
         "Downloading", false},
        {"the network before health",
         {},
         false,
         {{"a", Health::attention("x")}, {"b", Health::attention("y")}},
         2,
         0,
         "Offline",
         false},
        // Not yet healthy, nor needing attention.
        {"a drive being checked",
         {},
         true,
         {{"a", Health::ready()}, {"b", Health::checking()}},
         2,
         0,
         "2 connected \u00b7 checking 1 drive",
         false},
        {"attention before checking",
         {},
         true,
         {{"a", Health::attention("x")}, {"b", Health::checking()}, {"c", Health::checking()}},
         3,
         0,
         "1 drive need attention",
         false},
        {"all healthy", {}, true, healthy, 2, 1'500'000, "2 connected \u00b7 1.5 MB on disk", true},
        {"nothing downloaded", {}, true, {}, 1, 0, "1 connected \u00b7 Zero KB on disk", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The callback is lazy, and read records whether summaryText called it. For example,
        // 1'500'000 bytes gives "1.5 MB on disk" and 0 gives "Zero KB on disk".
        bool read = false;
        const QString summary =
            MenuBarViewModel::summaryText(row.transfers, row.online, row.health, row.drives, [&] {
                read = true;
                return row.downloaded;
            });
        EXPECT_EQ(summary.toStdString(), row.summary);
        EXPECT_EQ(read, row.readsTheCatalog);
    }
}

TEST(HealthRules, ADriveRowShowsItsHealthAndAStatusOnlyWhenUnhealthy) {
    // The drive's display name and identifier must come back unchanged whatever its health.
    const RuntimeConfig::Drive drive = fixtures::namedDrive("Photos");
    // Health maps are keyed by the drive's domain identifier, so row looks up this drive's value
    // by it.
    const QString id = drive.domainIdentifier;
    // An absent entry renders exactly like ready. Only checking, not registered, attention and
    // offline produce a status. Attention and offline show their own message text, while not
    // registered and checking show fixed texts.
    const struct {
        const char* name;
        HealthMap health;
        const char* symbol;
        QColor tint;
        const char* status;
    } cases[] = {
        {"no entry", {}, "checkmark.circle.fill", Theme::ok(), ""},
        {"ready", {{id, Health::ready()}}, "checkmark.circle.fill", Theme::ok(), ""},
        {"updating", {{id, Health::syncing()}}, "arrow.triangle.2.circlepath", Theme::accent(), ""},
        {"checking",
         {{id, Health::checking()}},
         "arrow.clockwise",
         Theme::secondary(),
         "Checking\u2026"},
        {"not registered",
         {{id, Health::notRegistered()}},
         "exclamationmark.triangle.fill",
         Theme::warn(),
         "Not showing in the file manager"},
        {"attention",
         {{id, Health::attention("FUSE is not available on this computer")}},
         "exclamationmark.triangle.fill",
         Theme::warn(),
         "FUSE is not available on this computer"},
        {"offline",
         {{id, Health::offline("Background service stopped")}},
         "bolt.horizontal.circle.fill",
         Theme::critical(),
         "Background service stopped"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QVariantMap result = MenuBarViewModel::row(drive, row.health);
        EXPECT_EQ(result.value("name").toString(), "Photos");
        EXPECT_EQ(result.value("domainIdentifier").toString(), id);
        EXPECT_EQ(result.value("symbol").toString().toStdString(), row.symbol);
        // Tints are compared as QColor against the Theme colours, so the expectations follow any
        // change to the theme.
        EXPECT_EQ(result.value("tint").value<QColor>(), row.tint);
        EXPECT_EQ(result.value("status").toString().toStdString(), row.status);
    }
}

}  // namespace
}  // namespace zephrilon
