#pragma once

#include <QDateTime>
#include <QStringView>
#include <optional>

namespace zephrilon::InternetDateTime {

// Parses an RFC 3339 internet date-time, such as 2024-05-06T07:08:09.123456789+02:00 or
// 2024-05-06T07:08:09Z, into a UTC instant. The fraction is optional and may have any number
// of digits; it is truncated (never rounded) to whole milliseconds, so an instant read here
// matches the catalog's millisecond text. The separator must be "T" and the zone "Z" or
// +hh:mm / -hh:mm; anything else, or a field out of range, gives no date.
std::optional<QDateTime> parse(QStringView text);

}  // namespace zephrilon::InternetDateTime
