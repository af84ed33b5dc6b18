/*
 * Checks ByteCount::format against a table pairing byte counts with exact expected text. The rows
 * cover each unit boundary, rounding that carries into the next unit, both qint64 extremes and
 * negative counts.
 */
#include <gtest/gtest.h>
#include <limits>

#include "Platform/Core/ByteCount.h"

namespace zephrilon {
namespace {

TEST(ByteCount, FormatsFileSizesInDecimalUnitsAtEachBoundary) {
    // One table row per case keeps every boundary in a single loop; the expected text must match
    // exactly, including singular "byte" and the "Zero KB" wording for 0.
    const struct {
        qint64 bytes;
        const char* expected;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},  // half to even
        {999'499, "999 KB"},
        // Rounding up to a thousand of one unit shows the next unit.
        {999'500, "1 MB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'050'000, "1 MB"},
        {1'150'000, "1.2 MB"},
        {1'500'000, "1.5 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'205'000'000, "1.2 GB"},
        {1'999'999'999, "2 GB"},
        {1'000'000'000'000, "1 TB"},
        {2'345'000'000'000'000, "2.34 PB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-1500, "-2 KB"},
        {std::numeric_limits<qint64>::min(), "-9.22 EB"},
    };
    for (const auto& row : cases) {
        // Streaming the byte count into the failure message names the failing row, since the loop
        // reports no index of its own.
        EXPECT_EQ(ByteCount::format(row.bytes).toStdString(), row.expected) << row.bytes;
    }
}

}  // namespace
}  // namespace zephrilon
