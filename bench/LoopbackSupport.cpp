#include "LoopbackSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdexcept>

namespace zephrilon::bench {

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int listenOnLoopback(quint16& port, int backlog) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 makes bind pick a free port, and getsockname reads the chosen one back into address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return listener;
}

int connectToLoopback(quint16 port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        throw std::runtime_error("cannot connect to 127.0.0.1");
    }
    return socket;
}

bool sendAll(int socket, const QByteArray& bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        // A partial write resumes at the offset already sent; MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE.
        const ssize_t count =
            ::send(socket, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += count;
    }
    return true;
}

LoopbackPair::LoopbackPair() {
    quint16 port = 0;
    const int listener = listenOnLoopback(port, 1);
    writer = connectToLoopback(port);
    // This accept takes the connection that connect queued; on failure writer is closed here,
    // because the destructor does not run once the constructor throws.
    reader = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (reader < 0) {
        ::close(writer);
        throw std::runtime_error("cannot accept on 127.0.0.1");
    }
}

LoopbackPair::~LoopbackPair() {
    ::close(writer);
    ::close(reader);
}

}  // namespace zephrilon::bench
