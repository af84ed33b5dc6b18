#include <gtest/gtest.h>
#include <QFile>
#include <algorithm>
#include <functional>
#include <future>
#include <vector>

#include "../Agent/BridgeTesting.h"
#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentPath.h"
#include "App/Agent/AgentServer.h"
#include "App/Agent/AgentTools.h"
#include "AssistantTesting.h"
#include "Platform/Core/ByteCount.h"
#include "support/CountingProxy.h"

namespace zephrilon {
namespace {

using fixtures::AssistantRcloneTest;
using Level = AgentPermissions::Level;

// The tools as an assistant reaches them: through the bridge's socket, one connection per
// request as the MCP server makes them.
class ToolsSocketRclone : public AssistantRcloneTest {
protected:
    void SetUp() override {
        AgentPermissions permissions;
        permissions.isEnabled = true;
        permissions.setLevel(Level::readWrite, local().domainIdentifier);
        model_.setAgentPermissions(permissions);
        model_.agentServer().start(model_);
        ASSERT_TRUE(model_.agentServer().isListening());
        endpoint_ = fixtures::endpoint();
    }

    QByteArray line(const QString& tool, const QVariantMap& arguments) const {
        return *request(tool, arguments, endpoint_.token).encode();
    }

    // The reply line as it came, without its line feed.
    static std::optional<QByteArray> exchange(quint16 port, const QByteArray& request) {
        fixtures::Peer peer(port);
        return peer.send(request) ? peer.reply() : std::nullopt;
    }

    // One request on a connection of its own, as the MCP server sends it.
    QByteArray askRaw(const QString& tool, const QVariantMap& arguments) {
        const QByteArray request = line(tool, arguments);
        const auto reply = fixtures::serving<std::optional<QByteArray>>(
            [&] { return exchange(quint16(endpoint_.port), request); });
        EXPECT_TRUE(reply);
        return reply.value_or(QByteArray());
    }

    AgentProtocol::Response ask(const QString& tool, const QVariantMap& arguments) {
        const QByteArray reply = askRaw(tool, arguments);
        return reply.isEmpty() ? AgentProtocol::Response{} : AgentProtocol::Response::decode(reply);
    }

    AgentEndpoint endpoint_;
};

TEST_F(ToolsSocketRclone, ReadWriteAndRefusalsOverTheBridge) {
    putLocal(QStringLiteral("notes.txt"), "hello");
    const auto read = ask(QStringLiteral("read_file"), {{QStringLiteral("drive"), "local"},
                                                        {QStringLiteral("path"), "notes.txt"}});
    ASSERT_TRUE(read.ok) << read.error.value_or(QString()).toStdString();
    EXPECT_EQ(read.result->value.toMap().value(QStringLiteral("content")), QStringLiteral("hello"));

    const auto written =
        ask(QStringLiteral("write_file"), {{QStringLiteral("drive"), "Local"},
                                           {QStringLiteral("path"), "Docs/new.txt"},
                                           {QStringLiteral("content"), "über"}});
    ASSERT_TRUE(written.ok) << written.error.value_or(QString()).toStdString();
    EXPECT_EQ(localContent(QStringLiteral("Docs/new.txt")),
              "\xc3\xbc"
              "ber");
    EXPECT_EQ(model_.undoJournal().entries.size(), 1);

    const auto traversal =
        ask(QStringLiteral("read_file"),
            {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "../[/etc]/hostname"}});
    EXPECT_EQ(traversal.error, AgentPath::invalidText());
    const auto unshared =
        ask(QStringLiteral("list_directory"), {{QStringLiteral("drive"), "Memory"}});
    EXPECT_EQ(unshared.error,
              QStringLiteral("Memory is not shared with agents, or does not exist. Grant access in "
                             "Zephrilon under Agent Access."));
    const auto unknown = ask(QStringLiteral("Read_File"), {});
    EXPECT_EQ(unknown.error, QStringLiteral("Unknown tool Read_File."));
    // The read, the write and the refused listing; neither the traversal nor the unknown name.
    EXPECT_EQ(model_.agentAudit().entries.size(), 3);
}

TEST_F(ToolsSocketRclone, EachFailureSaysWhatHappened) {
    fixtures::CountingProxy relay(service_.port());
    writeRuntime(true, relay.port());
    putLocal(QStringLiteral("small.txt"), QByteArray(100, 's'));
    putLocal(QStringLiteral("long.txt"), QByteArray(200'000, 'l'));
    const QVariantMap readLong{{QStringLiteral("drive"), QStringLiteral("Local")},
                               {QStringLiteral("path"), QStringLiteral("long.txt")}};
    const QString notAnswering = QStringLiteral(
        "Zephrilon's background service is not answering, so nothing was done. Try again in a "
        "moment.");
    const struct {
        const char* name;
        std::function<void()> before;  // on the test's thread, before the request
        QString tool;
        QVariantMap arguments;
        std::function<void()> during;  // on the peer's thread, once the request is sent
        QString sentence;
    } cases[] = {
        {"a write over the size of a request",
         {},
         QStringLiteral("write_file"),
         {{QStringLiteral("drive"), QStringLiteral("Local")},
          {QStringLiteral("path"), QStringLiteral("big.txt")},
          {QStringLiteral("content"), QString(3 * 1024 * 1024 / 2, u'w')}},
         {},
         QStringLiteral("That request is larger than Zephrilon takes in one call: 1 MiB "
                        "(1,048,576 bytes), the content of a file included. Nothing was done.")},
        {"a read past the transfer budget",
         [&] { model_.reserveAgentBudget(model_.agentBudget().remaining() - 10); },
         QStringLiteral("read_file"),
         {{QStringLiteral("drive"), QStringLiteral("Local")},
          {QStringLiteral("path"), QStringLiteral("small.txt")}},
         {},
         QStringLiteral("This would go past the transfer limit for this session (10 bytes left). "
                        "The limit starts again at 2.15 GB the next time Zephrilon starts.")},
        {"a read while the file is written",
         [&] {
             model_.refundAgentBudget(model_.agentBudget().spent);
             // Slowed from here on, so that the file can change while it is read: the service
             // notices once it has sent as much as the file held.
             service_.call(QStringLiteral("core/bwlimit"),
                           {{QStringLiteral("rate"), QStringLiteral("100k")}});
         },
         QStringLiteral("read_file"), readLong,
         [&] {
             const qint64 start = relay.bytesFromService();
             ASSERT_TRUE(
                 fixtures::eventually([&] { return relay.bytesFromService() - start > 20'000; }));
             QFile file(service_.localFolder() + QStringLiteral("/long.txt"));
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         },
         QStringLiteral("The drive stopped sending that file part way, as it does when the file "
                        "changes while it is read. Read it again.")},
        {"a read once the service is gone",
         [&] { service_.kill(); },
         QStringLiteral("read_file"),
         readLong,
         {},
         notAnswering},
        {"a listing once the service is gone",
         {},
         QStringLiteral("list_directory"),
         {{QStringLiteral("drive"), QStringLiteral("Local")}},
         {},
         notAnswering},
        {"a write once the service is gone",
         {},
         QStringLiteral("write_file"),
         {{QStringLiteral("drive"), QStringLiteral("Local")},
          {QStringLiteral("path"), QStringLiteral("small.txt")},
          {QStringLiteral("content"), QStringLiteral("x")}},
         {},
         notAnswering},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.before) {
            row.before();
        }
        const QByteArray request = line(row.tool, row.arguments);
        const auto reply = fixtures::serving<std::optional<QByteArray>>([&] {
            fixtures::Peer peer(quint16(endpoint_.port));
            if (!peer.send(request)) {
                return std::optional<QByteArray>();
            }
            if (row.during) {
                row.during();
            }
            return peer.reply();
        });
        ASSERT_TRUE(reply);
        EXPECT_EQ(fixtures::outcome(*reply), row.sentence);
    }
    EXPECT_EQ(localContent(QStringLiteral("small.txt")), QByteArray(100, 's'));
}

TEST_F(ToolsSocketRclone, AReadAnswersWithOneWholeReplyAtMost) {
    fixtures::CountingProxy relay(service_.port());
    writeRuntime(true, relay.port());
    // The most text a read of `path` on "Local" can carry: a reply of exactly the limit.
    const auto room = [](const QString& path) {
        return AgentProtocol::maximumReply - 1 -
               *AgentTools::success({{QStringLiteral("content"), QByteArray()},
                                     {QStringLiteral("path"), path},
                                     {QStringLiteral("drive"), QStringLiteral("Local")}})
                    .encodedSize();
    };
    const auto read = [&](const QString& path) {
        return askRaw(QStringLiteral("read_file"), {{QStringLiteral("drive"), "Local"},
                                                    {QStringLiteral("path"), path},
                                                    {QStringLiteral("max_bytes"), 64'000'000}});
    };
    const QString limit = ByteCount::format(room(QStringLiteral("just.txt")));

    // Exactly what fits arrives whole, in a reply of exactly the limit.
    const QByteArray fits(room(QStringLiteral("just.txt")), 'a');
    putLocal(QStringLiteral("just.txt"), fits);
    const QByteArray reply = read(QStringLiteral("just.txt"));
    EXPECT_EQ(reply.size() + 1, AgentProtocol::maximumReply);
    EXPECT_EQ(AgentProtocol::Response::decode(reply)
                  .result->value.toMap()
                  .value("content")
                  .toString()
                  .toLatin1(),
              fits);
    EXPECT_EQ(model_.agentBudget().spent, fits.size());

    // A file known to be larger is refused with the limit named: nothing fetched or charged.
    const struct {
        const char* path;
        qint64 size;
        QString error;
    } larger[] = {
        {"over.txt", room(QStringLiteral("over.txt")) + 1,
         QStringLiteral("That file is %1, beyond the %2 one read can return.")
             .arg(ByteCount::format(room(QStringLiteral("over.txt")) + 1), limit)},
        {"five.bin", 5'000'000,
         QStringLiteral("That file is 5 MB, beyond the %1 one read can return.").arg(limit)},
    };
    for (const auto& row : larger) {
        SCOPED_TRACE(row.path);
        putLocal(QString::fromUtf8(row.path), QByteArray(row.size, 'f'));
        const qint64 fetched = relay.bytesFromService();
        EXPECT_EQ(fixtures::outcome(read(QString::fromUtf8(row.path))), row.error);
        EXPECT_LT(relay.bytesFromService() - fetched, 64 * 1024);
        EXPECT_EQ(model_.agentBudget().spent, fits.size());
        EXPECT_EQ(model_.agentAudit().entries.first().detail,
                  QString::fromUtf8(row.path) + QStringLiteral(" — ") + row.error);
    }

    // Text that escaping makes too long for a reply is refused once it is seen.
    const QByteArray quotes(room(QStringLiteral("quotes.txt")) / 2 + 1, '"');
    putLocal(QStringLiteral("quotes.txt"), quotes);
    EXPECT_TRUE(
        fixtures::outcome(read(QStringLiteral("quotes.txt")))
            .startsWith(QStringLiteral("Written into a reply, that file's text comes to ")));
}

TEST_F(ToolsSocketRclone, ReadsInTurnAndAtOnceEachGiveTheirOwnFilesText) {
    // Text that escaping changes (line feeds, quotes, a backslash, a tab) and characters beyond
    // ASCII, over a megabyte, beside much shorter files read after it.
    QByteArray longText;
    for (int line = 0; longText.size() < 1'200'000; ++line) {
        longText += "line " + QByteArray::number(line) + ": \"caf\xc3\xa9\" \\ \t\xe2\x98\x95\n";
    }
    const QList<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("long.txt"), longText},
        {QStringLiteral("short.txt"), "short"},
        {QStringLiteral("empty.txt"), ""},
        {QStringLiteral("other.txt"), QByteArray(300'000, 'o')},
    };
    for (const auto& [path, content] : files) {
        putLocal(path, content);
    }
    putLocal(QStringLiteral("binary.bin"), QByteArray("\xff\xfe\x00\x01", 4));
    const auto contentOf = [](const QByteArray& reply) -> std::optional<QByteArray> {
        const auto response = AgentProtocol::Response::decode(reply);
        if (!response.ok) {
            return std::nullopt;
        }
        return response.result->value.toMap().value(QStringLiteral("content")).toString().toUtf8();
    };
    const quint16 port = quint16(endpoint_.port);
    const auto readLine = [&](const QString& path) {
        return line(QStringLiteral("read_file"), {{QStringLiteral("drive"), "Local"},
                                                  {QStringLiteral("path"), path},
                                                  {QStringLiteral("max_bytes"), 4'000'000}});
    };

    // One after the other, a refusal among them: each its own text, nothing of an earlier one.
    const QStringList order = {"long.txt", "short.txt", "binary.bin", "empty.txt",
                               "long.txt", "other.txt", "short.txt"};
    for (const QString& path : order) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray reply =
            askRaw(QStringLiteral("read_file"), {{QStringLiteral("drive"), "Local"},
                                                 {QStringLiteral("path"), path},
                                                 {QStringLiteral("max_bytes"), 4'000'000}});
        const auto expected = std::find_if(files.begin(), files.end(),
                                           [&](const auto& file) { return file.first == path; });
        if (expected == files.end()) {
            EXPECT_TRUE(
                fixtures::outcome(reply).startsWith(QStringLiteral("That file is not text")))
                << fixtures::outcome(reply).toStdString();
        } else {
            EXPECT_EQ(contentOf(reply), expected->second);
        }
    }

    // At once, on connections of their own.
    const QList<QByteArray> replies = fixtures::serving<QList<QByteArray>>([&] {
        std::vector<std::future<std::optional<QByteArray>>> calls;
        for (const auto& [path, content] : files) {
            for (int copy = 0; copy < 2; ++copy) {
                const QByteArray request = readLine(path);
                calls.push_back(std::async(std::launch::async,
                                           [port, request] { return exchange(port, request); }));
            }
        }
        QList<QByteArray> results;
        for (auto& call : calls) {
            results.append(call.get().value_or(QByteArray()));
        }
        return results;
    });
    ASSERT_EQ(replies.size(), files.size() * 2);
    for (qsizetype index = 0; index < replies.size(); ++index) {
        SCOPED_TRACE(files[index / 2].first.toStdString());
        EXPECT_EQ(contentOf(replies[index]), files[index / 2].second);
    }
}

TEST_F(ToolsSocketRclone, ThreeTransfersToOneFileAtOnceMakeOneCopy) {
    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.setLevel(Level::read, local().domainIdentifier);
    permissions.setLevel(Level::readWrite, memory().domainIdentifier);
    model_.setAgentPermissions(permissions);
    putLocal(QStringLiteral("Docs/report.txt"), "report");
    catalogue(local(), QStringLiteral("Docs"));

    const QByteArray request =
        line(QStringLiteral("transfer_file"), {{QStringLiteral("from_drive"), "Local"},
                                               {QStringLiteral("path"), "Docs/report.txt"},
                                               {QStringLiteral("to_drive"), "Memory"},
                                               {QStringLiteral("to_folder"), "Out"}});
    const quint16 port = quint16(endpoint_.port);
    const QStringList outcomes = fixtures::serving<QStringList>([&] {
        std::vector<std::future<std::optional<QByteArray>>> calls;
        for (int index = 0; index < 3; ++index) {
            calls.push_back(
                std::async(std::launch::async, [&] { return exchange(port, request); }));
        }
        QStringList results;
        for (auto& call : calls) {
            results.append(fixtures::outcome(call.get().value_or(QByteArray())));
        }
        return results;
    });
    EXPECT_EQ(outcomes.count(QStringLiteral("ok")), 1) << outcomes.join(u'|').toStdString();
    for (const QString& outcome : outcomes) {
        EXPECT_TRUE(outcome == u"ok" || outcome == AgentTools::busyText()) << outcome.toStdString();
    }
    EXPECT_EQ(model_.undoJournal().entries.size(), 1);
    EXPECT_EQ(model_.agentBudget().spent, 6);
    EXPECT_EQ(service_.download(service_.memoryRemote(), QStringLiteral("Out/report.txt")),
              "report");
}

}  // namespace
}  // namespace zephrilon
