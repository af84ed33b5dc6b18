/*
 * Relays TCP connections from a loopback listener to a service port on a thread of its own, and
 * counts or cuts short what the service sends back. The constructor binds the listener, reads back
 * its port and opens a wake pipe, and only then starts run(). The destructor writes to the pipe,
 * joins the thread and closes the descriptors. run() polls the pipe, the listener and both sockets
 * of every pair, and decides for each chunk how much to forward. The test thread steers it only
 * through the atomic fields and the armed request prefixes.
 */
#include "support/CountingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace zephrilon::fixtures {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Loops because send may take only part of the data. EINTR retries, and any other error or a zero
// result gives false. MSG_NOSIGNAL makes a write to a closed peer an error instead of SIGPIPE. A
// size of 0 returns true without sending, which the cut paths rely on.
bool writeAll(int descriptor, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t written = ::send(descriptor, data, size_t(size), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

CountingProxy::CountingProxy(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // getsockname reads back the port that bind chose for port 0. On any failure no thread starts,
    // port() stays 0, and the destructor closes only what was opened.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

CountingProxy::~CountingProxy() {
    if (thread_.joinable()) {
        const char byte = 0;
        // One byte makes wake_[0] readable, which ends run()'s poll; the result of the write is
        // not needed.
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (const int descriptor : {listener_, wake_[0], wake_[1]}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

void CountingProxy::run() {
    // Each relayed connection: the client's socket and the service's.
    struct Pair {
        int client;
        int service;
        bool content = false;   // its last request was a download (GET)
        bool cutReply = false;  // the next reply is cut before its first byte
        bool withheld = false;  // replies are dropped, the connection kept open
    };
    std::vector<Pair> pairs;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // Rebuilt on every pass. Entry 0 is the wake pipe and entry 1 the listener; pair i owns
        // entries 2+2i (client) and 3+2i (service), which is how the loop below indexes them.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            watched.push_back({pair.client, POLLIN, 0});
            watched.push_back({pair.service, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        if (watched[0].revents != 0) {
            break;
        }
        std::vector<Pair> open;
        for (std::size_t index = 0; index < pairs.size(); ++index) {
            Pair& pair = pairs[index];
            bool ended = false;
            // The client side is read before the service side, and once a read ends the pair, its
            // other side is skipped on this pass.
            for (const bool fromService : {false, true}) {
                const pollfd& state = watched[2 + 2 * index + (fromService ? 1 : 0)];
                if (ended || state.revents == 0) {
                    continue;
                }
                const int from = fromService ? pair.service : pair.client;
                const int to = fromService ? pair.client : pair.service;
                const ssize_t count = ::recv(from, buffer.data(), buffer.size(), 0);
                ssize_t relayed = count;
                bool cut = false;
                if (count > 0 && !fromService) {
                    // A request's first bytes name its method (one request at a time per
                    // connection); what follows a request's head is its body.
                    for (const char* method : {"GET ", "POST ", "HEAD ", "PUT ", "DELETE "}) {
                        if (std::string_view(buffer.data(), size_t(count)).starts_with(method)) {
                            pair.content = std::string_view(method) == "GET ";
                        }
                    }
                    // Each armed prefix fires for one request only: its flag is cleared on the
                    // first match, and the mark then stays on that pair for the pair's life.
                    if (cutRequestArmed_.load() &&
                        QByteArray::fromRawData(buffer.data(), count).startsWith(cutRequest_)) {
                        cutRequestArmed_ = false;
                        pair.cutReply = true;
                    }
                    if (withholdArmed_.load() && QByteArray::fromRawData(buffer.data(), count)
                                                     .startsWith(withheldRequest_)) {
                        withholdArmed_ = false;
                        pair.withheld = true;
                    }
                }
                // A withheld reply is read and dropped with relayed 0 and no cut, so writeAll
                // succeeds and the pair stays open. A cut reply ends the pair with nothing
                // written. Neither kind is counted, while non-GET replies are counted whole and
                // never cut.
                if (count > 0 && fromService && pair.withheld) {
                    relayed = 0;
                } else if (count > 0 && fromService && pair.cutReply) {
                    relayed = 0;
                    cut = true;
                } else if (count > 0 && fromService && !pair.content) {
                    fromService_ += count;
                } else if (count > 0 && fromService) {
                    const qint64 cutAt = cutAt_.load();
                    if (holding_.load()) {
                        relayed = 0;
                        cut = true;
                    } else if (cutAt >= 0 && fromService_.load() + count >= cutAt) {
                        // Sends only what is left before cutAt. For example, with 1000 bytes
                        // counted, cutAt at 1500 and an 800-byte chunk, 500 bytes are relayed, the
                        // count reaches 1500 and the pair closes. If other replies have already
                        // pushed the count past cutAt, max gives 0.
                        relayed = ssize_t(std::max<qint64>(cutAt - fromService_.load(), 0));
                        cut = true;
                        cutAt_ = -1;
                        holding_ = holdAfterCut_.exchange(false);
                    }
                    fromService_ += relayed;
                }
                // The pair ends on peer close or read error (count 0 or below), on a failed write,
                // or on a cut.
                ended = count <= 0 || !writeAll(to, buffer.data(), relayed) || cut;
            }
            if (ended) {
                ::close(pair.client);
                ::close(pair.service);
            } else {
                open.push_back(pair);
            }
        }
        pairs = std::move(open);
        // A new connection joins after the pairs this poll watched: it has no entry in
        // `watched`, and a blocking read of a socket with nothing to read would stall every
        // relayed connection.
        if (watched[1].revents & POLLIN) {
            // The connect blocks until the service accepts. If it fails, the new client is dropped
            // by closing both sockets.
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in target = loopback(targetPort_);
            if (client >= 0 && ::connect(service, reinterpret_cast<const sockaddr*>(&target),
                                         sizeof target) == 0) {
                pairs.push_back({client, service});
            } else {
                ::close(client);
                ::close(service);
            }
        }
    }
    // The listener and the wake pipe stay open here; the destructor closes them after the join.
    for (const Pair& pair : pairs) {
        ::close(pair.client);
        ::close(pair.service);
    }
}

}  // namespace zephrilon::fixtures
