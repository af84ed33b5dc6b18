#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace zephrilon {

// Splits one bridge connection's incoming bytes into requests. A request is one JSON object
// with no length prefix, so a frame ends where its top-level object closes; the scanner follows
// strings and escapes, so braces inside strings do not count, and it resumes where the previous
// piece ended rather than rescanning the frame. White space between frames is skipped.
//
// What can never become a request is reported as a malformed frame, in order with the others:
// - input that does not start with "{": the rest of the piece that held it is dropped, and the
//   next piece is read afresh;
// - a frame that reaches `maximumFrameSize` bytes without closing, or that the peer's
//   half-close cuts short: the rest of the connection's input is then discarded.
class AgentFrameReader {
public:
    static constexpr qsizetype maximumFrameSize = 1024 * 1024;

    struct Frame {
        bool malformed = false;
        QByteArray bytes;       // the whole request object; empty when malformed
        bool tooLarge = false;  // malformed because it reached maximumFrameSize

        bool operator==(const Frame&) const = default;
    };

    // Takes the next piece received; returns the frames it completes, in order.
    QList<Frame> read(QByteArrayView piece);
    // The peer closed its side: a frame in progress is malformed. Later input is discarded.
    std::optional<Frame> finish();
    // True while part of a request has come and its end has not.
    bool isInFrame() const { return state_ == State::inFrame; }
    // True once the rest of the connection's input is discarded.
    bool isDiscarding() const { return state_ == State::discarding; }

private:
    enum class State { between, inFrame, discarding };

    // Scans [from, to) of the current frame; returns the end of the frame when its top-level
    // object closes there, else nullptr.
    const char* scan(const char* from, const char* to);

    State state_ = State::between;
    QByteArray frame_;
    qint64 depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
};

}  // namespace zephrilon
