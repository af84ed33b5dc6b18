// zephrilon-mcp driven by the official MCP SDK client (client.mjs). The calls reach the
// stand-in for the app's bridge (McpFixture.h), a test double while the app's own bridge is not
// there.

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "McpFixture.h"

using namespace zephrilon;
using namespace zephrilon::fixtures;

namespace {

QJsonObject call(const QString& name, const QJsonObject& arguments = {}) {
    return {{"op", "call"}, {"name", name}, {"arguments", arguments}};
}

QJsonObject sized(qint64 size) {
    return call("reply_of_size", {{"size", size}});
}

constexpr qint64 mebibyte = 1024 * 1024;
const char* const unreadable = "Zephrilon sent an unreadable reply.";
const char* const stopped =
    "Zephrilon stopped before answering. Any change this call asked for may or may not have been "
    "made.";

}  // namespace

TEST(McpSdk, ServesTheHandshakeTheListingPingAndCalls) {
    McpBundle bundle;
    bundle.startApp();
    const QJsonObject report = bundle.runClient({
        QJsonObject{{"op", "list"}},
        QJsonObject{{"op", "ping"}},
        call("echo", QJsonObject{{"b", QJsonArray{1, QJsonObject{{"x", QJsonValue()}}}},
                                 {"a", "caf\u00e9 \"quoted\" \\ \n\t\u0001 \U0001F600"},
                                 {"n", 20.5}}),
        call("no_result"),
        call("silent_refusal"),
        call("nonexistent"),
    });

    // The client asks for its newest version and accepts the older one the server answers.
    const QJsonObject handshake = report["handshake"].toObject();
    EXPECT_NE(handshake["requested"].toString(), "2024-11-05");
    EXPECT_EQ(handshake["answered"]["protocolVersion"].toString(), "2024-11-05");
    EXPECT_EQ(handshake["answered"]["capabilities"].toObject(),
              QJsonObject({{"tools", QJsonObject()}}));
    EXPECT_EQ(report["serverVersion"].toObject(),
              QJsonObject({{"name", "zephrilon"}, {"version", "1.0.0"}}));

    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 6) << QJsonDocument(report).toJson().toStdString();
    const QJsonArray tools = steps[0]["tools"].toArray();
    ASSERT_EQ(tools.size(), 11);
    EXPECT_EQ(tools.first()["name"].toString(), "search_drives");
    EXPECT_EQ(tools.last()["name"].toString(), "drive_status");
    EXPECT_EQ(
        tools.last()["inputSchema"].toObject(),
        QJsonDocument::fromJson(R"({"type":"object","properties":{},"required":[]})").object());
    EXPECT_EQ(tools[8]["name"].toString(), "transfer_file");
    EXPECT_EQ(tools[8]["inputSchema"]["required"].toArray(),
              (QJsonArray{"from_drive", "path", "to_drive"}));
    EXPECT_EQ(tools[8]["inputSchema"]["properties"].toObject().size(), 6);

    EXPECT_EQ(steps[1]["ping"].toObject(), QJsonObject());

    // A result is indented text with sorted keys.
    EXPECT_FALSE(steps[2]["isError"].toBool());
    EXPECT_EQ(steps[2]["content"].toArray().size(), 1);
    EXPECT_EQ(steps[2]["content"][0]["type"].toString(), "text");
    EXPECT_EQ(callText(steps[2]), QString::fromUtf8(R"({
  "arguments": {
    "a": "caf)"
                                                    "\xc3\xa9"
                                                    R"( \"quoted\" \\ \n\t\u0001 )"
                                                    "\xf0\x9f\x98\x80"
                                                    R"(",
    "b": [
      1,
      {
        "x": null
      }
    ],
    "n": 20.5
  },
  "tool": "echo"
})"));
    EXPECT_FALSE(steps[3]["isError"].toBool());
    EXPECT_EQ(callText(steps[3]), "{}");
    // Refusals are results flagged as errors, carrying the app's sentence.
    EXPECT_TRUE(steps[4]["isError"].toBool());
    EXPECT_EQ(callText(steps[4]), "Zephrilon refused the request.");
    EXPECT_TRUE(steps[5]["isError"].toBool());
    EXPECT_EQ(callText(steps[5]), "The stand-in has no tool nonexistent.");

    // One probe (a request naming no tool) before every call, none for the listing or ping.
    EXPECT_EQ(StandIn::requestedTools(),
              (QStringList{"", "echo", "", "no_result", "", "silent_refusal", "", "nonexistent"}));
}

TEST(McpSdk, KeepsItsConnectionToTheAppBetweenCalls) {
    McpBundle bundle;
    bundle.startApp();
    const QJsonObject report = bundle.runClient({
        call("echo"),
        call("echo"),
        call("then_close"),  // the app closes the connection: the next probe finds it closed
        call("echo"),
        call("cut_short"),  // a reply cut short: that connection is not used again
        call("echo"),
    });
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 6) << QJsonDocument(report).toJson().toStdString();
    for (const int step : {0, 1, 2, 3, 5}) {
        EXPECT_FALSE(steps[step]["isError"].toBool()) << step;
    }
    EXPECT_EQ(callText(steps[4]), stopped);

    // Every call was probed first, each request arrived once, and a connection was opened only
    // at the start and after each of the two closed.
    EXPECT_EQ(StandIn::requestedTools(), (QStringList{"", "echo", "", "echo", "", "then_close", "",
                                                      "echo", "", "cut_short", "", "echo"}));
    EXPECT_EQ(StandIn::connections(), 3);
}

TEST(McpSdk, ReassemblesRepliesUpToFourMebibytes) {
    McpBundle bundle;
    bundle.startApp();
    const QJsonObject report = bundle.runClient({
        sized(3 * mebibyte),
        sized(4 * mebibyte),      // the limit, its line feed included
        sized(4 * mebibyte + 1),  // one byte over
        call("echo"),             // the session goes on
        call("cut_short"),
        call("bare_line_feed"),
        call("not_an_object"),
        // A request over the bridge's 1 MiB limit: the refusal comes back while it is still
        // being sent, and is read all the same.
        call("echo", {{"content", QString(3 * mebibyte / 2, 'c')}}),
    });
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 8) << QJsonDocument(report).toJson().left(4000).toStdString();

    // {"text":"aaa…"} indented: the text's letters and 16 characters around them.
    const qsizetype indentedOverhead = QStringLiteral("{\n  \"text\": \"\"\n}").size();
    for (const int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(steps[i]["isError"].toBool()) << callText(steps[i]).left(200).toStdString();
        const qint64 size = i == 0 ? 3 * mebibyte : 4 * mebibyte;
        const QString text = callText(steps[i]);
        EXPECT_EQ(text.size(), size - StandIn::replyOverhead() + indentedOverhead);
        EXPECT_EQ(text.count('a'), size - StandIn::replyOverhead());
    }
    for (const int i : {2, 4, 5, 6}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(steps[i]["isError"].toBool());
        EXPECT_EQ(callText(steps[i]), i == 4 ? stopped : unreadable);
    }
    EXPECT_FALSE(steps[3]["isError"].toBool());
    EXPECT_TRUE(steps[7]["isError"].toBool());
    EXPECT_EQ(callText(steps[7]), "Malformed request.");
}

TEST(McpSdk, SaysSoWhenTheAppGivesNoReplyWithinThirtySeconds) {
    McpBundle bundle;
    bundle.startApp();
    const QJsonObject report = bundle.runClient({call("never_answers"), call("echo")});
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_TRUE(steps[0]["isError"].toBool());
    EXPECT_EQ(callText(steps[0]), "No response from Zephrilon.");
    EXPECT_FALSE(steps[1]["isError"].toBool());
}

TEST(McpSdk, SaysSoWhenTheAppQuitsInTheMiddleOfACall) {
    McpBundle bundle;
    bundle.startApp();
    const QJsonObject report = bundle.runClient({call("echo"), call("quits")});
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 2) << QJsonDocument(report).toJson().toStdString();
    EXPECT_FALSE(steps[0]["isError"].toBool());
    EXPECT_TRUE(steps[1]["isError"].toBool());
    EXPECT_EQ(callText(steps[1]), stopped);
}

TEST(McpSdk, AToolCallWithHalfASurrogatePairIsRefusedAtOnce) {
    McpBundle bundle;
    bundle.startApp();
    // As JavaScript writes a string cut in the middle of a character.
    const QJsonObject report = bundle.runClient({
        QJsonObject{{"op", "call"},
                    {"name", "write_file"},
                    {"argumentsJson", R"({"drive":"Local","path":"a.txt","content":"a\ud800b"})"}},
        call("echo"),
    });
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 2) << QJsonDocument(report).toJson().toStdString();
    EXPECT_EQ(steps[0]["code"].toInt(), -32602) << QJsonDocument(report).toJson().toStdString();
    EXPECT_TRUE(steps[0]["thrown"].toString().contains(
        "Invalid params: a string holds half of a UTF-16 surrogate pair"));
    EXPECT_FALSE(steps[1]["isError"].toBool());
    // The call that could not be read never reached the app.
    EXPECT_EQ(StandIn::requestedTools(), (QStringList{"", "echo"}));
}
