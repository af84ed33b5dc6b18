#pragma once

#include <QStringView>

namespace zephrilon::TextOrder {

// Orders two texts by the Unicode scalar values of their characters, one after another, with
// no locale and no case folding: negative when `a` comes first, 0 when they are the same text,
// positive when `b` comes first. QString's own comparison orders UTF-16 code units instead,
// which puts U+E000 to U+FFFF after every character above U+FFFF. Callers that compare texts
// as equal under canonical equivalence pass their NFC forms.
int compare(QStringView a, QStringView b);

}  // namespace zephrilon::TextOrder
