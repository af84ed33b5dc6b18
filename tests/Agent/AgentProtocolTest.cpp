/*
 * Tests the agent wire format: Request decoding and encoding, Response encoding and decoding, and
 * the AgentEndpoint file that gives clients the port and token. A request must carry version,
 * token, tool and arguments with the right JSON types, and argument numbers are held as the
 * narrowest fitting kind. Responses write only the members present, know their exact byte length
 * before writing, and refuse non-finite doubles. The endpoint tests use the TestHome fixture, so
 * the file goes under a test home, and they check its permissions and compact key order.
 */
#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QUrl>
#include <QtNumeric>
#include <limits>

#include "Platform/Core/DecodingError.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Agent/AgentProtocol.h"
#include "support/FileMode.h"
#include "support/TestHome.h"

using namespace zephrilon;
using AgentProtocol::Request;
using AgentProtocol::Response;

namespace {

// Wraps an arguments text in an otherwise valid request, so each case varies only the arguments.
QByteArray requestWith(const QByteArray& arguments) {
    return R"({"version":1,"token":"secret","tool":"search_files","arguments":)" + arguments + '}';
}

std::string encoded(const Response& response) {
    // encode() returns an optional; the marker string shows a failed encoding in the comparison
    // message rather than dereferencing an empty value.
    const auto bytes = response.encode();
    return bytes ? bytes->toStdString() : "<not encodable>";
}

}  // namespace

TEST(AgentRequest, DecodesOnlyWithAllFourKeysOfTheirTypes) {
    // Key order does not matter, and unknown keys such as "extra" are ignored.
    const Request request = Request::decode(
        R"({"tool":"drive_status","arguments":{},"token":"t-1","version":1,"extra":[1]})");
    EXPECT_EQ(request.version, 1);
    EXPECT_EQ(request.token, "t-1");
    EXPECT_EQ(request.tool, "drive_status");
    EXPECT_TRUE(request.arguments.isEmpty());

    const struct {
        const char* name;
        QByteArray json;
    } invalid[] = {
        {"no arguments", R"({"version":1,"token":"t","tool":"drive_status"})"},
        {"arguments null", R"({"version":1,"token":"t","tool":"drive_status","arguments":null})"},
        {"arguments an array", R"({"version":1,"token":"t","tool":"drive_status","arguments":[]})"},
        {"version a string", R"({"version":"1","token":"t","tool":"drive_status","arguments":{}})"},
        {"version a fraction", R"({"version":1.5,"token":"t","tool":"x","arguments":{}})"},
        {"token a number", R"({"version":1,"token":7,"tool":"drive_status","arguments":{}})"},
        {"no tool", R"({"version":1,"token":"t","arguments":{}})"},
        {"not JSON", "drive_status please"},
        {"an array", R"([{"version":1,"token":"t","tool":"drive_status","arguments":{}}])"},
        {"two objects", R"({"version":1,"token":"t","tool":"a","arguments":{}}{})"},
        {"invalid UTF-8", "{\"version\":1,\"token\":\"\xff\xfe\",\"tool\":\"a\",\"arguments\":{}}"},
    };
    // Each case breaks one rule: a missing or mistyped key, text that is not JSON, a top level
    // that is not an object, trailing data, or invalid UTF-8. Every one must throw DecodingError
    // rather than yield a partial request.
    for (const auto& test : invalid) {
        EXPECT_THROW(Request::decode(test.json), DecodingError) << test.name;
    }
}

TEST(AgentRequest, ArgumentsDecodeBooleanBeforeIntegerBeforeDouble) {
    const struct {
        QByteArray json;
        QMetaType::Type kind;  // UnknownType: the null value
        // Integer values give themselves and fractions truncate toward zero (20.7 to 20, -2.9 to
        // -2). Doubles outside qint64, such as 9.3e18 or 1e300, give nothing.
        std::optional<qint64> intValue;
    } cases[] = {
        {"20", QMetaType::LongLong, 20},
        {"-7", QMetaType::LongLong, -7},
        {"20.0", QMetaType::LongLong, 20},  // the reader gives it exactly as an integer
        {"9223372036854775807", QMetaType::LongLong, std::numeric_limits<qint64>::max()},
        {"20.7", QMetaType::Double, 20},
        {"-2.9", QMetaType::Double, -2},
        {"1e300", QMetaType::Double, std::nullopt},
        {"-1e300", QMetaType::Double, std::nullopt},
        {"9.3e18", QMetaType::Double, std::nullopt},
        {"\"20\"", QMetaType::QString, std::nullopt},
        {"true", QMetaType::Bool, std::nullopt},
        {"false", QMetaType::Bool, std::nullopt},
        {"null", QMetaType::UnknownType, std::nullopt},
        {"[20]", QMetaType::QVariantList, std::nullopt},
        {"{\"a\":20}", QMetaType::QVariantMap, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.json.toStdString());
        const Request request = Request::decode(requestWith("{\"limit\":" + test.json + '}'));
        ASSERT_TRUE(request.arguments.contains("limit"));
        const AnyCodable& value = request.arguments["limit"];
        // true stays Bool rather than becoming 1, 20.0 becomes LongLong, and the qint64 maximum
        // stays exact.
        EXPECT_EQ(value.value.typeId(), test.kind);
        EXPECT_EQ(value.intValue(), test.intValue);
    }
}

TEST(AgentRequest, NestedArgumentsAreHeldUnboxedAndRoundTrip) {
    const QByteArray arguments = R"({"dry_run":true,"nested":[1,{"a":null}],"query":"x"})";
    const Request request = Request::decode(requestWith(arguments));

    // Nested values are plain QVariantList and QVariantMap. A null inside a map is kept as an
    // invalid QVariant, so its key is still present.
    const QVariantList nested = request.arguments["nested"].value.toList();
    ASSERT_EQ(nested.size(), 2);
    EXPECT_EQ(nested[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(nested[0].toLongLong(), 1);
    ASSERT_EQ(nested[1].typeId(), QMetaType::QVariantMap);
    const QVariantMap inner = nested[1].toMap();
    ASSERT_TRUE(inner.contains("a"));
    EXPECT_FALSE(inner["a"].isValid());

    // Encoding gives back the input byte for byte, so member order and number forms survive the
    // round trip.
    EXPECT_EQ(request.encode(), requestWith(arguments));
}

TEST(AgentResponse, EncodesOnlyThePresentMembers) {
    // The 750 ms show that milliseconds are dropped when a date is encoded to whole seconds.
    const QDateTime date(QDate(2025, 1, 2), QTime(9, 5, 3, 750), Qt::UTC);
    const struct {
        const char* name;
        Response response;
        QByteArray json;
    } cases[] = {
        {"ok only", {true, std::nullopt, std::nullopt}, R"({"ok":true})"},
        {"refusal",
         {false, std::nullopt, "Not authorised."},
         R"({"ok":false,"error":"Not authorised."})"},
        {"null result", {true, AnyCodable(), std::nullopt}, R"({"ok":true,"result":null})"},
        {"date in UTC to whole seconds",
         {true, AnyCodable(date), std::nullopt},
         R"({"ok":true,"result":"2025-01-02T09:05:03Z"})"},
        {"date given in another zone",
         {true, AnyCodable(date.toOffsetFromUtc(-5 * 3600)), std::nullopt},
         R"({"ok":true,"result":"2025-01-02T09:05:03Z"})"},
        {"integers at both ends",
         {true,
          AnyCodable(QVariantList{std::numeric_limits<quint64>::max(),
                                  std::numeric_limits<qint64>::min(), 0.1, -2.5, 1e300}),
          std::nullopt},
         R"({"ok":true,"result":[18446744073709551615,-9223372036854775808,0.1,-2.5,1e+300]})"},
        {"map with escapes",
         {true, AnyCodable(QVariantMap{{"name", QString("a\"b\\c\nd\x01\u00e9/")}, {"t", true}}),
          std::nullopt},
         "{\"ok\":true,\"result\":{\"name\":\"a\\\"b\\\\c\\nd\\u0001\xc3\xa9/\",\"t\":true}}"},
        {"a file's text held as its UTF-8 bytes",
         {true, AnyCodable(QVariantMap{{"content", QByteArray("caf\xc3\xa9 \"q\"\n\x01")}}),
          std::nullopt},
         "{\"ok\":true,\"result\":{\"content\":\"caf\xc3\xa9 \\\"q\\\"\\n\\u0001\"}}"},
        {"an error with escapes",
         {false, std::nullopt, QString::fromUtf8("\"x\" \xe2\x80\x94 \\ \t")},
         "{\"ok\":false,\"error\":\"\\\"x\\\" \xe2\x80\x94 \\\\ \\t\"}"},
        {"other kinds are null",
         {true, AnyCodable(QVariantList{QUrl("https://a"), QPoint(1, 2), QDateTime()}),
          std::nullopt},
         R"({"ok":true,"result":[null,null,null]})"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(encoded(test.response), test.json.toStdString()) << test.name;
        // The length is known before anything is written, to the byte.
        EXPECT_EQ(test.response.encodedSize(), test.json.size()) << test.name;
    }
    // With a NaN, encodedSize() and encode() both return empty, so the size and the encoding agree
    // on failure.
    const Response notFinite{true, AnyCodable(QVariantList{qQNaN()}), std::nullopt};
    EXPECT_FALSE(notFinite.encodedSize());
    EXPECT_FALSE(notFinite.encode());
}

TEST(AgentResponse, ADoubleThatIsNotFiniteCannotBeEncoded) {
    // A non-finite double fails encoding even two levels deep, and the same rule holds for request
    // arguments.
    for (const double number :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const Response response{true, AnyCodable(QVariantMap{{"x", QVariantList{1, number}}}), {}};
        EXPECT_FALSE(response.encode());
    }
    Request request{
        1, "t", "read_file", {{"limit", AnyCodable(-std::numeric_limits<double>::infinity())}}};
    EXPECT_FALSE(request.encode());
}

TEST(AgentResponse, DecodesWithResultAndErrorAbsentOrNull) {
    // An absent result or error and a null one both decode to an empty optional.
    const Response plain = Response::decode(R"({"ok":true})");
    EXPECT_TRUE(plain.ok);
    EXPECT_FALSE(plain.result);
    EXPECT_FALSE(plain.error);

    const Response nulls = Response::decode(R"({"ok":false,"result":null,"error":null})");
    EXPECT_FALSE(nulls.result);
    EXPECT_FALSE(nulls.error);

    const Response full = Response::decode(R"({"ok":false,"result":[1.5],"error":"No."})");
    EXPECT_EQ(full.error, "No.");
    ASSERT_TRUE(full.result);
    EXPECT_EQ(full.result->value.toList().value(0).toDouble(), 1.5);

    // ok is required and must be a boolean; error, when present and not null, must be a string.
    EXPECT_THROW(Response::decode(R"({"result":1})"), DecodingError);
    EXPECT_THROW(Response::decode(R"({"ok":1})"), DecodingError);
    EXPECT_THROW(Response::decode(R"({"ok":true,"error":3})"), DecodingError);
}

TEST(AgentEndpoint, LivesInTheSupportFolderUnderHome) {
    // The path is built from the home directory that the TestHome fixture sets.
    EXPECT_EQ(AgentEndpoint::fileURL(),
              fixtures::TestHome::path() + "/.local/share/Zephrilon/agent.json");
}

TEST(AgentEndpoint, WritesAPrivateCompactFileThatReadsBack) {
    const QString path = AgentEndpoint::fileURL();
    // Before any write there is no file, and read() returns empty rather than throwing.
    EXPECT_FALSE(AgentEndpoint::read(path));

    const AgentEndpoint endpoint{1, 40123, "abc-DEF_123"};
    endpoint.write(path);
    EXPECT_EQ(fixtures::fileMode(path), 0600);
    // The file gets mode 0600 and its folder 0700, access for the owner only.
    EXPECT_EQ(fixtures::fileMode(QFileInfo(path).path()), 0700);
    EXPECT_EQ(AgentEndpoint::read(path), endpoint);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file has no whitespace and its keys in alphabetical order.
    EXPECT_EQ(file.readAll(), R"({"port":40123,"token":"abc-DEF_123","version":1})");
}

TEST(AgentEndpoint, DecodingRequiresEveryKeyAndIgnoresOthers) {
    // Extra keys such as pid are ignored, and version 2 still decodes.
    EXPECT_EQ(AgentEndpoint::decode(R"({"version":2,"port":1,"token":"t","pid":5})"),
              (AgentEndpoint{2, 1, "t"}));
    // Each text lacks one key, has one of the wrong type or null, or is not JSON.
    for (const QByteArray json : {
             R"({"port":1,"token":"t"})",
             R"({"version":1,"token":"t"})",
             R"({"version":1,"port":1})",
             R"({"version":1,"port":"1","token":"t"})",
             R"({"version":1,"port":1,"token":null})",
             R"(not json)",
         }) {
        EXPECT_THROW(AgentEndpoint::decode(json), DecodingError) << json.toStdString();
    }
}
