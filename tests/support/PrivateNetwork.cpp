/*
 * Implements isolateNetwork with raw Linux calls. It unshares a network namespace, together with a
 * user namespace when the caller is not root, and maps the caller's own ids into that namespace.
 * It then raises the loopback interface through ioctls on a datagram socket. Each failing step
 * returns a message carrying errno's text.
 */
#include "support/PrivateNetwork.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>

namespace zephrilon::fixtures {

namespace {

// Reads errno, so call it right after the failing call, before anything else can overwrite errno.
QString failed(const char* what) {
    return QStringLiteral("%1 failed: %2")
        .arg(QLatin1String(what), QString::fromUtf8(strerror(errno)));
}

// True only when the whole content goes out in one write; a short write counts as failure.
bool writeTo(const char* path, const QByteArray& content) {
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const bool written =
        ::write(file, content.constData(), size_t(content.size())) == content.size();
    ::close(file);
    return written;
}

}  // namespace

std::optional<QString> isolateNetwork() {
    // The ids are read before unshare, because inside a fresh user namespace they show as the
    // overflow ids until the map is written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) {
            return failed("unshare(CLONE_NEWNET)");
        }
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return failed("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        }
        // An unprivileged process must deny setgroups before it may write gid_map. Each map line
        // maps the one id to itself, e.g. "1000 1000 1".
        if (!writeTo("/proc/self/setgroups", "deny") ||
            !writeTo("/proc/self/uid_map",
                     QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1") ||
            !writeTo("/proc/self/gid_map",
                     QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
            return failed("mapping the user into its namespace");
        }
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) {
        return failed("socket");
    }
    ifreq loopback{};
    strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    // The comma expression adds IFF_UP to the flags just read, keeping the others, and only then
    // writes them back.
    const bool up = ::ioctl(control, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
    // The message is built before close so that errno still holds the ioctl's error.
    const QString reason = up ? QString() : failed("bringing the loopback interface up");
    ::close(control);
    if (!up) {
        return reason;
    }
    return std::nullopt;
}

}  // namespace zephrilon::fixtures
