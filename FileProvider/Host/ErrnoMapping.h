#pragma once

#include <exception>
#include <optional>

#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon {

// A file-system failure the host decides itself (a missing name, a folder opened as a file...).
class FileSystemError : public std::exception {
public:
    explicit FileSystemError(int number) : number_(number) {}
    int number() const { return number_; }
    const char* what() const noexcept override { return "file system error"; }

private:
    int number_;
};

namespace ErrnoMapping {

// The errno a failed request answers with: File Provider codes by their meaning (not
// authenticated and access denied EACCES, an operation not permitted EPERM, a name collision
// EEXIST, no quota EDQUOT, no such item ENOENT, the service out of reach and every other code
// EIO), a FileSystemError its own number, a cancelled wait EINTR, content the disk has no room
// for ENOSPC, anything else EIO.
int errnoFor(std::exception_ptr error);
// The File Provider code of a failure the extension reported; none for any other failure.
std::optional<FileProviderError::Code> providerCode(const std::exception_ptr& error);

}  // namespace ErrnoMapping
}  // namespace zephrilon
