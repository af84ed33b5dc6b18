#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

#include "Shared/Rclone/TransportError.h"

namespace zephrilon {

// The rc client's failures. They carry no user text: each caller maps the case to its own
// sentence or code. what() gives the case with its payload, e.g.
// backend(status: 500, message: "directory not found").
class RcloneError : public std::exception {
public:
    enum class Case {
        badStatus,
        unreachable,
        backend,
        notFound,
        unauthorized,
        quotaExceeded,
        nameCollision,
        cancelled,
        emptyResponse,
    };

    static RcloneError badStatus(int status);
    static RcloneError unreachable(const TransportError& underlying);
    static RcloneError backend(int status, const QString& message);
    static RcloneError notFound() { return RcloneError(Case::notFound); }
    static RcloneError unauthorized() { return RcloneError(Case::unauthorized); }
    static RcloneError quotaExceeded() { return RcloneError(Case::quotaExceeded); }
    static RcloneError nameCollision() { return RcloneError(Case::nameCollision); }
    static RcloneError cancelled() { return RcloneError(Case::cancelled); }
    static RcloneError emptyResponse() { return RcloneError(Case::emptyResponse); }

    Case kind() const { return kind_; }
    // The HTTP status of badStatus and backend; 0 otherwise.
    int status() const { return status_; }
    // rclone's error text of backend; empty otherwise.
    QString message() const { return message_; }
    // The transport failure of unreachable.
    const std::optional<TransportError>& underlying() const { return underlying_; }

    const char* what() const noexcept override { return description_.c_str(); }

    // The drive's refusal for want of permission, in the system's words that rclone passes on
    // ("permission denied", "operation not permitted"); none for any other failure.
    enum class Refusal { none, permissionDenied, operationNotPermitted };
    Refusal refusal() const;

    // True when the failure is the service's answer to a request (neither unreachable nor
    // cancelled), so it can be asked to clean up after it.
    static bool isAnswer(const std::exception_ptr& failure);

private:
    explicit RcloneError(Case kind);

    Case kind_;
    int status_ = 0;
    QString message_;
    std::optional<TransportError> underlying_;
    std::string description_;
};

}  // namespace zephrilon
