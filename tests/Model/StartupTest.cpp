#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentServer.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneConfigCrypt.h"
#include "support/FileMode.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::readFile;
using fixtures::writeFile;

QString containerFile(const QString& name) {
    return *AppGroup::containerURL() + '/' + name;
}

const RuntimeConfig::Drive work{QStringLiteral("app.zephrilon.work"), QStringLiteral("Work"),
                                QStringLiteral("work:"), QStringLiteral("drive")};
const RuntimeConfig::Drive home{QStringLiteral("app.zephrilon.home"), QStringLiteral("Home"),
                                QStringLiteral("home:"), QStringLiteral("s3")};

// rclone's configuration encrypted under a password the secret store does not hold: a drive list
// that does not read cannot be rebuilt from it.
void lockRcloneConfiguration() {
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    writeFile(DaemonPaths::rcloneConfigURL(),
              RcloneConfigCrypt::encrypt("[work]\ntype = drive\n", QStringLiteral("forgotten")));
}

// Start-ups that register no domain and start no service: no drive list, or one that does not
// read and cannot be rebuilt. A test that got the service started by mistake has it stopped by
// the fixture.
using StartupTest = fixtures::ServiceTest;

TEST_F(StartupTest, WithoutADriveListItEndsWithNothingRegisteredAndTheIdentityStored) {
    AppModel model;
    QList<bool> busy;
    QObject::connect(&model, &AppModel::isBusyChanged, [&] { busy.append(model.isBusy()); });
    runToCompletion(model.bootstrap());

    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_TRUE(model.drives().isEmpty());
    EXPECT_TRUE(model.blockedByStaleFolder().isEmpty());
    EXPECT_TRUE(model.lastRegistrationErrors().isEmpty());
    EXPECT_TRUE(FileProviderRegistry::read().isEmpty());
    EXPECT_EQ(Defaults::stringValue(QStringLiteral("registeredExtensionIdentity")),
              QStringLiteral("app.zephrilon.fileprovider"));
    EXPECT_FALSE(model.lastError());
    EXPECT_EQ(model.agentServer().model(), &model);
    // Health was refreshed: the diagnostic record is there.
    EXPECT_TRUE(QFile::exists(containerFile(QStringLiteral("domains.json"))));
}

// The drives' secrets are kept encrypted from the start: a plain configuration left by an
// earlier run (one whose secret store failed) is encrypted before the service reads it. Where
// that cannot be done, the window and the tray say so, and say what to do.
TEST_F(StartupTest, APlainConfigurationIsEncryptedAtStartOrTheNoticeSaysWhy) {
    const QByteArray plain = "[old]\ntype = sftp\nhost = example.org\npass = aGlkZGVu\n";
    // A drive list that reads, without the drive: nothing is found again or registered.
    RuntimeConfig{1, {4, QStringLiteral("zephrilon"), QStringLiteral("token")}, {}}.write(
        *RuntimeConfig::defaultURL());
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    writeFile(DaemonPaths::rcloneConfigURL(), plain);
    {
        AppModel model;
        runToCompletion(model.bootstrap());
        EXPECT_TRUE(RcloneConfigCrypt::isEncrypted(readFile(DaemonPaths::rcloneConfigURL())));
        EXPECT_FALSE(readFile(DaemonPaths::rcloneConfigURL()).contains("pass"));
        EXPECT_FALSE(model.encryptionNotice());
        EXPECT_TRUE(model.notices().isEmpty()) << model.notices().join('\n').toStdString();
    }

    // The file store's item of the password, unreadable (a folder in its place).
    writeFile(DaemonPaths::rcloneConfigURL(), plain);
    const QString item = Paths::supportFolder() + "/secrets/Zephrilon~config-password";
    ASSERT_TRUE(QFile::remove(item));
    ASSERT_TRUE(QDir().mkdir(item));
    AppModel model;
    QSignalSpy announced(&model, &AppModel::encryptionNoticeChanged);
    runToCompletion(model.bootstrap());
    EXPECT_EQ(readFile(DaemonPaths::rcloneConfigURL()), plain);
    const QString notice = model.encryptionNotice().value_or(QString());
    EXPECT_TRUE(
        notice.startsWith("Your drive sign-ins are stored unencrypted. Zephrilon cannot "
                          "read the password that keeps your drive settings encrypted "
                          "(Keyring error -36: cannot read " +
                          item + ": "))
        << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(". Make that file readable to you, then open Zephrilon again."))
        << notice.toStdString();
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(model.notices(), QStringList{notice});
}

// A drive list that does not read, when the drives cannot be found again either (rclone's
// configuration is encrypted under a password the secret store no longer holds): the list is
// left as it is, the grants too, the service is left alone, and the window says so.
TEST_F(StartupTest, AnUnreadableDriveListThatCannotBeRebuiltLosesNeitherTheListNorTheGrants) {
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
    const QByteArray runtime = "{\"version\": 1, \"endpoint\": {\"port\": 4";
    writeFile(*RuntimeConfig::defaultURL(), runtime);
    lockRcloneConfiguration();
    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.setLevel(AgentPermissions::Level::read, work.domainIdentifier);
    permissions.setLevel(AgentPermissions::Level::readWrite, home.domainIdentifier);
    const QByteArray grants = permissions.encode();
    writeFile(containerFile(QStringLiteral("agent-permissions.json")), grants);

    fixtures::CategoryLog log("app.zephrilon.model");
    AppModel model;
    runToCompletion(model.bootstrap());

    EXPECT_EQ(readFile(*RuntimeConfig::defaultURL()), runtime);
    EXPECT_EQ(readFile(containerFile(QStringLiteral("agent-permissions.json"))), grants);
    EXPECT_EQ(model.agentPermissions(), permissions);
    EXPECT_TRUE(model.drives().isEmpty());
    // The service was left alone.
    EXPECT_EQ(model.daemon().state(), DaemonController::State::notRegistered());
    EXPECT_FALSE(QFile::exists(LaunchAgent(DaemonController::plistName).registrationPath()));
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("runtime.json does not read; the service is left alone this run")));
    EXPECT_EQ(
        model.drivesNotice(),
        QStringLiteral("Your drive list ~/.local/share/\u2026/runtime.json could not be read, "
                       "so no drives are shown."));
}

TEST_F(StartupTest, AStartUpWhileAnotherIsSuspendedLeavesOneServiceStateSubscription) {
    // No drives, and a service endpoint where nothing listens: each start-up waits for the
    // provider catalogue in vain.
    RuntimeConfig{1, {freeLoopbackPort(), QStringLiteral("zephrilon"), QStringLiteral("token")}, {}}
        .write(*RuntimeConfig::defaultURL());
    AppModel model;
    bool firstDone = false;
    bool secondDone = false;
    // (The coroutines' closures must outlive them.)
    const auto runFirst = [&]() -> QCoro::Task<void> {
        co_await model.bootstrap();
        firstDone = true;
    };
    const auto runSecond = [&]() -> QCoro::Task<void> {
        co_await model.bootstrap();
        secondDone = true;
    };
    auto first = runFirst();
    ASSERT_FALSE(firstDone);
    auto second = runSecond();
    ASSERT_TRUE(fixtures::eventually(
        [&] {
            QCoreApplication::processEvents();
            return firstDone && secondDone;
        },
        60));
    EXPECT_FALSE(model.isBusy());

    // A failing install changes the service's state once, then leaves it as it is: one
    // refresh in all.
    QSignalSpy refreshes(&model, &AppModel::healthChanged);
    {
        fixtures::ScopedVariable noHome("HOME", QByteArray());
        runToCompletion(model.daemon().install({}));
        const auto failed = model.daemon().state();
        EXPECT_EQ(failed.kind, DaemonController::State::Case::registeredButUnreachable);
        runToCompletion(model.daemon().install({}));
        EXPECT_EQ(model.daemon().state(), failed);
    }
    ASSERT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return refreshes.count() >= 1;
    }));
    runToCompletion(sleepFor(std::chrono::milliseconds(200), CancellationToken()));
    EXPECT_EQ(refreshes.count(), 1);
}

TEST_F(StartupTest, GrantsOfDrivesNoLongerListedArePrunedAndWrittenBack) {
    AgentPermissions stored;
    stored.isEnabled = true;
    stored.setLevel(AgentPermissions::Level::read, work.domainIdentifier);
    stored.setLevel(AgentPermissions::Level::readWrite, home.domainIdentifier);
    writeFile(containerFile(QStringLiteral("agent-permissions.json")), stored.encode());

    AppModel model;
    model.setDrives({work});
    model.loadAgentPermissions();
    AgentPermissions kept;
    kept.isEnabled = true;
    kept.setLevel(AgentPermissions::Level::read, work.domainIdentifier);
    EXPECT_EQ(model.agentPermissions(), kept);
    EXPECT_EQ(AgentPermissions::load(), kept);

    // A file that does not decode is kept aside whole, and what reads of it is kept: here
    // whether access is on, not the grant of a level that does not exist.
    const QByteArray broken = R"({"grants":{"app.zephrilon.work":"write"},"isEnabled":true})";
    writeFile(containerFile(QStringLiteral("agent-permissions.json")), broken);
    model.loadAgentPermissions();
    AgentPermissions readable;
    readable.isEnabled = true;
    EXPECT_EQ(model.agentPermissions(), readable);
    EXPECT_EQ(AgentPermissions::load(), readable);
    const QDir container(QFileInfo(containerFile(QStringLiteral("agent-permissions.json"))).path());
    const QStringList copies =
        container.entryList({QStringLiteral("agent-permissions.json.damaged-*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(container.filePath(copies.first())), broken);
}

AgentAuditEntry auditEntry(int number) {
    return {QUuid::createUuid(),
            QDateTime::fromSecsSinceEpoch(1'800'000'000 + number),
            QStringLiteral("read_file"),
            QStringLiteral("Work"),
            QStringLiteral("notes %1.txt").arg(number),
            true};
}

UndoEntry undoEntry(int number) {
    UndoEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.date = QDateTime::fromSecsSinceEpoch(1'800'000'000 + number);
    entry.tool = QStringLiteral("write_file");
    entry.drive = QStringLiteral("Work");
    entry.driveDomain = work.domainIdentifier;
    entry.path = QStringLiteral("notes %1.txt").arg(number);
    entry.createdFile = true;
    return entry;
}

// The file's JSON with one key taken out of its second entry.
QByteArray damagedSecondEntry(const QByteArray& file, const QString& key) {
    QJsonObject object = QJsonDocument::fromJson(file).object();
    QJsonArray entries = object.value(QStringLiteral("entries")).toArray();
    QJsonObject second = entries[1].toObject();
    second.remove(key);
    entries[1] = second;
    object.insert(QStringLiteral("entries"), entries);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST_F(StartupTest, ADamagedEntryIsLeftOutAndTheOthersSurviveAWriteAndARestart) {
    const AgentAuditLog audit{{auditEntry(3), auditEntry(2), auditEntry(1)}};
    const UndoJournal journal{{undoEntry(3), undoEntry(2), undoEntry(1)}};
    writeFile(containerFile(QStringLiteral("agent-audit.json")),
              damagedSecondEntry(audit.encode(), QStringLiteral("allowed")));
    writeFile(containerFile(QStringLiteral("agent-undo.json")),
              damagedSecondEntry(journal.encode(), QStringLiteral("driveDomain")));

    AppModel model;
    runToCompletion(model.bootstrap());
    const AgentAuditLog auditLeft{{audit.entries[0], audit.entries[2]}};
    const UndoJournal journalLeft{{journal.entries[0], journal.entries[2]}};
    EXPECT_EQ(model.agentAudit(), auditLeft);
    EXPECT_EQ(model.undoJournal(), journalLeft);

    // A write, then a restart: the entries that read are all still there.
    const AgentAuditEntry written = auditEntry(4);
    const UndoEntry change = undoEntry(4);
    model.recordAudit(written);
    model.recordUndo(change);
    AppModel next;
    runToCompletion(next.bootstrap());
    EXPECT_EQ(next.agentAudit().entries,
              (QList<AgentAuditEntry>{written, audit.entries[0], audit.entries[2]}));
    EXPECT_EQ(next.undoJournal().entries,
              (QList<UndoEntry>{change, journal.entries[0], journal.entries[2]}));
}

TEST_F(StartupTest, AFileThatDoesNotDecodeIsSetAsideBeforeANewOneIsWritten) {
    const AgentAuditLog audit{{auditEntry(1)}};
    const UndoJournal journal{{undoEntry(1)}};
    writeFile(containerFile(QStringLiteral("agent-audit.json")), audit.encode());
    writeFile(containerFile(QStringLiteral("agent-undo.json")), journal.encode());
    AppModel model;
    runToCompletion(model.bootstrap());
    ASSERT_EQ(model.agentAudit(), audit);
    ASSERT_EQ(model.undoJournal(), journal);

    // Cut short, and not JSON at all: what the model holds stays, and the files are moved
    // aside whole, with their own mode, before anything is recorded over them.
    const QByteArray brokenAudit = audit.encode().chopped(3);
    const QByteArray brokenUndo = "not json";
    writeFile(containerFile(QStringLiteral("agent-audit.json")), brokenAudit);
    writeFile(containerFile(QStringLiteral("agent-undo.json")), brokenUndo);
    runToCompletion(model.bootstrap());
    EXPECT_EQ(model.agentAudit(), audit);
    EXPECT_EQ(model.undoJournal(), journal);
    const QDir container(*AppGroup::containerURL());
    const QStringList aside = container.entryList({QStringLiteral("agent-*.damaged-*")});
    ASSERT_EQ(aside.size(), 2) << aside.join(' ').toStdString();
    for (const QString& name : aside) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral(R"(^agent-(audit|undo)\.json\.damaged-\d{8}T\d{6}Z$)"))
                        .match(name)
                        .hasMatch());
        EXPECT_EQ(readFile(container.filePath(name)),
                  name.startsWith(QStringLiteral("agent-audit")) ? brokenAudit : brokenUndo);
        EXPECT_EQ(fixtures::fileMode(container.filePath(name)), 0600);
    }

    model.recordAudit(auditEntry(2));
    model.recordUndo(undoEntry(2));
    EXPECT_EQ(AgentAuditLog::load(), model.agentAudit());
    EXPECT_EQ(UndoJournal::load(), model.undoJournal());
    EXPECT_EQ(container.entryList({QStringLiteral("agent-*.damaged-*")}), aside);
}

TEST_F(StartupTest, AGoodStartUpAfterAnUnreadableDriveListPrunesTheGrantsAsUsual) {
    AgentPermissions stored;
    stored.isEnabled = true;
    stored.setLevel(AgentPermissions::Level::read, work.domainIdentifier);
    writeFile(containerFile(QStringLiteral("agent-permissions.json")), stored.encode());
    writeFile(*RuntimeConfig::defaultURL(), "{\"version\": 1, \"drives\": [");
    lockRcloneConfiguration();
    {
        AppModel model;
        runToCompletion(model.bootstrap());
        EXPECT_EQ(model.agentPermissions(), stored);
    }
    EXPECT_EQ(AgentPermissions::load(), stored);

    // The list reads again, and no longer names the drive.
    RuntimeConfig{1, {freeLoopbackPort(), QStringLiteral("zephrilon"), QStringLiteral("token")}, {}}
        .write(*RuntimeConfig::defaultURL());
    AppModel model;
    runToCompletion(model.bootstrap());
    AgentPermissions pruned;
    pruned.isEnabled = true;
    EXPECT_EQ(model.agentPermissions(), pruned);
    EXPECT_EQ(AgentPermissions::load(), pruned);
    EXPECT_TRUE(model.agentServer().isListening());
}

// What only a listed drive keeps goes when a list that reads no longer names the drive, never
// for a list that does not read or is missing (rclone's configuration, locked here, cannot tell
// the drives again then).
TEST_F(StartupTest, RowsAndCrawlStateOfADriveNoLongerListedGoUnlessTheListDoesNotRead) {
    lockRcloneConfiguration();
    const QString state = *CrawlService::stateURL(work.domainIdentifier);
    const struct {
        const char* name;
        QByteArray runtime;
        bool kept;
    } cases[] = {
        {"a list that does not read", "{\"version\": 1, \"drives\": [", true},
        {"no list at all", {}, true},
        {"a list without the drive",
         RuntimeConfig{1, {freeLoopbackPort(), "zephrilon", "token"}, {}}.encode(), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Catalog(Catalog::defaultURL())
            .reconcile(work.domainIdentifier, QString(),
                       {RcloneEntry{"notes.txt", "notes.txt", 5, {}, {}, false, {}, {}}});
        AtomicFile::writePrivate(
            state, CrawlService::Saved{{}, {""}, 1, QDateTime::currentDateTimeUtc()}.encode());
        if (row.runtime.isNull()) {
            QFile::remove(*RuntimeConfig::defaultURL());
        } else {
            writeFile(*RuntimeConfig::defaultURL(), row.runtime);
        }

        AppModel model;
        runToCompletion(model.bootstrap());
        Catalog catalog(Catalog::defaultURL());
        EXPECT_EQ(catalog.domains().contains(work.domainIdentifier), row.kept);
        EXPECT_EQ(bool(catalog.item(work.domainIdentifier, QStringLiteral("notes.txt"))), row.kept);
        EXPECT_EQ(QFile::exists(state), row.kept);
        if (row.runtime.isNull()) {
            EXPECT_FALSE(QFile::exists(*RuntimeConfig::defaultURL()));
            EXPECT_EQ(model.drivesNotice(),
                      QStringLiteral("Your drive list ~/.local/share/\u2026/runtime.json is "
                                     "missing and your drives could not be found again, so no "
                                     "drives are shown."));
        }
    }
}

TEST_F(StartupTest, ACatalogThatIsNotADatabaseIsMovedAsideAndANewOneMade) {
    const QString path = Catalog::defaultURL();
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    for (qsizetype index = 0; index < noise.size(); ++index) {
        noise[index] = char(QRandomGenerator::global()->bounded(256));
    }
    writeFile(path, noise);
    writeFile(path + QStringLiteral("-wal"), "a log of the old file");

    fixtures::CategoryLog log("app.zephrilon.model");
    AppModel model;
    runToCompletion(model.bootstrap());
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return model.catalogCheck().isFinished(); }));

    // A working catalog in its place...
    Catalog catalog(path);
    catalog.reconcile(work.domainIdentifier, QString(),
                      {RcloneEntry{"a.txt", "a.txt", 1, {}, {}, false, {}, {}}});
    EXPECT_TRUE(catalog.item(work.domainIdentifier, QStringLiteral("a.txt")));
    // ...and the old file beside it, private, with its log.
    const QStringList aside =
        QDir(QFileInfo(path).path())
            .entryList({QStringLiteral("catalog.sqlite.damaged-*")}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), 2) << aside.join(' ').toStdString();
    const QString moved = QFileInfo(path).path() + '/' + aside[0];
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^catalog\\.sqlite\\.damaged-\\d{8}T\\d{6}Z$"))
                    .match(aside[0])
                    .hasMatch())
        << aside[0].toStdString();
    EXPECT_EQ(aside[1], aside[0] + QStringLiteral("-wal"));
    EXPECT_EQ(readFile(moved), noise);
    EXPECT_EQ(fixtures::fileMode(moved), 0600);
    EXPECT_EQ(readFile(moved + QStringLiteral("-wal")), "a log of the old file");
    EXPECT_EQ(log.lines().filter(QStringLiteral("the catalog was damaged")).size(), 1)
        << log.lines().join('\n').toStdString();

    // A catalog that opens is left where it is by the next start-up.
    const auto inode = [&] {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
    };
    const ino_t before = inode();
    runToCompletion(model.bootstrap());
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return model.catalogCheck().isFinished(); }));
    EXPECT_EQ(QDir(QFileInfo(path).path())
                  .entryList({QStringLiteral("catalog.sqlite.damaged-*")}, QDir::Files)
                  .size(),
              2);
    EXPECT_EQ(inode(), before);
    EXPECT_NO_THROW(Catalog{path});
}

}  // namespace
}  // namespace zephrilon
