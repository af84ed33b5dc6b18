/*
 * Turns a caught failure into the File Provider code the host acts on, and into text for the log.
 * code() tests the failure's dynamic type in a fixed order, and codeOf sorts RcloneErrors further
 * by kind, message and refusal. The exception_ptr overloads rethrow the stored value to reach the
 * object, then do the same. No state is kept between calls.
 */
#include "FileProvider/ErrorMapping.h"

#include "Platform/Core/DecodingError.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/TransportError.h"
#include "Shared/Rclone/UnsafeRequestError.h"

namespace zephrilon::ErrorMapping {

namespace {

using Code = FileProviderError::Code;

// A status from 500 to 599, e.g. 503, gives serverUnreachable, which the host retries; any other
// status, e.g. 400, gives cannotSynchronize.
Code retriedWhenServerFailed(int status) {
    return status >= 500 && status <= 599 ? Code::serverUnreachable : Code::cannotSynchronize;
}

// The drive's refusals that no retry changes, as rclone words them: the system's texts for
// ENAMETOOLONG and EFBIG, which the local backend (also under crypt, whose names are longer
// than the user's) and the network file systems pass on.
bool refusedForGood(const QString& message) {
    // Matched anywhere in the message and ignoring case, so "File name too long" counts.
    return message.contains(QLatin1String("name too long"), Qt::CaseInsensitive) ||
           message.contains(QLatin1String("file too large"), Qt::CaseInsensitive);
}

Code codeOf(const RcloneError& error) {
    switch (error.kind()) {
        case RcloneError::Case::badStatus:
        case RcloneError::Case::backend:
            // The message is tested before the refusal, so a name-too-long text gives
            // excludedFromSync even when refusal() also reports a denial.
            if (refusedForGood(error.message())) {
                return Code::excludedFromSync;
            }
            switch (error.refusal()) {
                case RcloneError::Refusal::permissionDenied:
                    return Code::accessDenied;
                case RcloneError::Refusal::operationNotPermitted:
                    return Code::operationNotPermitted;
                case RcloneError::Refusal::none:
                    break;
            }
            // Neither the message nor a refusal decided the code, so the status alone does.
            return retriedWhenServerFailed(error.status());
        case RcloneError::Case::unreachable:
        case RcloneError::Case::cancelled:
            return Code::serverUnreachable;
        case RcloneError::Case::notFound:
            return Code::noSuchItem;
        case RcloneError::Case::unauthorized:
            return Code::notAuthenticated;
        case RcloneError::Case::quotaExceeded:
            return Code::insufficientQuota;
        case RcloneError::Case::nameCollision:
            return Code::filenameCollision;
        case RcloneError::Case::emptyResponse:
            return Code::cannotSynchronize;
    }
    // Reached only for a kind value that none of the cases above names.
    return Code::serverUnreachable;
}

}  // namespace

Code code(const std::exception& error) {
    if (const auto* own = dynamic_cast<const FileProviderError*>(&error)) {
        return own->code();
    }
    // The manager's number is taken as a File Provider code only within that domain; a code from
    // any other domain gives serverUnreachable.
    if (const auto* manager = dynamic_cast<const FileProviderManagerError*>(&error)) {
        return manager->domain() == FileProviderManagerError::fileProviderErrorDomain
                   ? Code(manager->code())
                   : Code::serverUnreachable;
    }
    if (const auto* rclone = dynamic_cast<const RcloneError*>(&error)) {
        return codeOf(*rclone);
    }
    if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
        const bool asksForCredentials =
            transport->code() == QNetworkReply::AuthenticationRequiredError ||
            transport->code() == QNetworkReply::ProxyAuthenticationRequiredError;
        return asksForCredentials ? Code::notAuthenticated : Code::serverUnreachable;
    }
    if (dynamic_cast<const UnsafeRequestError*>(&error) != nullptr ||
        dynamic_cast<const DecodingError*>(&error) != nullptr) {
        return Code::cannotSynchronize;
    }
    return Code::serverUnreachable;
}

Code code(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the object inside an exception_ptr is reached; the catch clauses then
        // pick its type.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return code(thrown);
    } catch (...) {
        return Code::serverUnreachable;
    }
}

QString description(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        // what() is read as UTF-8 bytes.
        return QString::fromUtf8(thrown.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace zephrilon::ErrorMapping
