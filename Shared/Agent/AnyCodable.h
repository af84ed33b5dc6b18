#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>
#include <optional>

namespace zephrilon {

// One JSON value of any kind, as the agent bridge carries it in request arguments and reply
// results. `value` holds the plain value: bool, qint64, double, QString, a QVariantList or
// QVariantMap whose elements are plain values again (never nested boxes), or an invalid QVariant
// for null. A result may also hold unsigned integers, dates (QDateTime) and UTF-8 text in a
// QByteArray (a file's text, written without passing through UTF-16), which are written but
// produced by decoding only on request (the text), and an IndentedText. Any other kind is
// written as null.
struct AnyCodable {
    QVariant value;

    // A value written as one JSON string whose text is the value indented, as writePrettyJson
    // writes it: a document carried as text inside another is escaped as it is indented, and
    // never held apart. Writing fails where the value's own writing would.
    struct IndentedText {
        QVariant value;
    };

    AnyCodable() = default;
    explicit AnyCodable(QVariant plain) : value(std::move(plain)) {}

    // Reads one JSON text (strict: UTF-8, no trailing commas, white space only around the
    // value, nesting up to 512 levels). JSON true and false become booleans, never numbers; a
    // number that is a whole value within the signed 64-bit range becomes an integer (20, 20.0,
    // 2e1), any other a double; arrays and objects become a QVariantList and a QVariantMap of
    // plain values; null an invalid QVariant. Throws DecodingError.
    //
    // With `Strings::utf8`, strings other than object keys come out as UTF-8 in a QByteArray,
    // which the writers take as it is: for a document whose text is passed on rather than read,
    // a file's text never widened to UTF-16 and back.
    //
    // A \u escape of one half of a surrogate pair without the other ("a\ud800b", as
    // JavaScript writes a string cut in the middle of a character) is JSON but no text: it
    // fails, unless `unpairedSurrogates` is given, which is then set and the half read as
    // U+FFFD.
    enum class Strings { qstring, utf8 };
    static AnyCodable parse(QByteArrayView json, Strings strings = Strings::qstring,
                            bool* unpairedSurrogates = nullptr);

    // An integer gives itself; a double its value truncated toward zero (-2.9 gives -2); a
    // double that is not finite or lies outside the signed 64-bit range, and every other kind,
    // none. A string of digits is not parsed.
    std::optional<qint64> intValue() const;

    // Appends the value as compact JSON. Dates are written in UTC to whole seconds
    // ("2025-01-02T09:05:03Z"). Returns false, leaving `out` partly written, when the value
    // holds a double that is not finite, which JSON cannot express.
    bool writeJson(QByteArray& out) const;
    // The length in bytes of what writeJson appends; none when it would fail.
    std::optional<qsizetype> compactSize() const;
    // The same, indented by two spaces per level with one element or member per line, object
    // members sorted by key, for text a person or an assistant reads.
    bool writePrettyJson(QByteArray& out) const;

    // Appends what writeJson writes for an IndentedText of the value `compact` holds, without
    // its quotes, when `compact` is exactly the compact text that value reads back into and
    // writes again (the writer's own escapes, object keys in ASCII without escapes in ascending
    // order, integers only, no white space, nesting up to 64 levels): a reply passed on without
    // being read, its strings copied and escaped in one pass. Any other text, valid JSON or not,
    // gives false with `out` as it was; reading and writing it decides what it stands for.
    static bool appendIndentedText(QByteArrayView compact, QByteArray& out);
};

}  // namespace zephrilon
