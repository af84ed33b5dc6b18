/*
 * The message holds only the numeric code, such as "file provider error -1005".
 */
#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon {

FileProviderError::FileProviderError(Code code)
    : std::runtime_error("file provider error " + std::to_string(int(code))), code_(code) {}

}  // namespace zephrilon
