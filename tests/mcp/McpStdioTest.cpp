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

QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

}  // namespace

TEST(McpStdio, AnswersWhatDeservesAnAnswerAndNothingElse) {
    // The forwarded calls reach the stand-in for the app's bridge, which records what arrives.
    McpBundle bundle;
    bundle.startApp();

    const QByteArray longPadding(3 * 1024 * 1024, 'p');
    const QByteArray input =
        "\n"
        "not json\n"
        "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "\"a string\"\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":\"three\",\"method\":\"ping\"}\r\n"
        "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"resources/list\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":"
        "{\"name\":\"echo\",\"arguments\":[1,2]}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/call\",\"params\":\"x\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\",\"params\":{\"padding\":\"" +
        longPadding +
        "\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}";  // the last line has no line feed

    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(bundle.program(), {});
    ASSERT_TRUE(server.waitForStarted());
    server.write(input);
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(120000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);

    const QByteArray output = server.readAllStandardOutput();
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
        object(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Unknown method "}})"),
        QJsonObject{{"jsonrpc", "2.0"}, {"id", QJsonValue()}, {"result", initialized}},
        object(R"({"jsonrpc":"2.0","id":"three","result":{}})"),
        object(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,)"
               R"("message":"Unknown method resources/list"}})"),
        QJsonObject{{"jsonrpc", "2.0"},
                    {"id", 5},
                    {"result", object(R"({"content":[{"type":"text","text":)"
                                      R"("{\n  \"arguments\": {},\n  \"tool\": \"echo\"\n}"}]})")}},
        object(R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text",)"
               R"("text":"A tool name is required."}],"isError":true}})"),
        QJsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"result", initialized}},
        object(R"({"jsonrpc":"2.0","id":8,"result":{}})"),
    };
    ASSERT_EQ(replies.size(), expected.size()) << output.left(2000).toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(replies[i], expected[i])
            << i << ": " << QJsonDocument(replies[i]).toJson().toStdString();
    }

    // The call was probed first, and the array of arguments went out as an empty object; the
    // call without a tool name never left the server.
    const QList<QJsonObject> requests = StandIn::requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(StandIn::requestedTools(), (QStringList{"", "echo"}));
    EXPECT_EQ(requests[1].value("arguments"), QJsonObject());
    EXPECT_EQ(requests[1].value("version"), 1);
}
