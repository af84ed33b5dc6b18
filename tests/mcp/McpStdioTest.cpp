// zephrilon-mcp on its standard input and output without the SDK, for what the SDK never sends.

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "McpFixture.h"

using namespace zephrilon;
using namespace zephrilon::fixtures;

namespace {

// Malformed JSON here gives an empty object, which would then fail the comparison with the
// server's reply.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// A JSON-RPC error answer.
QJsonObject error(const QJsonValue& id, int code, const QString& message) {
    // A null QJsonValue id serialises as "id": null, which is what the server puts on answers to
    // lines whose id it could not read.
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"error", QJsonObject{{"code", code}, {"message", message}}}};
}

const QString notJson = QStringLiteral("Parse error: that line is not JSON.");
const QString notOneObject =
    QStringLiteral("Invalid Request: a message is one JSON object (batches are not taken).");
const QString notARequest = QStringLiteral(
    "Invalid Request: a request has \"jsonrpc\": \"2.0\", a \"method\" string and, unless it is "
    "a notification, an \"id\" that is a string or a number.");
const QString halfAPair = QStringLiteral(
    "Invalid params: a string holds half of a UTF-16 surrogate pair without the other half (such "
    "as \\ud800), which is no character.");
// The limit is exact: the next test has a line of 8 MiB read whole and one of 8 MiB plus 1
// refused.
const QString tooLarge = QStringLiteral(
    "Invalid Request: that message is too large. A message holds at most 8 MiB (8,388,608 "
    "bytes).");
const QString notACall = QStringLiteral(
    "Invalid params: tools/call takes an object with the tool's \"name\" and its \"arguments\" "
    "object.");

}  // namespace

TEST(McpStdio, AnswersWhatDeservesAnAnswerAndNothingElse) {
    // The forwarded calls reach the stand-in for the app's bridge, which records what arrives.
    McpBundle bundle;
    bundle.startApp();

    // 3 MiB keeps the padded initialize (id 7) under the 8 MiB message limit, so it must be
    // answered normally despite its size.
    const QByteArray longPadding(3 * 1024 * 1024, 'p');
    // Of these 24 lines, six get no answer: the blank line, the notification, the three requests
    // without an id and the response with id 12. The other 18 map in order onto the expected list.
    // The "\r\n" line shows the carriage return is stripped, and the id {} line is answered with a
    // null id.
    const QByteArray input =
        "\n"
        "not json\n"
        "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "\"a string\"\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"tools/"
        "call\",\"params\":{\"name\":\"echo\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":\"three\",\"method\":\"ping\"}\r\n"
        "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"resources/list\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\","
        "\"arguments\":{\"pair\":\"\\ud83d\\ude00\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/call\",\"params\":\"x\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\",\"params\":{\"padding\":\"" +
        longPadding +
        "\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/call\",\"params\":"
        "{\"name\":\"echo\",\"arguments\":[1,2]}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"tools/call\",\"params\":{\"name\":"
        "\"write_file\",\"arguments\":{\"content\":\"a\\ud800b\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"ping\",\"params\":{\"x\":\"\\udc00\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":12,\"result\":{}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"ping\"}\n"
        "{\"id\":13,\"method\":\"ping\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":14,\"method\":\"tools/call\",\"params\":{\"name\":\"\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}";  // the last line has no line feed

    // The server is started directly rather than through the SDK, so lines the SDK would never
    // send reach it unchanged.
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(bundle.program(), {});
    ASSERT_TRUE(server.waitForStarted());
    server.write(input);
    // Closing its input is what ends the server; it must still serve the final line without a line
    // feed and then exit with 0.
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(120000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);

    const QByteArray output = server.readAllStandardOutput();
    // Every reply ends with a line feed; dropping the last one keeps split from producing an empty
    // trailing line.
    ASSERT_TRUE(output.endsWith('\n'));
    QList<QJsonObject> replies;
    for (const QByteArray& line : output.chopped(1).split('\n')) {
        QJsonParseError error;
        const QJsonDocument reply = QJsonDocument::fromJson(line, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.left(200).toStdString();
        ASSERT_TRUE(reply.isObject());
        replies.append(reply.object());
    }

    const QJsonObject initialized =
        object(R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)"
               R"("serverInfo":{"name":"zephrilon","version":"1.0.0"}})");
    const QList<QJsonObject> expected = {
        error(QJsonValue(), -32700, notJson),
        error(QJsonValue(), -32600, notOneObject),
        error(QJsonValue(), -32600, notOneObject),
        error(2, -32600, notARequest),
        // Requests sent without an id are neither answered nor run; one with a null id is
        // refused, as MCP takes none.
        error(QJsonValue(), -32600, notARequest),
        error(QJsonValue(), -32600, notARequest),
        object(R"({"jsonrpc":"2.0","id":"three","result":{}})"),
        error(4, -32601, QStringLiteral("Unknown method resources/list")),
        QJsonObject{
            {"jsonrpc", "2.0"},
            {"id", 5},
            {"result",
             QJsonObject{
                 {"content", QJsonArray{QJsonObject{
                                 {"type", "text"},
                                 {"text", QString::fromUtf8("{\n  \"arguments\": {\n    \"pair\": "
                                                            "\"\xf0\x9f\x98\x80\"\n  },\n  "
                                                            "\"tool\": \"echo\"\n}")}}}}}}},
        error(6, -32602, notACall),
        QJsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"result", initialized}},
        error(9, -32602, notACall),
        error(10, -32602, halfAPair),
        error(11, -32602, halfAPair),
        error(QJsonValue(), -32600, notARequest),
        error(13, -32600, notARequest),
        error(14, -32602, notACall),
        object(R"({"jsonrpc":"2.0","id":8,"result":{}})"),
    };
    // Comparing the counts first shows the raw output when replies are missing or extra, before
    // matching them one by one.
    ASSERT_EQ(replies.size(), expected.size()) << output.left(2000).toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(replies[i], expected[i])
            << i << ": " << QJsonDocument(replies[i]).toJson().toStdString();
    }

    // Only the call that could be read went to the app, after its probe; none of the others
    // left the server.
    const QList<QJsonObject> requests = StandIn::requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(StandIn::requestedTools(), (QStringList{"", "echo"}));
    EXPECT_EQ(requests[1].value("version"), 1);
}

TEST(McpStdio, EachLineItCannotServeIsAnsweredAtOnce) {
    // The input stays open: every answer comes before the next line is sent.
    McpBundle bundle(TestApp::missing);
    // With no app beside the server, every reply here has to come from the server's own checks,
    // none of which waits for the app.
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(bundle.program(), {});
    ASSERT_TRUE(server.waitForStarted());
    // A JSON string of `size` bytes, its quotes included.
    const auto stringOf = [](qsizetype size) { return '"' + QByteArray(size - 2, 's') + '"'; };
    constexpr qsizetype mebibyte = 1024 * 1024;
    // Order matters: after each oversized line the server must skip its remainder, so the next
    // line is read fresh. The 8 MiB string is read whole and is refused only for not being an
    // object.
    const struct {
        QByteArray line;
        QJsonObject reply;
    } cases[] = {
        // Up to the largest message, a line is read; past it, it is refused as such, whatever
        // it holds.
        {stringOf(10 * mebibyte), error(QJsonValue(), -32600, tooLarge)},
        {stringOf(8 * mebibyte + 1), error(QJsonValue(), -32600, tooLarge)},
        {stringOf(8 * mebibyte), error(QJsonValue(), -32600, notOneObject)},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\"",
         error(QJsonValue(), -32700, notJson)},
        {"[]", error(QJsonValue(), -32600, notOneObject)},
        {"{\"jsonrpc\":\"2.0\",\"id\":\"two\",\"method\":7}", error("two", -32600, notARequest)},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":"
         "\"write_file\",\"arguments\":{\"drive\":\"Local\",\"path\":\"a.txt\",\"content\":"
         "\"a\\ud800b\"}}}",
         error(3, -32602, halfAPair)},
        {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":"
         "\"read_file\",\"arguments\":\"a.txt\"}}",
         error(4, -32602, notACall)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line.left(100).toStdString());
        server.write(row.line + '\n');
        QByteArray reply;
        // Reads until a full line has arrived, or until 20 s pass with no data, since a reply may
        // come in several chunks.
        while (!reply.endsWith('\n') && server.waitForReadyRead(20000)) {
            reply += server.readAllStandardOutput();
        }
        ASSERT_TRUE(reply.endsWith('\n')) << reply.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(reply).object(), row.reply) << reply.toStdString();
    }
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(20000));
    // Nothing comes out after the last answer, so each line drew exactly one reply.
    EXPECT_TRUE(server.readAllStandardOutput().isEmpty());
}
