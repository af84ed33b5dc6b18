/*
 * Builds JSON object text by appending bytes to a buffer that starts as "{". Each member call
 * writes its key through key(), which puts a comma before every member but the first, then the
 * value. text() adds the closing brace to a copy, so members can still be added afterwards.
 * appendQuoted copies runs of printable ASCII at once and turns other UTF-16 code units into UTF-8
 * or escapes.
 */
#include "Platform/Core/JsonText.h"

#include <QChar>
#include <QString>
#include <algorithm>

namespace zephrilon {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendEscape(QByteArray& out, char16_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += hexDigits[(unit >> shift) & 0xf];
    }
}

// Whether the code unit stands for itself between quotes.
bool plain(char16_t unit) {
    // Tab, newline and everything from 0x80 up take the slower path.
    return unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\';
}

void appendQuoted(QByteArray& out, QStringView text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    qsizetype i = 0;
    while (i < text.size()) {
        // A run of characters written as they are, in one append.
        const qsizetype start = i;
        while (i < text.size() && plain(text[i].unicode())) {
            ++i;
        }
        if (i > start) {
            const qsizetype at = out.size();
            // Grown once and filled through the pointer; every unit in the run is below 0x80, so
            // the cast to char keeps it whole.
            out.resize(at + (i - start));
            char* written = out.data() + at;
            for (qsizetype j = start; j < i; ++j) {
                *written++ = char(text[j].unicode());
            }
            // On the next pass the inner loop stops at once on the unit that ended the run, so
            // that unit reaches the switch.
            continue;
        }
        const char16_t unit = text[i++].unicode();
        switch (unit) {
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            default:
                if (unit < 0x20) {
                    appendEscape(out, unit);
                } else if (unit < 0x800) {
                    // Two bytes for 0x80 to 0x7ff: 0xe9 becomes c3 a9.
                    out += char(0xc0 | (unit >> 6));
                    out += char(0x80 | (unit & 0x3f));
                } else if (QChar::isHighSurrogate(unit) && i < text.size() &&
                           QChar::isLowSurrogate(text[i].unicode())) {
                    // A surrogate pair is one code point above 0xffff, written in four bytes:
                    // 0xd83d 0xde00 is U+1F600, giving f0 9f 98 80.
                    const char32_t point = QChar::surrogateToUcs4(unit, text[i++].unicode());
                    out += char(0xf0 | (point >> 18));
                    out += char(0x80 | ((point >> 12) & 0x3f));
                    out += char(0x80 | ((point >> 6) & 0x3f));
                    out += char(0x80 | (point & 0x3f));
                } else if (QChar::isSurrogate(unit)) {
                    // A surrogate without its partner has no UTF-8 form, so it is escaped.
                    appendEscape(out, unit);
                } else {
                    out += char(0xe0 | (unit >> 12));
                    out += char(0x80 | ((unit >> 6) & 0x3f));
                    out += char(0x80 | (unit & 0x3f));
                }
        }
    }
    out += '"';
}

}  // namespace

void JsonText::key(QLatin1StringView key) {
    // Anything past the opening brace means a member is already written.
    if (text_.size() > 1) {
        text_ += ',';
    }
    // A key with a quote, backslash, control character or byte above 0x7f goes through
    // appendQuoted to be escaped and UTF-8-encoded.
    if (std::all_of(key.begin(), key.end(), [](char c) { return plain(char16_t(uchar(c))); })) {
        text_ += '"';
        text_ += QByteArrayView(key.data(), key.size());
        text_ += '"';
    } else {
        appendQuoted(text_, QString(key));
    }
    text_ += ':';
}

JsonText& JsonText::string(QLatin1StringView key, QStringView value) {
    this->key(key);
    appendQuoted(text_, value);
    return *this;
}

JsonText& JsonText::boolean(QLatin1StringView key, bool value) {
    this->key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonText& JsonText::number(QLatin1StringView key, qint64 value) {
    this->key(key);
    text_ += QByteArray::number(value);
    return *this;
}

JsonText& JsonText::json(QLatin1StringView key, QByteArrayView value) {
    this->key(key);
    text_ += value;
    return *this;
}

}  // namespace zephrilon
