#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>

#include "App/Agent/AgentFrameReader.h"

namespace zephrilon {

// One accepted agent bridge connection, on its socket descriptor. It reassembles the requests
// that arrive and answers them strictly one after another, in order: the next request is read
// only once the reply to the previous one has been handed to the kernel, so a peer that sends
// without reading what comes back only fills the socket's buffers, never the app's memory.
//
// The socket is handled directly rather than through QTcpSocket, which closes both directions
// when the peer closes its side: a request followed by a half-close is still answered here, and
// the connection closes once the last reply is out. A frame that cannot become a request is
// answered too (the responder refuses it). A peer that leaves the app waiting (for a
// whole request, or to take a reply) for longer than the patience given is cut off; bytes of an
// unfinished request do not extend it. A peer that sends no byte at all within `silence` of the
// wait's start is cut off sooner: an idle client does not hold one of the bridge's few
// connections. The connection deletes itself when it closes.
class AgentConnection : public QObject {
    Q_OBJECT
public:
    // Gives the reply, line feed included, to one request.
    using Responder = std::function<QCoro::Task<QByteArray>(AgentFrameReader::Frame request)>;

    // Takes over the connected descriptor.
    AgentConnection(int descriptor, Responder responder, std::chrono::milliseconds patience,
                    std::chrono::milliseconds silence, QObject* parent);
    ~AgentConnection() override;

signals:
    // The connection is done and about to be deleted.
    void closed();

private:
    void receive();
    void send();
    // Starts the next request when the previous one is answered and its reply is out, and
    // reads on when nothing is waiting.
    void pump();
    QCoro::Task<void> answer(AgentFrameReader::Frame request);
    // Writes what the kernel takes; false when the connection failed.
    bool flush();
    void close();

    int descriptor_;
    Responder respond_;
    QSocketNotifier readable_;
    QSocketNotifier writable_;
    QTimer patience_;  // runs while the connection waits on its peer
    QTimer silence_;   // runs while it waits and the peer has sent nothing since the wait began
    AgentFrameReader frames_;
    QList<AgentFrameReader::Frame> pending_;  // requests received and not yet answered
    QByteArray outgoing_;
    qsizetype sent_ = 0;  // how much of `outgoing_` the kernel has taken
    bool responding_ = false;
    bool pumping_ = false;
    bool inputEnded_ = false;
    bool closed_ = false;
};

}  // namespace zephrilon
