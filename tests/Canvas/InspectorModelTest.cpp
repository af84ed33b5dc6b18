// The rules the inspector decides its texts and states by: "Last checked", the Index card over
// every kind of crawl progress, the date it was complete as of, and what it shows of a drive's
// downloads, read from a real catalog.

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "../Daemon/DaemonTestSupport.h"
#include "../Shell/ShellTesting.h"
#include "App/Canvas/DriveTileModel.h"
#include "App/Canvas/InspectorViewModel.h"
#include "App/Shell/CanvasViewModel.h"
#include "App/Text/DateText.h"
#include "CanvasTesting.h"
#include "Platform/Core/ByteCount.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;
using Progress = CrawlService::Progress;

// A drive's crawl progress, as the crawler keeps it.
Progress crawl(qint64 visited, qint64 queued, qint64 files, bool running,
               std::optional<QDateTime> finished = {}, std::optional<QString> failure = {},
               qint64 skipped = 0) {
    // The braces fill Progress in its declared member order, so the arguments must keep that
    // order; the defaults describe a crawl with no finish time, no failure and no skipped folders.
    return {visited, queued, files, running, std::move(finished), std::move(failure), skipped};
}

// Shared by two cases below: a drive never indexed, and a crawl that failed before reading any
// folder, which the card treats the same way.
const QString neverIndexed = QStringLiteral(
    "Search and duplicates cover the folders you have browsed. Index the drive to cover all of "
    "it.");

// Whole minutes and hours are truncated, not rounded: 119 s reads "1 min ago" and 3599 s reads "59
// min ago". There is no day unit, so two days read "48 h ago".
TEST(InspectorModel, LastCheckedCountsWholeMinutesThenWholeHours) {
    // A fixed "now" is passed in, so the texts do not depend on the machine's clock.
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 30), Qt::UTC);
    const struct {
        const char* name;
        std::optional<qint64> millisecondsAgo;
        QString text;
    } cases[] = {
        {"never", std::nullopt, "Not yet"},
        {"now", 0, "Just now"},
        {"59 s", 59'000, "Just now"},
        {"just under a minute", 59'999, "Just now"},
        {"60 s", 60'000, "1 min ago"},
        {"119 s", 119'000, "1 min ago"},
        {"3599 s", 3'599'000, "59 min ago"},
        {"3600 s", 3'600'000, "1 h ago"},
        {"two days", 2 * 86'400'000LL, "48 h ago"},
        {"in the future", -300'000, "Just now"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A missing offset means the drive was never polled. Otherwise the poll time is now minus
        // the offset, so the -300'000 row gives a poll five minutes ahead of now, which still
        // reads "Just now".
        const std::optional<QDateTime> polled =
            row.millisecondsAgo ? std::optional(now.addMSecs(-*row.millisecondsAgo)) : std::nullopt;
        EXPECT_EQ(InspectorViewModel::lastCheckedText(polled, now), row.text);
    }
}

// A failure only counts as "Partly indexed" when at least one folder was visited. Skipped folders
// turn a finished crawl partial as well, and in that case the detail uses the visited count, for
// example "Stopped after 9 folders".
TEST(InspectorModel, TheIndexCardFollowsTheCrawl) {
    // The time has no zone given, so the detail's "10:30 AM" is this local time, formatted as is.
    const QDateTime finished(QDate(2026, 12, 14), QTime(10, 30));
    const QString lost = CrawlService::lostContact;
    const struct {
        const char* name;
        std::optional<Progress> progress;
        QString headline;
        QString detail;
        QString action;
    } cases[] = {
        {"never indexed", std::nullopt, "Only what you have opened", neverIndexed,
         "Index this drive"},
        {"running, nothing read", crawl(0, 0, 0, true), "Indexing\u2026",
         "0 folders read, 0 to go. You can keep using Zephrilon.", "Stop"},
        {"running", crawl(3, 17, 120, true), "Indexing\u2026",
         "3 folders read, 17 to go. You can keep using Zephrilon.", "Stop"},
        {"complete", crawl(12, 0, 4821, false, finished), "4821 files indexed",
         "Complete as of Dec 14, 2026, 10:30 AM.", "Refresh"},
        {"stopped by a failure after 5 folders", crawl(5, 2, 40, false, std::nullopt, lost),
         "Partly indexed", "Stopped after 5 folders. Resuming picks up where it left off.",
         "Index this drive"},
        {"a failure before any folder", crawl(0, 1, 0, false, std::nullopt, lost),
         "Only what you have opened", neverIndexed, "Index this drive"},
        {"stopped by the user", crawl(7, 3, 50, false), "Partly indexed",
         "Stopped after 7 folders. Resuming picks up where it left off.", "Index this drive"},
        // Finished, but folders that could not be listed leave it incomplete.
        {"finished with a folder skipped", crawl(9, 0, 70, false, finished, std::nullopt, 1),
         "Partly indexed", "Stopped after 9 folders. Resuming picks up where it left off.",
         "Index this drive"},
    };
    // Only the detail takes a locale, because only it holds a date; the headline and action are
    // fixed English strings.
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // All three texts are static functions of the progress alone, so no model or view is
        // needed to check them.
        EXPECT_EQ(InspectorViewModel::indexHeadlineText(row.progress), row.headline);
        EXPECT_EQ(InspectorViewModel::indexDetailText(row.progress, american), row.detail);
        EXPECT_EQ(InspectorViewModel::indexActionText(row.progress), row.action);
    }
}

TEST(InspectorModel, CompleteAsOfAbbreviatesTheMonthDropsTheWeekdayAndKeepsNoSeconds) {
    // The seconds are 45, so a leftover seconds field would show up as "45" in the text.
    const QDateTime finished(QDate(2026, 12, 14), QTime(10, 30, 45));
    const struct {
        QLocale locale;
        QString text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Dec 14, 2026, 10:30 AM"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "14 Dec 2026, 10:30"},
        {QLocale(QLocale::German, QLocale::Germany), "14. Dez. 2026, 10:30"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.locale.name().toStdString());
        EXPECT_EQ(DateText::abbreviatedDateTime(finished, row.locale), row.text);
    }
    // Whatever the locale, neither the weekday nor the month's full name (both longer than
    // their abbreviations in these languages) is left, and the minutes are there.
    for (const char* name : {"fr_FR", "es_ES", "it_IT", "nl_NL", "pt_BR", "pl_PL", "sv_SE"}) {
        // The same instant is checked in seven more locales by what must be absent, not by an
        // exact string.
        SCOPED_TRACE(name);
        const QLocale locale(QString::fromLatin1(name));
        const QString text = DateText::abbreviatedDateTime(finished, locale);
        // Dec 14, 2026 is a Monday, and dayName(1) is Monday, so this catches the full weekday
        // name left in the text.
        EXPECT_FALSE(text.contains(locale.dayName(1), Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_FALSE(text.contains(locale.monthName(12), Qt::CaseInsensitive))
            << text.toStdString();
        // "30" must stay because the minutes are kept even though the seconds are dropped.
        EXPECT_TRUE(text.contains(u"30")) << text.toStdString();
        EXPECT_FALSE(text.contains(u"45")) << text.toStdString();
        // A leading comma or space would be a separator left at the front of the text.
        EXPECT_FALSE(text.startsWith(u',') || text.startsWith(u' ')) << text.toStdString();
    }
}

// A backend that is not in the table is shown by its own name, as "sftpish" is.
TEST(InspectorModel, TheServiceIsNamedByTheBackend) {
    const struct {
        const char* backend;
        QString service;
    } cases[] = {
        {"crypt", "Encrypted storage"},
        {"drive", "Google Drive"},
        {"s3", "Amazon S3 or compatible"},
        {"local", "Local Disk"},
        {"alias", "Alias for an existing remote"},
        {"sftpish", "sftpish"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.backend);
        EXPECT_EQ(InspectorViewModel::serviceName(row.backend), row.service);
    }
}

// The model's drive, shown in an inspector of its own.
struct Inspecting {
    // The model is given the drive before the inspector is pointed at it, so the inspector shows a
    // drive the model holds.
    explicit Inspecting(const RuntimeConfig::Drive& drive) : drive(drive) {
        model.setDrives({drive});
        inspector.setDrive(drive);
    }

    RuntimeConfig::Drive drive;
    // The model is declared before the inspector, which takes it by reference. It is therefore
    // constructed first and destroyed last.
    AppModel model;
    InspectorViewModel inspector{model};
};

// With nothing on the PATH to open a folder, "Open in File Manager" says so, and where the
// drive's files are.
TEST(InspectorModel, OpenInFileManagerWithoutAFileManagerSaysSoAndWhere) {
    // PATH points at a folder that does not exist for the scope of this test, so no program to
    // open folders can be found.
    const fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
    Inspecting shown(namedDrive("Photos", "drive"));
    // The error appears in the model after the event loop runs, so the test spins events until
    // lastError is set.
    shown.inspector.reveal();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return shown.model.lastError().has_value(); }));
    EXPECT_EQ(*shown.model.lastError(),
              "No file manager is set up to open folders. The drive's files are in " +
                  Paths::cloudStorage() + ".");
}

TEST(InspectorModel, ADriveNobodyHasLookedAtYetShowsTheStartingState) {
    Inspecting shown(namedDrive("Photos", "drive"));
    const InspectorViewModel& inspector = shown.inspector;
    // A drive with no health entry in the model reads as ready, with every card at its empty
    // state.
    EXPECT_EQ(inspector.health(), Health::ready());
    EXPECT_EQ(inspector.service(), "Google Drive");
    EXPECT_FALSE(inspector.encrypted());
    EXPECT_EQ(inspector.lastChecked(), "Not yet");
    EXPECT_EQ(inspector.indexHeadline(), "Only what you have opened");
    EXPECT_FALSE(inspector.indexing());
    EXPECT_EQ(inspector.usedText(), "Nothing downloaded");
    EXPECT_FALSE(inspector.canFreeUp());
    EXPECT_TRUE(inspector.largestRows().isEmpty());
    EXPECT_FALSE(inspector.hasIssue());
    EXPECT_EQ(inspector.testTitle(), "Test");
    EXPECT_EQ(inspector.tint(), DriveTileModel::backendColor("drive"));

    // Health follows the model.
    QSignalSpy health(&inspector, &InspectorViewModel::healthChanged);
    // Health is keyed by domain identifier, and the inspector picks out its own drive's entry.
    shown.model.setHealth({{shown.drive.domainIdentifier, Health::offline("Service stopped")}});
    EXPECT_GE(health.count(), 1);
    EXPECT_EQ(inspector.health(), Health::offline("Service stopped"));

    // A drive without its account: the tile's short status, and the whole sentence here with
    // what to do.
    QSignalSpy issue(&inspector, &InspectorViewModel::issueChanged);
    // The tile's short "Account settings missing" becomes a full title and a next step in the
    // inspector.
    shown.model.setHealth(
        {{shown.drive.domainIdentifier, Health::attention("Account settings missing")}});
    EXPECT_GE(issue.count(), 1);
    EXPECT_TRUE(inspector.hasIssue());
    EXPECT_EQ(inspector.issueTitle(), "This drive's account settings are missing.");
    EXPECT_EQ(inspector.issueMessage(), "Remove this drive, then add its account again to use it.");
}

// The files are 1 to 10 MB. Files 1 to 8 are downloaded, which is 36 MB in all, and file 7 is
// pinned. Files 9 and 10 and the other drive's 900 MB file are left out.
TEST(InspectorModel, OnThisComputerShowsTheFourLargestOfTheDrivesDownloads) {
    Inspecting shown(namedDrive("Photos", "dropbox"));
    const RuntimeConfig::Drive& drive = shown.drive;
    // Ten files; the two largest are not downloaded, and another drive's file is larger still.
    QList<std::pair<QString, qint64>> files;
    for (int index = 1; index <= 10; ++index) {
        files.append({QStringLiteral("file-%1.bin").arg(index), index * 1'000'000LL});
    }
    fixtures::catalogueSized(drive, files);
    const RuntimeConfig::Drive other = namedDrive("Other", "drive");
    fixtures::catalogueSized(other, {{"huge.bin", 900'000'000}});
    fixtures::download(other, "huge.bin");
    qint64 downloaded = 0;
    for (int index = 1; index <= 8; ++index) {
        // The third argument is true only for file 7, which the rows below expect as pinned.
        fixtures::download(drive, QStringLiteral("file-%1.bin").arg(index), index == 7);
        downloaded += index * 1'000'000LL;
    }
    InspectorViewModel& inspector = shown.inspector;
    QSignalSpy storage(&inspector, &InspectorViewModel::storageChanged);
    // A single refresh reads the catalog and emits storageChanged exactly once.
    inspector.refresh();
    EXPECT_EQ(storage.count(), 1);
    EXPECT_EQ(inspector.used(), downloaded);
    EXPECT_EQ(inspector.usedText(), ByteCount::format(downloaded));
    EXPECT_TRUE(inspector.canFreeUp());
    // largest() keeps all eight downloads, while largestRows() shows only the top four, largest
    // first.
    EXPECT_EQ(inspector.largest().size(), 8);

    const QVariantList rows = inspector.largestRows();
    ASSERT_EQ(rows.size(), 4);
    const struct {
        QString name;
        qint64 size;
        bool pinned;
    } expected[] = {
        {"file-8.bin", 8'000'000, false},
        {"file-7.bin", 7'000'000, true},
        {"file-6.bin", 6'000'000, false},
        {"file-5.bin", 5'000'000, false},
    };
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const QVariantMap row = rows.at(index).toMap();
        EXPECT_EQ(row.value("name").toString(), expected[index].name);
        EXPECT_EQ(row.value("size").toString(), ByteCount::format(expected[index].size));
        EXPECT_EQ(row.value("pinned").toBool(), expected[index].pinned);
        // The symbol follows the pinned flag: "pin.fill" for a pinned file, "arrow.down.circle"
        // otherwise.
        EXPECT_EQ(row.value("symbol").toString(),
                  expected[index].pinned ? "pin.fill" : "arrow.down.circle");
    }

    // While the model is busy nothing more can be freed.
    shown.model.setBusy(true);
    // canFreeUp also depends on the model's busy flag, not only on there being downloads.
    EXPECT_FALSE(inspector.canFreeUp());
    shown.model.setBusy(false);
    EXPECT_TRUE(inspector.canFreeUp());
}

TEST(InspectorModel, OnThisComputerFollowsTheSharedDiskUsageReading) {
    const RuntimeConfig::Drive photos = namedDrive("Photos", "drive");
    const RuntimeConfig::Drive other = namedDrive("Other", "dropbox");
    Inspecting shown(photos);
    shown.model.setDrives({photos, other});
    fixtures::catalogueSized(photos, {{"photo.jpg", 3'000'000}});
    fixtures::catalogueSized(other, {{"huge.bin", 900'000'000}});
    InspectorViewModel& inspector = shown.inspector;
    ASSERT_EQ(inspector.usedText(), "Nothing downloaded");
    QSignalSpy storage(&inspector, &InspectorViewModel::storageChanged);

    // Another drive's download, then a publish the reading follows: the card stays as it is.
    fixtures::download(other, "huge.bin");
    // Publishing health for another drive refreshes the shared reading, but the shown drive's
    // figures do not change, so no storageChanged is emitted.
    shown.model.setHealth({{other.domainIdentifier, Health::ready()}});
    EXPECT_EQ(storage.count(), 0);
    EXPECT_EQ(inspector.used(), 0);

    // The shown drive's download (written by the hosts, which publish nothing): the card shows
    // it at the reading's next change, as the drive's tile does, with no refresh asked for.
    fixtures::download(photos, "photo.jpg");
    // Writing the download alone changes nothing until the reading changes next.
    EXPECT_EQ(inspector.used(), 0);
    // Publishing health for the shown drive is the change that makes the card re-read 3 MB,
    // without refresh() being called.
    shown.model.setHealth({{photos.domainIdentifier, Health::ready()}});
    EXPECT_EQ(storage.count(), 1);
    EXPECT_EQ(inspector.used(), 3'000'000);
    EXPECT_EQ(inspector.usedText(), ByteCount::format(3'000'000));
    ASSERT_EQ(inspector.largestRows().size(), 1);
    EXPECT_EQ(inspector.largestRows().at(0).toMap().value("name").toString(), "photo.jpg");
}

TEST(InspectorModel, AnotherDriveStartsThePanelAfreshTheSameOneRenamedDoesNot) {
    const RuntimeConfig::Drive photos = namedDrive("Photos", "drive");
    const RuntimeConfig::Drive vault = namedDrive("Vault", "crypt");
    Inspecting shown(photos);
    shown.model.setDrives({photos, vault});
    fixtures::catalogueSized(vault, {{"secret.bin", 4096}});
    fixtures::download(vault, "secret.bin");
    InspectorViewModel& inspector = shown.inspector;
    // This opens the edit sheet, which the rename below must leave open.
    inspector.edit();
    ASSERT_TRUE(inspector.editing());

    // Renamed: the same drive, the sheet stays.
    RuntimeConfig::Drive renamed = photos;
    renamed.displayName = "Pictures";
    QSignalSpy storage(&inspector, &InspectorViewModel::storageChanged);
    // The domain identifier is unchanged, so the inspector takes the new name but keeps the sheet
    // open and does not re-read storage.
    inspector.setDrive(renamed);
    EXPECT_EQ(inspector.displayName(), "Pictures");
    EXPECT_TRUE(inspector.editing());
    EXPECT_EQ(storage.count(), 0);

    // Another drive: the sheet goes and the panel reads the drive's downloads.
    inspector.setDrive(vault);
    // A different identifier closes the sheet and re-reads storage, so the vault's 4096 bytes
    // appear with one storageChanged.
    EXPECT_FALSE(inspector.editing());
    EXPECT_EQ(storage.count(), 1);
    EXPECT_EQ(inspector.used(), 4096);
    EXPECT_TRUE(inspector.encrypted());
    EXPECT_EQ(inspector.service(), "Encrypted storage");

    // No drive: nothing to edit.
    inspector.setDrive(std::nullopt);
    // With no drive, edit() does nothing and the storage figures fall back to zero.
    inspector.edit();
    EXPECT_FALSE(inspector.editing());
    EXPECT_EQ(inspector.used(), 0);
}

TEST(InspectorModel, TheCanvasGivesTheInspectorTheSelectedDriveWhileTheColumnShows) {
    fixtures::ShellState state;
    const QList<RuntimeConfig::Drive> drives = fixtures::numberedDrives(3);
    state.model.setDrives(drives);
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    InspectorViewModel& inspector = *canvas.inspector();
    // Before anything is picked, the canvas gives the inspector the first drive.
    EXPECT_EQ(inspector.drive(), drives.at(0));
    canvas.select(drives.at(2).domainIdentifier);
    EXPECT_EQ(inspector.drive(), drives.at(2));
    canvas.toggleInspector();
    // Hiding the inspector column clears its drive. Showing it again restores the selected drive,
    // not the first one.
    EXPECT_EQ(inspector.drive(), std::nullopt);
    canvas.toggleInspector();
    EXPECT_EQ(inspector.drive(), drives.at(2));

    // The picked drive goes: the first one is shown.
    state.model.setDrives({drives.at(0), drives.at(1)});
    // Removing the selected drive from the model falls back to the first remaining drive.
    EXPECT_EQ(inspector.drive(), drives.at(0));
}

}  // namespace
}  // namespace zephrilon
