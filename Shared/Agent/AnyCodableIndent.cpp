// Compact JSON as this writer writes it, turned into its indented text escaped as a string
// without being read into values: the MCP server passes the app's results on this way, and a
// file's text is scanned and copied once instead of being read, checked and written apart.

#include <QByteArrayView>
#include <charconv>

#include "Shared/Agent/AnyCodable.h"
#include "Shared/Agent/JsonScan.h"

namespace zephrilon {

namespace {

// Deeper text is left to the reader, which has its own limit.
constexpr int maximumIndent = 64;

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Writes while it reads, and gives up at the first thing the writer would not have written.
// Whatever it appends is escaped once more, as the inside of the string that carries the text.
class Indenter {
public:
    Indenter(QByteArrayView compact, QByteArray& out)
        : position_(compact.data()), end_(compact.data() + compact.size()), out_(out) {}

    bool document() { return value(0) && position_ == end_; }

private:
    bool consume(char c) {
        if (position_ != end_ && *position_ == c) {
            ++position_;
            return true;
        }
        return false;
    }

    // A line break, escaped, and two spaces per level.
    void breakLine(int indent) {
        static const QByteArray blanks(2 * maximumIndent, ' ');
        out_.append("\\n", 2).append(blanks.constData(), 2 * indent);
    }

    bool value(int indent) {
        if (position_ == end_) {
            return false;
        }
        switch (*position_) {
            case '{':
                return container(indent, '}', true);
            case '[':
                return container(indent, ']', false);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return integer();
        }
    }

    bool literal(QByteArrayView word) {
        if (end_ - position_ < word.size() || QByteArrayView(position_, word.size()) != word) {
            return false;
        }
        out_.append(word);
        position_ += word.size();
        return true;
    }

    // Only what QByteArray::number writes for a qint64: no sign on zero, no leading zeros, no
    // fraction or exponent (the reader takes "2.0" for 2, and writes a double its own way).
    bool integer() {
        const char* const start = position_;
        consume('-');
        const char* const digits = position_;
        while (position_ != end_ && *position_ >= '0' && *position_ <= '9') {
            ++position_;
        }
        const qsizetype count = position_ - digits;
        if (count == 0 || (*digits == '0' && (count > 1 || digits != start))) {
            return false;
        }
        if (position_ != end_ && (*position_ == '.' || *position_ == 'e' || *position_ == 'E')) {
            return false;
        }
        qint64 number = 0;
        if (std::from_chars(start, position_, number).ec != std::errc()) {
            return false;
        }
        out_.append(start, position_ - start);
        return true;
    }

    // A string as the writer escapes it: quotes, backslashes, line feeds, returns and tabs by
    // their short escapes, other control characters as \u00 and two lower-case digits, every
    // other character as it is, in valid UTF-8.
    bool string() {
        ++position_;
        out_.append("\\\"", 2);
        for (;;) {
            const char* const stop = JsonScan::plainRunEnd(position_, end_, true);
            if (!JsonScan::isAscii(position_, stop) &&
                !QByteArrayView(position_, stop - position_).isValidUtf8()) {
                return false;
            }
            out_.append(position_, stop - position_);
            if (stop == end_) {
                return false;
            }
            position_ = stop + 1;
            if (*stop == '"') {
                out_.append("\\\"", 2);
                return true;
            }
            if (*stop != '\\' || position_ == end_) {
                return false;  // a control character, or the text ends
            }
            switch (*position_) {
                case '"':
                    out_.append("\\\\\\\"", 4);
                    ++position_;
                    break;
                case '\\':
                    out_.append("\\\\\\\\", 4);
                    ++position_;
                    break;
                case 'n':
                case 'r':
                case 't':
                    out_.append("\\\\", 2).append(*position_++);
                    break;
                case 'u': {
                    // \u00 and a control character's two digits, other than the three above.
                    if (end_ - position_ < 5 || position_[1] != '0' || position_[2] != '0' ||
                        (position_[3] != '0' && position_[3] != '1') || !isLowerHex(position_[4])) {
                        return false;
                    }
                    const char unit = position_[4];
                    if (position_[3] == '0' && (unit == '9' || unit == 'a' || unit == 'd')) {
                        return false;
                    }
                    out_.append("\\\\", 2).append(position_, 5);
                    position_ += 5;
                    break;
                }
                default:
                    return false;
            }
        }
    }

    // A key in ASCII without escapes, after the one before it: the reader keeps the last of
    // equal keys and the writer sorts them by their UTF-16 units, which for ASCII is by bytes.
    bool key(QByteArrayView& previous, bool first) {
        if (position_ == end_ || *position_ != '"') {
            return false;
        }
        const char* const start = position_ + 1;
        const char* const stop = JsonScan::plainRunEnd(start, end_, true);
        if (stop == end_ || *stop != '"' || !JsonScan::isAscii(start, stop)) {
            return false;
        }
        const QByteArrayView name(start, stop - start);
        if (!first && !(previous < name)) {
            return false;
        }
        previous = name;
        out_.append("\\\"", 2).append(name).append("\\\": ", 4);
        position_ = stop + 1;
        return consume(':');
    }

    // An object or an array, closed by `close`: its members one to a line a level deeper, an
    // object's each after its key.
    bool container(int indent, char close, bool keyed) {
        if (indent >= maximumIndent) {
            return false;
        }
        out_.append(*position_++);
        if (consume(close)) {
            out_.append(close);
            return true;
        }
        QByteArrayView previous;
        for (bool first = true;; first = false) {
            breakLine(indent + 1);
            if ((keyed && !key(previous, first)) || !value(indent + 1)) {
                return false;
            }
            if (consume(',')) {
                out_.append(',');
            } else if (consume(close)) {
                breakLine(indent);
                out_.append(close);
                return true;
            } else {
                return false;
            }
        }
    }

    const char* position_;
    const char* const end_;
    QByteArray& out_;
};

}  // namespace

bool AnyCodable::appendIndentedText(QByteArrayView compact, QByteArray& out) {
    const qsizetype size = out.size();
    if (Indenter(compact, out).document()) {
        return true;
    }
    out.truncate(size);
    return false;
}

}  // namespace zephrilon
