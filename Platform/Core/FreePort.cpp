#include "Platform/Core/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zephrilon {

namespace {

// A socket bound to a port of the system's choosing on 127.0.0.1, or -1.
int bindLoopback(int& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket);
        return -1;
    }
    port = ntohs(address.sin_port);
    return socket;
}

}  // namespace

int freeLoopbackPort() {
    int port = 0;
    const int first = bindLoopback(port);
    if (first < 0) {
        return 0;
    }
    if (port != rcloneSignInPort) {
        ::close(first);
        return port;
    }
    // While the first socket holds the sign-in port, the system has to choose another.
    const int second = bindLoopback(port);
    ::close(first);
    if (second < 0) {
        return 0;
    }
    ::close(second);
    return port;
}

}  // namespace zephrilon
