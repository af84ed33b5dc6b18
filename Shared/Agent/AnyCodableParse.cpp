// A strict JSON reader for the bridge's requests and replies. Qt's own reader builds every
// string that holds an escape or a non-ASCII character one character at a time, which made a
// request carrying a file's text several times slower to read than to receive; this one copies
// each run of plain content whole.

#include <QByteArrayView>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/Core/DecodingError.h"
#include "Shared/Agent/AnyCodable.h"
#include "Shared/Agent/JsonScan.h"

namespace zephrilon {

namespace {

// Deeper documents are refused rather than recursed into.
constexpr int maximumDepth = 512;

class Parser {
public:
    Parser(QByteArrayView text, AnyCodable::Strings strings, bool* unpairedSurrogates)
        : utf8Strings_(strings == AnyCodable::Strings::utf8),
          unpairedSurrogates_(unpairedSurrogates),
          start_(text.data()),
          position_(text.data()),
          end_(text.data() + text.size()),
          oversizeAllowance_(4 * text.size()) {}

    QVariant document() {
        skipWhiteSpace();
        QVariant result = value(0);
        skipWhiteSpace();
        if (position_ != end_) {
            fail("text after the value");
        }
        return result;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw DecodingError(QStringLiteral("not JSON: %1 at offset %2")
                                .arg(QLatin1String(what))
                                .arg(position_ - start_));
    }

    bool atEnd() const { return position_ == end_; }

    void skipWhiteSpace() {
        while (!atEnd() && (*position_ == ' ' || *position_ == '\n' || *position_ == '\r' ||
                            *position_ == '\t')) {
            ++position_;
        }
    }

    bool consume(char c) {
        if (!atEnd() && *position_ == c) {
            ++position_;
            return true;
        }
        return false;
    }

    void expect(char c, const char* what) {
        if (!consume(c)) {
            fail(what);
        }
    }

    QVariant value(int depth) {
        if (atEnd()) {
            fail("unexpected end");
        }
        switch (*position_) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return utf8Strings_ ? QVariant(utf8String()) : QVariant(string());
            case 't':
                literal("true");
                return true;
            case 'f':
                literal("false");
                return false;
            case 'n':
                literal("null");
                return {};
            default:
                return number();
        }
    }

    void literal(QByteArrayView word) {
        if (end_ - position_ < word.size() || QByteArrayView(position_, word.size()) != word) {
            fail("unexpected character");
        }
        position_ += word.size();
    }

    QVariantMap object(int depth) {
        if (depth > maximumDepth) {
            fail("nested too deeply");
        }
        ++position_;
        QVariantMap map;
        skipWhiteSpace();
        if (consume('}')) {
            return map;
        }
        for (;;) {
            skipWhiteSpace();
            if (atEnd() || *position_ != '"') {
                fail("expected a key");
            }
            const QString key = string();
            skipWhiteSpace();
            expect(':', "expected ':'");
            skipWhiteSpace();
            map.insert(key, value(depth));
            skipWhiteSpace();
            if (!consume(',')) {
                expect('}', "expected ',' or '}'");
                return map;
            }
        }
    }

    QVariantList array(int depth) {
        if (depth > maximumDepth) {
            fail("nested too deeply");
        }
        ++position_;
        QVariantList list;
        skipWhiteSpace();
        if (consume(']')) {
            return list;
        }
        for (;;) {
            skipWhiteSpace();
            list.append(value(depth));
            skipWhiteSpace();
            if (!consume(',')) {
                expect(']', "expected ',' or ']'");
                return list;
            }
        }
    }

    // Steps past a string's opening quote and gives the first stop within the string (a quote,
    // backslash or control character); fails when there is none.
    const char* openString() {
        ++position_;
        const char* const stop = JsonScan::plainRunEnd(position_, end_, true);
        if (stop == end_) {
            position_ = end_;
            fail("unterminated string");
        }
        return stop;
    }

    QString string() {
        const char* stop = openString();
        const char* const begin = position_;
        if (*stop == '"') {
            // Not QString::fromUtf8, which drops a leading byte order mark.
            QString result(stop - begin, Qt::Uninitialized);
            result.truncate(widen(result.data(), begin, stop) - result.constData());
            position_ = stop + 1;
            return result;
        }
        // A string with escapes has at most one UTF-16 unit per byte of its JSON text, and it
        // ends before the text does. Sizing the result by the rest of the text saves a first
        // pass to find the string's end; the excess is released at once, and pages never
        // touched cost nothing. So that many such strings cannot make it costly, that is done
        // only while the sizes stay within a few times the text's length; after that, the end is
        // found first.
        qsizetype room = end_ - begin;
        if (room <= oversizeAllowance_) {
            oversizeAllowance_ -= room;
        } else {
            room = stringEnd(stop) - begin;
        }
        QString result(room + 1, Qt::Uninitialized);
        QChar* const out = result.data();
        QChar* written = out;
        const char* run = begin;
        for (;;) {
            written = widen(written, run, stop);
            position_ = stop;
            if (*stop == '"') {
                break;
            }
            if (*stop != '\\') {
                fail("control character in a string");
            }
            ++position_;
            written = write(written, escaped());
            run = position_;
            stop = JsonScan::plainRunEnd(run, end_, true);
            if (stop == end_) {
                position_ = end_;
                fail("unterminated string");
            }
        }
        ++position_;
        result.truncate(written - out);
        result.squeeze();
        return result;
    }

    // The same string as UTF-8, its plain runs copied as they are.
    QByteArray utf8String() {
        const char* stop = openString();
        const char* const begin = position_;
        if (*stop == '"') {
            position_ = stop + 1;
            return QByteArray(begin, stop - begin);
        }
        // An escape never writes more bytes than it takes: the string's JSON text bounds it.
        QByteArray result(stringEnd(stop) - begin, Qt::Uninitialized);
        char* const out = result.data();
        char* written = out;
        const char* run = begin;
        for (;;) {
            std::memcpy(written, run, size_t(stop - run));
            written += stop - run;
            position_ = stop;
            if (*stop == '"') {
                break;
            }
            ++position_;  // the backslash: stringEnd has checked every stop up to the quote
            written = writeUtf8(written, escaped());
            run = position_;
            stop = JsonScan::plainRunEnd(run, end_, true);
        }
        ++position_;
        result.truncate(written - out);
        return result;
    }

    static char* writeUtf8(char* out, char32_t code) {
        const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
        if (code < 0x80) {
            *out++ = byte(code);
        } else if (code < 0x800) {
            *out++ = byte(0xC0 | (code >> 6));
            *out++ = byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = byte(0xE0 | (code >> 12));
            *out++ = byte(0x80 | ((code >> 6) & 0x3F));
            *out++ = byte(0x80 | (code & 0x3F));
        } else {
            *out++ = byte(0xF0 | (code >> 18));
            *out++ = byte(0x80 | ((code >> 12) & 0x3F));
            *out++ = byte(0x80 | ((code >> 6) & 0x3F));
            *out++ = byte(0x80 | (code & 0x3F));
        }
        return out;
    }

    // The closing quote of a string, from the first stop within it (a quote, backslash or
    // control character); fails when there is none.
    const char* stringEnd(const char* stop) {
        while (stop != end_ && *stop != '"') {
            if (*stop != '\\') {
                position_ = stop;
                fail("control character in a string");
            }
            stop = JsonScan::plainRunEnd(end_ - stop < 2 ? end_ : stop + 2, end_, true);
        }
        if (stop == end_) {
            position_ = end_;
            fail("unterminated string");
        }
        return stop;
    }

    // Writes the UTF-16 of a run of UTF-8 that is known to be valid (the whole text was checked
    // first) and to hold whole characters (a run ends before an ASCII byte).
    static QChar* widen(QChar* out, const char* from, const char* to) {
        while (from < to) {
            // ASCII eight bytes at a time.
            for (std::uint64_t word = 0; to - from >= 8; from += 8, out += 8) {
                std::memcpy(&word, from, sizeof word);
                if ((word & 0x8080808080808080ULL) != 0) {
                    break;
                }
                for (int i = 0; i < 8; ++i) {
                    out[i] = QChar(char16_t(static_cast<unsigned char>(from[i])));
                }
            }
            if (from == to) {
                break;
            }
            const auto lead = static_cast<unsigned char>(*from++);
            if (lead < 0x80) {
                *out++ = QChar(char16_t(lead));
                continue;
            }
            const int continuations = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
            char32_t code = lead & (0x3F >> continuations);
            for (int i = 0; i < continuations; ++i) {
                code = (code << 6) | (static_cast<unsigned char>(*from++) & 0x3F);
            }
            out = write(out, code);
        }
        return out;
    }

    static QChar* write(QChar* out, char32_t code) {
        if (QChar::requiresSurrogates(code)) {
            *out++ = QChar(QChar::highSurrogate(code));
            *out++ = QChar(QChar::lowSurrogate(code));
        } else {
            *out++ = QChar(char16_t(code));
        }
        return out;
    }

    // Reads the escape after a backslash: its character.
    char32_t escaped() {
        char32_t code = 0;
        switch (*position_++) {
            case '"':
                code = '"';
                break;
            case '\\':
                code = '\\';
                break;
            case '/':
                code = '/';
                break;
            case 'b':
                code = '\b';
                break;
            case 'f':
                code = '\f';
                break;
            case 'n':
                code = '\n';
                break;
            case 'r':
                code = '\r';
                break;
            case 't':
                code = '\t';
                break;
            case 'u':
                code = unicodeEscape();
                break;
            default:
                --position_;
                fail("unknown escape");
        }
        return code;
    }

    // The character of a \u escape (its "\u" read), joining a surrogate pair.
    char32_t unicodeEscape() {
        const char32_t code = hexQuad();
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return unpaired();
        }
        if (code < 0xD800 || code > 0xDBFF) {
            return code;
        }
        if (end_ - position_ < 2 || position_[0] != '\\' || position_[1] != 'u') {
            return unpaired();
        }
        const char* const second = position_;
        position_ += 2;
        const char32_t low = hexQuad();
        if (low < 0xDC00 || low > 0xDFFF) {
            // The second escape stands for itself.
            position_ = second;
            return unpaired();
        }
        return QChar::surrogateToUcs4(char16_t(code), char16_t(low));
    }

    // A surrogate escape without its other half: U+FFFD where the caller counts them, else a
    // failure.
    char32_t unpaired() {
        if (!unpairedSurrogates_) {
            fail("unpaired surrogate");
        }
        *unpairedSurrogates_ = true;
        return QChar::ReplacementCharacter;
    }

    char32_t hexQuad() {
        std::uint32_t code = 0;
        const char* const last = end_ - position_ < 4 ? end_ : position_ + 4;
        const auto [end, error] = std::from_chars(position_, last, code, 16);
        // from_chars takes no sign for an unsigned type, but it would take fewer digits.
        if (error != std::errc() || end != position_ + 4) {
            fail("bad \\u escape");
        }
        position_ += 4;
        return code;
    }

    bool digit() const { return !atEnd() && *position_ >= '0' && *position_ <= '9'; }

    void digits() {
        if (!digit()) {
            fail("expected a digit");
        }
        while (digit()) {
            ++position_;
        }
    }

    QVariant number() {
        const char* start = position_;
        consume('-');
        if (consume('0')) {
            // no leading zeros
        } else if (digit()) {
            digits();
        } else {
            fail("unexpected character");
        }
        bool integral = true;
        if (consume('.')) {
            integral = false;
            digits();
        }
        if (!atEnd() && (*position_ == 'e' || *position_ == 'E')) {
            integral = false;
            ++position_;
            if (!consume('+')) {
                consume('-');
            }
            digits();
        }
        if (integral) {
            qint64 integer = 0;
            if (std::from_chars(start, position_, integer).ec == std::errc()) {
                return integer;
            }
        }
        double number = 0;
        if (std::from_chars(start, position_, number).ec != std::errc()) {
            fail("number out of range");
        }
        // A whole number within range reads as an integer, whatever its spelling (20.0, 2e1).
        constexpr double bound = 9223372036854775808.0;  // 2^63
        if (std::trunc(number) == number && number >= -bound && number < bound) {
            return static_cast<qint64>(number);
        }
        return number;
    }

    const bool utf8Strings_;
    bool* const unpairedSurrogates_;
    const char* start_;
    const char* position_;
    const char* end_;
    qsizetype oversizeAllowance_;
};

}  // namespace

AnyCodable AnyCodable::parse(QByteArrayView json, Strings strings, bool* unpairedSurrogates) {
    if (!json.isValidUtf8()) {
        throw DecodingError(QStringLiteral("not JSON: invalid UTF-8"));
    }
    return AnyCodable(Parser(json, strings, unpairedSurrogates).document());
}

}  // namespace zephrilon
