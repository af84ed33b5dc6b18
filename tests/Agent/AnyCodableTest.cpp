/*
 * Tests a JSON reader and writer that hold values as QVariant trees. The helpers at the top are
 * shared by every test: `written` renders a value compactly, `reread` parses text in both string
 * modes and checks that both write the same, `bothRefuse` checks that both modes throw a
 * DecodingError, `damageAtRandom` corrupts text, and `nested` builds bracket nesting. The tests
 * cover strict reading, agreement with Qt's own reader on random and damaged documents,
 * `intValue`, indented output with sorted keys, and IndentedText, which embeds a value's indented
 * text as one JSON string. The last tests compare appendIndentedText, which turns compact text
 * into indented text directly, with the long way of parsing and writing again, and expect it to
 * leave its output untouched when it declines.
 */
#include <gtest/gtest.h>
#include <QDateTime>
#include <QJsonDocument>
#include <QStringList>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include "Platform/Core/DecodingError.h"
#include "Shared/Agent/AnyCodable.h"

using namespace zephrilon;

namespace {

// Gives a marker instead of the text when writeJson fails, so a failed write can be compared like
// any other result; for example, a value holding infinity writes as "<not encodable>".
std::string written(const AnyCodable& value) {
    QByteArray out;
    return value.writeJson(out) ? out.toStdString() : "<not encodable>";
}

// What the reader makes of `json`, written again. Strings kept in UTF-8 write the same.
std::string reread(const QByteArray& json) {
    const std::string widened = written(AnyCodable::parse(json));
    // This check does not stop the test, so a mismatch between the modes is recorded but the
    // QString reading is still returned and compared by the caller.
    EXPECT_EQ(written(AnyCodable::parse(json, AnyCodable::Strings::utf8)), widened);
    return widened;
}

// Whether both ways of reading refuse `json`, each with a DecodingError.
bool bothRefuse(const QByteArray& json) {
    // Only a DecodingError counts as a refusal; any other exception leaves the function, so a
    // result of 2 means that both modes refused in the expected way.
    int refusals = 0;
    for (const auto strings : {AnyCodable::Strings::qstring, AnyCodable::Strings::utf8}) {
        try {
            AnyCodable::parse(json, strings);
        } catch (const DecodingError&) {
            ++refusals;
        }
    }
    return refusals == 2;
}

// Makes `times` changes to `json` at random: a byte replaced by one of `damage`, removed, or one
// of `damage` inserted.
void damageAtRandom(QByteArray& json, int times, const QByteArray& damage, std::mt19937& random) {
    // Gives a value from 0 to bound - 1; bound must be positive, because a zero bound would take a
    // modulus by zero.
    const auto below = [&](int bound) { return int(random() % uint(bound)); };
    // The empty check stops the loop once removals have emptied the text, so `below` is never
    // called with a zero size.
    for (; times > 0 && !json.isEmpty(); --times) {
        // `at` is always below the size, so an insertion goes before an existing byte and never
        // after the last one.
        const int at = below(int(json.size()));
        switch (below(3)) {
            case 0:
                json[at] = damage[below(int(damage.size()))];
                break;
            case 1:
                json.remove(at, 1);
                break;
            default:
                json.insert(at, damage[below(int(damage.size()))]);
        }
    }
}

// For example, nested(2) is "[[]]". The tests accept nested(512) and refuse nested(513), so the
// reader's depth limit lies between the two.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

TEST(AnyCodable, ReadsStrictJson) {
    // Each valid text must rewrite exactly as given: whitespace dropped, exponents and "-0"
    // normalised, duplicate keys keeping the last value, and an integer one past the qint64 range
    // read as a double.
    const struct {
        QByteArray json;
        std::string rewritten;
    } valid[] = {
        {" {\"a\" :\t[ 1 ,2.5,-0.5e-3,true ,null ] }\r\n", R"({"a":[1,2.5,-5e-04,true,null]})"},
        {"2e1", "20"},
        {"1E+2", "100"},
        {"-0", "0"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9223372036854776000"},  // one past the range: a double
        {"\"\"", "\"\""},
        {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\u0008\u000c\n\r\t")"},
        {R"("\u00e9\u2014\ud83d\ude00\u0000")", "\"\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80\\u0000\""},
        {"\"\xef\xbb\xbf"
         "a\"",
         "\"\xef\xbb\xbf"
         "a\""},  // a leading byte order mark stays
        {R"({"k":1,"k":2})", R"({"k":2})"},
        {nested(512), nested(512).toStdString()},
    };
    for (const auto& test : valid) {
        // Only the first 80 bytes go into the trace, so the nested(512) case does not flood the
        // failure output.
        SCOPED_TRACE(test.json.left(80).toStdString());
        EXPECT_EQ(reread(test.json), test.rewritten);
    }

    // Texts that both modes must refuse: empty or blank input, trailing commas, quoting and
    // separator mistakes, two top-level values, malformed numbers, an exponent beyond double
    // range, non-JSON literals, unterminated strings, raw control characters, bad escapes,
    // unpaired surrogates, malformed UTF-8 and nesting one level past the limit.
    const QByteArray invalid[] = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        R"({"a":1,})",
        "{'a':1}",
        R"({"a" 1})",
        "[1 2]",
        "1 2",
        "01",
        "1.",
        ".5",
        "+1",
        "-",
        "1e",
        "1e+",
        "1e400",
        "NaN",
        "Infinity",
        "tru",
        "nul",
        "True",
        "\"abc",
        "\"a\x01\"",
        "\"a\nb\"",
        R"("\x")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\ud800x")",
        "\"\xff\"",
        "\"\xc3\"",
        "[\"a\\",
        nested(513),
    };
    // Kept in UTF-8, a string is its bytes; keys stay QStrings.
    const QVariantMap kept = AnyCodable::parse(R"({"k\u00e9":["\ufeffa\u00e9\n\ud83d\ude00",""]})",
                                               AnyCodable::Strings::utf8)
                                 .value.toMap();
    // In UTF-8 mode, object keys still come back as QString, with their escapes decoded.
    ASSERT_EQ(kept.keys(), QStringList{QStringLiteral("k\u00e9")});
    const QVariantList strings = kept.first().toList();
    ASSERT_EQ(strings.size(), 2);
    for (const QVariant& string : strings) {
        // Every string element is a QByteArray in this mode, including the empty one.
        EXPECT_EQ(string.typeId(), QMetaType::QByteArray);
    }
    // Escapes decode to their UTF-8 bytes, and the mark written as the first escape is kept rather
    // than stripped.
    EXPECT_EQ(strings[0].toByteArray(),
              "\xef\xbb\xbf"
              "a\xc3\xa9\n\xf0\x9f\x98\x80");
    EXPECT_EQ(strings[1].toByteArray(), "");

    for (const QByteArray& json : invalid) {
        EXPECT_TRUE(bothRefuse(json)) << json.left(80).toStdString();
    }
}

// Random documents, some damaged at random, read by this reader and by Qt's: what this one
// accepts, Qt's accepts with the same value. Qt's is the more lenient: it also takes ".25" and
// unknown escapes such as "\3", which JSON does not allow.
TEST(AnyCodable, AgreesWithQtsReaderOnRandomDocuments) {
    // The fixed seed makes every round repeat exactly from run to run, so a failure shown in the
    // trace can be reproduced.
    std::mt19937 random(5101);
    const auto below = [&](int bound) { return int(random() % uint(bound)); };
    // The pieces include quotes, backslashes, control characters, characters beyond ASCII and
    // structural characters, so the written strings need escaping.
    const QStringList pieces = {"a",    "Z",      " ",      "\"",         "\\", "/", "\n", "\t",
                                "\x01", "\u00e9", "\u2014", "\U0001F600", "{",  "]", ":"};
    const auto text = [&] {
        QString result;
        for (int count = below(12); count > 0; --count) {
            result += pieces[below(pieces.size())];
        }
        return result;
    };
    std::function<QVariant(int)> value = [&](int depth) -> QVariant {
        // Up to depth 3 all seven choices are possible, including lists (5) and maps (default);
        // deeper down only the scalar choices 0 to 4 remain, which bounds the nesting.
        switch (below(depth > 3 ? 5 : 7)) {
            case 0:
                return below(2) == 0;
            case 1:
                // Gives integers from -1,000,000 to 1,000,000.
                return qint64(below(2'000'001)) - 1'000'000;
            case 2:
                // Gives multiples of 1/64 from -1562.5 to 1562.5; these are exact in binary, so
                // writing and reading them again cannot change their value.
                return (below(200'001) - 100'000) / 64.0;
            case 3:
                return text();
            case 4:
                return QVariant();
            case 5: {
                QVariantList list;
                for (int count = below(4); count > 0; --count) {
                    list.append(value(depth + 1));
                }
                return list;
            }
            default: {
                QVariantMap map;
                for (int count = below(4); count > 0; --count) {
                    map.insert(text(), value(depth + 1));
                }
                return map;
            }
        }
    };
    // Damage bytes are chosen to make text that is nearly valid: structural characters, digits,
    // letters of literals and exponents, signs, the dot and `u` for escapes.
    const QByteArray damage = "{}[]\",:\\ 0123456789aeEtn.-+u";

    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        QVariantMap root;
        // The root is always a map with 1 to 4 keys, so an undamaged document is an object that
        // Qt's reader also takes.
        for (int count = 1 + below(4); count > 0; --count) {
            root.insert(text(), value(0));
        }
        QByteArray json;
        ASSERT_TRUE(AnyCodable(root).writeJson(json));
        // The writer's output must be a fixed point: reading it and writing it again gives the
        // same bytes.
        ASSERT_EQ(reread(json), json.toStdString());
        // below(4) gives 0 to 3 damage steps, so some rounds stay intact.
        damageAtRandom(json, below(4), damage, random);
        SCOPED_TRACE(json.toStdString());
        QJsonParseError error{};
        const QJsonDocument qt = QJsonDocument::fromJson(json, &error);
        std::optional<AnyCodable> ours;
        try {
            // Reads in QString mode; a DecodingError leaves `ours` empty, which sends the round to
            // the refused branch.
            ours = AnyCodable::parse(json);
        } catch (const DecodingError&) {
        }
        if (!ours) {
            // A refusal in QString mode must be matched by a refusal in UTF-8 mode.
            EXPECT_TRUE(bothRefuse(json));
            ++refused;
            continue;
        }
        // Accepted text must reread the same way in both modes as this reading writes it.
        EXPECT_EQ(reread(json), written(*ours));
        ++accepted;
        // Qt's fromJson takes only an object or an array at the top level, so the values are
        // compared only then; damage may have left a scalar.
        if (ours->value.typeId() == QMetaType::QVariantMap ||
            ours->value.typeId() == QMetaType::QVariantList) {  // all Qt reads at the top level
            // Whatever this reader accepts as an object or an array, Qt's reader must accept too;
            // this is asserted so that `qt` is not used after a Qt error.
            ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
            // Both readings are compared by writing them through the same writer, so the
            // representation types need not match.
            EXPECT_EQ(written(*ours), written(AnyCodable(qt.toVariant())));
        }
    }
    // More than 500 of the 3000 rounds on each side shows that the damage produced both outcomes.
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}

// intValue truncates doubles toward zero (-2.9 gives -2) and accepts exactly -2^63 but not 2^63.
// NaN, infinity, strings, booleans and null give no value.
TEST(AnyCodable, IntValueTruncatesWithinRangeOnly) {
    const struct {
        QVariant value;
        std::optional<qint64> intValue;
    } cases[] = {
        {qint64(7), 7},
        {2.9, 2},
        {-2.9, -2},
        {-9223372036854775808.0, std::numeric_limits<qint64>::min()},
        {9223372036854775808.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {QString("7"), std::nullopt},
        {true, std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(AnyCodable(test.value).intValue(), test.intValue)
            << test.value.toString().toStdString();
    }
}

TEST(AnyCodable, WritesIndentedTextWithSortedKeys) {
    // Because a hash iterates in no set order, sorted output shows that the writer sorts the keys
    // itself.
    QVariantHash members;  // a hash iterates in no particular order
    members.insert(QStringLiteral("zeta"), QVariantList{1, QVariantMap{}, QVariantList{}});
    members.insert(QStringLiteral("alpha"), QStringLiteral("line\nbreak"));
    members.insert(QStringLiteral("mid"),
                   QVariantMap{{QStringLiteral("b"), QVariant()}, {QStringLiteral("a"), 2.5}});
    QByteArray out;
    // The expected text shows two-space indentation, ": " after each key, and empty containers
    // written as {} and [].
    ASSERT_TRUE(AnyCodable(members).writePrettyJson(out));
    EXPECT_EQ(out.toStdString(), R"({
  "alpha": "line\nbreak",
  "mid": {
    "a": 2.5,
    "b": null
  },
  "zeta": [
    1,
    {},
    []
  ]
})");
    // The same value reads back from the indented text.
    EXPECT_EQ(written(AnyCodable::parse(out)), written(AnyCodable(members)));

    // A top-level scalar writes on one line with no indentation.
    QByteArray scalar;
    ASSERT_TRUE(AnyCodable(QStringLiteral("plain")).writePrettyJson(scalar));
    EXPECT_EQ(scalar, "\"plain\"");
    QByteArray notFinite;
    // A non-finite number anywhere in the tree, here nested in a map, makes writePrettyJson fail.
    EXPECT_FALSE(AnyCodable(QVariantMap{{QStringLiteral("x"), qInf()}}).writePrettyJson(notFinite));
}

// An IndentedText written compactly must equal the JSON string of the value's writePrettyJson
// output. The expected text is built by placing those pretty bytes, as a QByteArray, under the
// same key.
TEST(AnyCodable, WritesIndentedTextAsTheStringOfWhatWritePrettyJsonWrites) {
    using IndentedText = AnyCodable::IndentedText;
    // Every byte the writer escapes, and text beyond ASCII.
    const QByteArray awkward = QByteArray("quote \" backslash \\ slash / tab \t nul ") + '\0' +
                               QByteArray(" unit \x1f del \x7f \xc3\xa9 \xf0\x9f\x8e\xb5\r\n");
    const QList<QVariant> values = {
        QVariantMap{{QStringLiteral("content"), awkward},
                    {QStringLiteral("path"), QStringLiteral("a \"b\"\\c")},
                    {QStringLiteral("drive"), QStringLiteral("Dr\u00e9ve")}},
        QVariantList{QVariantMap{}, QVariantList{}, QVariant(), true, qint64(-7), 0.1,
                     QDateTime(QDate(2025, 1, 2), QTime(9, 5, 3), Qt::UTC)},
        QStringLiteral("line\nbreak"),
        QVariant(),
        // Text within text: escaped twice over, as the two steps would have it.
        QVariantMap{{QStringLiteral("inner"), QVariant::fromValue(IndentedText{
                                                  QVariantMap{{QStringLiteral("q"), awkward}}})}},
    };
    for (const QVariant& value : values) {
        QByteArray indented;
        ASSERT_TRUE(AnyCodable(value).writePrettyJson(indented));
        const std::string expected =
            written(AnyCodable(QVariantMap{{QStringLiteral("text"), indented}}));
        const AnyCodable wrapped(
            QVariantMap{{QStringLiteral("text"), QVariant::fromValue(IndentedText{value})}});
        EXPECT_EQ(written(wrapped), expected);
        // compactSize must predict the compact length exactly, byte for byte, without writing.
        EXPECT_EQ(wrapped.compactSize(), qsizetype(expected.size()));
    }
    // The text reads back as the value's indented text.
    const AnyCodable read =
        AnyCodable::parse(QByteArray::fromStdString(
                              written(AnyCodable(QVariant::fromValue(IndentedText{values[0]})))),
                          AnyCodable::Strings::utf8);
    QByteArray indented;
    ASSERT_TRUE(AnyCodable(values[0]).writePrettyJson(indented));
    EXPECT_EQ(read.value.toByteArray(), indented);

    // A value that cannot be encoded inside the wrapper makes the whole write fail and leaves
    // compactSize with no value.
    const AnyCodable notFinite(
        QVariant::fromValue(IndentedText{QVariantMap{{QStringLiteral("x"), qInf()}}}));
    EXPECT_EQ(written(notFinite), "<not encodable>");
    EXPECT_EQ(notFinite.compactSize(), std::nullopt);
}

namespace {

// What a reader and a writer make of compact text passed on as indented text: the string
// written for an IndentedText of the value read, without its quotes; none for text the reader
// refuses or that no JSON string can carry.
std::optional<QByteArray> indentedTheLongWay(const QByteArray& compact) {
    QByteArray out;
    try {
        const AnyCodable read = AnyCodable::parse(compact, AnyCodable::Strings::utf8);
        if (!AnyCodable(QVariant::fromValue(AnyCodable::IndentedText{read.value})).writeJson(out)) {
            return std::nullopt;
        }
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    return out.mid(1, out.size() - 2);
}

// appendIndentedText's answer, checked against the long way whenever it gives one, and `out`
// left as it was when it gives none.
std::optional<QByteArray> indentedDirectly(const QByteArray& compact) {
    // The "kept " prefix checks that appendIndentedText appends rather than replaces, and that it
    // leaves `out` untouched when it declines.
    const QByteArray before = "kept ";
    QByteArray out = before;
    if (!AnyCodable::appendIndentedText(compact, out)) {
        EXPECT_EQ(out, before);
        return std::nullopt;
    }
    EXPECT_TRUE(out.startsWith(before));
    const QByteArray indented = out.sliced(before.size());
    // Whenever the direct path gives text, it must match the long way byte for byte.
    EXPECT_EQ(indented, indentedTheLongWay(compact)) << compact.left(200).toStdString();
    return indented;
}

}  // namespace

// appendIndentedText must handle text exactly as the writer writes it, and decline any other valid
// JSON even when that JSON holds the same value.
TEST(AnyCodable, PassesItsOwnCompactTextOnIndentedAndLeavesAnyOtherToTheReader) {
    const QByteArray awkward = QByteArray("quote \" backslash \\ slash / tab \t nul ") + '\0' +
                               QByteArray(
                                   " bs \b ff \f unit \x1f del \x7f \xc3\xa9 "
                                   "\xef\xbf\xbf \xf0\x9f\x8e\xb5\r\n");
    // The values cover every escape, an empty key, uppercase keys sorting before lowercase ones,
    // both qint64 extremes, a date-time, deep lists, an empty byte array, null and a bare number.
    const QList<QVariant> own = {
        QVariantMap{{QStringLiteral("content"), awkward},
                    {QStringLiteral("path"), QStringLiteral("a \"b\"\\c \u00e9")},
                    {QStringLiteral("drive"), QStringLiteral("Dr\u00e9ve")},
                    {QStringLiteral(""), QVariantList{}},
                    {QStringLiteral("Z_upper before lower"), QVariantMap{}}},
        QVariantList{QVariantMap{}, QVariantList{}, QVariant(), true, false, qint64(0), qint64(-7),
                     std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                     QDateTime(QDate(2025, 1, 2), QTime(9, 5, 3), Qt::UTC)},
        QVariantList{QVariantList{QVariantMap{{QStringLiteral("a"), QVariantList{qint64(1)}}}}},
        QByteArray(),
        QVariant(),
        qint64(42),
    };
    for (const QVariant& value : own) {
        QByteArray compact;
        ASSERT_TRUE(AnyCodable(value).writeJson(compact));
        EXPECT_TRUE(indentedDirectly(compact)) << compact.toStdString();
    }
    // nested(64) passes directly, while nested(65) below is declined, so the direct path has its
    // own depth limit, far below the reader's.
    EXPECT_TRUE(indentedDirectly(nested(64)));

    // Text that reads as JSON but that the writer never writes, or that writes back otherwise:
    // left to the reader.
    const QList<QByteArray> others = {
        "0.5",
        "2.0",
        "1e2",
        "-0",
        "9223372036854775808",
        "-9223372036854775809",
        "{ }",
        "[1, 2]",
        "[1]\n",
        R"("\/")",
        R"("\b")",
        R"("\u0041")",
        R"("\u001F")",
        R"("\u0009")",
        R"("\u000a")",
        R"("\u000d")",
        R"("\ud83c\udfb5")",
        R"({"b":1,"a":2})",
        R"({"a":1,"a":2})",
        "{\"\xc3\xa9\":1}",
        R"({"a\"":1})",
        R"({"a\u0020":1})",
        nested(65),
    };
    for (const QByteArray& text : others) {
        // Each of these must still be valid JSON that the long way handles, so declining it
        // directly is a choice and not a failure to read.
        EXPECT_TRUE(indentedTheLongWay(text)) << text.toStdString();
        EXPECT_FALSE(indentedDirectly(text)) << text.toStdString();
    }
    // Text that is not JSON at all.
    const QList<QByteArray> broken = {
        "",         "{",        "[1,]",     "{\"a\"}",    "{\"a\":}", "\"open",
        "\"\xff\"", "\"\xc3\"", "\"\x01\"", "\"\\u00\"",  "\"\\x\"",  "{}x",
        "01",       "tru",      "-",        "{\"a\":1,}", "[1 2]",    "\"\\",
    };
    // Neither path may produce anything for text that is not JSON.
    for (const QByteArray& text : broken) {
        EXPECT_FALSE(indentedTheLongWay(text)) << text.toStdString();
        EXPECT_FALSE(indentedDirectly(text)) << text.toStdString();
    }
}

// Random documents as the writer writes them, some damaged: whenever the text is passed on
// directly, it comes out as reading and writing it would give it; undamaged documents whose keys
// are plain ASCII and whose numbers are integers always are.
TEST(AnyCodable, PassesRandomCompactTextOnAsTheReaderAndWriterWould) {
    // A different fixed seed from the earlier random test keeps the rounds reproducible.
    std::mt19937 random(7717);
    const auto below = [&](int bound) { return int(random() % uint(bound)); };
    // Strings here are raw UTF-8 bytes held as QByteArray, including control bytes and DEL, so the
    // writer's escaping is exercised on bytes.
    const QList<QByteArray> pieces = {
        "a",    "Z",    " ",        "\"",           "\\",
        "/",    "\n",   "\r",       "\t",           "\x01",
        "\x1f", "\x7f", "\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x98\x80",
        "{",    "]",    ":"};
    const auto text = [&] {
        QByteArray result;
        for (int count = below(10); count > 0; --count) {
            result += pieces[below(int(pieces.size()))];
        }
        return result;
    };
    // Keys are 0 to 4 letters from a to d: plain ASCII, as the direct path requires. Collisions
    // are frequent, and a repeated key overwrites the earlier entry in the map.
    const auto key = [&] {
        QString result;
        for (int count = below(5); count > 0; --count) {
            result += QChar(char16_t('a' + below(4)));
        }
        return result;
    };
    std::function<QVariant(int)> value = [&](int depth) -> QVariant {
        switch (below(depth > 3 ? 5 : 7)) {
            case 0:
                return below(2) == 0;
            case 1:
                return qint64(below(2'000'001)) - 1'000'000;
            case 2:
                return text();
            case 3:
                return QVariant();
            case 4:
                return QStringLiteral("plain");
            case 5: {
                QVariantList list;
                for (int count = below(4); count > 0; --count) {
                    list.append(value(depth + 1));
                }
                return list;
            }
            default: {
                QVariantMap map;
                for (int count = below(4); count > 0; --count) {
                    map.insert(key(), value(depth + 1));
                }
                return map;
            }
        }
    };
    // Compared with the earlier damage set, this adds '/', a control byte and bytes above 0x7f to
    // provoke escaping and UTF-8 checks.
    const QByteArray damage = "{}[]\",:\\ 0123456789aeEtnu.-+/\x01\x80\xff";

    int passed = 0;
    int left = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray json;
        ASSERT_TRUE(AnyCodable(value(0)).writeJson(json));
        // Each undamaged document must pass directly before it is damaged.
        ASSERT_TRUE(indentedDirectly(json)) << json.toStdString();
        // At least one damage step is always taken, though a replacement may happen to put back
        // the same byte.
        damageAtRandom(json, 1 + below(3), damage, random);
        (indentedDirectly(json) ? passed : left) += 1;
    }
    // Both ways were taken often enough to mean something.
    EXPECT_GT(passed, 300);
    // Both counts above 300 show that the damage led to both outcomes often enough to mean
    // something.
    EXPECT_GT(left, 300);
}
