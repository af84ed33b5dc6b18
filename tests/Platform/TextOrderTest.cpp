#include <gtest/gtest.h>
#include <QString>

#include "Platform/Core/TextOrder.h"

namespace zephrilon {
namespace {

TEST(TextOrder, ComparesCodePointsWhereUtf16UnitsWouldDisagree) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"B", "a", -1},             // no case folding: upper case first
        {"z", "\u00e9", -1},        // no locale: é after every ASCII letter
        {"e\u0301", "\u00e9", -1},  // no normalisation: the caller's part
        // U+FFFD against U+1F600: the emoji is the larger code point, but its first UTF-16 unit
        // (U+D83D) is smaller than U+FFFD.
        {"\uFFFD", "\U0001F600", -1},
        {"x\uE000", "x\U00010000", -1},
        {"\U0001F600", "\uFFFF", 1},
        {"\U0001F600", "\U0001F601", -1},
        {"\uD7FF", "\U00010000", -1},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(TextOrder::compare(a, b), c.expected);
        EXPECT_EQ(TextOrder::compare(b, a), -c.expected);
    }
}

}  // namespace
}  // namespace zephrilon
