#pragma once

#include <QtGlobal>

#include "Platform/FileProvider/FileProviderReplicatedExtension.h"

namespace zephrilon::RangeAlignment {

// Widens `range` to whole multiples of `alignment` and clips it to the file: from the multiple
// at or below its start up to the multiple at or above its end, but not past `fileSize`. A
// negative location counts as 0 and a negative length as 0. An empty file, an alignment below
// 1 or a start in the block past the end of the file gives the empty range at 0. Never
// overflows, whatever the arguments.
FileProviderRange align(FileProviderRange range, qint64 alignment, qint64 fileSize);

}  // namespace zephrilon::RangeAlignment
