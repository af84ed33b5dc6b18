/*
 * Helpers for tests that talk to the agent bridge over loopback TCP. `endpoint` reads agent.json,
 * `request` encodes a protocol request, `Peer` is a blocking client socket, and `outcome` reduces
 * a reply to "ok", its error text or "unreadable". A Peer keeps a receive buffer and an `ended_`
 * flag across calls, so lines that arrived in one read are handed out one call at a time.
 */
#include "BridgeTesting.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "Platform/Core/DecodingError.h"

namespace zephrilon::fixtures {

AgentEndpoint endpoint() {
    const auto found = AgentEndpoint::load();
    EXPECT_TRUE(found) << "agent.json is missing or does not read";
    // A default endpoint lets the test go on after the failure is recorded instead of stopping
    // here.
    return found.value_or(AgentEndpoint{});
}

QByteArray request(const QString& token, const QString& tool, qint64 version) {
    return *AgentProtocol::Request{version, token, tool, {}}.encode();
}

Peer::Peer(quint16 port) {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The time-outs apply to both directions. A recv that times out returns -1, which `reply`
    // treats as the end of the connection.
    const timeval timeout{20, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When the connection fails, the descriptor is set to -1, so isConnected reports false.
    if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

Peer::~Peer() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool Peer::send(const QByteArray& bytes) {
    // Loops because one send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE.
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t count =
            ::send(descriptor_, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += count;
    }
    return true;
}

void Peer::halfClose() {
    ::shutdown(descriptor_, SHUT_WR);
}

void Peer::vanish() {
    // Lingering on with a zero time-out makes close send a reset rather than an orderly shutdown.
    const linger reset{1, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(descriptor_);
    descriptor_ = -1;
}

std::optional<QByteArray> Peer::reply() {
    for (;;) {
        // Lines already buffered are returned before any further read, so they are still handed
        // out after the connection ends.
        const qsizetype lineFeed = received_.indexOf('\n');
        if (lineFeed >= 0) {
            const QByteArray line = received_.left(lineFeed);
            received_.remove(0, lineFeed + 1);
            return line;
        }
        if (ended_) {
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t count = ::recv(descriptor_, buffer, sizeof buffer, 0);
        // A close, an error or a time-out all end the connection; recv is never called again, and
        // only buffered lines remain.
        if (count <= 0) {
            ended_ = true;
            continue;
        }
        received_.append(buffer, count);
    }
}

QList<QByteArray> Peer::repliesUntilClosed() {
    QList<QByteArray> replies;
    while (const auto line = reply()) {
        replies.append(*line);
    }
    return replies;
}

bool Peer::closedWithoutReply() {
    char byte = 0;
    const ssize_t count = ::recv(descriptor_, &byte, 1, 0);
    // Reads a single byte: 0 means an orderly close, and ECONNRESET means a reset. A received byte
    // or a time-out gives false.
    return count == 0 || (count < 0 && errno == ECONNRESET);
}

QString outcome(const QByteArray& reply) {
    try {
        const auto response = AgentProtocol::Response::decode(reply);
        // A failure without an "error" field gives an empty string.
        return response.ok ? QStringLiteral("ok") : response.error.value_or(QString());
    } catch (const DecodingError&) {
        return QStringLiteral("unreadable");
    }
}

}  // namespace zephrilon::fixtures
