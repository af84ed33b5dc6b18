#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <thread>

namespace zephrilon::fixtures {

// A TCP relay on a free loopback port to a service on another, counting the bytes the service
// sends back: how much a client really fetched, whatever it kept of it. Runs on a thread of its
// own, so a client on the test's event loop can use it; stopped and joined when destroyed.
class CountingProxy {
public:
    explicit CountingProxy(int targetPort);
    ~CountingProxy();
    CountingProxy(const CountingProxy&) = delete;
    CountingProxy& operator=(const CountingProxy&) = delete;

    int port() const { return port_; }
    // Every byte the service has sent through the relay so far.
    qint64 bytesFromService() const { return fromService_.load(); }
    // Cuts a download short once: after `bytes` more bytes from the service have been relayed,
    // the connection carrying them is closed on both sides, when it carries a download (a GET);
    // else the next download's that crosses the count. Later connections pass unharmed, and
    // replies to commands (POST) are never cut.
    void cutAfter(qint64 bytes) { cutAt_ = fromService_.load() + bytes; }
    // As cutAfter, and from that cut on every download is cut before its first byte, until
    // `release`: nothing fetched after the cut can fill in what it left out.
    void cutAndHold(qint64 bytes) {
        holdAfterCut_ = true;
        cutAfter(bytes);
    }
    void release() {
        holdAfterCut_ = false;
        holding_ = false;
    }
    // Cuts once the reply to the next request that starts with `request` ("POST
    // /operations/movefile "): the service gets the request and carries it out, and the
    // connection is closed on both sides before the reply's first byte, as when the service
    // ends between its work and its reply.
    void cutReplyTo(const QByteArray& request) {
        cutRequest_ = request;
        cutRequestArmed_ = true;
    }

    // Withholds the reply to the next request that starts with `request`: the service gets the
    // request and carries it out, and its client waits on an open connection for a reply that
    // never comes, as from a service too slow to answer.
    void withholdReplyTo(const QByteArray& request) {
        withheldRequest_ = request;
        withholdArmed_ = true;
    }

private:
    void run();

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // written to on destruction, to end the thread's poll
    std::atomic<qint64> fromService_{0};
    std::atomic<qint64> cutAt_{-1};  // the count of bytes from the service to cut at; -1: none
    std::atomic<bool> holdAfterCut_{false};  // the next cut starts holding
    std::atomic<bool> holding_{false};       // every reply is cut before its first byte
    QByteArray cutRequest_;  // set before cutRequestArmed_, read once it is seen set
    std::atomic<bool> cutRequestArmed_{false};
    QByteArray withheldRequest_;  // set before withholdArmed_, read once it is seen set
    std::atomic<bool> withholdArmed_{false};
    std::thread thread_;
};

}  // namespace zephrilon::fixtures
