/*
 * Tests ProcessTable::loopbackConnectionOwner, which takes the port of one end of a loopback TCP
 * connection and the port of the other end and returns the uid owning the first end. One test
 * connects from this process over IPv4 and IPv6. The other, run only as root, starts a child that
 * drops to uid 65534 before connecting, so the two ends have different owners.
 */
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "Platform/Core/ProcessTable.h"
#include "support/ChildProcess.h"

namespace zephrilon {
namespace {

constexpr uid_t nobody = 65534;
// Exit code that tells the parent the child could not change user, as distinct from a failed
// connect, which returns 1.
constexpr int cannotChangeUser = 77;

// Drops to the unprivileged user, connects to 127.0.0.1 at the given port and holds the
// connection until the other end closes it.
int connectAsNobody(const QStringList& arguments) {
    // Groups and gid are changed before the uid, because once setuid drops root the process can no
    // longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        return cannotChangeUser;
    }
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(arguments.value(0).toUInt()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    char byte = 0;
    // Reading until recv returns 0 or fails holds the connection open until the parent closes its
    // end, so it stays in the table while the parent queries it.
    while (::recv(descriptor, &byte, 1, 0) > 0) {
    }
    ::close(descriptor);
    return 0;
}
ZEPHRILON_CHILD_ENTRY(connectAsNobody, connectAsNobody);

// Waits for the server's next connection.
std::unique_ptr<QTcpSocket> accepted(QTcpServer& server) {
    // Takes an already queued connection at once; otherwise it waits up to 10 seconds and returns
    // null if none arrives.
    if (!server.hasPendingConnections() && !server.waitForNewConnection(10'000)) {
        return nullptr;
    }
    return std::unique_ptr<QTcpSocket>(server.nextPendingConnection());
}

TEST(ProcessTable, FindsTheOwnerOfTheLoopbackPeerOverBothFamilies) {
    for (const QHostAddress& loopback :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(loopback.toString().toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(loopback, 0));
        QTcpSocket client;
        client.connectToHost(loopback, server.serverPort());
        ASSERT_TRUE(client.waitForConnected(10'000));
        const auto peer = accepted(server);
        ASSERT_TRUE(peer);
        ASSERT_EQ(peer->peerPort(), client.localPort());

        // The client's end, named by its port and the server's port, belongs to this process's
        // uid.
        EXPECT_EQ(ProcessTable::loopbackConnectionOwner(peer->peerPort(), server.serverPort()),
                  ::getuid());
        // The listener itself is no connection.
        EXPECT_EQ(ProcessTable::loopbackConnectionOwner(server.serverPort(), 0), std::nullopt);
    }
}

TEST(ProcessTable, NamesAnotherUserAsTheOwnerOfItsConnection) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the tests do not run as root, so no child can change to another user";
    }
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto child = fixtures::startChild(QStringLiteral("connectAsNobody"),
                                            {QString::number(server.serverPort())});
    // Polls in 100 ms steps until the connection arrives or the child exits; waitForFinished(0)
    // lets QProcess notice an exit so state() can change.
    while (!server.hasPendingConnections() && child->state() != QProcess::NotRunning) {
        server.waitForNewConnection(100);
        child->waitForFinished(0);
    }
    if (!server.hasPendingConnections()) {
        ASSERT_EQ(child->exitCode(), cannotChangeUser) << "the child did not connect";
        GTEST_SKIP() << "this machine does not let a process change to uid " << nobody;
    }
    const auto peer = accepted(server);
    ASSERT_TRUE(peer);

    // The child's end is owned by the uid it switched to, not by the root test process.
    EXPECT_EQ(ProcessTable::loopbackConnectionOwner(peer->peerPort(), server.serverPort()), nobody);
    // Seen the other way round, the connection's end is ours.
    EXPECT_EQ(ProcessTable::loopbackConnectionOwner(server.serverPort(), peer->peerPort()),
              ::getuid());

    peer->close();
    // Closing the server side ends the child's recv loop, so it exits with 0.
    EXPECT_TRUE(child->waitForFinished(10'000));
    EXPECT_EQ(child->exitCode(), 0);
}

}  // namespace
}  // namespace zephrilon
