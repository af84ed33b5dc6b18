#include "FileProvider/RangeAlignment.h"

#include <algorithm>

namespace zephrilon::RangeAlignment {

FileProviderRange align(FileProviderRange range, qint64 alignment, qint64 fileSize) {
    if (fileSize < 1 || alignment < 1) {
        return {};
    }
    const qint64 start = std::max<qint64>(range.location, 0);
    const qint64 low = start - start % alignment;
    if (low >= fileSize) {
        return {};
    }
    // The end is clipped to the file before it is rounded up: rounding an end past the file
    // would only be clipped back to the file's end, and this way nothing can overflow.
    const qint64 length = std::max<qint64>(range.length, 0);
    const qint64 end = length > fileSize - start ? fileSize : start + length;
    const qint64 remainder = end % alignment;
    qint64 top = end;
    if (remainder != 0) {
        top = alignment - remainder > fileSize - end ? fileSize : end + (alignment - remainder);
    }
    return {low, std::max<qint64>(top - low, 0)};
}

}  // namespace zephrilon::RangeAlignment
