/*
 * Turns a captured exception back into the errno a reply carries by rethrowing it inside a try
 * block, so the catch clauses choose by type. They are tried in order and the first match wins.
 * providerCode rethrows the same way but keeps only a FileProviderError's code.
 */
#include "FileProvider/Host/ErrnoMapping.h"

#include <cerrno>

#include "FileProvider/Host/ContentCache.h"
#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon::ErrnoMapping {

int errnoFor(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& failure) {
        // The stored number is returned unchanged, so whatever the thrower put there is what the
        // caller answers with.
        return failure.number();
    } catch (const OperationCancelled&) {
        return EINTR;
    } catch (const CacheFull&) {
        return ENOSPC;
    } catch (const FileProviderError& failure) {
        switch (failure.code()) {
            case FileProviderError::Code::notAuthenticated:
            case FileProviderError::Code::accessDenied:
                return EACCES;
            case FileProviderError::Code::operationNotPermitted:
                return EPERM;
            case FileProviderError::Code::filenameCollision:
                return EEXIST;
            case FileProviderError::Code::insufficientQuota:
                return EDQUOT;
            case FileProviderError::Code::noSuchItem:
                return ENOENT;
            case FileProviderError::Code::directoryNotEmpty:
                return ENOTEMPTY;
            case FileProviderError::Code::serverUnreachable:
            case FileProviderError::Code::providerNotFound:
            case FileProviderError::Code::cannotSynchronize:
            case FileProviderError::Code::unsyncedEdits:
            case FileProviderError::Code::nonEvictable:
            case FileProviderError::Code::versionNoLongerAvailable:
            case FileProviderError::Code::excludedFromSync:
                return EIO;
        }
        // The switch has no default, so a code value matching none of the listed cases reaches
        // here and also answers EIO.
        return EIO;
    } catch (...) {
        // Any type not matched above lands here, so every exception gets an errno.
        return EIO;
    }
}

std::optional<FileProviderError::Code> providerCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileProviderError& failure) {
        return failure.code();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace zephrilon::ErrnoMapping
