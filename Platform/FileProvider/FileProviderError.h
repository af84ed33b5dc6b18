#pragma once

#include <QString>
#include <stdexcept>

namespace zephrilon {

// A failure reported in the File Provider error domain. The code tells the caller (the host
// that serves a mount, or the app) whether to retry, ask for credentials or give up; the text
// of the failure that caused it is never carried, only logged where it happened.
class FileProviderError : public std::runtime_error {
public:
    enum class Code : int {
        notAuthenticated = -1000,
        filenameCollision = -1001,
        insufficientQuota = -1003,
        serverUnreachable = -1004,
        noSuchItem = -1005,
        directoryNotEmpty = -1007,
        providerNotFound = -2001,
        cannotSynchronize = -2005,
        // An eviction refused: the item has changes not sent yet, resp. it is open for writing.
        unsyncedEdits = -2007,
        nonEvictable = -2008,
        // The content of the version asked for is gone: the item has a newer one.
        versionNoLongerAvailable = -2009,
        // The drive can never take the item as it is (a name too long for it, a file too
        // large): sending it again would fail again.
        excludedFromSync = -2010,
        // The drive refused the request for want of permission ("permission denied"), resp.
        // refused the operation itself, to every user ("operation not permitted": a folder made
        // immutable). Sending it again would fail again. This system's own codes, beyond the
        // platform's.
        accessDenied = -2100,
        operationNotPermitted = -2101,
    };

    // Whether the drive refused the request for good: a retry would fail the same way.
    static bool isRefusedForGood(Code code) {
        return code == Code::excludedFromSync || code == Code::accessDenied ||
               code == Code::operationNotPermitted;
    }

    explicit FileProviderError(Code code);

    Code code() const { return code_; }
    int rawCode() const { return int(code_); }

private:
    Code code_;
};

}  // namespace zephrilon
