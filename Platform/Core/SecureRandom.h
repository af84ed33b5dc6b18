#pragma once

#include <QByteArray>
#include <stdexcept>

namespace zephrilon {

class SecureRandomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace SecureRandom {

// Fills a buffer from the kernel's random source (getrandom). A failure is thrown as
// SecureRandomError: a secret is never made from a weaker generator.
QByteArray bytes(qsizetype count);

}  // namespace SecureRandom
}  // namespace zephrilon
