/*
 * Tests AgentClient, which names each agent host and builds the text a user pastes to register the
 * MCP server with it. The first test walks allCases, collecting titles and checking that each
 * rawValue maps back to its case through fromRawValue, and that near-miss spellings are rejected.
 * The second test feeds awkward paths to each host's snippet and checks the result by using it.
 * The shell command is run through sh with a stub `claude`, and the JSON entry goes through Qt's
 * parser.
 */
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentClient.h"

namespace zephrilon {
namespace {

TEST(AgentClient, TheHostsInTheirOrderAndOnlyTheirExactNames) {
    QStringList titles;
    for (const AgentClient::Case kind : AgentClient::allCases) {
        const AgentClient client(kind);
        titles.append(client.title());
        // Round trip: the raw value must map back to the same case.
        EXPECT_EQ(AgentClient::fromRawValue(client.rawValue()), client);
    }
    EXPECT_EQ(titles, (QStringList{"Claude Code", "Claude Desktop", "Other"}));
    // Matching is exact, so a change of spacing or case, or an empty string, gives nullopt rather
    // than the nearest host.
    for (const char* unknown : {"ClaudeCode", "claudecode", "", "other "}) {
        EXPECT_EQ(AgentClient::fromRawValue(unknown), std::nullopt) << unknown;
    }
    EXPECT_EQ(AgentClient(AgentClient::Case::claudeCode).instructions(),
              "Run this once in a terminal. It registers Zephrilon with Claude Code for every "
              "project.");
}

// The texts are pasted into a shell and into a JSON file: whatever the path holds, the shell
// hands the program exactly that path, and the JSON names exactly that command.
TEST(AgentClient, SnippetsCarryAnyPathIntact) {
    const struct {
        const char* path;
        bool bare;  // written as it stands in the command
    } paths[] = {
        {"/usr/lib/zephrilon/bin/zephrilon-mcp", true},
        {"/home/a@b/x+y=z,1:2%/zephrilon-mcp", true},
        {"/home/Ann Lee/Zephrilon/bin/zephrilon-mcp", false},
        {"/tmp/it's/zephrilon-mcp", false},
        {"/tmp/say \"hi\"/zephrilon-mcp", false},
        {"/tmp/back\\slash/zephrilon-mcp", false},
        {"/tmp/$HOME/`id`/zephrilon-mcp", false},
        {"/tmp/\u00fcnic\u00f8de/zephrilon-mcp", false},
    };
    for (const auto& row : paths) {
        const QString path = QString::fromUtf8(row.path);
        SCOPED_TRACE(row.path);
        const QString command = AgentClient(AgentClient::Case::claudeCode).snippet(path);
        EXPECT_TRUE(command.startsWith("claude mcp add zephrilon --scope user -- "));
        // Only plain paths may stand unquoted at the end. A space, quote, backslash, `$`, backtick
        // or non-ASCII character means the path must be quoted or escaped, so the line cannot end
        // with the raw path.
        EXPECT_EQ(command.endsWith(" " + path), row.bare);
        const fixtures::Run run = fixtures::runProgram(
            "sh", {"-c", "claude() { for last; do :; done; printf %s \"$last\"; }; " + command});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(QString::fromUtf8(run.output), path);

        const QString entry = AgentClient(AgentClient::Case::claudeDesktop).snippet(path);
        const QStringList lines = entry.split('\n');
        // The entry is a fixed seven-line block with the command on its fourth line.
        ASSERT_EQ(lines.size(), 7);
        EXPECT_EQ(lines[0], "{");
        EXPECT_TRUE(lines[3].startsWith("      \"command\": \""));
        EXPECT_EQ(lines[6], "}");
        QJsonParseError error{};
        const QJsonDocument parsed = QJsonDocument::fromJson(entry.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << entry.toStdString();
        // JSON escaping must give back the exact path, and "mcpServers" must be the only top-level
        // key.
        EXPECT_EQ(parsed["mcpServers"]["zephrilon"]["command"].toString(), path);
        EXPECT_EQ(parsed.object().keys(), QStringList{"mcpServers"});

        // The "other" host gets the bare path, unquoted.
        EXPECT_EQ(AgentClient(AgentClient::Case::other).snippet(path), path);
    }
}

}  // namespace
}  // namespace zephrilon
