/*
 * Builds RcloneError values. Each factory sets the case and its payload, and writes a what() text
 * that repeats the payload, such as badStatus(404). refusal() searches the backend's message for
 * the system's permission wording, and isAnswer() rethrows a stored failure to tell the service's
 * answers apart from unreachable or cancelled requests.
 */
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

// This is the default text for the cases without payload; the factories that carry a payload
// overwrite it. The return after the switch covers a value outside the enum.
const char* caseName(RcloneError::Case kind) {
    switch (kind) {
        case RcloneError::Case::badStatus:
            return "badStatus";
        case RcloneError::Case::unreachable:
            return "unreachable";
        case RcloneError::Case::backend:
            return "backend";
        case RcloneError::Case::notFound:
            return "notFound";
        case RcloneError::Case::unauthorized:
            return "unauthorized";
        case RcloneError::Case::quotaExceeded:
            return "quotaExceeded";
        case RcloneError::Case::nameCollision:
            return "nameCollision";
        case RcloneError::Case::cancelled:
            return "cancelled";
        case RcloneError::Case::emptyResponse:
            return "emptyResponse";
    }
    return "unknown";
}

}  // namespace

RcloneError::RcloneError(Case kind) : kind_(kind), description_(caseName(kind)) {}

RcloneError RcloneError::badStatus(int status) {
    RcloneError error(Case::badStatus);
    error.status_ = status;
    error.description_ = "badStatus(" + std::to_string(status) + ")";
    return error;
}

RcloneError RcloneError::unreachable(const TransportError& underlying) {
    RcloneError error(Case::unreachable);
    error.underlying_ = underlying;
    error.description_ = "unreachable(" + std::string(underlying.what()) + ")";
    return error;
}

RcloneError RcloneError::backend(int status, const QString& message) {
    RcloneError error(Case::backend);
    error.status_ = status;
    error.message_ = message;
    error.description_ = "backend(status: " + std::to_string(status) + ", message: \"" +
                         message.toStdString() + "\")";
    return error;
}

// Matching is a case-insensitive substring search, and "permission denied" is checked first, so a
// message holding both phrases yields permissionDenied.
RcloneError::Refusal RcloneError::refusal() const {
    if (kind_ != Case::backend) {
        return Refusal::none;
    }
    if (message_.contains(QLatin1String("permission denied"), Qt::CaseInsensitive)) {
        return Refusal::permissionDenied;
    }
    if (message_.contains(QLatin1String("operation not permitted"), Qt::CaseInsensitive)) {
        return Refusal::operationNotPermitted;
    }
    return Refusal::none;
}

// Rethrowing is the only way to inspect an exception_ptr; any exception type other than
// RcloneError counts as no answer.
bool RcloneError::isAnswer(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RcloneError& error) {
        return error.kind() != Case::unreachable && error.kind() != Case::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace zephrilon
