// The app's own files on a disk with no room left: every writer fails, says so where its
// caller can hear it, and leaves its file with the last bytes it wrote whole.

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <functional>
#include <optional>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentAuditLog.h"
#include "App/Agent/AgentPermissions.h"
#include "App/Agent/UndoJournal.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/AutostartEntry.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/Desktop/LaunchAgentRegistration.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/RuntimeConfig.h"
#include "support/SmallDisk.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::readFile;

const QString domain = QStringLiteral("app.zephrilon.work");

// One writer of the app's files: `write` writes what `version` names through the writer's own
// call and gives the failure its caller hears of, if any; `file` is the file it writes.
// `reports`: whether its caller hears of failures at all (some keep what they would have
// written in memory and try again with the next change, as the app's design has them).
struct Writer {
    const char* name;
    bool reports;
    std::function<QString()> file;
    std::function<std::optional<QString>(const QString& version)> write;
};

// A call that throws AtomicFileError, as the caller sees it.
std::optional<QString> thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const AtomicFileError& error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

std::optional<QString> failedWhen(bool failed) {
    return failed ? std::optional<QString>(QStringLiteral("returned a failure")) : std::nullopt;
}

QString inContainer(const char* name) {
    return *AppGroup::containerURL() + u'/' + QLatin1String(name);
}

const Writer writers[] = {
    {"runtime.json", true, [] { return *RuntimeConfig::defaultURL(); },
     [](const QString& version) {
         return thrown([&] {
             RuntimeConfig{1,
                           {4321, version, QStringLiteral("token")},
                           {{domain, version, QStringLiteral("work:"), QStringLiteral("drive")}}}
                 .write(*RuntimeConfig::defaultURL());
         });
     }},
    {"the domain registry", true, FileProviderRegistry::registryPath,
     [](const QString& version) {
         return thrown([&] {
             FileProviderRegistry::write(
                 {{{domain, version}, Paths::cloudStorage() + QStringLiteral("/Zephrilon-Work")}});
         });
     }},
    {"a secret in the file store", true,
     [] { return Paths::supportFolder() + QStringLiteral("/secrets/Zephrilon~service-token"); },
     [](const QString& version) {
         return failedWhen(Keychain::add(QStringLiteral("Zephrilon"),
                                         QStringLiteral("service-token"), version.toUtf8())
                               .status != Keychain::statusSuccess);
     }},
    {"the assistant grants", false, [] { return inContainer(AgentPermissions::fileName); },
     [](const QString& version) -> std::optional<QString> {
         AgentPermissions permissions;
         permissions.isEnabled = true;
         permissions.setLevel(AgentPermissions::Level::read, domain + u'.' + version);
         permissions.persist();
         return std::nullopt;
     }},
    {"the audit log", true, [] { return inContainer(AgentAuditLog::fileName); },
     [](const QString& version) {
         const AgentAuditLog log{
             {{QUuid(), QDateTime::fromSecsSinceEpoch(1'800'000'000), QStringLiteral("read_file"),
               QStringLiteral("Work"), version, true}}};
         return failedWhen(!log.persist());
     }},
    {"the undo journal", false, [] { return inContainer(UndoJournal::fileName); },
     [](const QString& version) -> std::optional<QString> {
         UndoEntry entry;
         entry.id = QStringLiteral("0F4C1B9E-5D2A-4C3B-9A7E-1B2C3D4E5F60");
         entry.date = QDateTime::fromSecsSinceEpoch(1'800'000'000);
         entry.tool = QStringLiteral("write_file");
         entry.drive = QStringLiteral("Work");
         entry.driveDomain = domain;
         entry.path = version;
         entry.createdFile = true;
         UndoJournal{{entry}}.persist();
         return std::nullopt;
     }},
    {"agent.json", true, AgentEndpoint::fileURL,
     [](const QString& version) {
         return thrown([&] { AgentEndpoint{1, 4321, version}.write(AgentEndpoint::fileURL()); });
     }},
    {"a drive host's failure record", true,
     [] {
         return FileProviderRegistry::domainFolder(domain) + QStringLiteral("/host-failure.json");
     },
     [](const QString& version) {
         Paths::ensurePrivateFolder(FileProviderRegistry::domainFolder(domain));
         return thrown([&] {
             FileProviderHost::recordFailure(domain, {QStringLiteral("domain"), 1, version});
         });
     }},
    {"a launch agent's registration", true,
     [] { return Paths::supportFolder() + QStringLiteral("/registration.json"); },
     [](const QString& version) {
         Paths::ensurePrivateFolder(Paths::supportFolder());
         return thrown([&] {
             LaunchAgentRegistration{version, 42, 7, {}, {}}.write(Paths::supportFolder() +
                                                                   "/registration.json");
         });
     }},
    {"an autostart entry", true,
     [] { return AutostartEntry::path(QStringLiteral("zephrilon-test")); },
     [](const QString& version) {
         return thrown([&] {
             AutostartEntry::write(AutostartEntry::path(QStringLiteral("zephrilon-test")), version,
                                   {QStringLiteral("/bin/true")});
         });
     }},
    {"the app's settings", false,
     [] { return Paths::configFolder() + QStringLiteral("/defaults.conf"); },
     [](const QString& version) -> std::optional<QString> {
         Defaults::setValue(QStringLiteral("registeredExtensionIdentity"), version);
         return std::nullopt;
     }},
};

// Each writer writes its file whole, then the disk fills, and the next write fails: its file
// still holds the bytes of the last whole write (never a file cut short or emptied), nothing is
// left beside it, and a writer whose caller can hear of failures tells it. Once there is room
// again, the writer writes.
TEST(FullDisk, EveryWriterOfTheAppsFilesFailsAndKeepsTheLastWholeFile) {
    fixtures::SmallDisk disk(2 * 1024 * 1024);
    ZEPHRILON_SKIP_WITHOUT_SMALL_DISK(disk);
    fixtures::ScopedVariable home("HOME", QFile::encodeName(disk.path()));
    fixtures::ScopedVariable secrets("ZEPHRILON_KEYCHAIN_BACKEND", QByteArray("file"));
    // Writes that a few hundred bytes hold, and writes far larger than the disk.
    const QString versions[] = {QStringLiteral("second"), QString(3 * 1024 * 1024, u'x')};
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        const QString file = writer.file();
        ASSERT_EQ(writer.write(QStringLiteral("first")), std::nullopt);
        const QByteArray good = readFile(file);
        ASSERT_TRUE(good.contains("first")) << good.toStdString();
        const QStringList beside = QDir(QFileInfo(file).path()).entryList(QDir::Files);

        ASSERT_TRUE(disk.fill());
        for (const QString& version : versions) {
            SCOPED_TRACE(version.size());
            const std::optional<QString> failure = writer.write(version);
            EXPECT_EQ(readFile(file), good);
            EXPECT_EQ(QDir(QFileInfo(file).path()).entryList(QDir::Files).join(u' ').toStdString(),
                      beside.join(u' ').toStdString());
            EXPECT_EQ(failure.has_value(), writer.reports) << failure.value_or("").toStdString();
        }
        disk.release();
        EXPECT_EQ(writer.write(QStringLiteral("third")), std::nullopt);
        EXPECT_TRUE(readFile(file).contains("third"));
    }
}

// The app started on a full disk says so at once, in the one place the window and the tray both
// show; it stops saying so once there is room, and says so again when the disk fills up while it
// runs.
TEST(FullDisk, TheAppSaysItsDiskIsFullForAsLongAsItIs) {
    fixtures::SmallDisk disk(2 * 1024 * 1024);
    ZEPHRILON_SKIP_WITHOUT_SMALL_DISK(disk);
    fixtures::ScopedVariable home("HOME", QFile::encodeName(disk.path()));
    fixtures::ScopedVariable secrets("ZEPHRILON_KEYCHAIN_BACKEND", QByteArray("file"));
    const QStringList full{QStringLiteral("The disk is full: Zephrilon cannot save its settings.")};
    ASSERT_TRUE(disk.fill());

    AppModel model;
    runToCompletion(model.bootstrap());
    EXPECT_EQ(model.notices(), full);

    disk.release();
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return model.notices().isEmpty(); }))
        << model.notices().join(u' ').toStdString();
    EXPECT_FALSE(model.storageNotice());

    ASSERT_TRUE(disk.fill());
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return model.notices() == full; }));
    disk.release();
}

}  // namespace
}  // namespace zephrilon
