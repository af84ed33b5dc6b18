/*
 * Counts the bytes assistants move in a session against a limit: reserve() before a transfer,
 * refund() when it fails, settle() with what it moved. E.g. limit 100, spent 90: reserve(10)
 * passes, leaving 100; reserve(11) fails; settle(10, 30) refunds to 90, then adds only the
 * remaining 10.
 */
#include "App/Agent/AgentBudget.h"

#include <algorithm>

#include "Platform/Core/ByteCount.h"

namespace zephrilon {

qint64 AgentBudget::remaining() const {
    return std::max<qint64>(limit - spent, 0);
}

bool AgentBudget::reserve(qint64 size) {
    if (size <= 0) {
        return true;
    }
    // Compared with what is left rather than as spent + size, which could overflow.
    if (size > remaining()) {
        return false;
    }
    spent += size;
    return true;
}

void AgentBudget::refund(qint64 size) {
    if (size > 0) {
        spent = std::max<qint64>(spent - size, 0);
    }
}

void AgentBudget::settle(qint64 reserved, qint64 moved) {
    refund(reserved);
    spent += std::clamp<qint64>(moved, 0, remaining());
}

QString AgentBudget::refusal(const QString& remaining) {
    return QStringLiteral(
               "This would go past the transfer limit for this session (%1 left). The limit "
               "starts again at %2 the next time Zephrilon starts.")
        .arg(remaining, ByteCount::format(defaultLimit));
}

}  // namespace zephrilon
