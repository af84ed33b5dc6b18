#include "Shared/Agent/AnyCodable.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <cmath>
#include <cstring>

#include "Shared/Agent/JsonScan.h"

namespace zephrilon {

namespace {

// Counts what a writer appends instead of keeping it: the exact length of a value's JSON text,
// so that the buffer it is written into can be allocated once.
struct Length {
    qsizetype bytes = 0;

    Length& append(char) {
        ++bytes;
        return *this;
    }
    Length& append(const char* text) {
        bytes += qsizetype(std::strlen(text));
        return *this;
    }
    Length& append(const char*, qsizetype count) {
        bytes += count;
        return *this;
    }
    Length& append(const QByteArray& text) {
        bytes += text.size();
        return *this;
    }
};

// Appends UTF-8 text as the inside of a JSON string: quotes, backslashes and control
// characters escaped, every other byte as it is. `Out` is a QByteArray, a Length that only
// counts, or an Escaping that escapes once more.
template <typename Out>
void appendEscaped(Out& out, const char* position, const char* const end) {
    static const char hex[] = "0123456789abcdef";
    for (;;) {
        const char* const stop = JsonScan::plainRunEnd(position, end, true);
        out.append(position, stop - position);
        if (stop == end) {
            break;
        }
        const auto byte = static_cast<unsigned char>(*stop);
        switch (byte) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00").append(hex[byte >> 4]).append(hex[byte & 0xF]);
        }
        position = stop + 1;
    }
}

template <typename Out>
void writeUtf8(Out& out, const QByteArray& utf8) {
    out.append('"');
    appendEscaped(out, utf8.constData(), utf8.constData() + utf8.size());
    out.append('"');
}

// Takes what a writer appends and passes it on to `out` escaped, as the inside of a JSON
// string: escaping is byte by byte, so text escaped in pieces is the text escaped whole.
template <typename Out>
struct Escaping {
    Out& out;

    Escaping& append(char byte) {
        appendEscaped(out, &byte, &byte + 1);
        return *this;
    }
    Escaping& append(const char* text) { return append(text, qsizetype(std::strlen(text))); }
    Escaping& append(const char* text, qsizetype count) {
        appendEscaped(out, text, text + count);
        return *this;
    }
    Escaping& append(const QByteArray& text) { return append(text.constData(), text.size()); }
};

template <typename Out>
void writeString(Out& out, const QString& text) {
    writeUtf8(out, text.toUtf8());
}

// `indent` is the depth of the value when writing indented text, or -1 for compact text.
template <typename Out>
bool writeValue(Out& out, const QVariant& value, int indent);

// Before an element or member: a line break and two spaces per level when indenting.
template <typename Out>
void breakLine(Out& out, int indent) {
    if (indent >= 0) {
        out.append('\n').append(QByteArray(2 * indent, ' '));
    }
}

template <typename Out, typename Elements>
bool writeArray(Out& out, const Elements& elements, int indent) {
    out.append('[');
    const int inner = indent < 0 ? -1 : indent + 1;
    bool first = true;
    for (const auto& element : elements) {
        if (!first) {
            out.append(',');
        }
        first = false;
        breakLine(out, inner);
        if (!writeValue(out, QVariant(element), inner)) {
            return false;
        }
    }
    if (!first) {
        breakLine(out, indent);
    }
    out.append(']');
    return true;
}

// Members in the order of their keys: a QVariantMap keeps them sorted.
template <typename Out>
bool writeObject(Out& out, const QVariantMap& map, int indent) {
    out.append('{');
    const int inner = indent < 0 ? -1 : indent + 1;
    bool first = true;
    for (auto member = map.begin(); member != map.end(); ++member) {
        if (!first) {
            out.append(',');
        }
        first = false;
        breakLine(out, inner);
        writeString(out, member.key());
        out.append(indent < 0 ? ":" : ": ");
        if (!writeValue(out, member.value(), inner)) {
            return false;
        }
    }
    if (!first) {
        breakLine(out, indent);
    }
    out.append('}');
    return true;
}

template <typename>
constexpr bool escaping = false;
template <typename Out>
constexpr bool escaping<Escaping<Out>> = true;

// `value` indented, as one JSON string.
template <typename Out>
bool writeIndentedText(Out& out, const QVariant& value) {
    if constexpr (escaping<Out>) {
        // Within another such text: made apart first, so that escapes never nest.
        QByteArray text;
        if (!writeValue(text, value, 0)) {
            return false;
        }
        writeUtf8(out, text);
    } else {
        out.append('"');
        Escaping<Out> escaped{out};
        if (!writeValue(escaped, value, 0)) {
            return false;
        }
        out.append('"');
    }
    return true;
}

template <typename Out>
bool writeValue(Out& out, const QVariant& value, int indent) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            out.append(value.toBool() ? "true" : "false");
            return true;
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
            out.append(QByteArray::number(value.toLongLong()));
            return true;
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            out.append(QByteArray::number(value.toULongLong()));
            return true;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double number = value.toDouble();
            if (!std::isfinite(number)) {
                return false;
            }
            out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
            return true;
        }
        case QMetaType::QString:
            writeString(out, value.toString());
            return true;
        case QMetaType::QByteArray:
            // UTF-8 text, written as it is: a file's text never passes through UTF-16.
            writeUtf8(out, *static_cast<const QByteArray*>(value.constData()));
            return true;
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid()) {
                break;
            }
            // Qt::ISODate leaves out the milliseconds and writes UTC with the suffix "Z".
            writeString(out, date.toUTC().toString(Qt::ISODate));
            return true;
        }
        case QMetaType::QVariantList:
            return writeArray(out, value.toList(), indent);
        case QMetaType::QStringList:
            return writeArray(out, value.toStringList(), indent);
        case QMetaType::QVariantMap:
            return writeObject(out, value.toMap(), indent);
        case QMetaType::QVariantHash: {
            const QVariantHash hash = value.toHash();
            QVariantMap sorted;
            for (auto member = hash.begin(); member != hash.end(); ++member) {
                sorted.insert(member.key(), member.value());
            }
            return writeObject(out, sorted, indent);
        }
        default:
            if (value.metaType() == QMetaType::fromType<AnyCodable::IndentedText>()) {
                return writeIndentedText(
                    out, static_cast<const AnyCodable::IndentedText*>(value.constData())->value);
            }
            break;
    }
    out.append("null");
    return true;
}

}  // namespace

std::optional<qint64> AnyCodable::intValue() const {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return value.toLongLong();
        case QMetaType::Double: {
            // Converting a double outside the target's range is undefined; -2^63 is exact, and
            // every double below 2^63 that passes truncates into range.
            const double number = value.toDouble();
            constexpr double bound = 9223372036854775808.0;  // 2^63
            if (!std::isfinite(number) || number < -bound || number >= bound) {
                return std::nullopt;
            }
            return static_cast<qint64>(number);
        }
        default:
            return std::nullopt;
    }
}

bool AnyCodable::writeJson(QByteArray& out) const {
    return writeValue(out, value, -1);
}

std::optional<qsizetype> AnyCodable::compactSize() const {
    Length length;
    if (!writeValue(length, value, -1)) {
        return std::nullopt;
    }
    return length.bytes;
}

bool AnyCodable::writePrettyJson(QByteArray& out) const {
    return writeValue(out, value, 0);
}

}  // namespace zephrilon
