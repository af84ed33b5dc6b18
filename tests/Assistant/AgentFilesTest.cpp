/*
 * Tests AppModel's assistant file operations against a running rclone service set up by
 * AssistantRcloneTest, on the drives local() and memory(). The operations covered are reads with a
 * byte limit, listings that also fill the catalog, writes through a temporary name, deletes, undo
 * backups and provider totals. failure runs a model task to completion and turns any thrown
 * exception into its user-facing sentence, so error cases compare text. The last two tests need no
 * service: coverageNote is built from crawl progress alone, and installSkill copies a bundled
 * resource into the home folder.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>

#include "App/Model/AppError.h"
#include "App/Text/ErrorDescription.h"
#include "AssistantTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/AppGroup.h"
#include "support/FileMode.h"

namespace zephrilon {
namespace {

using fixtures::AssistantRcloneTest;

// The sentence a model operation fails with, or "" when it succeeds.
template <typename T>
QString failure(QCoro::Task<T> task) {
    try {
        // runToCompletion drives the task until it ends, so an exception thrown inside it surfaces
        // in this try block.
        runToCompletion(std::move(task));
    } catch (const std::exception& error) {
        return ErrorDescription::of(error);
    }
    // An empty string means success, so callers compare against QString() to assert that a failure
    // happened.
    return QString();
}

// Lists the files in the undo folder of the app group container, hidden ones included, which is
// where backups are kept.
QStringList backups() {
    return QDir(*AppGroup::containerURL() + QStringLiteral("/undo"))
        .entryList(QDir::Files | QDir::Hidden);
}

using AgentFilesRclone = AssistantRcloneTest;

// The read returns up to limit + 1 bytes, so a result longer than the limit tells the caller the
// file goes on. With 11 bytes and limit 10, all 11 come back; limit 4 gives 5 bytes, and limit 0
// gives 1 byte.
TEST_F(AgentFilesRclone, AReadFetchesTheFileUpToItsLimitAndOneByteMore) {
    putLocal(QStringLiteral("notes.txt"), "hello world");  // 11 bytes
    putLocal(QStringLiteral("empty.txt"), QByteArray());
    // The drive's own bracket comes first in the content address, so "[" is a plain name.
    putLocal(QStringLiteral("[/etc]/hostname"), "not the machine's");
    const struct {
        const char* path;
        qint64 limit;
        QByteArray expected;
    } cases[] = {
        {"notes.txt", 100, "hello world"},
        {"notes.txt", 11, "hello world"},
        {"notes.txt", 10, "hello world"},  // the limit and one byte: it goes on
        {"notes.txt", 4, "hello"},
        {"notes.txt", 0, "h"},
        {"empty.txt", 0, ""},
        {"[/etc]/hostname", 100, "not the machine's"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(
            runToCompletion(model_.agentRead(local(), QString::fromUtf8(row.path), row.limit)),
            row.expected)
            << row.path << " " << row.limit;
    }
    // A missing file fails with the service's error rather than returning an empty result.
    EXPECT_NE(failure(model_.agentRead(local(), QStringLiteral("missing.txt"), 10)), QString());
    // Held in memory only: nothing is left in the temporary folder.
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
}

// Before the drive is written to the file provider registry, there is no mount folder to name, so
// the refusal is the bare sentence.
TEST_F(AgentFilesRclone, AFileThatIsNotTextNamesWhereTheDriveIsMounted) {
    const QString path = QStringLiteral("Docs/latin.txt");
    EXPECT_EQ(runToCompletion(model_.notTextRefusal(local(), path)),
              QStringLiteral("That file is not text."));

    // Once the drive is registered, its mount folder is named.
    const QString mountPoint = Paths::cloudStorage() + QStringLiteral("/Zephrilon-Local");
    FileProviderDomain domain;
    domain.identifier = local().domainIdentifier;
    domain.displayName = local().displayName;
    FileProviderRegistry::write({{domain, mountPoint}});
    // The mount point is joined with the drive-relative path, giving the full local path in the
    // message.
    EXPECT_EQ(runToCompletion(model_.notTextRefusal(local(), path)),
              QStringLiteral("That file is not text. It is mounted at %1/Docs/latin.txt — open it "
                             "there with a tool that reads this format.")
                  .arg(mountPoint));
}

// With writeRuntime(false), the model has no service to call. Every file operation fails with the
// same sentence, providerTotals gives no value, and the backup is refused with its undo wording.
// The file's content stays unchanged throughout.
TEST_F(AgentFilesRclone, WithoutTheServiceTheOperationsAreNotReadyOrGiveNothing) {
    putLocal(QStringLiteral("a.txt"), "a");
    writeRuntime(false);
    for (const QString& text : {failure(model_.agentList(local(), QString())),
                                failure(model_.agentRead(local(), QStringLiteral("a.txt"), 10)),
                                failure(model_.agentWrite(local(), QStringLiteral("a.txt"), "b",
                                                          QStringLiteral(".a.tmp"))),
                                failure(model_.agentDelete(local(), QStringLiteral("a.txt"))),
                                failure(model_.agentStat(local(), QStringLiteral("a.txt")))}) {
        EXPECT_EQ(text, QStringLiteral("Zephrilon is not ready."));
    }
    EXPECT_FALSE(runToCompletion(model_.providerTotals(local())));
    EXPECT_EQ(failure(model_.backUpBeforeWrite(local(), QStringLiteral("a.txt"), 1)),
              QStringLiteral("That file could not be kept for undo, so it was not replaced."));
    EXPECT_EQ(localContent(QStringLiteral("a.txt")), "a");
}

// The expected order puts Sub before b.txt, and the file row is compared whole, including
// size_bytes. The listing also catalogs its entries, which agentItem then finds for that drive
// only.
TEST_F(AgentFilesRclone, AListingIsReturnedInOrderAndCatalogued) {
    putLocal(QStringLiteral("Docs/b.txt"), "bb");
    putLocal(QStringLiteral("Docs/Sub/c.txt"), "c");
    const auto rows = runToCompletion(model_.agentList(local(), QStringLiteral("Docs")));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(QStringLiteral("name")), QStringLiteral("Sub"));
    EXPECT_EQ(rows[0].value(QStringLiteral("is_folder")), true);
    EXPECT_EQ(rows[1], (QVariantMap{{QStringLiteral("name"), QStringLiteral("b.txt")},
                                    {QStringLiteral("is_folder"), false},
                                    {QStringLiteral("size_bytes"), qint64(2)}}));
    const auto item = model_.agentItem(local(), QStringLiteral("Docs/b.txt"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size, 2);
    // Rows are keyed by drive, so the same path on memory() is not found.
    EXPECT_FALSE(model_.agentItem(memory(), QStringLiteral("Docs/b.txt")));
    EXPECT_NE(failure(model_.agentList(local(), QStringLiteral("Nowhere"))), QString());
}

// Removing the SQLite file with its -wal and -shm companions and then cataloguing again makes a
// fresh catalog. agentItem and agentDelete must see its rows, not rows reached through a
// connection to the deleted file.
TEST_F(AgentFilesRclone, ACatalogReplacedOnDiskIsReadAfresh) {
    putLocal(QStringLiteral("Docs/old.txt"), "o");
    catalogue(local(), QStringLiteral("Docs"));
    ASSERT_TRUE(model_.agentItem(local(), QStringLiteral("Docs/old.txt")));
    // A new catalog file in its place, with other rows: the model's connection must not go on
    // reading the removed one.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(Catalog::defaultURL() + QLatin1String(suffix));
    }
    QFile::remove(service_.localFolder() + QStringLiteral("/Docs/old.txt"));
    putLocal(QStringLiteral("Docs/new.txt"), "n");
    catalogue(local(), QStringLiteral("Docs"));
    EXPECT_TRUE(model_.agentItem(local(), QStringLiteral("Docs/new.txt")));
    EXPECT_FALSE(model_.agentItem(local(), QStringLiteral("Docs/old.txt")));
    runToCompletion(model_.agentDelete(local(), QStringLiteral("Docs/new.txt")));
    EXPECT_FALSE(row(local(), QStringLiteral("Docs/new.txt")));
}

// Each write goes through the temporary name from temporaryWritePath, and the missing folders a/b
// are created along the way. Afterwards only the final files remain, with nothing left in the
// temporary folder or beside c.txt.
TEST_F(AgentFilesRclone, WritesLandInTheFolderOfTheirPathAndLeaveNothingBehind) {
    const auto write = [&](const RuntimeConfig::Drive& drive, const QString& path,
                           const QByteArray& content) {
        runToCompletion(model_.agentWrite(drive, path, content,
                                          AppModel::temporaryWritePath(path, QStringLiteral("1"))));
    };
    write(local(), QStringLiteral("top.txt"), "\xc3\xa9");
    write(local(), QStringLiteral("a/b/c.txt"), "three deep");
    write(memory(), QStringLiteral("Notes/m.txt"), QByteArray());
    // The temporary name keeps the target's folder and replaces the file name with
    // .zephrilon-upload- plus the given suffix.
    EXPECT_EQ(AppModel::temporaryWritePath(QStringLiteral("a/b/c.txt"), QStringLiteral("1")),
              QStringLiteral("a/b/.zephrilon-upload-1"));
    EXPECT_EQ(localContent(QStringLiteral("top.txt")), "\xc3\xa9");
    EXPECT_EQ(localContent(QStringLiteral("a/b/c.txt")), "three deep");
    // The memory drive has no local folder, so its file is checked through the service's
    // operations/stat call. A Size of 0 shows that an empty write still creates the file.
    const QJsonObject written =
        service_.call(QStringLiteral("operations/stat"),
                      {{QStringLiteral("fs"), service_.memoryRemote()},
                       {QStringLiteral("remote"), QStringLiteral("Notes/m.txt")}});
    EXPECT_EQ(written.value(QStringLiteral("item")).toObject().value(QStringLiteral("Size")), 0);
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
    EXPECT_EQ(QDir(service_.localFolder() + QStringLiteral("/a/b"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("c.txt")});
}

// The delete removes both the file and its catalog row.
TEST_F(AgentFilesRclone, ADeleteRemovesTheFileAndItsRow) {
    putLocal(QStringLiteral("Docs/gone.txt"), "x");
    catalogue(local(), QStringLiteral("Docs"));
    ASSERT_TRUE(row(local(), QStringLiteral("Docs/gone.txt")));
    runToCompletion(model_.agentDelete(local(), QStringLiteral("Docs/gone.txt")));
    EXPECT_FALSE(localExists(QStringLiteral("Docs/gone.txt")));
    EXPECT_FALSE(row(local(), QStringLiteral("Docs/gone.txt")));
    // Deleting it again is the service's failure, passed on.
    EXPECT_NE(failure(model_.agentDelete(local(), QStringLiteral("Docs/gone.txt"))), QString());
}

TEST_F(AgentFilesRclone, BackupsKeepAnyBytesUpToEightMebibytes) {
    // The bytes include a zero byte and bytes that are not valid UTF-8, so the backup must keep
    // raw bytes. Subtracting one from sizeof drops the literal's terminator.
    static const char binary[] = "\xff\xfe\x00\x01";
    putLocal(QStringLiteral("small.txt"), "before");
    putLocal(QStringLiteral("binary.dat"), QByteArray(binary, sizeof binary - 1));
    // One byte over agentBackupLimit, so every attempt to back it up must be refused.
    putLocal(QStringLiteral("big.txt"), QByteArray(AppModel::agentBackupLimit + 1, 'b'));

    // Too large by the size known beforehand (nothing fetched) or by what comes; or nothing there.
    const QString tooLarge =
        QStringLiteral("That file is too large to keep for undo, so it was not replaced.");
    const struct {
        const char* path;
        qint64 knownSize;
        QString error;
    } refused[] = {
        {"big.txt", AppModel::agentBackupLimit + 1, tooLarge},
        {"big.txt", -1, tooLarge},
        {"big.txt", 10, tooLarge},
        {"missing.txt", 10,
         QStringLiteral("That file could not be kept for undo, so it was not replaced.")},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(
            failure(model_.backUpBeforeWrite(local(), QString::fromUtf8(row.path), row.knownSize)),
            row.error)
            << row.path << " " << row.knownSize;
    }
    // Refused backups leave no file in the undo folder.
    EXPECT_TRUE(backups().isEmpty());

    for (const auto& [path, bytes] :
         {std::pair{"small.txt", QByteArray("before")},
          std::pair{"binary.dat", QByteArray(binary, sizeof binary - 1)}}) {
        SCOPED_TRACE(path);
        // The backup is named as an uppercase UUID with .bak. It must hold the exact bytes, and
        // its mode must be 0600, owner read and write only.
        const QString name = runToCompletion(
            model_.backUpBeforeWrite(local(), QString::fromUtf8(path), bytes.size()));
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.bak$"))
                .match(name)
                .hasMatch())
            << name.toStdString();
        const QString backup = *AppGroup::containerURL() + QStringLiteral("/undo/") + name;
        QFile file(backup);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        EXPECT_EQ(fixtures::fileMode(backup), 0600);
    }
    // The two accepted backups each got their own name, and no temporary file is left over.
    EXPECT_EQ(backups().size(), 2);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(AgentFilesRclone, ProviderTotalsNeedTheUsedFigure) {
    // The local backend reports a used figure of at least zero and a free figure.
    const auto totals = runToCompletion(model_.providerTotals(local()));
    ASSERT_TRUE(totals);
    EXPECT_GE(totals->used, 0);
    EXPECT_TRUE(totals->free);
    // The memory backend reports no figures at all.
    EXPECT_FALSE(runToCompletion(model_.providerTotals(memory())));
}

// A drive counts as fully indexed only when its progress has a finish time and no failure. A
// failed crawl and a default, unfinished Progress are both named as exceptions, in the order the
// drives are given. With no progress at all, the note falls back to folders opened in the file
// manager.
TEST(AgentFiles, CoverageCountsOnlyDrivesWhoseLastCrawlFinishedCleanly) {
    const RuntimeConfig::Drive work{QStringLiteral("d.work"), QStringLiteral("Work"),
                                    QStringLiteral("work:"), QStringLiteral("s3")};
    const RuntimeConfig::Drive home{QStringLiteral("d.home"), QStringLiteral("Home"),
                                    QStringLiteral("home:"), QStringLiteral("drive")};
    const RuntimeConfig::Drive spare{QStringLiteral("d.spare"), QStringLiteral("Spare"),
                                     QStringLiteral("spare:"), QStringLiteral("b2")};
    CrawlService::Progress finished;
    finished.finished = QDateTime::currentDateTimeUtc();
    CrawlService::Progress failed = finished;
    failed.failure = QStringLiteral("The service stopped answering.");
    CrawlService::Progress running;

    const CrawlService::ProgressMap progress{
        {work.domainIdentifier, finished},
        {home.domainIdentifier, failed},
        {spare.domainIdentifier, running},
    };
    EXPECT_EQ(AppModel::coverageNote({}, progress), QStringLiteral("No drives were searched."));
    EXPECT_EQ(AppModel::coverageNote({work}, progress),
              QStringLiteral("Every drive listed here is fully indexed, so this covers all of "
                             "their contents."));
    EXPECT_EQ(AppModel::coverageNote({work, home, spare}, progress),
              QStringLiteral("Fully indexed except Home, Spare, which covers only folders opened "
                             "in the file manager."));
    EXPECT_EQ(AppModel::coverageNote({spare}, {}),
              QStringLiteral("Covers folders that have been opened in the file manager. Index a "
                             "drive in Zephrilon to cover all of it."));
}

// A second install overwrites a stale copy with the resource's exact content. Pointing the
// resources at an empty folder makes the install fail with its own notice while the earlier copy
// stays.
TEST(AgentFiles, TheSkillIsInstalledAgainOverItselfAndNeedsItsResource) {
    AppModel model;
    QSignalSpy notices(&model, &AppModel::skillNoticeChanged);
    const QString installed = Paths::home() + QStringLiteral("/.claude/skills/zephrilon/SKILL.md");
    EXPECT_FALSE(model.isSkillInstalled());
    for (int round = 0; round < 2; ++round) {
        model.installSkill();
        EXPECT_EQ(model.skillNotice(),
                  QStringLiteral("Installed. Restart your assistant to pick it up."));
        EXPECT_TRUE(model.isSkillInstalled());
        QFile copy(installed);
        QFile resource(Paths::resourcesFolder() + QStringLiteral("/skill/SKILL.md"));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && resource.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), resource.readAll());
        // The copy of the last round is replaced, not appended to.
        if (round == 0) {
            ASSERT_TRUE(copy.remove());
            QFile stale(installed);
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
            stale.write("an older skill");
        }
    }
    // skillNoticeChanged fires once across both rounds, because the notice text is the same each
    // time.
    EXPECT_EQ(notices.count(), 1);

    QTemporaryDir empty;
    // The variable is unset right after the call so that later tests see the real resources again.
    qputenv("ZEPHRILON_RESOURCES", empty.path().toUtf8());
    model.installSkill();
    qunsetenv("ZEPHRILON_RESOURCES");
    EXPECT_EQ(model.skillNotice(), QStringLiteral("The skill is missing from this build."));
    // What was installed before stays.
    EXPECT_TRUE(model.isSkillInstalled());
}

}  // namespace
}  // namespace zephrilon
