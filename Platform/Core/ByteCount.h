#pragma once

#include <QString>
#include <QtGlobal>

namespace zephrilon::ByteCount {

// A byte count as the desktop shows file sizes: decimal units (1 KB = 1000 bytes), "Zero KB",
// "1 byte", "999 bytes", whole kilobytes, megabytes to one decimal, gigabytes and above to two,
// with trailing zeros dropped ("1 MB", "1.5 MB", "1.23 GB"). Rounding goes half to even, and a
// value that rounds up to 1000 of its unit is shown in the next one ("1 MB", not "1000 KB").
QString format(qint64 byteCount);

}  // namespace zephrilon::ByteCount
