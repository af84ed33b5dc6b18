// The free port comes from the kernel's ephemeral range. To see that the sign-in port is never
// handed out, a child process narrows that range to the sign-in port and the three after it, in
// a user and network namespace of its own (so the machine's range is left alone), and holds the
// odd ones: the kernel prefers odd ports for a bind and would otherwise never offer the
// sign-in port. Of the two left, only the other one may come back.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QtGlobal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Platform/Core/FreePort.h"
#include "support/ChildProcess.h"

using namespace zephrilon;

namespace {

// Exit status of the child when the machine allows no namespace of its own.
constexpr int noNamespace = 77;

bool writeTo(const char* path, const QByteArray& content) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

int pickPortsInANarrowRange(const QStringList&) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "no namespace of its own: %s\n", std::strerror(errno));
        return noNamespace;
    }
    // Root inside the namespace may set the namespace's own port range.
    if (!writeTo("/proc/self/setgroups", "deny") ||
        !writeTo("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
        !writeTo("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1") ||
        !writeTo("/proc/sys/net/ipv4/ip_local_port_range",
                 QByteArray::number(rcloneSignInPort) + ' ' +
                     QByteArray::number(rcloneSignInPort + 3))) {
        std::fprintf(stderr, "cannot narrow the port range\n");
        return noNamespace;
    }
    // Held until the child exits.
    for (const int odd : {rcloneSignInPort + 1, rcloneSignInPort + 3}) {
        const int held = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(odd));
        if (held < 0 || ::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "cannot hold port %d: %s\n", odd, std::strerror(errno));
            return 1;
        }
    }
    for (int round = 0; round < 50; ++round) {
        const int port = freeLoopbackPort();
        if (port != rcloneSignInPort + 2) {
            std::fprintf(stderr, "got port %d\n", port);
            return 1;
        }
    }
    return 0;
}
ZEPHRILON_CHILD_ENTRY(pickPortsInANarrowRange, pickPortsInANarrowRange);

}  // namespace

TEST(FreePort, IsALoopbackPortNobodyHolds) {
    const int port = freeLoopbackPort();
    EXPECT_GT(port, 0);
    EXPECT_NE(port, rcloneSignInPort);
}

TEST(FreePort, NeverHandsOutTheSignInPort) {
    const auto child = fixtures::startChild(QStringLiteral("pickPortsInANarrowRange"), {});
    ASSERT_TRUE(child->waitForFinished(30000));
    ASSERT_EQ(child->exitStatus(), QProcess::NormalExit);
    if (child->exitCode() == noNamespace) {
        GTEST_SKIP() << "this machine gives a process no user and network namespace of its own";
    }
    EXPECT_EQ(child->exitCode(), 0);
}
