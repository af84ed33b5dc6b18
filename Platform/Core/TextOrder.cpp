#include "Platform/Core/TextOrder.h"

#include <algorithm>

namespace zephrilon::TextOrder {

namespace {

// Moves surrogates (U+D800 to U+DFFF) above the rest of the BMP, so code units compare as the
// code points they start would.
char16_t inCodePointOrder(char16_t unit) {
    return unit >= 0xE000 ? char16_t(unit - 0x800) : char16_t(unit + 0x2000);
}

}  // namespace

int compare(QStringView a, QStringView b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype index = 0; index < common; ++index) {
        char16_t left = a[index].unicode();
        char16_t right = b[index].unicode();
        if (left == right) {
            continue;
        }
        // Below U+D800 both orders agree; above, one side may start a surrogate pair.
        if (left >= 0xD800 && right >= 0xD800) {
            left = inCodePointOrder(left);
            right = inCodePointOrder(right);
        }
        return left < right ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace zephrilon::TextOrder
