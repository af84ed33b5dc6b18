#include "Platform/Core/ByteCount.h"

#include <array>

namespace zephrilon::ByteCount {

namespace {

struct Unit {
    const char* name;
    int decimals;
};

// Kilobytes up to exabytes: the largest 64-bit count is about 9.22 EB.
constexpr std::array<Unit, 6> units{{
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

quint64 power(quint64 base, std::size_t exponent) {
    quint64 result = 1;
    for (std::size_t i = 0; i < exponent; ++i) {
        result *= base;
    }
    return result;
}

// Bytes in the unit at `index`: 1000 for KB, 1000^2 for MB...
quint64 unitSize(std::size_t index) {
    return power(1000, index + 1);
}

// `magnitude` in the unit at `index`, rounded half to even to the unit's decimals and counted
// in its last decimal (1.5 MB is 15). The divisor is a whole number of bytes, so nothing
// overflows.
quint64 roundedInUnit(quint64 magnitude, std::size_t index) {
    const quint64 divisor = unitSize(index) / power(10, units[index].decimals);
    const quint64 quotient = magnitude / divisor;
    const quint64 twiceRemainder = magnitude % divisor * 2;  // below 2 * 10^18
    if (twiceRemainder > divisor || (twiceRemainder == divisor && quotient % 2 == 1)) {
        return quotient + 1;
    }
    return quotient;
}

QString decimalText(quint64 scaled, int decimals) {
    const quint64 factor = power(10, decimals);
    QString text = QString::number(scaled / factor);
    QString fraction = QString::number(scaled % factor).rightJustified(decimals, u'0');
    while (fraction.endsWith(u'0')) {
        fraction.chop(1);
    }
    if (!fraction.isEmpty()) {
        text += u'.' + fraction;
    }
    return text;
}

}  // namespace

QString format(qint64 byteCount) {
    if (byteCount == 0) {
        return QStringLiteral("Zero KB");
    }
    const QString sign = byteCount < 0 ? QStringLiteral("-") : QString();
    // The magnitude of the smallest count does not fit a signed 64-bit number.
    const quint64 magnitude = byteCount < 0 ? quint64(-(byteCount + 1)) + 1 : quint64(byteCount);
    if (magnitude == 1) {
        return sign + QStringLiteral("1 byte");
    }
    if (magnitude < 1000) {
        return sign + QString::number(magnitude) + QStringLiteral(" bytes");
    }
    std::size_t index = 0;
    while (index + 1 < units.size() && magnitude >= unitSize(index + 1)) {
        ++index;
    }
    quint64 scaled = roundedInUnit(magnitude, index);
    if (index + 1 < units.size() && scaled >= 1000 * power(10, units[index].decimals)) {
        ++index;
        scaled = roundedInUnit(magnitude, index);
    }
    return sign + decimalText(scaled, units[index].decimals) + u' ' +
           QLatin1String(units[index].name);
}

}  // namespace zephrilon::ByteCount
