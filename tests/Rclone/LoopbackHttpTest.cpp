// The keep-alive client of the service's commands against a loopback server that sends exact
// bytes (HttpStub::respondRaw): reply framings arriving in pieces, replies cut short, and
// servers closing kept connections, which a real rclone service does not do on request. The
// client against the real service is proven in RcloneLiveTest.cpp.

#include <gtest/gtest.h>

#include "Platform/Core/Async.h"
#include "Shared/Rclone/LoopbackHttp.h"
#include "Shared/Rclone/TransportError.h"
#include "support/HttpStub.h"

using namespace zephrilon;
using fixtures::HttpStub;

namespace {

// Builds a POST to the stub's /operations/stat with fixed authorization, JSON content type and
// body. A repeatable request may be sent again on a new connection when a kept one closes without
// answering, as the last tests show.
LoopbackHttp::Request requestTo(const HttpStub& stub, bool repeatable = false) {
    LoopbackHttp::Request request;
    request.url = QUrl(stub.baseURL().toString() + QStringLiteral("/operations/stat"));
    request.authorization = "Basic dTpw";
    request.contentType = "application/json";
    request.body = R"({"fs":"x:"})";
    request.repeatable = repeatable;
    return request;
}

// Runs the asynchronous post to completion, so a transport failure surfaces here as a thrown
// TransportError.
LoopbackHttp::Reply post(const HttpStub& stub, bool repeatable = false) {
    return runToCompletion(LoopbackHttp::post(requestTo(stub, repeatable)));
}

// The transport failure a request ends with; fails the test when it succeeds.
TransportError failureOf(const HttpStub& stub, bool repeatable = false) {
    try {
        post(stub, repeatable);
    } catch (const TransportError& error) {
        return error;
    }
    ADD_FAILURE() << "the request succeeded";
    // Returning a NoError value after recording the failure lets the caller's own code comparison
    // fail as well.
    return TransportError(QNetworkReply::NoError, QString());
}

// The stub sends the pieces one after another and then leaves the connection open; replies built
// with true instead have the stub close it after the pieces.
HttpStub::RawReply kept(QList<QByteArray> pieces) {
    return HttpStub::RawReply{std::move(pieces), false};
}

}  // namespace

TEST(LoopbackHttp, ReadsEveryFramingAsItArrivesInPieces) {
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        int status;
        QByteArray body;
        bool keepsConnection;
    };
    const QByteArray sixteen = "0123456789abcdef";
    // Larger than what one read of the connection takes.
    QByteArray large(700'000, Qt::Uninitialized);
    // A repeating 23-letter pattern makes a dropped, doubled or misplaced slice change the bytes
    // compared.
    for (qsizetype index = 0; index < large.size(); ++index) {
        large[index] = char('a' + index % 23);
    }
    // The chunk size line is written in hexadecimal, as chunked framing requires.
    const QByteArray largeHex = QByteArray::number(large.size(), 16);
    const QList<Case> cases = {
        {"sized, larger than one read, in one piece",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(large.size()) + "\r\n\r\n" +
          large},
         200,
         large,
         true},
        {"chunked, chunks larger than one read, split inside one",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + largeHex + "\r\n" +
              large.first(400'000),
          large.sliced(400'000) + "\r\n" + largeHex + "\r\n" + large + "\r\n0\r\n\r\n"},
         200,
         large + large,
         true},
        {"sized",
         {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 7\r\n\r\n{\"a\"", ":1}"},
         200,
         R"({"a":1})",
         true},
        {"sized, names in lower case, an empty body",
         {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n"},
         200,
         "",
         true},
        {"chunked, split inside sizes and line ends, with an extension and a trailer",
         {"HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nab",
          "cd\r\n1", "0\r\n" + sixteen + "\r", "\n0\r\nX-Trailer: t\r\n", "\r\n"},
         500,
         "abcd" + sixteen,
         true},
        {"an interim reply before the reply",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         200,
         "ok",
         true},
        {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, "", true},
        {"told to close",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n1"},
         200,
         "1",
         false},
        {"HTTP/1.0 closes unless kept",
         {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n1"},
         200,
         "1",
         false},
    };
    // Each row gets a fresh stub, so its first post always opens connection 1.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        // The row is captured by reference; the handler runs during the post below while the row
        // is still alive.
        stub.respondRaw([&row](const HttpStub::Request&) { return kept(row.pieces); });
        const LoopbackHttp::Reply reply = post(stub);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.body, row.body);
        // A second request goes on the same connection only when the first left it open.
        stub.respondRaw([](const HttpStub::Request&) {
            return kept({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
        });
        EXPECT_EQ(post(stub).body, "{}");
        ASSERT_EQ(stub.requests().size(), 2);
        // The stub numbers connections from 1, so connection 2 on the second request means the
        // client dropped the first after a closing reply.
        EXPECT_EQ(stub.requests()[1].connection, row.keepsConnection ? 1 : 2);
    }
}

TEST(LoopbackHttp, SendsOnePostWithItsHeadersAndBody) {
    HttpStub stub;
    stub.respondRaw([](const HttpStub::Request&) {
        return kept({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    });
    post(stub);
    ASSERT_EQ(stub.requests().size(), 1);
    const HttpStub::Request& request = stub.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/operations/stat");
    // Header names arrive lower-cased in the stub's map, and the Host header carries the stub's
    // authority.
    EXPECT_EQ(request.headers.value("host"), stub.baseURL().authority().toLatin1());
    EXPECT_EQ(request.headers.value("authorization"), "Basic dTpw");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.body, R"({"fs":"x:"})");
}

TEST(LoopbackHttp, AGetHandsItsHeadAndThenItsBodyOverAsTheyArrive) {
    HttpStub stub;
    stub.respondRaw([](const HttpStub::Request&) {
        // The 100 Continue interim reply must not reach the receiver; only the 206 head and its
        // six body bytes follow, split across pieces.
        return kept({"HTTP/1.1 100 Continue\r\n\r\n",
                     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-7/10\r\nContent-Le",
                     "ngth: 6\r\n\r\nab", "cd", "ef"});
    });
    LoopbackHttp::Request request = requestTo(stub);
    request.headers = {{"Range", "bytes=2-7"}};
    QList<QByteArray> events;
    LoopbackHttp::Receiver receiver;
    // Head is called once, with the final reply's status and headers, before any body piece.
    receiver.head = [&events](const LoopbackHttp::Head& head) {
        events.append("head " + QByteArray::number(head.status) + ' ' +
                      head.headers.value("content-range"));
    };
    // Body gets pieces as they arrive, so only their joined bytes are compared, not how they were
    // split.
    receiver.body = [&events](QByteArrayView piece) { events.append(piece.toByteArray()); };
    runToCompletion(LoopbackHttp::get(request, receiver));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), "head 206 bytes 2-7/10");
    EXPECT_EQ(events.sliced(1).join(), "abcdef");

    ASSERT_EQ(stub.requests().size(), 1);
    const HttpStub::Request& sent = stub.requests().first();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/operations/stat");
    EXPECT_EQ(sent.headers.value("range"), "bytes=2-7");
    EXPECT_EQ(sent.headers.value("authorization"), "Basic dTpw");
    // The GET carries no Content-Length or body even though requestTo filled in a body.
    EXPECT_FALSE(sent.headers.contains("content-length"));
    EXPECT_TRUE(sent.body.isEmpty());

    // The connection is kept for the next request, a POST included.
    stub.respondRaw([](const HttpStub::Request&) {
        return kept({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    });
    EXPECT_EQ(post(stub).body, "{}");
    // Connection 1 shows the finished GET left its connection usable for a following POST.
    EXPECT_EQ(stub.requests().last().connection, 1);
}

TEST(LoopbackHttp, AReceiverThatThrowsEndsTheGetAndItsConnection) {
    struct Enough {};
    HttpStub stub;
    stub.respondRaw([](const HttpStub::Request&) {
        // The body comes in two pieces, so the receiver can throw after the first while bytes
        // remain unread.
        return kept({"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nabcd", "efgh"});
    });
    QByteArray body;
    LoopbackHttp::Receiver receiver;
    receiver.head = [](const LoopbackHttp::Head&) {};
    receiver.body = [&body](QByteArrayView piece) {
        body.append(piece);
        // The thrown type has nothing to do with transport errors; the test checks that it
        // propagates unchanged out of get.
        throw Enough{};
    };
    EXPECT_THROW(runToCompletion(LoopbackHttp::get(requestTo(stub), receiver)), Enough);
    EXPECT_FALSE(body.isEmpty());
    // Only a prefix of the body arrived before the throw; how much depends on how the pieces were
    // read.
    EXPECT_TRUE(QByteArray("abcdefgh").startsWith(body));

    // What was left unread of that reply never reaches the next request.
    stub.respondRaw([](const HttpStub::Request&) {
        return kept({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    });
    EXPECT_EQ(post(stub).body, "{}");
    // Connection 2 shows the interrupted connection was discarded instead of reused with leftover
    // body bytes.
    EXPECT_EQ(stub.requests().last().connection, 2);
}

TEST(LoopbackHttp, AReplyCutShortOrNotHttpFails) {
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        QNetworkReply::NetworkError expected;
    };
    const QList<Case> cases = {
        {"closed before any reply", {}, QNetworkReply::RemoteHostClosedError},
        {"head cut short",
         {"HTTP/1.1 200 OK\r\nContent-Len"},
         QNetworkReply::RemoteHostClosedError},
        {"body shorter than told",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\""},
         QNetworkReply::RemoteHostClosedError},
        {"chunks without their last",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n"},
         QNetworkReply::RemoteHostClosedError},
        {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, QNetworkReply::ProtocolFailure},
        {"a chunk size that is no number",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
         QNetworkReply::ProtocolFailure},
        {"two lengths",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n12"},
         QNetworkReply::ProtocolFailure},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        stub.respondRaw([&row](const HttpStub::Request&) {
            // True makes the stub close the connection after the pieces, so every case ends with
            // the connection gone.
            return HttpStub::RawReply{row.pieces, true};
        });
        // Also a request that only reads is not sent again on a new connection.
        EXPECT_EQ(failureOf(stub, true).code(), row.expected);
        EXPECT_EQ(stub.requests().size(), 1);
    }
}

TEST(LoopbackHttp, AKeptConnectionTheServerClosedIsReplacedAndNoChangeIsSentTwice) {
    const auto ok = [](const HttpStub::Request&) {
        return kept({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    };
    HttpStub stub;
    // Closed by the server after its reply, while idle: the next request takes a new one.
    stub.respondRaw([](const HttpStub::Request&) {
        // Here the stub closes the connection after its reply, while the client holds it idle.
        return HttpStub::RawReply{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}, true};
    });
    post(stub);
    stub.respondRaw(ok);
    EXPECT_EQ(post(stub).body, "{}");
    // The client noticed the close and opened a fresh connection instead of failing.
    EXPECT_EQ(stub.requests().last().connection, 2);

    // Closed by the server as the next request arrives, without an answer: a request that only
    // reads is sent again on a new connection...
    stub.respondRaw([&stub, &ok](const HttpStub::Request&) {
        stub.respondRaw(ok);
        return HttpStub::RawReply{{}, true};
    });
    EXPECT_EQ(post(stub, true).body, "{}");
    // Four requests in all: the two before, the unanswered one on connection 2, and its resend on
    // connection 3.
    ASSERT_EQ(stub.requests().size(), 4);
    EXPECT_EQ(stub.requests()[2].connection, 2);
    EXPECT_EQ(stub.requests()[3].connection, 3);

    // ... one that changes something may have been carried out, and fails.
    stub.respondRaw([&stub, &ok](const HttpStub::Request&) {
        stub.respondRaw(ok);
        return HttpStub::RawReply{{}, true};
    });
    // Not repeatable, so the unanswered request is not resent and fails with the close.
    EXPECT_EQ(failureOf(stub, false).code(), QNetworkReply::RemoteHostClosedError);
    // Five requests: the failed one was sent only once.
    EXPECT_EQ(stub.requests().size(), 5);
}

TEST(LoopbackHttp, RequestsAtOnceTakeConnectionsOfTheirOwn) {
    HttpStub stub;
    // The stub echoes each request's body, so every reply shows which request it answers.
    stub.respondRaw([](const HttpStub::Request& request) {
        return kept({"HTTP/1.1 200 OK\r\nContent-Length: " +
                         QByteArray::number(request.body.size()) + "\r\n\r\n",
                     request.body});
    });
    // Both posts are created before either is awaited, so the second needs a connection while the
    // first still holds one.
    const auto pair = [&stub]() -> QCoro::Task<QList<QByteArray>> {
        LoopbackHttp::Request first = requestTo(stub);
        first.body = "first";
        LoopbackHttp::Request second = requestTo(stub);
        second.body = "second";
        auto one = LoopbackHttp::post(first);
        auto two = LoopbackHttp::post(second);
        const QByteArray a = (co_await std::move(one)).body;
        const QByteArray b = (co_await std::move(two)).body;
        co_return QList<QByteArray>{a, b};
    };
    // Each body comes back to its own request, so neither reply was read from the other's
    // connection.
    EXPECT_EQ(runToCompletion(pair()), (QList<QByteArray>{"first", "second"}));
    // A second pair run after the first has finished shows the two connections stayed pooled, as
    // the count below confirms.
    EXPECT_EQ(runToCompletion(pair()), (QList<QByteArray>{"first", "second"}));
    // The second pair reused the first pair's two connections.
    EXPECT_EQ(stub.connections(), 2);
}

TEST(LoopbackHttp, ABodyLargerThanTheKernelTakesAtOnceArrivesWholeOnAKeptConnection) {
    HttpStub stub;
    stub.respondRaw([](const HttpStub::Request& request) {
        return kept({"HTTP/1.1 200 OK\r\nContent-Length: " +
                         QByteArray::number(request.body.size()) + "\r\n\r\n",
                     request.body});
    });
    // Small bodies sent whole at once around large ones the kernel takes in parts, on one
    // connection: each arrives whole, in order, and the next request is not mixed into it.
    QList<QByteArray> bodies;
    // Sizes of 16 bytes, 24 MiB, 3 bytes and 9 MiB alternate small and large, so an unfinished
    // large write would corrupt the small request after it.
    for (const qsizetype size :
         {qsizetype(16), qsizetype(24) << 20, qsizetype(3), qsizetype(9) << 20}) {
        QByteArray body(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            // The pattern depends on both index and size, so bodies differ and a mix-up between
            // requests shows.
            body[i] = char('a' + (i * 7 + size) % 26);
        }
        bodies.append(body);
    }
    for (const QByteArray& body : std::as_const(bodies)) {
        LoopbackHttp::Request request = requestTo(stub);
        request.body = body;
        // The stub echoes the body, so matching the reply checks the sending and receiving
        // directions together.
        EXPECT_EQ(runToCompletion(LoopbackHttp::post(request)).body, body);
    }
    ASSERT_EQ(stub.requests().size(), bodies.size());
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        // The stub's recorded bodies confirm each request arrived whole and in order.
        EXPECT_EQ(stub.requests()[i].body, bodies[i]);
    }
    // One connection served all four requests, so the large bodies did not make the client give up
    // the connection.
    EXPECT_EQ(stub.connections(), 1);
}
