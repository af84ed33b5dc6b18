// The client against a canned HTTP server (HttpStub), for what a real rclone service cannot be
// made to do: answer 409, 413, 429 or 507, send odd bodies, ignore a Range header, or hang.
// Everything rclone can do itself is proven against the real service in RcloneLiveTest.cpp.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include "Platform/Core/Async.h"
#include "Platform/Core/DecodingError.h"
#include "Platform/Core/FileError.h"
#include "RcloneErrorOf.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"
#include "support/HttpStub.h"

using namespace zephrilon;
using fixtures::HttpStub;
using fixtures::rcloneErrorOf;

namespace {

// Every client built here points at the stub's own base URL with fixed credentials. Clients made
// from one stub therefore all add to that stub's single list of recorded requests. The default fs
// "x:" is what the tests below expect to see as "fs" in request bodies.
RcloneClient clientOf(const HttpStub& stub, const QString& fs = QStringLiteral("x:")) {
    return RcloneClient(stub.baseURL(), fs, QStringLiteral("user"), QStringLiteral("secret"));
}

// Runs the request and returns the RcloneError it raised; fails the test if it raised none.

struct StatusCase {
    // One row of the status table: the reply the stub gives and what the raised error must carry.
    // expectedStatus defaults to 0 and expectedMessage to empty, so a row that leaves them out
    // asserts the error keeps neither. For example, 404 must give notFound with status 0 and no
    // message.
    StatusCase(int status, QByteArray body, RcloneError::Case expected, int expectedStatus = 0,
               QString expectedMessage = {})
        : status(status),
          body(std::move(body)),
          expected(expected),
          expectedStatus(expectedStatus),
          expectedMessage(std::move(expectedMessage)) {}

    int status;
    QByteArray body;
    RcloneError::Case expected;
    // In the table, only backend and badStatus rows set a status; every other case is expected to
    // carry 0.
    int expectedStatus;
    // Only backend rows set a message, and it must match the "error" string exactly, surrounding
    // spaces included.
    QString expectedMessage;
};

}  // namespace

// The rows show that a non-empty string "error" in an object body can override the status's own
// case. A bare 413 is quotaExceeded and a bare 429 is unreachable, but {"error":"too large"} on
// 413 gives backend, status 413, message "too large". An empty, numeric or non-object error falls
// back to badStatus with the status, as do unlisted codes such as 418 and the 3xx replies. A 404,
// 409 or 410 keeps its own case whatever the body says.
TEST(RcloneStatus, JsonCommandsMapStatusAndBodyToTheirCase) {
    using C = RcloneError::Case;
    const QList<StatusCase> cases = {
        {404, R"({"error":"object not found"})", C::notFound},
        {410, "", C::notFound},
        {401, R"({"error":"bad password"})", C::unauthorized},
        {403, "", C::unauthorized},
        {409, R"({"error":"already exists"})", C::nameCollision},
        {500, R"({"error":"directory not found"})", C::backend, 500, "directory not found"},
        {500, R"({"error":" padded "})", C::backend, 500, " padded "},
        {500, R"({"error":""})", C::badStatus, 500},
        {500, R"({"error":42})", C::badStatus, 500},
        {500, R"(["error"])", C::badStatus, 500},
        {500, "internal failure", C::badStatus, 500},
        {500, "", C::badStatus, 500},
        {413, "", C::quotaExceeded},
        {507, "{}", C::quotaExceeded},
        {413, R"({"error":"too large"})", C::backend, 413, "too large"},
        {429, "", C::unreachable},
        {429, R"({"error":"slow down"})", C::backend, 429, "slow down"},
        {418, "", C::badStatus, 418},
        {304, "", C::badStatus, 304},
        {302, "", C::badStatus, 302},
    };
    // One stub and one client serve every row. Each row replaces the stub's answer before its
    // request, so the rows must run one at a time in order.
    HttpStub stub;
    const RcloneClient client = clientOf(stub);
    for (const StatusCase& row : cases) {
        // Both traces are kept so that a failure names the row's status and body.
        SCOPED_TRACE(row.status);
        SCOPED_TRACE(row.body.toStdString());
        stub.answer(row.status, row.body);
        // rcloneErrorOf fails the test if the post raises no RcloneError. The command and its
        // empty body do not matter here; only the reply is mapped.
        const auto error = rcloneErrorOf(client.post(QStringLiteral("operations/list"), {}));
        EXPECT_EQ(error.kind(), row.expected) << error.what();
        EXPECT_EQ(error.status(), row.expectedStatus);
        EXPECT_EQ(error.message(), row.expectedMessage);
        // A bare 429 is reported as unreachable and keeps an underlying network error, which must
        // be RemoteHostClosedError.
        if (row.expected == C::unreachable) {
            ASSERT_TRUE(error.underlying());
            EXPECT_EQ(error.underlying()->code(), QNetworkReply::RemoteHostClosedError);
        }
    }
}

// On 200 the raw body comes back unparsed, so empty, non-JSON and array bodies all pass unchanged.
// A 204 gives an empty array.
TEST(RcloneStatus, SuccessPassesWhateverTheBody) {
    HttpStub stub;
    const RcloneClient client = clientOf(stub);
    for (const QByteArray& body : {QByteArray(), QByteArray("not json"), QByteArray("[1]")}) {
        stub.answer(200, body);
        EXPECT_EQ(runToCompletion(client.post(QStringLiteral("core/version"), {})), body);
    }
    stub.answer(204, "");
    EXPECT_EQ(runToCompletion(client.post(QStringLiteral("core/version"), {})), QByteArray());
}

// The same mapping, tried on downloads and uploads instead of JSON commands. Every request in this
// test is counted at the end.
TEST(RcloneStatus, ContentRequestsKeepRclonesReasonWhereTheStatusAloneTellsNothing) {
    HttpStub stub;
    const RcloneClient client = clientOf(stub);
    const RcloneClient::ByteRange range{0, 4};

    // A 500 whose body names a reason keeps both the status and the reason for a ranged download.
    stub.answer(500, R"({"error":"boom"})");
    auto error = rcloneErrorOf(client.download(QStringLiteral("f.txt"), range));
    EXPECT_EQ(error.kind(), RcloneError::Case::backend);
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(error.message(), QStringLiteral("boom"));
    QTemporaryDir into;
    // A download into a folder fails with the same reason and must leave no file, partial or
    // hidden, in that folder.
    error = rcloneErrorOf(client.download(QStringLiteral("f.txt"), into.path()));
    EXPECT_EQ(error.message(), QStringLiteral("boom"));
    EXPECT_TRUE(QDir(into.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    // A body that is not JSON gives no reason, so a 502 stays a plain badStatus.
    stub.answer(502, "not json");
    EXPECT_EQ(rcloneErrorOf(client.download(QStringLiteral("f.txt"), range)).kind(),
              RcloneError::Case::badStatus);

    // Unlike the JSON command table, where 429 with a reason became backend, a download keeps 429
    // as unreachable even when the body names a reason.
    stub.answer(429, R"({"error":"slow down"})");
    error = rcloneErrorOf(client.download(QStringLiteral("f.txt"), range));
    EXPECT_EQ(error.kind(), RcloneError::Case::unreachable);

    // A 416 is not read as an empty range. It is a badStatus that keeps 416.
    stub.answer(416, "");
    error = rcloneErrorOf(client.download(QStringLiteral("f.txt"), range));
    EXPECT_EQ(error.kind(), RcloneError::Case::badStatus);
    EXPECT_EQ(error.status(), 416);

    // An empty local file is enough to reach the service. A 507 stays quotaExceeded here even with
    // a reason in its body.
    stub.answer(507, R"({"error":"full"})");
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("local.bin"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    error = rcloneErrorOf(client.upload(local, QString(), QStringLiteral("x")));
    EXPECT_EQ(error.kind(), RcloneError::Case::quotaExceeded);
    // A 500 with a reason on an upload gives backend and keeps the reason verbatim.
    stub.answer(500, R"({"error":"file name too long"})");
    error = rcloneErrorOf(client.upload(local, QString(), QStringLiteral("x")));
    EXPECT_EQ(error.kind(), RcloneError::Case::backend);
    EXPECT_EQ(error.message(), QStringLiteral("file name too long"));

    // A local file that cannot be read fails before anything is sent.
    EXPECT_THROW(runToCompletion(client.upload(folder.filePath(QStringLiteral("missing")),
                                               QString(), QStringLiteral("x"))),
                 FileError);
    // Seven requests were sent: three ranged downloads, one folder download, two other downloads
    // with the stub's answers in turn, and two uploads. The unreadable local file added none.
    EXPECT_EQ(stub.requests().size(), 7);
}

// A list call sends exactly one compact JSON POST with Basic credentials and the fixed
// "noMimeType" option.
TEST(RcloneStatus, JsonCommandIsOneCompactPostWithBasicCredentials) {
    HttpStub stub;
    // A ":" and a non-ASCII letter in the password go out unescaped, as UTF-8; a base URL
    // ending in "/" still gives one slash before the command.
    const RcloneClient client(QUrl(stub.baseURL().toString() + u'/'), QStringLiteral("x:"),
                              QStringLiteral("zeph"), QStringLiteral("pa:ss é"));
    // The stub gives this one answer to every request, including the follow-up that the empty
    // listing triggers.
    stub.answer(200, R"({"list":[]})");
    runToCompletion(client.list(QStringLiteral("Docs")));

    // A listing that comes back empty then asks where the drive keeps its files (the stub's
    // answer names no storage, so it is taken as empty).
    ASSERT_EQ(stub.requests().size(), 2);
    // The follow-up is last and the listing itself is first. The assertions below check only the
    // listing.
    EXPECT_EQ(stub.requests().last().target, "/config/get");
    const HttpStub::Request& request = stub.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/operations/list");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // The header is the base64 of the raw "user:password" bytes. Only the first ":" can separate
    // the two, so a colon inside the password is left as it is.
    EXPECT_EQ(request.headers.value("authorization"),
              "Basic " + QByteArray("zeph:pa:ss \xc3\xa9").toBase64());
    // A compact body holds no line break. An indented one would.
    EXPECT_FALSE(request.body.contains('\n'));
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(),
              (QJsonObject{
                  {"fs", "x:"}, {"remote", "Docs"}, {"opt", QJsonObject{{"noMimeType", true}}}}));
}

// The commands sent for every file write their bodies as text of their own: each reads, once
// parsed, as the object QJsonDocument writes, whatever the names hold.
TEST(RcloneRequests, PerFileCommandsCarryEveryNameAsTheirJsonObjects) {
    // The fs itself holds a quote, a space and a colon, so every body must escape it too.
    HttpStub stub;
    const RcloneClient client = clientOf(stub, QStringLiteral("we \"x\":"));
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A local folder whose name needs escaping, holding the file a copy sends.
    const QString folder = root.filePath(QStringLiteral("q\"u\\o\nte\t é"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file name holds a control character, which must be escaped inside srcRemote.
    const QString local = folder + QStringLiteral("/staged \x01.bin");
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    // The names cover plain paths, quotes and backslashes, every kind of control character,
    // non-ASCII text, a surrogate pair, unpaired high and low surrogates, and the empty string.
    const QString names[] = {
        QStringLiteral("plain/name.txt"),
        QStringLiteral("a \"quoted\" \\ back\\slash/x"),
        QString::fromUtf16(u"ctl \b\f\n\r\t \x01\x1f \x7f end"),
        QStringLiteral("é/ü/日本語/файл"),
        QString::fromUtf16(u"emoji \U0001F600 pair"),
        QString::fromUtf16(u"lone \xD800 high"),
        QString::fromUtf16(u"lone \xDC00 low"),
        QString::fromUtf16(u"high at end \xD83D"),
        QString(),
    };
    // The body as the service reads it: parsed, and written again in one form.
    const auto parsed = [](const QByteArray& body) {
        // The body must parse without error. It is then written again in compact form, so bodies
        // that differ only in spacing or escape style compare equal.
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << body.toStdString();
        return document.toJson(QJsonDocument::Compact);
    };
    // The expected object goes through QJsonDocument's own writer and parser before the compact
    // write. Whatever that writer makes of a name, an unpaired surrogate for instance, appears the
    // same way on both sides.
    const auto expected = [](const QJsonObject& object) {
        return QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact))
            .toJson(QJsonDocument::Compact);
    };
    const QJsonObject ignoringTimes{{"IgnoreTimes", true}};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // {"item":null} lets stat and statFile finish without an entry, so only their request
        // bodies are checked.
        stub.answer(200, R"({"item":null})");
        runToCompletion(client.stat(name));
        EXPECT_EQ(parsed(stub.requests().last().body),
                  expected({{"fs", client.fs()},
                            {"remote", name},
                            {"opt", QJsonObject{{"noMimeType", true}}}}));
        // statFile sends the same body as stat plus "filesOnly" in its options.
        runToCompletion(client.statFile(name));
        EXPECT_EQ(parsed(stub.requests().last().body),
                  expected({{"fs", client.fs()},
                            {"remote", name},
                            {"opt", QJsonObject{{"noMimeType", true}, {"filesOnly", true}}}}));
        // Move needs only a successful reply. "{}" is enough.
        stub.answer(200, "{}");
        runToCompletion(client.move(name, name + u'2', {}));
        EXPECT_EQ(stub.requests().last().target, "/operations/movefile");
        // A move within one fs names that fs as both source and destination. It also carries
        // IgnoreTimes in "_config" and the fixed "_group".
        EXPECT_EQ(parsed(stub.requests().last().body), expected({{"srcFs", client.fs()},
                                                                 {"srcRemote", name},
                                                                 {"dstFs", client.fs()},
                                                                 {"dstRemote", name + u'2'},
                                                                 {"_config", ignoringTimes},
                                                                 {"_group", "zephrilon"}}));
        // The copy runs only for names that are non-empty and that isSafeRemotePath accepts. Every
        // other name ends its iteration here, after stat, statFile and move.
        if (name.isEmpty() || !RcloneClient::isSafeRemotePath(name)) {
            continue;
        }
        // The copy splits the local path into its folder, sent as srcFs, and the file name, sent
        // as srcRemote. The destination is the client's fs and the name.
        runToCompletion(client.copyLocalFile(local, name, RcloneClient::Wait::reply, nullptr, {}));
        EXPECT_EQ(stub.requests().last().target, "/operations/copyfile");
        EXPECT_EQ(parsed(stub.requests().last().body),
                  expected({{"srcFs", folder},
                            {"srcRemote", QStringLiteral("staged \x01.bin")},
                            {"dstFs", client.fs()},
                            {"dstRemote", name},
                            {"_config", ignoringTimes},
                            {"_group", "zephrilon"}}));
    }
}

// A download and an upload, each checked for how its names become the request target, headers and
// body.
TEST(RcloneStatus, ContentRequestsEncodeTheirTargets) {
    HttpStub stub;
    stub.answer(206, "x");
    const RcloneClient client = clientOf(stub, QStringLiteral("x:"));
    EXPECT_EQ(runToCompletion(client.download(QStringLiteral("a b/c#d?é;.txt"),
                                              RcloneClient::ByteRange{100, 101}))
                  .bytes,
              "x");

    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("local.bin"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("content\r\n--");
    file.close();
    stub.answer(200, "{}");
    runToCompletion(
        client.upload(local, QStringLiteral("a+b c/ü"), QStringLiteral(R"(a "q" \ b.txt)")));

    ASSERT_EQ(stub.requests().size(), 2);
    const HttpStub::Request& get = stub.requests()[0];
    EXPECT_EQ(get.method, "GET");
    // The fs goes in brackets, percent-encoded, with its colon left bare. Each path segment is
    // encoded while the slashes stay. For example, "a b/c#d?é;.txt" becomes
    // "a%20b/c%23d%3F%C3%A9%3B.txt".
    EXPECT_EQ(get.target, "/%5Bx:%5D/a%20b/c%23d%3F%C3%A9%3B.txt");
    // The range's upper bound is exclusive and the header's is inclusive. The range {100, 101}
    // asks for one byte and is sent as "bytes=100-100".
    EXPECT_EQ(get.headers.value("range"), "bytes=100-100");
    EXPECT_EQ(get.headers.value("authorization"), client.authorization());

    const HttpStub::Request& post = stub.requests()[1];
    EXPECT_EQ(post.method, "POST");
    // For an upload, the fs and the remote folder travel as query parameters. There ":", "+", " "
    // and "/" are all percent-encoded, unlike the download path, where "/" stays.
    EXPECT_EQ(post.target, "/operations/uploadfile?fs=x%3A&remote=a%2Bb%20c%2F%C3%BC");
    const QByteArray contentType = post.headers.value("content-type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=zephrilon."))
        << contentType.toStdString();
    // The boundary is whatever follows the first "=". It has a fixed length: the ten characters of
    // the "zephrilon." prefix plus 36 more.
    const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
    EXPECT_EQ(boundary.size(), 10 + 36);
    // The file's bytes, CRLF and "--" included, go in one part unchanged. The filename is the
    // third argument, with its quotes and backslash each escaped by a backslash.
    EXPECT_EQ(post.body,
              "--" + boundary +
                  "\r\n"
                  R"(Content-Disposition: form-data; name="file"; filename="a \"q\" \\ b.txt")"
                  "\r\nContent-Type: application/octet-stream\r\n\r\n"
                  "content\r\n--\r\n--" +
                  boundary + "--\r\n");
}

// The client cuts a 200 reply down to the asked range, trusts a 206 reply as it came, and sends
// nothing for an empty range.
TEST(RcloneStatus, RangedDownloadKeepsOnlyTheAskedRange) {
    HttpStub stub;
    const RcloneClient client = clientOf(stub);
    const auto download = [&](qint64 lower, qint64 upper) {
        return runToCompletion(
            client.download(QStringLiteral("f"), RcloneClient::ByteRange{lower, upper}));
    };
    // A service that ignores the Range header answers 200 with the whole object, whose size
    // that gives.
    stub.answer(200, "0123456789");
    // With the whole object "0123456789", the range [2, 5) gives "234".
    EXPECT_EQ(download(2, 5).bytes, "234");
    // The range [8, 20) runs past the end and is clipped to "89". The full body's length, 10,
    // becomes the object size.
    const RcloneClient::ContentPart end = download(8, 20);
    EXPECT_EQ(end.bytes, "89");
    EXPECT_EQ(end.objectSize, 10);
    // A partial reply is taken as it came; without a Content-Range it says nothing of the
    // object.
    stub.answer(206, "234");
    // The same range against a 206 reply keeps the three bytes as sent, and without a
    // Content-Range no object size is known.
    const RcloneClient::ContentPart part = download(2, 5);
    EXPECT_EQ(part.bytes, "234");
    EXPECT_EQ(part.objectSize, std::nullopt);
    // An empty range asks nothing.
    EXPECT_EQ(download(7, 7).bytes, QByteArray());
    // Only three requests went out: two against the 200 answer and one against the 206. The [7, 7)
    // download sent none.
    EXPECT_EQ(stub.requests().size(), 3);
}

// The stub never answers, so only the cancellation can end these requests (the transfer
// timeout is a minute away, and would report a timeout, not a cancellation).
TEST(RcloneStatus, CancellingAHangingRequestEndsIt) {
    HttpStub stub;
    stub.neverAnswer();
    const RcloneClient client = clientOf(stub);

    // The timer cancels a copy of the token 50 ms after the event loop starts running. The request
    // made with the returned copy ends, so copies share one cancellation state.
    auto cancelSoon = [] {
        CancellationToken token;
        QTimer::singleShot(50, [token] { token.cancel(); });
        return token;
    };

    // A cancelled JSON command raises an RcloneError of the cancelled case.
    const auto error = rcloneErrorOf(client.post(QStringLiteral("core/version"), {}, cancelSoon()));
    EXPECT_EQ(error.kind(), RcloneError::Case::cancelled);

    // A cancelled download raises a TransportError instead, marked as cancelled. Reaching the FAIL
    // line means the download returned.
    try {
        runToCompletion(
            client.download(QStringLiteral("f"), RcloneClient::ByteRange{0, 10}, cancelSoon()));
        FAIL() << "a cancelled download succeeded";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.isCancelled());
    }

    // A token cancelled before the request starts cancels it too.
    CancellationToken cancelled;
    cancelled.cancel();
    const auto early = rcloneErrorOf(client.post(QStringLiteral("core/version"), {}, cancelled));
    EXPECT_EQ(early.kind(), RcloneError::Case::cancelled);
}

TEST(RcloneStatus, SilenceBeyondTheTimeoutIsATransportFailureNotACancellation) {
    HttpStub stub;
    stub.neverAnswer();
    const RcloneClient client = clientOf(stub);
    // The transfer timeout is set for every client, not one. It is saved here and set back once
    // the two requests are done, so later tests keep the usual minute.
    const auto usual = RcloneClient::transferTimeout();
    RcloneClient::setTransferTimeout(std::chrono::milliseconds(300));

    // Going silent past 300 ms is reported as unreachable, with an underlying TimeoutError, and
    // not as cancelled.
    const auto error = rcloneErrorOf(client.post(QStringLiteral("core/version"), {}));
    EXPECT_EQ(error.kind(), RcloneError::Case::unreachable);
    ASSERT_TRUE(error.underlying());
    EXPECT_EQ(error.underlying()->code(), QNetworkReply::TimeoutError);

    QTemporaryDir folder;
    try {
        // The same timeout on a download into a folder raises a TransportError carrying
        // TimeoutError, with isCancelled false.
        runToCompletion(client.download(QStringLiteral("f"), folder.path()));
        FAIL() << "a silent download succeeded";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), QNetworkReply::TimeoutError);
        EXPECT_FALSE(error.isCancelled());
    }
    RcloneClient::setTransferTimeout(usual);
    // Checked after the timeout is restored: the timed-out download must leave the folder empty.
    EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "a failed download left a file behind";
}

// Reply fields of the wrong type fall back to defaults instead of failing. Only a body that is not
// JSON raises.
TEST(RcloneReplies, LooseRepliesTakeTheirDefaults) {
    HttpStub stub;
    const RcloneClient client = clientOf(stub);

    // An empty "error" string becomes no message at all.
    stub.answer(200, R"({"finished":true,"success":false,"error":""})");
    EXPECT_EQ(runToCompletion(client.jobStatus(7)), (RcloneClient::JobState{true, false, {}}));
    // A "finished" that is not a boolean reads as false. A missing "success" is false, and the
    // error text is kept.
    stub.answer(200, R"({"finished":"yes","error":"copy failed"})");
    EXPECT_EQ(runToCompletion(client.jobStatus(7)),
              (RcloneClient::JobState{false, false, QStringLiteral("copy failed")}));
    // jobStatus sends just the job number.
    EXPECT_EQ(QJsonDocument::fromJson(stub.requests().last().body).object(),
              (QJsonObject{{"jobid", 7}}));

    // A fractional 2.5 is cut to 2, and a non-numeric "total" becomes nothing.
    stub.answer(200, R"({"used":10,"free":2.5,"total":"many"})");
    EXPECT_EQ(runToCompletion(client.about()), (RcloneClient::Usage{10, 2, std::nullopt}));
    // This value is one more than the largest integer a double holds exactly. It comes back exact,
    // so it is not read through a double. The value -3.9 is cut toward zero, to -3.
    stub.answer(200, R"({"used":9007199254740993,"free":-3.9})");
    EXPECT_EQ(runToCompletion(client.about()),
              (RcloneClient::Usage{9007199254740993, -3, std::nullopt}));

    // Only string settings are kept. The number "port" and the boolean "secure" are dropped.
    stub.answer(200, R"({"name":"x","port":22,"secure":true})");
    EXPECT_EQ(runToCompletion(client.remoteSettings(QStringLiteral("r"))),
              (RcloneClient::Parameters{{"name", "x"}}));

    // A reply without "Features" or "Hashes" gives empty results, not an error.
    stub.answer(200, R"({"Name":"x"})");
    EXPECT_TRUE(runToCompletion(client.features()).isEmpty());
    EXPECT_TRUE(runToCompletion(client.supportedHashes()).isEmpty());
    // One non-string entry in "Hashes" empties the whole list, "md5" included. The boolean
    // features map is read as given.
    stub.answer(200, R"({"Features":{"PublicLink":true,"About":false},"Hashes":["md5",3]})");
    EXPECT_EQ(runToCompletion(client.features()),
              (QMap<QString, bool>{{"PublicLink", true}, {"About", false}}));
    EXPECT_TRUE(runToCompletion(client.supportedHashes()).isEmpty());
    // A reply that is an array gives no features.
    stub.answer(200, R"([1,2])");
    EXPECT_TRUE(runToCompletion(client.features()).isEmpty());

    stub.answer(200, "not json");
    EXPECT_THROW(runToCompletion(client.about()), DecodingError);
}

// stat finds an entry, nothing, or a decoding failure depending on "item". fsInfo fails unless
// both Name and Root are present.
TEST(RcloneReplies, StatGivesTheEntryOrNothingAndFsInfoNeedsNameAndRoot) {
    HttpStub stub;
    const RcloneClient client = clientOf(stub);
    stub.answer(200, R"({"item":{"Path":"a/b.txt","Name":"b.txt","Size":3,"ID":"x1"}})");
    const std::optional<RcloneEntry> entry =
        runToCompletion(client.stat(QStringLiteral("a/b.txt")));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 3);
    EXPECT_EQ(entry->id, QStringLiteral("x1"));
    EXPECT_EQ(
        QJsonDocument::fromJson(stub.requests().last().body).object(),
        (QJsonObject{
            {"fs", "x:"}, {"remote", "a/b.txt"}, {"opt", QJsonObject{{"noMimeType", true}}}}));
    EXPECT_EQ(stub.requests().last().target, "/operations/stat");
    // A null or missing "item" means no entry.
    for (const char* body : {R"({"item":null})", "{}"}) {
        SCOPED_TRACE(body);
        stub.answer(200, body);
        EXPECT_EQ(runToCompletion(client.stat(QStringLiteral("gone"))), std::nullopt);
    }
    // An "item" that is an array, or an object holding only a name, is a decoding failure rather
    // than no entry.
    for (const char* body : {R"({"item":[]})", R"({"item":{"Name":"b"}})"}) {
        SCOPED_TRACE(body);
        stub.answer(200, body);
        EXPECT_THROW(runToCompletion(client.stat(QStringLiteral("a"))), DecodingError);
    }

    stub.answer(
        200, R"({"Name":"local","Root":"/srv/files","String":"Local file system at /srv/files"})");
    EXPECT_EQ(runToCompletion(client.fsInfo(QStringLiteral("y:"))),
              (RcloneClient::FsInfo{"local", "/srv/files", "Local file system at /srv/files"}));
    EXPECT_EQ(QJsonDocument::fromJson(stub.requests().last().body).object(),
              (QJsonObject{{"fs", "y:"}}));
    // An empty Root is accepted. A missing "String" becomes empty.
    stub.answer(200, R"({"Name":"mem","Root":""})");
    EXPECT_EQ(runToCompletion(client.fsInfo()), (RcloneClient::FsInfo{"mem", "", ""}));
    // Without Root, the reply cannot be decoded.
    stub.answer(200, R"({"Name":"mem"})");
    EXPECT_THROW(runToCompletion(client.fsInfo()), DecodingError);
}

// The link comes from "url". The expiry 3600.9 is sent cut to whole seconds as "3600s".
TEST(RcloneReplies, PublicLinkNeedsItsUrlAndSendsWholeSeconds) {
    HttpStub stub;
    const RcloneClient client = clientOf(stub);
    stub.answer(200, R"({"url":"https://example.com/s/abc"})");
    EXPECT_EQ(runToCompletion(client.publicLink(QStringLiteral("f.txt"), std::nullopt, 3600.9)),
              "https://example.com/s/abc");
    EXPECT_EQ(QJsonDocument::fromJson(stub.requests().last().body).object(),
              (QJsonObject{{"fs", "x:"}, {"remote", "f.txt"}, {"expire", "3600s"}}));
    // Without an expiry no "expire" key is sent. A given fs replaces the client's own in the body.
    runToCompletion(client.publicLink(QStringLiteral("f.txt"), QStringLiteral("y:")));
    EXPECT_EQ(QJsonDocument::fromJson(stub.requests().last().body).object(),
              (QJsonObject{{"fs", "y:"}, {"remote", "f.txt"}}));

    // A missing or empty "url" is an emptyResponse error rather than an empty link.
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"url":""})")}) {
        stub.answer(200, body);
        const auto error = rcloneErrorOf(client.publicLink(QStringLiteral("f.txt")));
        EXPECT_EQ(error.kind(), RcloneError::Case::emptyResponse);
    }
}

// Each row shows which hashsum replies give a hash and which give nothing.
TEST(RcloneReplies, HashIsTheFirstWordOfTheFirstLine) {
    HttpStub stub;
    const RcloneClient client = clientOf(stub, QStringLiteral("drive:Backups"));
    const struct {
        QByteArray body;
        std::optional<QString> hash;
    } cases[] = {
        {R"({"hashsum":["0123abcd  Docs/a.txt"]})", QStringLiteral("0123abcd")},
        {R"({"hashsum":["0123abcd"]})", QStringLiteral("0123abcd")},
        {R"({"hashsum":[]})", std::nullopt},
        {R"({"hashsum":["  0123abcd"]})", std::nullopt},
        {R"({"hashsum":[""]})", std::nullopt},
        {R"({"hashsum":["0123abcd  a", 5]})", std::nullopt},
        {R"({"hashsum":"0123abcd"})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body.toStdString());
        stub.answer(200, row.body);
        EXPECT_EQ(runToCompletion(client.hash(QStringLiteral("Docs/a.txt"), QStringLiteral("md5"))),
                  row.hash);
    }
    // The client's fs "drive:Backups" and the path are joined with "/" into the single "fs" value,
    // and "download" is false.
    EXPECT_EQ(QJsonDocument::fromJson(stub.requests().first().body).object(),
              (QJsonObject{
                  {"fs", "drive:Backups/Docs/a.txt"}, {"hashType", "md5"}, {"download", false}}));

    // A 404 that is not the missing method is the file's own failure.
    stub.answer(404, R"({"error":"object not found"})");
    const auto error =
        rcloneErrorOf(client.hash(QStringLiteral("Docs/a.txt"), QStringLiteral("md5")));
    EXPECT_EQ(error.kind(), RcloneError::Case::notFound);
}

// A service without "operations/hashsum" (rclone 1.60) logs each call of it as an error: it is
// asked once, and every later hash, by any client of that service, goes to "operations/stat".
TEST(RcloneReplies, AServiceWithoutHashsumIsAskedForItOnce) {
    HttpStub stub;
    // The stub fails only hashsum, with the missing-method reply. Every other request gets a stat
    // item whose md5 is the expected hash.
    stub.respond([](const HttpStub::Request& request) {
        if (request.target.endsWith("/operations/hashsum")) {
            return HttpStub::Reply{
                404, R"({"error":"couldn't find method \"operations/hashsum\"","status":404})", {}};
        }
        return HttpStub::Reply{200, R"({"item":{"Name":"a.txt","Hashes":{"md5":"0123abcd"}}})", {}};
    });
    // A fresh client is made for each call, so the knowledge that hashsum is missing must outlive
    // the client that learned it.
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(
            runToCompletion(clientOf(stub).hash(QStringLiteral("a.txt"), QStringLiteral("md5"))),
            QStringLiteral("0123abcd"));
    }
    QList<QByteArray> targets;
    for (const HttpStub::Request& request : stub.requests()) {
        targets.append(request.target);
    }
    // The first call tries hashsum and then falls back to stat. The next two go straight to stat.
    EXPECT_EQ(targets, (QList<QByteArray>{"/operations/hashsum", "/operations/stat",
                                          "/operations/stat", "/operations/stat"}));
}

// jobId reads a start reply. Only an integer "jobid" in an object is accepted.
TEST(RcloneReplies, TransferStartNeedsAnIntegerJobId) {
    EXPECT_EQ(RcloneClient::jobId(R"({"jobid":28})"), 28);
    // A missing id, a string id, a fractional id or an array reply each raise an emptyResponse
    // RcloneError.
    for (const QByteArray& reply : {QByteArray("{}"), QByteArray(R"({"jobid":"28"})"),
                                    QByteArray(R"({"jobid":2.5})"), QByteArray("[28]")}) {
        try {
            RcloneClient::jobId(reply);
            ADD_FAILURE() << reply.toStdString();
        } catch (const RcloneError& error) {
            EXPECT_EQ(error.kind(), RcloneError::Case::emptyResponse);
        }
    }
    // A body that is not JSON at all is a DecodingError, not an RcloneError.
    EXPECT_THROW(RcloneClient::jobId("jobid"), DecodingError);
}
