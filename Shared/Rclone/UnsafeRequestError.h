#pragma once

#include <QString>
#include <stdexcept>

namespace zephrilon {

// A request the client refuses to send because the service would act on something other than
// what was meant: a remote path with an empty, "." or ".." segment (the service resolves those,
// even outside the drive), or an upload name it cannot carry intact. Nothing was sent.
class UnsafeRequestError : public std::invalid_argument {
public:
    explicit UnsafeRequestError(const QString& reason)
        : std::invalid_argument(reason.toStdString()) {}
};

}  // namespace zephrilon
