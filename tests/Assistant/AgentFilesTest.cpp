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
        runToCompletion(std::move(task));
    } catch (const std::exception& error) {
        return ErrorDescription::of(error);
    }
    return QString();
}

QStringList backups() {
    return QDir(*AppGroup::containerURL() + QStringLiteral("/undo"))
        .entryList(QDir::Files | QDir::Hidden);
}

using AgentFilesRclone = AssistantRcloneTest;

TEST_F(AgentFilesRclone, ReadsAreBoundedByTheirSizeBeforeAnythingIsDownloaded) {
    putLocal(QStringLiteral("notes.txt"), "hello world");  // 11 bytes
    putLocal(QStringLiteral("Docs/loose.txt"), QByteArray(2000, 'x'));
    putLocal(QStringLiteral("Docs/inner/deep.txt"), "deep");
    catalogue(local(), QString());

    EXPECT_EQ(runToCompletion(model_.agentRead(local(), QStringLiteral("notes.txt"), 11)),
              QStringLiteral("hello world"));
    // The catalogued size alone refuses: the service is not even asked.
    service_.stop();
    EXPECT_EQ(failure(model_.agentRead(local(), QStringLiteral("notes.txt"), 10)),
              QStringLiteral("That file is 11 bytes, beyond the limit for this read."));
    service_.restart();

    const struct {
        const char* path;
        qint64 maximum;
        const char* expected;
    } cases[] = {
        // Not catalogued: the drive sizes the file first.
        {"Docs/loose.txt", 1999, "That file is 2 KB, beyond the limit for this read."},
        {"Docs/missing.txt", 100, "No such file."},
        // The top and folders are not files, catalogued or not.
        {"", 100, "No such file."},
        {"Docs", 100, "No such file."},
        {"Docs/inner", 100, "No such file."},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(failure(model_.agentRead(local(), QString::fromUtf8(row.path), row.maximum)),
                  QString::fromUtf8(row.expected))
            << row.path;
    }
    EXPECT_EQ(runToCompletion(model_.agentRead(local(), QStringLiteral("Docs/loose.txt"), 2000)),
              QString(2000, u'x'));
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
}

TEST_F(AgentFilesRclone, AFileThatIsNotTextNamesWhereTheDriveIsMounted) {
    putLocal(QStringLiteral("Docs/latin.txt"), "caf\xe9 cr\xe8me");
    EXPECT_EQ(failure(model_.agentRead(local(), QStringLiteral("Docs/latin.txt"), 1000)),
              QStringLiteral("That file is not text."));

    // Once the drive is registered, its mount folder is named.
    const QString mountPoint = Paths::cloudStorage() + QStringLiteral("/Zephrilon-Local");
    FileProviderDomain domain;
    domain.identifier = local().domainIdentifier;
    domain.displayName = local().displayName;
    FileProviderRegistry::write({{domain, mountPoint}});
    EXPECT_EQ(failure(model_.agentRead(local(), QStringLiteral("Docs/latin.txt"), 1000)),
              QStringLiteral("That file is not text. It is mounted at %1/Docs/latin.txt — open it "
                             "there with a tool that reads this format.")
                  .arg(mountPoint));
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
}

TEST_F(AgentFilesRclone, AFolderNamedLikeABracketedPathIsReadFromTheDrive) {
    // The drive's own bracket comes first in the content address, so "[" is a plain name.
    putLocal(QStringLiteral("[/etc]/hostname"), "not the machine's");
    EXPECT_EQ(runToCompletion(model_.agentRead(local(), QStringLiteral("[/etc]/hostname"), 100)),
              QStringLiteral("not the machine's"));
}

TEST_F(AgentFilesRclone, WithoutTheServiceTheOperationsAreNotReadyOrGiveNothing) {
    putLocal(QStringLiteral("a.txt"), "a");
    writeRuntime(false);
    for (const QString& text :
         {failure(model_.agentList(local(), QString())),
          failure(model_.agentRead(local(), QStringLiteral("a.txt"), 10)),
          failure(model_.agentWrite(local(), QStringLiteral("a.txt"), QStringLiteral("b"))),
          failure(model_.agentDelete(local(), QStringLiteral("a.txt"))),
          failure(model_.agentStat(local(), QStringLiteral("a.txt")))}) {
        EXPECT_EQ(text, QStringLiteral("Zephrilon is not ready."));
    }
    EXPECT_FALSE(runToCompletion(model_.providerTotals(local())));
    EXPECT_FALSE(runToCompletion(model_.backUpBeforeWrite(local(), QStringLiteral("a.txt"))));
    EXPECT_EQ(localContent(QStringLiteral("a.txt")), "a");
}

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
    EXPECT_FALSE(model_.agentItem(memory(), QStringLiteral("Docs/b.txt")));
    EXPECT_NE(failure(model_.agentList(local(), QStringLiteral("Nowhere"))), QString());
}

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

TEST_F(AgentFilesRclone, WritesLandInTheFolderOfTheirPathAndLeaveNothingBehind) {
    runToCompletion(model_.agentWrite(local(), QStringLiteral("top.txt"), QStringLiteral("é")));
    runToCompletion(
        model_.agentWrite(local(), QStringLiteral("a/b/c.txt"), QStringLiteral("three deep")));
    runToCompletion(model_.agentWrite(memory(), QStringLiteral("Notes/m.txt"), QString()));
    EXPECT_EQ(localContent(QStringLiteral("top.txt")), "\xc3\xa9");
    EXPECT_EQ(localContent(QStringLiteral("a/b/c.txt")), "three deep");
    const QJsonObject written =
        service_.call(QStringLiteral("operations/stat"),
                      {{QStringLiteral("fs"), service_.memoryRemote()},
                       {QStringLiteral("remote"), QStringLiteral("Notes/m.txt")}});
    EXPECT_EQ(written.value(QStringLiteral("item")).toObject().value(QStringLiteral("Size")), 0);
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(' ').toStdString();
}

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

TEST_F(AgentFilesRclone, BackupsKeepTextUpToEightMebibytes) {
    putLocal(QStringLiteral("small.txt"), "before");
    putLocal(QStringLiteral("big.txt"), QByteArray(9 * 1024 * 1024, 'b'));
    putLocal(QStringLiteral("binary.dat"), "\xff\xfe\x00\x01");
    catalogue(local(), QString());

    for (const char* path : {"missing.txt", "big.txt", "binary.dat"}) {
        EXPECT_FALSE(runToCompletion(model_.backUpBeforeWrite(local(), QString::fromUtf8(path))))
            << path;
    }
    EXPECT_TRUE(backups().isEmpty());

    const auto name =
        runToCompletion(model_.backUpBeforeWrite(local(), QStringLiteral("small.txt")));
    ASSERT_TRUE(name);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.bak$"))
            .match(*name)
            .hasMatch())
        << name->toStdString();
    EXPECT_EQ(backups(), QStringList{*name});
    const QString backup = *AppGroup::containerURL() + QStringLiteral("/undo/") + *name;
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "before");
    EXPECT_EQ(fixtures::fileMode(backup), 0600);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(AgentFilesRclone, ProviderTotalsNeedTheUsedFigure) {
    const auto totals = runToCompletion(model_.providerTotals(local()));
    ASSERT_TRUE(totals);
    EXPECT_GE(totals->used, 0);
    EXPECT_TRUE(totals->free);
    // The memory backend reports no figures at all.
    EXPECT_FALSE(runToCompletion(model_.providerTotals(memory())));
}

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
    EXPECT_EQ(notices.count(), 1);

    QTemporaryDir empty;
    qputenv("ZEPHRILON_RESOURCES", empty.path().toUtf8());
    model.installSkill();
    qunsetenv("ZEPHRILON_RESOURCES");
    EXPECT_EQ(model.skillNotice(), QStringLiteral("The skill is missing from this build."));
    // What was installed before stays.
    EXPECT_TRUE(model.isSkillInstalled());
}

}  // namespace
}  // namespace zephrilon
