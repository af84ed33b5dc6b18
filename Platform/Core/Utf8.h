#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// File names and other texts that must keep every character: QString::fromUtf8 drops a leading
// U+FEFF (taking it for a byte order mark) and turns bytes that are not UTF-8 into U+FFFD, so
// two names can become one.
namespace zephrilon::Utf8 {

// The text of UTF-8 bytes, a leading U+FEFF kept as the character it is; bytes that are not
// UTF-8 become U+FFFD, as QString::fromUtf8 makes them.
QString text(QByteArrayView utf8);

// The text of the bytes when they are UTF-8 that the text gives back exactly (no invalid,
// overlong or surrogate sequence); none otherwise.
std::optional<QString> exactText(QByteArrayView bytes);

}  // namespace zephrilon::Utf8
