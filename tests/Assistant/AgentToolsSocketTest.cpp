#include <gtest/gtest.h>

#include "../Agent/BridgeTesting.h"
#include "App/Agent/AgentPath.h"
#include "App/Agent/AgentServer.h"
#include "AssistantTesting.h"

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

    AgentProtocol::Response ask(const QString& tool, const QVariantMap& arguments) {
        AgentProtocol::Request request;
        request.version = 1;
        request.token = endpoint_.token;
        request.tool = tool;
        for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
            request.arguments.insert(it.key(), AnyCodable(it.value()));
        }
        const QByteArray line = *request.encode();
        const auto reply = fixtures::serving<std::optional<QByteArray>>([&] {
            fixtures::Peer peer(quint16(endpoint_.port));
            return peer.send(line) ? peer.reply() : std::nullopt;
        });
        EXPECT_TRUE(reply);
        return reply ? AgentProtocol::Response::decode(*reply) : AgentProtocol::Response{};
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

}  // namespace
}  // namespace zephrilon
