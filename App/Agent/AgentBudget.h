#pragma once

#include <QString>
#include <QtGlobal>

namespace zephrilon {

// The bytes assistants may move in one run of the app (reads of files not yet downloaded, and
// transfers). Never stored. A transfer reserves its size before its work starts, so transfers
// in flight together cannot pass the limit between them, and returns it if the work fails.
struct AgentBudget {
    static constexpr qint64 defaultLimit = 2'147'483'648;  // 2 GiB

    qint64 limit = defaultLimit;
    qint64 spent = 0;

    bool operator==(const AgentBudget&) const = default;

    // What is left: limit minus spent, never below 0.
    qint64 remaining() const;
    // True, with the size added to `spent`, when it fits in what is left (a size that brings
    // `spent` exactly to the limit fits); a size of 0 or less passes without a reservation.
    // False, with nothing changed, when it does not fit.
    bool reserve(qint64 size);
    // Gives back a reservation whose work failed.
    void refund(qint64 size);
    // Replaces a reservation with what the work moved in the end, which may be more than was
    // reserved (a file larger than its catalogued size); `spent` never goes past the limit.
    void settle(qint64 reserved, qint64 moved);

    // The refusal of a transfer that does not fit, given what is left as the byte-count
    // formatter writes it (e.g. "1.5 MB").
    static QString refusal(const QString& remaining);
};

}  // namespace zephrilon
