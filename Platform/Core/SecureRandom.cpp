#include "Platform/Core/SecureRandom.h"

#include <sys/random.h>
#include <cerrno>
#include <cstring>

namespace zephrilon::SecureRandom {

// QRandomGenerator::system() quietly falls back to a time-seeded generator when the kernel
// source fails; secrets must not, so this asks the kernel directly and reports failure.
QByteArray bytes(qsizetype count) {
    if (count < 0) {
        throw SecureRandomError("negative byte count");
    }
    QByteArray buffer(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(buffer.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SecureRandomError(std::string("no secure randomness: ") + std::strerror(errno));
        }
        filled += got;
    }
    return buffer;
}

}  // namespace zephrilon::SecureRandom
