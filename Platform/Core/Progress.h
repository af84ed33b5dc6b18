#pragma once

#include <QtGlobal>
#include <atomic>

namespace zephrilon {

// The progress of one piece of work in units (bytes of a transfer, files of a batch): a total
// and how much of it is done. Its owner hands it to the work and reads it from anywhere, so
// both counts are atomic.
class Progress {
public:
    explicit Progress(qint64 totalUnitCount = 0) : total_(totalUnitCount) {}

    qint64 totalUnitCount() const { return total_.load(); }
    void setTotalUnitCount(qint64 count) { total_.store(count); }
    qint64 completedUnitCount() const { return completed_.load(); }
    void setCompletedUnitCount(qint64 count) { completed_.store(count); }

private:
    std::atomic<qint64> total_;
    std::atomic<qint64> completed_{0};
};

}  // namespace zephrilon
