/*
 * Splits a connection's byte stream into top-level JSON object frames, using a state machine that
 * resumes across pieces. Between frames it skips white space and expects "{". Inside a frame it
 * calls scan, which keeps brace depth, string and escape state in members between calls. After an
 * oversized frame or finish() it drops all input. read() appends each scanned span to frame_ and
 * emits the frame once scan reports the closing brace, so a frame split over several pieces is
 * scanned only once. Malformed frames are reported in order among the good ones.
 */
#include "App/Agent/AgentFrameReader.h"

#include <algorithm>

#include "Shared/Agent/JsonScan.h"

namespace zephrilon {

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

QList<AgentFrameReader::Frame> AgentFrameReader::read(QByteArrayView piece) {
    QList<Frame> frames;
    const char* position = piece.data();
    const char* const end = position + piece.size();
    while (position < end && state_ != State::discarding) {
        if (state_ == State::between) {
            position = std::find_if_not(position, end, isWhiteSpace);
            if (position == end) {
                break;
            }
            if (*position != '{') {
                // This ends the whole piece, not only this frame: bytes after the stray character
                // are dropped. The state stays between, so the next piece starts afresh.
                frames.append(Frame{true, {}});
                break;
            }
            state_ = State::inFrame;
            // Reset for each frame, because the members still hold what the previous frame's scan
            // left.
            depth_ = 0;
            inString_ = false;
            escaped_ = false;
        }
        // Scan no further than the size limit allows, so an endless frame is cut off there.
        const char* const limit =
            position + std::min<qsizetype>(end - position, maximumFrameSize - frame_.size());
        const char* const close = scan(position, limit);
        if (close != nullptr) {
            frame_.append(position, close - position);
            frames.append(Frame{false, std::exchange(frame_, {})});
            state_ = State::between;
            // Resumes just past the "}", so another frame in the same piece is read.
            position = close;
            continue;
        }
        frame_.append(position, limit - position);
        position = limit;
        if (frame_.size() >= maximumFrameSize) {
            frames.append(Frame{true, {}, true});
            frame_ = {};
            // From here on, the loop condition ends this read and every later one at once.
            state_ = State::discarding;
        }
    }
    return frames;
}

std::optional<AgentFrameReader::Frame> AgentFrameReader::finish() {
    // Only a frame in progress counts as cut short. A connection between frames or already
    // discarding gives nothing.
    const bool cutShort = state_ == State::inFrame;
    frame_ = {};
    state_ = State::discarding;
    if (cutShort) {
        return Frame{true, {}};
    }
    return std::nullopt;
}

const char* AgentFrameReader::scan(const char* from, const char* to) {
    // The state lives in locals while scanning: the compiler must otherwise reload the members
    // after every byte read, since a char may alias them.
    qint64 depth = depth_;
    bool inString = inString_;
    bool escaped = escaped_;
    const char* position = from;
    const char* close = nullptr;
    while (position < to) {
        if (escaped) {
            escaped = false;
            ++position;
        } else if (inString) {
            // The byte where the run stops ends the string, unless it is a backslash. In that case
            // the string stays open and the next byte is skipped as escaped.
            position = JsonScan::plainRunEnd(position, to, false);
            if (position == to) {
                break;
            }
            escaped = *position == '\\';
            inString = escaped;
            ++position;
        } else {
            const char c = *position++;
            if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                close = position;
                break;
            }
        }
    }
    // Written back even when the frame closed; read() resets these before the next frame.
    depth_ = depth;
    inString_ = inString;
    escaped_ = escaped;
    return close;
}

}  // namespace zephrilon
