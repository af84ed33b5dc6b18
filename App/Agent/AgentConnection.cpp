#include "App/Agent/AgentConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QPointer>
#include <cerrno>

#include "Platform/Core/Logging.h"

namespace zephrilon {

namespace {

// One receive's worth. Every connection reads into this one buffer: they all run on the main
// thread, and the frame reader keeps its own copy of what it needs.
constexpr qsizetype receiveSize = 256 * 1024;

char* receiveBuffer() {
    static QByteArray buffer(receiveSize, Qt::Uninitialized);
    return buffer.data();
}

}  // namespace

AgentConnection::AgentConnection(int descriptor, Responder responder,
                                 std::chrono::milliseconds patience,
                                 std::chrono::milliseconds silence, QObject* parent)
    : QObject(parent),
      descriptor_(descriptor),
      respond_(std::move(responder)),
      readable_(descriptor, QSocketNotifier::Read),
      writable_(descriptor, QSocketNotifier::Write) {
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
    writable_.setEnabled(false);
    connect(&readable_, &QSocketNotifier::activated, this, &AgentConnection::receive);
    connect(&writable_, &QSocketNotifier::activated, this, &AgentConnection::send);
    patience_.setSingleShot(true);
    patience_.setInterval(patience);
    connect(&patience_, &QTimer::timeout, this, [this] {
        qCDebug(lcAgent, "closed a connection that left the bridge waiting");
        close();
    });
    silence_.setSingleShot(true);
    silence_.setInterval(silence);
    connect(&silence_, &QTimer::timeout, this, [this] {
        qCDebug(lcAgent, "closed a connection that sent nothing");
        close();
    });
    patience_.start();
    silence_.start();
}

AgentConnection::~AgentConnection() {
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    ::close(descriptor_);
}

void AgentConnection::receive() {
    char* const buffer = receiveBuffer();
    const ssize_t count = ::recv(descriptor_, buffer, receiveSize, 0);
    if (count < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            close();  // reset by the peer: nobody is left to answer
        }
        return;
    }
    silence_.stop();
    if (count == 0) {
        // The peer closed its side. A frame cut short is answered as malformed; what is
        // already received is still answered, and the connection closes after the last reply.
        inputEnded_ = true;
        readable_.setEnabled(false);
        if (auto frame = frames_.finish()) {
            pending_.append(std::move(*frame));
        }
    } else {
        pending_.append(frames_.read(QByteArrayView(buffer, count)));
    }
    pump();
}

void AgentConnection::send() {
    if (!flush()) {
        close();
        return;
    }
    pump();
}

void AgentConnection::pump() {
    // A request answered at once comes back here from answer(); the loop below goes on with it.
    if (pumping_) {
        return;
    }
    pumping_ = true;
    while (!closed_ && !responding_ && outgoing_.isEmpty() && !pending_.isEmpty()) {
        answer(pending_.takeFirst());
    }
    pumping_ = false;
    if (closed_) {
        return;
    }
    const bool idle = !responding_ && outgoing_.isEmpty() && pending_.isEmpty();
    if (idle && inputEnded_) {
        close();
        return;
    }
    readable_.setEnabled(idle && !inputEnded_);
    // The peer's time starts when the app is done with a request; what it sends of the next
    // one does not restart it.
    if (responding_) {
        patience_.stop();
        silence_.stop();
    } else if (!patience_.isActive()) {
        patience_.start();
    }
}

QCoro::Task<void> AgentConnection::answer(AgentFrameReader::Frame request) {
    responding_ = true;
    readable_.setEnabled(false);
    const QPointer self(this);
    const QByteArray reply = co_await respond_(std::move(request));
    if (!self || closed_) {
        co_return;
    }
    responding_ = false;
    outgoing_ = reply;
    sent_ = 0;
    if (!flush()) {
        close();
        co_return;
    }
    pump();
}

bool AgentConnection::flush() {
    while (sent_ < outgoing_.size()) {
        const ssize_t count = ::send(descriptor_, outgoing_.constData() + sent_,
                                     outgoing_.size() - sent_, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writable_.setEnabled(true);
                return true;
            }
            return false;
        }
        sent_ += count;
    }
    // A reply is out: the peer's next request starts now, unless part of it came already.
    if (!outgoing_.isEmpty() && !inputEnded_ && !frames_.isInFrame()) {
        silence_.start();
    }
    outgoing_.clear();
    sent_ = 0;
    writable_.setEnabled(false);
    return true;
}

void AgentConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    patience_.stop();
    silence_.stop();
    emit closed();
    deleteLater();
}

}  // namespace zephrilon
