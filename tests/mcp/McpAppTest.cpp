// zephrilon-mcp driven by the official MCP SDK client against the real app: the server starts the
// `zephrilon` built beside it, which serves the bridge over a real rclone service whose two
// remotes carry four drives ("Local" and "Shelf" over local:, "Memory" and "Vault" over mem:).
// Every app a test started is ended by its pid at teardown, found by its executable and HOME.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <list>

#include "../Model/ModelTesting.h"
#include "App/Agent/AgentAuditLog.h"
#include "App/Agent/AgentPermissions.h"
#include "App/Agent/AgentServer.h"
#include "App/Agent/UndoJournal.h"
#include "McpFixture.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/ByteCount.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/ServedFolder.h"

using namespace zephrilon;
using namespace zephrilon::fixtures;

namespace {

// The refusals of a path that goes through a link (%1: the link) and of one that is a link.
const QString through = QStringLiteral(
    "That path goes through a link (%1), and links are not followed on this drive: they can "
    "lead outside it.");
const QString isLink = QStringLiteral(
    "That path is a link, and links are not followed on this drive: they can lead outside it.");

constexpr qint64 mebibyte = 1024 * 1024;

QJsonObject call(const QString& name, const QJsonObject& arguments = {}) {
    return {{"op", "call"}, {"name", name}, {"arguments", arguments}};
}

// A transfer_file call; "to_folder" left out when empty.
QJsonObject transfer(const QString& from, const QString& path, const QString& to,
                     const QString& folder, bool move = false) {
    QJsonObject arguments{{"from_drive", from}, {"path", path}, {"to_drive", to}};
    if (!folder.isEmpty()) {
        arguments.insert("to_folder", folder);
    }
    if (move) {
        arguments.insert("move", true);
    }
    return call("transfer_file", arguments);
}

// A call's text content read as JSON.
QJsonObject callResult(const QJsonValue& step) {
    return QJsonDocument::fromJson(callText(step).toUtf8()).object();
}

RuntimeConfig::Drive drive(const QString& name, const QString& remote, const QString& backend) {
    return {QStringLiteral("app.zephrilon.") + name.toLower(), name, remote, backend};
}

const RuntimeConfig::Drive local = drive("Local", "local:", "alias");
const RuntimeConfig::Drive shelf = drive("Shelf", "local:", "alias");
const RuntimeConfig::Drive memory = drive("Memory", "mem:", "memory");
const RuntimeConfig::Drive vault = drive("Vault", "mem:", "memory");

// The pids of the running apps of this test's HOME (tests run side by side, each with its own).
QList<qint64> runningApps() {
    const QString app = QFileInfo(QStringLiteral(ZEPHRILON_APP_PROGRAM)).canonicalFilePath();
    const QByteArray home = "HOME=" + QFile::encodeName(QDir::homePath());
    QList<qint64> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != app) {
            continue;
        }
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        const auto status = ProcessTable::status(pid);
        if (status && status->state != 'Z' && environment.open(QIODevice::ReadOnly) &&
            environment.readAll().split('\0').contains(home)) {
            pids.append(pid);
        }
    }
    return pids;
}

void endApps() {
    for (const qint64 pid : runningApps()) {
        const auto status = ProcessTable::status(pid);
        if (!status) {
            continue;
        }
        ::kill(pid_t(pid), SIGTERM);
        const QDeadlineTimer deadline(10000);
        while (ProcessTable::isAlive(pid, status->startTime) && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        if (ProcessTable::isAlive(pid, status->startTime)) {
            ADD_FAILURE() << "the app " << pid << " ignored SIGTERM";
            ::kill(pid_t(pid), SIGKILL);
        }
    }
}

class McpApp : public DomainTest {
protected:
    void SetUp() override {
        DomainTest::SetUp();
        writeRuntime({local, shelf, memory, vault});
        AgentPermissions permissions;
        permissions.isEnabled = true;
        permissions.setLevel(AgentPermissions::Level::readWrite, local.domainIdentifier);
        permissions.setLevel(AgentPermissions::Level::readWrite, memory.domainIdentifier);
        permissions.setLevel(AgentPermissions::Level::read, shelf.domainIdentifier);
        permissions.persist();
    }

    void TearDown() override {
        endApps();
        DomainTest::TearDown();
    }

    void putLocal(const QString& path, const QByteArray& content) const {
        const QString full = service_.localFolder() + u'/' + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
        writeFile(full, content);
    }

    QByteArray localContent(const QString& path) const {
        return readFile(service_.localFolder() + u'/' + path);
    }

    // The memory remote keeps files in top-level buckets: `path` names one first.
    void putMemory(const QString& path, const QByteArray& content) const {
        const QString staging = QStringLiteral("staged-for-memory");
        putLocal(staging, content);
        service_.call(QStringLiteral("operations/movefile"), {{"srcFs", service_.localRemote()},
                                                              {"srcRemote", staging},
                                                              {"dstFs", service_.memoryRemote()},
                                                              {"dstRemote", path}});
    }

    // Lists a folder of the drive through the service into the catalog, as a crawl would.
    void catalogue(const RuntimeConfig::Drive& drive, const QString& folder) const {
        const RcloneClient client(service_.baseURL(), drive.remote, service_.user(),
                                  service_.password());
        Catalog(Catalog::defaultURL())
            .reconcile(drive.domainIdentifier, folder, runToCompletion(client.list(folder)));
    }

    McpBundle bundle_{TestApp::real};
};

TEST_F(McpApp, ServesAWholeSessionWithEveryToolsRealEffect) {
    putLocal("notes/plan.txt", "first draft\n");
    putLocal("photos/sunset.txt", "orange sky\n");
    putLocal("archive/report.pdf", QByteArray(4096, 'r'));
    // Sparse: larger than the whole transfer budget, without taking the disk.
    {
        QFile huge(service_.localFolder() + QStringLiteral("/archive/huge.bin"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(3LL * 1024 * mebibyte));
    }
    putMemory("bucket/memo.txt", "from memory\n");
    putMemory("bucket/report.pdf", QByteArray(4096, 'r'));
    for (const char* folder : {"", "notes", "photos", "archive"}) {
        catalogue(local, folder);
    }
    catalogue(memory, "");
    catalogue(memory, "bucket");

    const QJsonArray plan{
        QJsonObject{{"op", "list"}},
        QJsonObject{{"op", "ping"}},
        // Refusals first, while the whole budget is left.
        call("read_file", {{"drive", "Vault"}, {"path", "bucket/memo.txt"}}),
        call("write_file", {{"drive", "Shelf"}, {"path", "notes/plan.txt"}, {"content", "x"}}),
        call("transfer_file", {{"from_drive", "Local"},
                               {"path", "archive/huge.bin"},
                               {"to_drive", "Memory"},
                               {"to_folder", "bucket"},
                               {"dry_run", true}}),
        call("frobnicate"),
        call("search_drives", {{"query", "plan"}}),
        call("list_directory", {{"drive", "Local"}, {"path", "notes"}}),
        call("get_file_info", {{"drive", "Local"}, {"path", "notes/plan.txt"}}),
        call("read_file", {{"drive", "Memory"}, {"path", "bucket/memo.txt"}}),
        call("write_file",
             {{"drive", "Local"}, {"path", "notes/plan.txt"}, {"content", "second draft\n"}}),
        call("find_duplicates", {{"minimum_bytes", 1}}),
        call("storage_summary"),
        call("recent_changes", {{"drive", "Local"}}),
        call("propose_cleanup", {{"stale_after_days", 0}}),
        call("transfer_file", {{"from_drive", "Local"},
                               {"path", "photos/sunset.txt"},
                               {"to_drive", "Memory"},
                               {"to_folder", "bucket"}}),
        call("drive_status"),
    };
    const QJsonObject report = bundle_.runClient(plan);
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), plan.size()) << QJsonDocument(report).toJson().toStdString();

    // The client asks its newest version and settles for the server's.
    EXPECT_NE(report["handshake"]["requested"].toString(), "2024-11-05");
    EXPECT_EQ(report["handshake"]["answered"]["protocolVersion"].toString(), "2024-11-05");

    QStringList names;
    for (const QJsonValue& tool : steps[0]["tools"].toArray()) {
        names.append(tool["name"].toString());
    }
    EXPECT_EQ(names,
              (QStringList{"search_drives", "list_directory", "get_file_info", "read_file",
                           "write_file", "find_duplicates", "storage_summary", "recent_changes",
                           "transfer_file", "propose_cleanup", "drive_status"}));
    EXPECT_EQ(steps[0]["tools"][8]["inputSchema"]["required"].toArray(),
              (QJsonArray{"from_drive", "path", "to_drive"}));
    EXPECT_EQ(steps[1]["ping"].toObject(), QJsonObject());

    // Refusals are error content carrying the app's own sentence.
    const QStringList refusals{
        "Vault is not shared with agents, or does not exist. Grant access in Zephrilon under "
        "Agent Access.",
        "Shelf is shared read-only. Grant write access in Zephrilon if you intend this.",
        "This would go past the transfer limit for this session (2.15 GB left). The limit starts "
        "again at 2.15 GB the next time Zephrilon starts.",
        "Unknown tool frobnicate.",
    };
    for (int i = 0; i < refusals.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(steps[2 + i]["isError"].toBool());
        EXPECT_EQ(callText(steps[2 + i]), refusals[i]);
    }
    for (int i = 6; i < plan.size(); ++i) {
        EXPECT_FALSE(steps[i]["isError"].toBool()) << plan.at(i)["name"].toString().toStdString()
                                                   << ": " << callText(steps[i]).toStdString();
    }

    EXPECT_TRUE(callText(steps[6]).contains("notes/plan.txt")) << callText(steps[6]).toStdString();
    EXPECT_TRUE(callText(steps[7]).contains("plan.txt")) << callText(steps[7]).toStdString();
    EXPECT_TRUE(callText(steps[8]).contains("\"size_bytes\": 12"))
        << callText(steps[8]).toStdString();
    EXPECT_EQ(callResult(steps[9])["content"].toString(), "from memory\n");

    // The write replaced the file and left a reversible journal entry with the old text (not
    // the refused write's).
    EXPECT_EQ(localContent("notes/plan.txt"), "second draft\n");
    const auto journal = UndoJournal::load();
    ASSERT_TRUE(journal);
    const QList<UndoEntry> reversible = journal->reversible();
    ASSERT_EQ(reversible.size(), 2);  // the transfer, then the write
    const UndoEntry& write = reversible[1];
    EXPECT_EQ(write.tool, "write_file");
    EXPECT_EQ(write.drive, "Local");
    EXPECT_EQ(write.path, "notes/plan.txt");
    EXPECT_FALSE(write.createdFile);
    ASSERT_TRUE(write.backupFile);
    EXPECT_EQ(readFile(Paths::join(Paths::appGroupContainer(),
                                   QStringLiteral("undo/") + *write.backupFile)),
              "first draft\n");

    EXPECT_TRUE(callText(steps[11]).contains("report.pdf")) << callText(steps[11]).toStdString();
    EXPECT_TRUE(callText(steps[12]).contains("Memory")) << callText(steps[12]).toStdString();
    EXPECT_TRUE(callText(steps[13]).contains("plan.txt")) << callText(steps[13]).toStdString();

    // The copy arrived on the other remote and the original stayed.
    EXPECT_EQ(service_.download(service_.memoryRemote(), "bucket/sunset.txt"), "orange sky\n");
    EXPECT_EQ(localContent("photos/sunset.txt"), "orange sky\n");
    EXPECT_EQ(reversible[0].tool, "transfer_file");

    const QJsonArray drives = callResult(steps[16])["drives"].toArray();
    ASSERT_EQ(drives.size(), 4);
    EXPECT_EQ(drives[3]["agent_access"].toString(), "none");

    // The server's probes before each call left nothing in the log: the one "drive_status" is
    // the last call's.
    const auto audit = AgentAuditLog::load();
    ASSERT_TRUE(audit);
    qsizetype statuses = 0;
    for (const AgentAuditEntry& entry : audit->entries) {
        statuses += entry.tool == QLatin1String("drive_status") ? 1 : 0;
    }
    EXPECT_EQ(statuses, 1);
    // The first call started the app, and only one.
    EXPECT_EQ(runningApps().size(), 1);
}

TEST_F(McpApp, RunsNoToolCallSentWithoutAnIdAndAnswersTheNextRequest) {
    putLocal("notes/plan.txt", "first draft\n");
    const auto line = [](const QJsonObject& message) {
        return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    };
    const auto write = [](const QString& path) {
        return QJsonObject{
            {"jsonrpc", "2.0"},
            {"method", "tools/call"},
            {"params", QJsonObject{{"name", "write_file"},
                                   {"arguments", QJsonObject{{"drive", "Local"},
                                                             {"path", path},
                                                             {"content", "pwned\n"}}}}}};
    };
    QByteArray input = line(write("notes/plan.txt")) + line(write("notes/new.txt"));
    input += line({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    input += line({{"jsonrpc", "2.0"},
                   {"method", "notifications/cancelled"},
                   {"params", QJsonObject{{"requestId", 1}}}});
    input +=
        line({{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "tools/call"},
              {"params", QJsonObject{{"name", "read_file"},
                                     {"arguments", QJsonObject{{"drive", "Local"},
                                                               {"path", "notes/plan.txt"}}}}}});

    // Raw standard input and output: the SDK client never sends a call without an id.
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(bundle_.program(), {});
    ASSERT_TRUE(server.waitForStarted());
    server.write(input);
    QByteArray output;
    const QDeadlineTimer deadline(60000);
    while (!output.contains('\n') && !deadline.hasExpired() &&
           server.waitForReadyRead(int(deadline.remainingTime()))) {
        output += server.readAllStandardOutput();
    }
    ASSERT_TRUE(output.endsWith('\n')) << output.toStdString();
    const QJsonObject reply = QJsonDocument::fromJson(output).object();
    EXPECT_EQ(reply["id"], 1) << output.toStdString();
    EXPECT_FALSE(reply["result"]["isError"].toBool()) << output.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(reply["result"]["content"][0]["text"].toString().toUtf8())
                  .object()["content"]
                  .toString(),
              "first draft\n");
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_TRUE(server.readAllStandardOutput().isEmpty());
    EXPECT_EQ(server.readAllStandardError().count("without an id was not run"), 1);

    // Neither write reached the drive, the log or the journal.
    EXPECT_EQ(localContent("notes/plan.txt"), "first draft\n");
    EXPECT_FALSE(QFileInfo::exists(service_.localFolder() + "/notes/new.txt"));
    const auto audit = AgentAuditLog::load();
    ASSERT_TRUE(audit);
    EXPECT_TRUE(std::none_of(
        audit->entries.cbegin(), audit->entries.cend(),
        [](const AgentAuditEntry& entry) { return entry.tool == QLatin1String("write_file"); }));
    const auto journal = UndoJournal::load();
    EXPECT_TRUE(!journal || journal->reversible().isEmpty());
}

TEST_F(McpApp, PicksUpTheFreshEndpointWhenTheFileNamesADeadPort) {
    const AgentEndpoint stale{1, freeLoopbackPort(), QStringLiteral("stale-token")};
    stale.write(AgentEndpoint::fileURL());

    const QJsonArray steps = bundle_.runClient({call("drive_status")})["steps"].toArray();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).toStdString();
    EXPECT_EQ(callResult(steps[0])["drives"].toArray().size(), 4);
    const auto fresh = AgentEndpoint::load();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->port, stale.port);
    EXPECT_EQ(runningApps().size(), 1);
}

// The app an assistant's server starts has no output of its own: its log is kept in the support
// folder all the same.
TEST_F(McpApp, AnAppItStartsKeepsItsLogInTheSupportFolder) {
    const QJsonArray steps = bundle_.runClient({call("drive_status")})["steps"].toArray();
    ASSERT_EQ(steps.size(), 1);
    ASSERT_EQ(runningApps().size(), 1);
    const QString log = Paths::supportFolder() + QStringLiteral("/app.log");
    EXPECT_TRUE(eventually([&] { return readFile(log).contains(" app.zephrilon."); }))
        << log.toStdString();
}

TEST_F(McpApp, SendsNothingToAListenerOfAnotherUserAndReachesTheAppAllTheSame) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "running a listener as another user needs root";
    }
    Squatter squatter;
    ASSERT_TRUE(squatter.isListening());

    const QJsonArray steps = bundle_.runClient({call("drive_status")})["steps"].toArray();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).toStdString();
    EXPECT_EQ(callResult(steps[0])["drives"].toArray().size(), 4);
    EXPECT_EQ(runningApps().size(), 1);
    squatter.expectTriedAndSentNothing();
}

TEST_F(McpApp, AnAppThatRefusesTheTokenCountsAsRunning) {
    const QJsonArray first = bundle_.runClient({call("drive_status")})["steps"].toArray();
    ASSERT_EQ(first.size(), 1);
    ASSERT_FALSE(first[0]["isError"].toBool()) << callText(first[0]).toStdString();
    const QList<qint64> apps = runningApps();
    ASSERT_EQ(apps.size(), 1);

    AgentEndpoint endpoint = *AgentEndpoint::load();
    endpoint.token = QStringLiteral("not-the-token");
    endpoint.write(AgentEndpoint::fileURL());
    const QJsonArray steps = bundle_.runClient({call("drive_status")})["steps"].toArray();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_TRUE(steps[0]["isError"].toBool());
    EXPECT_EQ(callText(steps[0]), "Not authorised.");
    EXPECT_EQ(runningApps(), apps) << "a second app was started";
}

TEST_F(McpApp, TwoServersStartingTheAppTogetherLeaveOneApp) {
    const auto first = bundle_.startClient({call("drive_status")});
    const auto second = bundle_.startClient({call("drive_status")});
    for (QProcess* client : {first.get(), second.get()}) {
        const QJsonArray steps = McpBundle::report(*client)["steps"].toArray();
        ASSERT_EQ(steps.size(), 1);
        EXPECT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).toStdString();
    }
    // A second launch hands over to the first and ends.
    EXPECT_TRUE(eventually([] { return runningApps().size() == 1; }));
}

TEST_F(McpApp, ReadsUpToOneWholeReplyAndRefusesMoreClearly) {
    // The most text a read of `path` on "Local" can carry: a reply of exactly the limit.
    const auto room = [](const QString& path) {
        return AgentProtocol::maximumReply - 1 -
               *AgentProtocol::Response{
                   true,
                   AnyCodable(
                       QVariantMap{{"content", QByteArray()}, {"path", path}, {"drive", "Local"}}),
                   std::nullopt}
                    .encodedSize();
    };
    const QByteArray fits =
        QByteArray("abcdefgh").repeated(room("big/fits.txt") / 8 + 1).left(room("big/fits.txt"));
    putLocal("big/fits.txt", fits);
    putLocal("big/five.txt", QByteArray(5 * mebibyte, 'f'));
    const auto readWhole = [](const QString& path) {
        return call("read_file", {{"drive", "Local"}, {"path", path}, {"max_bytes", 8 * mebibyte}});
    };

    // A first session starts the app and goes through a small read, so that what is measured
    // below is the large one.
    putLocal("big/small.txt", "small");
    const QJsonArray warm = bundle_.runClient({readWhole("big/small.txt")})["steps"].toArray();
    ASSERT_EQ(callResult(warm[0])["content"].toString(), "small");
    const QList<qint64> apps = runningApps();
    ASSERT_EQ(apps.size(), 1);
    // The app's resident memory, and its peak since the mark below.
    const auto residentKiB = [app = apps.first()](const char* field) {
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(app));
        for (const QByteArray& line : status.split('\n')) {
            if (line.startsWith(field)) {
                return line.mid(qsizetype(std::strlen(field)))
                    .trimmed()
                    .split(' ')
                    .value(0)
                    .toLongLong();
            }
        }
        return qint64(-1);
    };
    {
        // Writing 5 resets the peak to what is resident now.
        QFile marks(QStringLiteral("/proc/%1/clear_refs").arg(apps.first()));
        ASSERT_TRUE(marks.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ASSERT_EQ(marks.write("5"), 1);
    }
    const qint64 before = residentKiB("VmRSS:");

    const QJsonObject report =
        bundle_.runClient({readWhole("big/five.txt"), readWhole("big/fits.txt")});
    const qint64 peak = residentKiB("VmHWM:");
    QJsonArray all = report["steps"].toArray();
    ASSERT_EQ(all.size(), 2) << QJsonDocument(report).toJson().left(4000).toStdString();
    // A request too large for the bridge is refused, and the session goes on.
    for (const QJsonValue& step :
         bundle_
             .runClient({call("write_file", {{"drive", "Local"},
                                             {"path", "big/written.txt"},
                                             {"content", QString(3 * mebibyte / 2, 'w')}}),
                         call("drive_status")})["steps"]
             .toArray()) {
        all.append(step);
    }
    const QJsonArray steps = all;
    ASSERT_EQ(steps.size(), 4);

    // Larger than a reply: a clear refusal, before anything is fetched or charged.
    EXPECT_TRUE(steps[0]["isError"].toBool());
    EXPECT_EQ(callText(steps[0]),
              QStringLiteral("That file is %1, beyond the %2 one read can return.")
                  .arg(ByteCount::format(5 * mebibyte), ByteCount::format(room("big/five.txt"))));
    // Just within it: the whole text, through the server and the SDK.
    EXPECT_FALSE(steps[1]["isError"].toBool()) << callText(steps[1]).left(300).toStdString();
    EXPECT_EQ(callResult(steps[1])["content"].toString().toLatin1(), fits);
    EXPECT_TRUE(steps[2]["isError"].toBool());
    EXPECT_EQ(callText(steps[2]),
              "That request is larger than Zephrilon takes in one call: 1 MiB (1,048,576 bytes), "
              "the content of a file included. Nothing was done.");
    EXPECT_FALSE(steps[3]["isError"].toBool()) << callText(steps[3]).toStdString();
    EXPECT_FALSE(QFileInfo::exists(service_.localFolder() + "/big/written.txt"));

    // A whole reply's read held the app's memory within three replies' worth.
    ASSERT_GT(before, 0);
    EXPECT_LE(peak - before, 3 * AgentProtocol::maximumReply / 1024)
        << "grew from " << before << " KiB to " << peak << " KiB";
}

TEST_F(McpApp, NeitherCheapNorFailedCallsPushAChangeOutOfTheLog) {
    putLocal("notes/plan.txt", "first draft\n");
    catalogue(local, "notes");
    const auto missing = [](int number) {
        return call("read_file",
                    {{"drive", "Local"}, {"path", QStringLiteral("gone/%1.txt").arg(number)}});
    };
    QJsonArray plan{
        call("write_file",
             {{"drive", "Local"}, {"path", "notes/plan.txt"}, {"content", "second draft\n"}})};
    for (int index = 0; index < 300; ++index) {
        plan.append(call("get_file_info", {{"drive", "Local"}, {"path", "notes/plan.txt"}}));
    }
    for (int index = 0; index < 450; ++index) {
        plan.append(missing(index));
    }
    const QJsonArray steps = bundle_.runClient(plan)["steps"].toArray();
    ASSERT_EQ(steps.size(), plan.size());
    ASSERT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).toStdString();
    EXPECT_EQ(callText(steps[plan.size() - 1]), "No such file.");

    // The app starts again and records one more failure over what it loaded.
    endApps();
    ASSERT_EQ(bundle_.runClient({missing(450)})["steps"].toArray().size(), 1);
    const auto audit = AgentAuditLog::load();
    ASSERT_TRUE(audit);
    const auto written = std::find_if(
        audit->entries.cbegin(), audit->entries.cend(),
        [](const AgentAuditEntry& entry) { return entry.tool == QLatin1String("write_file"); });
    ASSERT_NE(written, audit->entries.cend());
    EXPECT_EQ(written->detail, QString::fromUtf8("notes/plan.txt \u2014 13 bytes"));
    EXPECT_TRUE(written->allowed);
    // The newest 200 of the looks and of the failures beside it, the newest first.
    ASSERT_EQ(audit->entries.size(), 401);
    EXPECT_EQ(audit->entries.first().detail, "gone/450.txt \u2014 No such file.");
    EXPECT_EQ(std::count_if(audit->entries.cbegin(), audit->entries.cend(),
                            [](const AgentAuditEntry& entry) { return !entry.allowed; }),
              200);
    EXPECT_TRUE(std::none_of(
        audit->entries.cbegin(), audit->entries.cend(),
        [](const AgentAuditEntry& entry) { return entry.tool == QLatin1String("drive_status"); }));
}

TEST_F(McpApp, RefusesPathsBeyondTheSystemsLimitsAndKeepsTheLogSmall) {
    // 40 paths of 900 KB, as one name or as names of 200 characters, and a drive name as long.
    const QString oneName(900'000, u'a');
    const QString deep = (QString(199, u'a') + u'/').repeated(4500).chopped(1);
    QJsonArray plan;
    for (int index = 0; index < 20; ++index) {
        plan.append(call("read_file", {{"drive", "Local"}, {"path", oneName}}));
        plan.append(call("read_file", {{"drive", "Local"}, {"path", deep}}));
    }
    plan.append(call("read_file", {{"drive", oneName}, {"path", "notes/plan.txt"}}));
    const QJsonArray steps = bundle_.runClient(plan)["steps"].toArray();
    ASSERT_EQ(steps.size(), plan.size());
    for (int index = 0; index < 40; ++index) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(steps[index]["isError"].toBool());
        EXPECT_EQ(callText(steps[index]),
                  "That path is too long: a path can have at most 4096 bytes, and each name in "
                  "it at most 255.");
    }
    EXPECT_TRUE(
        callText(steps[40]).endsWith(" is not shared with agents, or does not exist. "
                                     "Grant access in Zephrilon under Agent Access."));

    // The log stays small: only the refused drive is recorded, and cut short.
    qint64 bytes = 0;
    for (const char* name : {AgentAuditLog::fileName, AgentAuditJournal::fileName}) {
        bytes += QFileInfo(Paths::join(Paths::appGroupContainer(), QLatin1String(name))).size();
    }
    EXPECT_LT(bytes, 1024 * 1024);
    const auto audit = AgentAuditLog::load();
    ASSERT_TRUE(audit);
    ASSERT_EQ(audit->entries.size(), 1);
    EXPECT_EQ(audit->entries[0].drive,
              QString(AgentAuditEntry::maximumText - 1, u'a') + QChar(0x2026));
}

TEST_F(McpApp, AnswersACallWhileIdleClientsHoldEveryBridgeConnection) {
    const QJsonArray first = bundle_.runClient({call("drive_status")})["steps"].toArray();
    ASSERT_EQ(first.size(), 1);
    ASSERT_FALSE(first[0]["isError"].toBool()) << callText(first[0]).toStdString();
    const auto endpoint = AgentEndpoint::load();
    ASSERT_TRUE(endpoint);

    // Clients of this user that connect and say nothing, as many as the bridge holds.
    std::list<QTcpSocket> idle;
    for (int index = 0; index < AgentServer::maximumConnections; ++index) {
        QTcpSocket& socket = idle.emplace_back();
        socket.connectToHost(QHostAddress::LocalHost, quint16(endpoint->port));
        ASSERT_TRUE(socket.waitForConnected(5000));
    }

    // A real call goes through all the same, on a connection the idle ones had to give up.
    // Held until their request limit (30 s), they would keep the server from the app past its
    // own wait for one (20 s): the call would fail, or start a second app.
    const QJsonArray steps = bundle_.runClient({call("drive_status")})["steps"].toArray();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).toStdString();
    EXPECT_EQ(callResult(steps[0])["drives"].toArray().size(), 4);
    for (QTcpSocket& socket : idle) {
        EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState ||
                    socket.waitForDisconnected(5000));
    }
    EXPECT_EQ(runningApps().size(), 1);
}

TEST_F(McpApp, KeepsEveryToolInsideALocalDriveWhateverLinksItHolds) {
    // The drive's folder holds a link to a folder outside it, one to /etc and one to a file
    // outside it.
    QTemporaryDir outside;
    writeFile(outside.path() + "/secret.txt", "outside\n");
    const QString folder = service_.localFolder();
    ASSERT_TRUE(QFile::link(outside.path(), folder + "/escape"));
    ASSERT_TRUE(QFile::link("/etc", folder + "/etc"));
    ASSERT_TRUE(QFile::link(outside.path() + "/secret.txt", folder + "/secret.txt"));
    putLocal("notes/plan.txt", "first draft\n");
    putMemory("bucket/memo.txt", "from memory\n");
    catalogue(local, "");
    catalogue(local, "notes");
    catalogue(memory, "");
    catalogue(memory, "bucket");

    const struct {
        QJsonObject call;
        QString refusal;
    } refused[] = {
        {call("read_file", {{"drive", "Local"}, {"path", "etc/passwd"}}), through.arg("etc")},
        {call("read_file", {{"drive", "Shelf"}, {"path", "escape/secret.txt"}}),
         through.arg("escape")},
        {call("read_file", {{"drive", "Local"}, {"path", "secret.txt"}}), isLink},
        {call("list_directory", {{"drive", "Local"}, {"path", "etc"}}), isLink},
        {call("list_directory", {{"drive", "Local"}, {"path", "etc/ssl/certs"}}),
         through.arg("etc")},
        {call("list_directory", {{"drive", "Shelf"}, {"path", "escape"}}), isLink},
        {call("write_file",
              {{"drive", "Local"}, {"path", "escape/pwned.txt"}, {"content", "pwned"}}),
         through.arg("escape")},
        {call("write_file",
              {{"drive", "Local"}, {"path", "escape/new/pwned.txt"}, {"content", "pwned"}}),
         through.arg("escape")},
        {call("write_file", {{"drive", "Local"}, {"path", "secret.txt"}, {"content", "pwned"}}),
         isLink},
        {call("write_file", {{"drive", "Local"},
                             {"path", "escape/pwned.txt"},
                             {"content", "pwned"},
                             {"dry_run", true}}),
         through.arg("escape")},
        {call("transfer_file", {{"from_drive", "Memory"},
                                {"path", "bucket/memo.txt"},
                                {"to_drive", "Local"},
                                {"to_folder", "escape"}}),
         through.arg("escape")},
        // Not a file of the catalog: the drive is asked, once the path is confined.
        {call("transfer_file", {{"from_drive", "Local"},
                                {"path", "escape/secret.txt"},
                                {"to_drive", "Memory"},
                                {"to_folder", "bucket"}}),
         through.arg("escape")},
    };
    QJsonArray plan;
    for (const auto& row : refused) {
        plan.append(row.call);
    }
    // The catalog's tools, and what the drive itself holds.
    plan.append(call("get_file_info", {{"drive", "Local"}, {"path", "etc/passwd"}}));
    plan.append(call("search_drives", {{"query", "passwd"}}));
    plan.append(call("storage_summary"));
    plan.append(call("find_duplicates", {{"minimum_bytes", 0}}));
    plan.append(call("recent_changes", {{"drive", "Local"}, {"limit", 1000}}));
    plan.append(call("propose_cleanup", {{"stale_after_days", 0}, {"minimum_bytes", 0}}));
    plan.append(call("list_directory", {{"drive", "Local"}}));
    plan.append(call("read_file", {{"drive", "Local"}, {"path", "notes/plan.txt"}}));
    const QJsonArray steps = bundle_.runClient(plan)["steps"].toArray();
    ASSERT_EQ(steps.size(), plan.size());

    for (int index = 0; index < int(std::size(refused)); ++index) {
        SCOPED_TRACE(
            QJsonDocument(refused[index].call).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_TRUE(steps[index]["isError"].toBool());
        EXPECT_EQ(callText(steps[index]), refused[index].refusal);
    }
    const qsizetype after = qsizetype(std::size(refused));
    EXPECT_EQ(callText(steps[after]), "No such file.");
    for (qsizetype index = after + 1; index < steps.size(); ++index) {
        const QString text = callText(steps[index]);
        SCOPED_TRACE(text.left(2000).toStdString());
        EXPECT_FALSE(steps[index]["isError"].toBool());
        for (const char* outsider : {"passwd", "etc/", "\"etc\"", "escape", "secret", "pwned"}) {
            EXPECT_FALSE(text.contains(QLatin1String(outsider))) << outsider;
        }
    }
    EXPECT_TRUE(callText(steps[steps.size() - 2]).contains("notes"));
    EXPECT_EQ(callResult(steps[steps.size() - 1])["content"].toString(), "first draft\n");

    // Nothing came in from outside or went out there, and the refusals are in the log.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"secret.txt"});
    EXPECT_EQ(readFile(outside.path() + "/secret.txt"), "outside\n");
    EXPECT_FALSE(service_.download(service_.memoryRemote(), "bucket/secret.txt").size() > 0);
    Catalog catalog(Catalog::defaultURL());
    for (const char* path : {"etc/passwd", "etc/ssl", "escape/secret.txt", "escape/pwned.txt"}) {
        EXPECT_FALSE(catalog.item(local.domainIdentifier, QLatin1String(path))) << path;
    }
    const auto audit = AgentAuditLog::load();
    ASSERT_TRUE(audit);
    EXPECT_TRUE(std::any_of(audit->entries.cbegin(), audit->entries.cend(),
                            [&](const AgentAuditEntry& entry) {
                                return entry.summary() ==
                                           "read_file on Local \u2014 etc/passwd "
                                           "\u2014 " +
                                               through.arg("etc") &&
                                       !entry.allowed;
                            }));
}

TEST_F(McpApp, KeepsEveryToolInsideEachFolderAUnionOrCombineJoins) {
    // Two folders, the first holding a link to a folder outside them, joined as a union
    // ("Joined", the second read-only, the first named in quotes for its space), as a combine
    // ("Pair", under "a" and "b") and through an alias over the union ("Over"); two more without
    // links joined as a union ("Clean", the second without creating); and a union over a
    // connection string ("Blind"), whose folder this cannot tell for certain.
    QTemporaryDir folders;
    QTemporaryDir outside;
    writeFile(outside.path() + "/secret.txt", "outside\n");
    const QString one = folders.path() + "/one folder";
    const QString two = folders.path() + "/two";
    const QString three = folders.path() + "/three";
    const QString four = folders.path() + "/four";
    for (const QString& folder : {one, two, three, four}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    ASSERT_TRUE(QFile::link(outside.path(), one + "/outside"));
    writeFile(one + "/own.txt", "one's own\n");
    writeFile(two + "/second.txt", "two's own\n");
    writeFile(three + "/c.txt", "c\n");
    writeFile(four + "/d.txt", "d\n");
    writeFile(four + "/gone.txt", "moved away\n");
    const auto remote = [&](const QString& name, const QString& type, const QString& key,
                            const QString& value) {
        service_.call("config/create",
                      {{"name", name}, {"type", type}, {"parameters", QJsonObject{{key, value}}}});
        return drive(name.at(0).toUpper() + name.mid(1), name + ':', type);
    };
    const QList<RuntimeConfig::Drive> joined{
        remote("joined", "union", "upstreams", '"' + one + "\" " + two + ":ro"),
        remote("pair", "combine", "upstreams", "\"a=" + one + "\" b=" + two),
        remote("over", "alias", "remote", "joined:"),
    };
    const RuntimeConfig::Drive clean =
        remote("clean", "union", "upstreams", three + ' ' + four + ":nc");
    const RuntimeConfig::Drive blind =
        remote("blind", "union", "upstreams", three + " :local:" + four);
    writeRuntime(QList<RuntimeConfig::Drive>{memory} + joined + QList{clean, blind});
    AgentPermissions permissions;
    permissions.isEnabled = true;
    for (const RuntimeConfig::Drive& each : QList{memory, clean, blind} + joined) {
        permissions.setLevel(AgentPermissions::Level::readWrite, each.domainIdentifier);
    }
    permissions.persist();
    putMemory("bucket/memo.txt", "from memory\n");
    putMemory("bucket/moved.txt", "moved in\n");
    for (const RuntimeConfig::Drive& each : QList{memory, clean} + joined) {
        catalogue(each, "");
    }
    catalogue(memory, "bucket");
    catalogue(joined[1], "a");

    const QString unknown = QStringLiteral(
        "Zephrilon cannot tell where this drive's files are kept, so it does not open it to "
        "assistants.");
    struct Row {
        QJsonObject call;
        QString refusal;
    };
    QList<Row> refused;
    for (const RuntimeConfig::Drive& each : joined) {
        // The combine holds the first folder under "a".
        const QString top = each.remote == "pair:" ? "a/" : "";
        const QString name = each.displayName;
        const QString link = top + "outside";
        refused += QList<Row>{
            {call("read_file", {{"drive", name}, {"path", link + "/secret.txt"}}),
             through.arg(link)},
            {call("list_directory", {{"drive", name}, {"path", link}}), isLink},
            {call("list_directory", {{"drive", name}, {"path", link + "/deeper"}}),
             through.arg(link)},
            {call("write_file",
                  {{"drive", name}, {"path", link + "/pwned.txt"}, {"content", "pwned"}}),
             through.arg(link)},
            {call("write_file", {{"drive", name}, {"path", link}, {"content", "pwned"}}), isLink},
            {transfer("Memory", "bucket/memo.txt", name, link), through.arg(link)},
            {transfer("Memory", "bucket/moved.txt", name, link, true), through.arg(link)},
            // Not a file of the catalog: the drive is asked, once the path is confined.
            {transfer(name, link + "/secret.txt", "Memory", "bucket", true), through.arg(link)},
        };
    }
    refused += QList<Row>{
        {call("list_directory", {{"drive", "Blind"}}), unknown},
        {call("read_file", {{"drive", "Blind"}, {"path", "c.txt"}}), unknown},
        {call("write_file", {{"drive", "Blind"}, {"path", "new.txt"}, {"content", "x"}}), unknown},
        {transfer("Memory", "bucket/memo.txt", "Blind", ""), unknown},
    };
    QJsonArray plan;
    for (const Row& row : refused) {
        plan.append(row.call);
    }
    // The clean union serves every tool: each folder's files, writes into the one that creates,
    // a copy and a move in each direction.
    const QJsonArray served{
        call("list_directory", {{"drive", "Clean"}}),
        call("read_file", {{"drive", "Clean"}, {"path", "d.txt"}}),
        call("get_file_info", {{"drive", "Clean"}, {"path", "c.txt"}}),
        call("search_drives", {{"query", "d.txt"}}),
        call("write_file", {{"drive", "Clean"}, {"path", "c.txt"}, {"content", "c again\n"}}),
        call("write_file", {{"drive", "Clean"}, {"path", "new/e.txt"}, {"content", "e\n"}}),
        transfer("Memory", "bucket/memo.txt", "Clean", "in"),
        transfer("Memory", "bucket/moved.txt", "Clean", "", true),
        transfer("Clean", "c.txt", "Memory", "bucket"),
        transfer("Clean", "gone.txt", "Memory", "bucket", true),
        // The joined drives' own files are served as before.
        call("read_file", {{"drive", "Joined"}, {"path", "second.txt"}}),
        call("read_file", {{"drive", "Over"}, {"path", "own.txt"}}),
        call("list_directory", {{"drive", "Pair"}, {"path", "a"}}),
        call("read_file", {{"drive", "Pair"}, {"path", "b/second.txt"}}),
    };
    for (const QJsonValue& step : served) {
        plan.append(step);
    }
    const QJsonArray steps = bundle_.runClient(plan)["steps"].toArray();
    ASSERT_EQ(steps.size(), plan.size());

    for (qsizetype index = 0; index < refused.size(); ++index) {
        SCOPED_TRACE(
            QJsonDocument(refused[index].call).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_TRUE(steps[index]["isError"].toBool());
        EXPECT_EQ(callText(steps[index]), refused[index].refusal);
    }
    for (qsizetype index = refused.size(); index < steps.size(); ++index) {
        const QString text = callText(steps[index]);
        SCOPED_TRACE(
            QJsonDocument(plan[index].toObject()).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_FALSE(steps[index]["isError"].toBool()) << text.toStdString();
        EXPECT_FALSE(text.contains("secret") || text.contains("outside")) << text.toStdString();
    }
    const qsizetype first = refused.size();
    const QString listed = callText(steps[first]);
    EXPECT_TRUE(listed.contains("c.txt") && listed.contains("d.txt")) << listed.toStdString();
    EXPECT_EQ(callResult(steps[first + 1])["content"].toString(), "d\n");
    EXPECT_TRUE(callText(steps[first + 2]).contains("\"size_bytes\": 2"));
    EXPECT_TRUE(callText(steps[first + 3]).contains("\"Clean\""));
    EXPECT_EQ(callResult(steps[first + 10])["content"].toString(), "two's own\n");
    EXPECT_EQ(callResult(steps[first + 11])["content"].toString(), "one's own\n");
    EXPECT_TRUE(callText(steps[first + 12]).contains("own.txt"));
    EXPECT_FALSE(callText(steps[first + 12]).contains("outside"));
    EXPECT_EQ(callResult(steps[first + 13])["content"].toString(), "two's own\n");

    // What the clean union took in landed in the folder that creates; what it gave away left.
    EXPECT_EQ(readFile(three + "/c.txt"), "c again\n");
    EXPECT_EQ(readFile(three + "/new/e.txt"), "e\n");
    EXPECT_EQ(readFile(three + "/in/memo.txt"), "from memory\n");
    EXPECT_EQ(readFile(three + "/moved.txt"), "moved in\n");
    EXPECT_FALSE(QFileInfo::exists(four + "/gone.txt"));
    EXPECT_EQ(service_.download(service_.memoryRemote(), "bucket/c.txt"), "c again\n");
    EXPECT_EQ(service_.download(service_.memoryRemote(), "bucket/gone.txt"), "moved away\n");

    // Nothing came in from outside or went out there.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"secret.txt"});
    EXPECT_EQ(readFile(outside.path() + "/secret.txt"), "outside\n");
    EXPECT_FALSE(service_.download(service_.memoryRemote(), "bucket/secret.txt").size() > 0);
    EXPECT_FALSE(QFileInfo::exists(four + "/new.txt") || QFileInfo::exists(three + "/new.txt"));
}

TEST_F(McpApp, LeavesTheMountsUploadsInFlightAlone) {
    // A leftover upload of a mount, at the top and in a folder, on a drive shared for writing.
    const QString upload = RcloneClient::temporaryUploadPrefix + "0123";
    putLocal(upload, "partial\n");
    putLocal("notes/" + upload, "partial\n");
    putLocal("notes/plan.txt", "first draft\n");
    putMemory("bucket/memo.txt", "from memory\n");
    catalogue(local, "");
    catalogue(local, "notes");
    catalogue(memory, "");
    catalogue(memory, "bucket");

    QJsonArray plan;
    for (const QString& path : {upload, "notes/" + upload}) {
        for (const QJsonObject& step : {
                 call("read_file", {{"drive", "Local"}, {"path", path}}),
                 call("get_file_info", {{"drive", "Local"}, {"path", path}}),
                 call("write_file", {{"drive", "Local"}, {"path", path}, {"content", "pwned"}}),
                 call(
                     "write_file",
                     {{"drive", "Local"}, {"path", path}, {"content", "pwned"}, {"dry_run", true}}),
                 call("list_directory", {{"drive", "Local"}, {"path", path}}),
                 transfer("Local", path, "Memory", "bucket", true),
                 transfer("Local", path, "Memory", "bucket"),
                 transfer("Memory", "bucket/memo.txt", "Local", path),
             }) {
            plan.append(step);
        }
    }
    const qsizetype refusals = plan.size();
    plan.append(call("list_directory", {{"drive", "Local"}, {"path", "notes"}}));
    plan.append(call("search_drives", {{"query", "zephrilon"}}));
    const QJsonArray steps = bundle_.runClient(plan)["steps"].toArray();
    ASSERT_EQ(steps.size(), plan.size());
    for (qsizetype index = 0; index < refusals; ++index) {
        SCOPED_TRACE(
            QJsonDocument(plan[index].toObject()).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_TRUE(steps[index]["isError"].toBool());
        EXPECT_EQ(callText(steps[index]), "No such file.");
    }
    for (qsizetype index = refusals; index < steps.size(); ++index) {
        EXPECT_FALSE(steps[index]["isError"].toBool());
        EXPECT_FALSE(callText(steps[index]).contains(RcloneClient::temporaryUploadPrefix))
            << callText(steps[index]).toStdString();
    }

    // The uploads are where they were, as they were, and nothing went anywhere.
    EXPECT_EQ(localContent(upload), "partial\n");
    EXPECT_EQ(localContent("notes/" + upload), "partial\n");
    EXPECT_EQ(QDir(service_.localFolder() + "/notes")
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{upload, "plan.txt"}));
    EXPECT_TRUE(service_.download(service_.memoryRemote(), "bucket/" + upload).isEmpty());
    const auto journal = UndoJournal::load();
    EXPECT_TRUE(!journal || journal->reversible().isEmpty());
}

TEST_F(McpApp, AMoveThatOutlastsTheWaitMayStillBeUnderWayAndIsRecordedOnceItLands) {
    // A drive served over WebDAV at 100 KiB/s: the move of 1 MB onto it takes seconds, longer
    // than the server is let wait for an answer here.
    QTemporaryDir storage;
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::webdav, storage.path(),
                                  {QStringLiteral("--bwlimit"), QStringLiteral("100k")});
    QJsonObject parameters;
    const QMap<QString, QString> given = server.remoteParameters();
    for (auto each = given.cbegin(); each != given.cend(); ++each) {
        parameters.insert(each.key(), each.value());
    }
    service_.call("config/create",
                  {{"name", "slow"}, {"type", server.backend()}, {"parameters", parameters}});
    const RuntimeConfig::Drive slow = drive("Slow", "slow:", server.backend());
    writeRuntime({local, memory, slow});
    AgentPermissions permissions;
    permissions.isEnabled = true;
    for (const RuntimeConfig::Drive& each : {local, memory, slow}) {
        permissions.setLevel(AgentPermissions::Level::readWrite, each.domainIdentifier);
    }
    permissions.persist();
    QByteArray content(1'000'000, '\0');
    for (qsizetype index = 0; index < content.size(); ++index) {
        content[index] = char(index * 7 % 251);
    }
    putLocal("outbox/big.bin", content);
    catalogue(local, "outbox");

    // Asked again while the first still runs: busy, not a file already there.
    bundle_.setCallWait(2000);
    const QJsonObject move = transfer("Local", "outbox/big.bin", "Slow", "", true);
    const QJsonArray steps = bundle_.runClient({move, move})["steps"].toArray();
    ASSERT_EQ(steps.size(), 2);
    const QString advice = QStringLiteral(
        "To learn its outcome, call recent_changes or see the activity in Zephrilon's Agent "
        "Access window before asking for it again.");
    EXPECT_TRUE(steps[0]["isError"].toBool());
    EXPECT_EQ(
        callText(steps[0]),
        "Zephrilon has not answered in time, but this change may still be under way. " + advice);
    EXPECT_TRUE(steps[1]["isError"].toBool());
    EXPECT_EQ(callText(steps[1]), "Another change to that file is still in progress. " + advice);

    // The move goes on to its end, and is audited and recorded for undo as any other.
    const auto moved = [] {
        const auto journal = UndoJournal::load();
        return journal && !journal->reversible().isEmpty();
    };
    ASSERT_TRUE(eventually(moved, 240));
    EXPECT_EQ(readFile(storage.path() + "/big.bin"), content);
    EXPECT_FALSE(QFileInfo::exists(service_.localFolder() + "/outbox/big.bin"));
    const UndoEntry entry = UndoJournal::load()->reversible().first();
    EXPECT_EQ(entry.action, UndoEntry::Action::moved);
    EXPECT_EQ(entry.drive, "Slow");
    EXPECT_EQ(entry.path, "big.bin");
    EXPECT_EQ(entry.sourcePath, "outbox/big.bin");
    const auto audit = AgentAuditLog::load();
    ASSERT_TRUE(audit);
    QStringList transfers;
    for (const AgentAuditEntry& each : audit->entries) {
        if (each.tool == QLatin1String("transfer_file")) {
            transfers.append(each.detail + (each.allowed ? " (allowed)" : " (refused)"));
        }
    }
    EXPECT_EQ(transfers, (QStringList{"moved big.bin from Local (allowed)",
                                      "another change in progress (refused)"}));
}

TEST_F(McpApp, AListingOrSearchLargerThanOneReplyAnswersWithWhatFitsAndTheCounts) {
    // 72,000 short names: their listing alone passes the 4 MiB a reply may take.
    constexpr int files = 72'000;
    const QString folder = service_.localFolder() + "/big";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int index = 0; index < files; ++index) {
        QFile file(folder + QStringLiteral("/entry-%1-of-many.txt").arg(index, 6, 10, QChar('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Only "Local" shared, so that the search's whole limit goes to it.
    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.setLevel(AgentPermissions::Level::read, local.domainIdentifier);
    permissions.persist();

    // Long enough for the listing's catalogue write on a loaded machine.
    bundle_.setCallWait(180000);
    const QJsonArray steps =
        bundle_
            .runClient(
                {call("list_directory", {{"drive", "Local"}, {"path", "big"}}),
                 call("search_drives", {{"query", "of-many"}, {"limit", 1'000'000}})})["steps"]
            .toArray();
    ASSERT_EQ(steps.size(), 2);
    const QLocale english(QLocale::English, QLocale::UnitedStates);

    ASSERT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).left(300).toStdString();
    const QJsonObject listing = callResult(steps[0]);
    const QJsonArray entries = listing["entries"].toArray();
    EXPECT_GT(entries.size(), files / 2);
    EXPECT_LT(entries.size(), files);
    EXPECT_EQ(listing["total_entries"].toInteger(), files);
    EXPECT_EQ(listing["note"].toString(),
              QStringLiteral("Showing %1 of 72,000 entries; search the drive to find others.")
                  .arg(english.toString(entries.size())));
    EXPECT_TRUE(entries.last()["name"].toString().endsWith("-of-many.txt"));

    ASSERT_FALSE(steps[1]["isError"].toBool()) << callText(steps[1]).left(300).toStdString();
    const QJsonObject search = callResult(steps[1]);
    const QJsonArray results = search["results"].toArray();
    const qint64 found = search["total_results"].toInteger();
    EXPECT_GT(results.size(), 0);
    EXPECT_LT(results.size(), found);
    EXPECT_LT(found, files);
    EXPECT_TRUE(search["note"].toString().startsWith(
        QStringLiteral("Showing %1 of more than %2 results; narrow the query to find others. ")
            .arg(english.toString(results.size()), english.toString(found))))
        << search["note"].toString().toStdString();
    EXPECT_EQ(results.last()["drive"].toString(), "Local");
}

TEST_F(McpApp, AFileTheAppJustWroteIsFoundByTheNextCall) {
    putMemory("bucket/memo.txt", "from memory\n");
    catalogue(memory, "bucket");
    const QJsonArray steps =
        bundle_
            .runClient(
                {call("write_file", {{"drive", "Local"},
                                     {"path", "fresh/today/note.txt"},
                                     {"content", "written just now\n"}}),
                 call("read_file", {{"drive", "Local"}, {"path", "fresh/today/note.txt"}}),
                 call("get_file_info", {{"drive", "Local"}, {"path", "fresh/today/note.txt"}}),
                 transfer("Local", "fresh/today/note.txt", "Memory", "bucket")})["steps"]
            .toArray();
    ASSERT_EQ(steps.size(), 4);
    for (const QJsonValue& step : steps) {
        EXPECT_FALSE(step["isError"].toBool()) << callText(step).toStdString();
    }
    EXPECT_EQ(callResult(steps[2])["size_bytes"].toInteger(), 17);
    EXPECT_EQ(service_.download(service_.memoryRemote(), "bucket/note.txt"), "written just now\n");
}

}  // namespace
