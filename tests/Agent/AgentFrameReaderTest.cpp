/*
 * Tests AgentFrameReader, which turns a byte stream arriving in arbitrary pieces into whole
 * top-level JSON objects. The tests feed pieces to read() and may call finish() to half-close,
 * then render each Frame through texts() so a whole case compares as one string list. A table
 * covers splitting, strings and escapes, garbage, half-close and the size limit, and another test
 * checks that finish() ends reading. A seeded fuzz test checks that cuts never change the frames
 * and that random bytes never yield an oversized or non-object frame.
 */
#include <gtest/gtest.h>
#include <QStringList>
#include <random>

#include "App/Agent/AgentFrameReader.h"
#include "Shared/Agent/AgentProtocol.h"

using namespace zephrilon;
using Frame = AgentFrameReader::Frame;

namespace {

// The limit is in bytes of one frame: objectOfSize(maximum) is the largest frame accepted and
// maximum + 1 the smallest refused.
constexpr qsizetype maximum = AgentFrameReader::maximumFrameSize;

// Frames as text: a request's bytes, "!" for a malformed frame, "!!" for one too large.
QStringList texts(const QList<Frame>& frames) {
    QStringList result;
    for (const Frame& frame : frames) {
        // tooLarge is tested before malformed, so a frame carrying both flags shows as "!!".
        result.append(frame.tooLarge    ? QStringLiteral("!!")
                      : frame.malformed ? QStringLiteral("!")
                                        : QString::fromUtf8(frame.bytes));
    }
    return result;
}

QStringList readAll(AgentFrameReader& reader, const QList<QByteArray>& pieces, bool halfClose) {
    QList<Frame> frames;
    for (const QByteArray& piece : pieces) {
        // read() can return zero, one or several frames per piece; appending them in order makes
        // the list mirror the stream.
        frames.append(reader.read(piece));
    }
    if (halfClose) {
        // finish() yields at most one frame, whatever was left open at the half-close; with
        // nothing pending it adds nothing.
        if (const auto last = reader.finish()) {
            frames.append(*last);
        }
    }
    return texts(frames);
}

// An object of exactly `size` bytes: {"a":"xxx…"}.
QByteArray objectOfSize(qsizetype size) {
    // The wrapper {"a":""} takes 8 bytes, so the run of x is size - 8 long: objectOfSize(10) is
    // {"a":"xx"}. size must be at least 8.
    return "{\"a\":\"" + QByteArray(size - 8, 'x') + "\"}";
}

}  // namespace

TEST(AgentFrameReader, SplitsInputIntoWholeObjects) {
    const QByteArray request = R"({"version":1,"token":"t","tool":"drive_status","arguments":{}})";
    QList<QByteArray> byteByByte;
    // One piece per byte makes the reader carry its string, escape and depth state across every
    // call.
    for (const char byte : request) {
        byteByByte.append(QByteArray(1, byte));
    }
    const struct {
        const char* name;
        QList<QByteArray> pieces;
        bool halfClose;
        QStringList frames;
        // The expected isDiscarding() afterwards: true after a half-close or an oversized frame.
        bool discarding;
    } cases[] = {
        {"one piece", {request}, false, {request}, false},
        {"byte by byte", byteByByte, false, {request}, false},
        {"two in one piece", {request + request}, false, {request, request}, false},
        {"white space around", {" \n{}\r\n\t ", " {\"a\":1}\n"}, false, {"{}", "{\"a\":1}"}, false},
        {"nested objects",
         {R"({"a":{"b":{}},"c":[{}]})"},
         false,
         {R"({"a":{"b":{}},"c":[{}]})"},
         false},
        {"braces and quotes in strings",
         {R"({"t":"}{\"}","u":"{"})"},
         false,
         {R"({"t":"}{\"}","u":"{"})"},
         false},
        {"escaped backslash ends the string", {R"({"t":"\\"})"}, false, {R"({"t":"\\"})"}, false},
        {"escape split between pieces",
         {R"({"t":"a\)", R"("}"})"},
         false,
         {R"({"t":"a\"}"})"},
         false},
        {"garbage drops its piece only", {"hello {}", "{}"}, false, {"!", "{}"}, false},
        {"garbage after a frame", {"{}x{}", "{}"}, false, {"{}", "!", "{}"}, false},
        {"a lone closing brace", {"}"}, false, {"!"}, false},
        {"request then half-close", {request}, true, {request}, true},
        {"half-close between frames", {"{} "}, true, {"{}"}, true},
        {"half-close mid-frame", {"{}{\"a\":"}, true, {"{}", "!"}, true},
        {"the largest frame", {objectOfSize(maximum)}, false, {objectOfSize(maximum)}, false},
        {"one byte over", {objectOfSize(maximum + 1), "{}"}, false, {"!!"}, true},
        {"over in pieces",
         {objectOfSize(maximum - 1).chopped(2), "x", "x\"}", "{}"},
         false,
         {"!!"},
         true},
    };
    // Each case gets a fresh reader. In "over in pieces" the shortened object is maximum - 3
    // bytes, and "x" plus "x\"}" bring it to maximum + 1 only in the last piece, so the limit is
    // counted across pieces. "garbage after a frame" shows the rest of a piece is dropped after a
    // stray byte, while the next piece is read.
    for (const auto& test : cases) {
        AgentFrameReader reader;
        EXPECT_EQ(readAll(reader, test.pieces, test.halfClose), test.frames) << test.name;
        EXPECT_EQ(reader.isDiscarding(), test.discarding) << test.name;
        // A discarding reader returns no frames for later input, even a valid object.
        if (test.discarding) {
            EXPECT_TRUE(reader.read("{}").isEmpty()) << test.name;
        }
    }
}

TEST(AgentFrameReader, NothingIsReadAfterTheHalfClose) {
    AgentFrameReader reader;
    // With nothing buffered finish() returns nothing, yet it still half-closes: the next read
    // yields nothing and a second finish() stays empty.
    EXPECT_FALSE(reader.finish());
    EXPECT_TRUE(reader.read("{}").isEmpty());
    EXPECT_FALSE(reader.finish());
}

// Random requests with tricky text, cut at random points: the frames are exactly the requests,
// whatever the cuts. Then random bytes in random pieces: every frame is an object no larger
// than the limit, and nothing is held beyond it.
TEST(AgentFrameReader, FuzzedInputWithAFixedSeed) {
    // A fixed seed makes the fuzz input the same on every run, and the stream is printed on
    // failure, so a failure can be reproduced.
    std::mt19937 random(20250102);
    // below(n) gives an int in [0, n); n must be positive.
    const auto below = [&](int bound) { return int(random() % uint(bound)); };
    // Braces, quotes, backslashes, control and multi-byte characters force escapes that a naive
    // brace counter would misread.
    const QStringList alphabet = {"a",      "{",    "}", "\"", "\\", "\n", " ",
                                  "\u00e9", "\x01", "[", "]",  ":",  ",",  "\u2014"};
    const auto text = [&] {
        QString result;
        for (int count = below(40); count > 0; --count) {
            result += alphabet[below(alphabet.size())];
        }
        return result;
    };

    for (int round = 0; round < 200; ++round) {
        QList<QByteArray> requests;
        QByteArray stream;
        for (int count = 1 + below(5); count > 0; --count) {
            // The requests are built and encoded by the protocol itself, so each one is valid
            // JSON.
            AgentProtocol::Request request{1, text(), text(), {}};
            request.arguments.insert(text(), AnyCodable(text()));
            request.arguments.insert(
                "nested", AnyCodable(QVariantList{QVariantMap{{text(), QVariantList{text(), 1}}},
                                                  2.5, true, QVariant()}));
            requests.append(*request.encode());
            // Zero to two newlines between requests check that whitespace between frames is
            // skipped.
            stream += requests.last() + QByteArray(below(3), '\n');
        }
        QList<QByteArray> pieces;
        for (qsizetype from = 0; from < stream.size();) {
            // Each piece is 1 to the remaining length, so the cuts cover the stream exactly with
            // no empty piece.
            const qsizetype length = 1 + below(int(stream.size() - from));
            pieces.append(stream.mid(from, length));
            from += length;
        }
        AgentFrameReader reader;
        QStringList expected;
        for (const QByteArray& request : requests) {
            expected.append(QString::fromUtf8(request));
        }
        // The frames must equal the requests exactly, so no cut lost, merged or split one.
        ASSERT_EQ(readAll(reader, pieces, true), expected) << stream.toStdString();
    }

    int overLimit = 0;
    for (int round = 0; round < 200; ++round) {
        AgentFrameReader reader;
        const std::string bytes =
            "{}\"\\ \n\x80\xff"
            "ab";
        for (int count = below(50); count > 0; --count) {
            QByteArray piece;
            for (int i = below(64); i > 0; --i) {
                piece += bytes[below(int(bytes.size()))];
            }
            // Now and then a piece large enough to pass the limit within a few reads.
            if (below(8) == 0) {
                // About a third of the limit per piece lets a few reads cross it; std::max avoids
                // dividing by zero for an empty piece.
                piece = piece.repeated(maximum / 3 / std::max<qsizetype>(piece.size(), 1));
            }
            if (below(2) == 0) {
                // A leading brace half the time makes open objects, and so frames and long frames,
                // likely.
                piece.prepend('{');
            }
            for (const Frame& frame : reader.read(piece)) {
                // Malformed frames carry no rule on their bytes; only accepted frames must be
                // brace-delimited and within the limit.
                if (!frame.malformed) {
                    ASSERT_TRUE(frame.bytes.startsWith('{') && frame.bytes.endsWith('}'));
                    ASSERT_LE(frame.bytes.size(), maximum);
                }
            }
        }
        overLimit += reader.isDiscarding() ? 1 : 0;
        const auto last = reader.finish();
        // After random bytes, the leftover from finish() may only be malformed, never an accepted
        // frame.
        EXPECT_TRUE(!last || last->malformed);
    }
    EXPECT_GT(overLimit, 0) << "no round reached the size limit";
}
