/*
 * Ranges are kept in a map from begin to end, disjoint and never touching. So upper_bound(begin)
 * followed by one step back finds the only stored range that can hold begin, and each operation
 * scans forward from there.
 */
#include "FileProvider/Host/RangeSet.h"

#include <algorithm>

namespace zephrilon {

void RangeSet::insert(qint64 begin, qint64 end) {
    if (end <= begin) {
        return;
    }
    // Merge with every range that overlaps or touches [begin, end).
    auto it = ranges_.upper_bound(begin);
    if (it != ranges_.begin() && std::prev(it)->second >= begin) {
        --it;
    }
    while (it != ranges_.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = ranges_.erase(it);
    }
    ranges_.emplace(begin, end);
}

bool RangeSet::contains(qint64 begin, qint64 end) const {
    if (end <= begin) {
        return true;
    }
    auto it = ranges_.upper_bound(begin);
    if (it == ranges_.begin()) {
        return false;
    }
    --it;
    // Touching ranges are always merged, so one stored range must cover the whole request.
    return it->first <= begin && it->second >= end;
}

QList<RangeSet::Range> RangeSet::missing(qint64 begin, qint64 end) const {
    QList<Range> gaps;
    if (end <= begin) {
        return gaps;
    }
    auto it = ranges_.upper_bound(begin);
    // Strict here: a range ending exactly at begin holds none of the requested bytes.
    if (it != ranges_.begin() && std::prev(it)->second > begin) {
        --it;
    }
    qint64 position = begin;
    // Example: with {[5,10)}, missing(0,20) gives [0,5), then position moves to 10, and the tail
    // gives [10,20).
    for (; it != ranges_.end() && it->first < end && position < end; ++it) {
        if (it->first > position) {
            gaps.append({position, it->first});
        }
        position = std::max(position, it->second);
    }
    if (position < end) {
        gaps.append({position, end});
    }
    return gaps;
}

void RangeSet::remove(qint64 begin, qint64 end) {
    if (end <= begin) {
        return;
    }
    auto it = ranges_.upper_bound(begin);
    if (it != ranges_.begin() && std::prev(it)->second > begin) {
        --it;
    }
    while (it != ranges_.end() && it->first < end) {
        const qint64 from = it->first;
        const qint64 to = it->second;
        it = ranges_.erase(it);
        // Example: remove(3,6) from [0,10) erases it, then puts back [0,3) and [6,10).
        if (from < begin) {
            ranges_.emplace(from, begin);
        }
        if (to > end) {
            // Steps past the tail just put back; it starts at end, so the loop stops there.
            it = ranges_.emplace(end, to).first;
            ++it;
        }
    }
}

void RangeSet::clipTo(qint64 size) {
    // Ranges starting at or after size go whole; only the last one left can cross size. Example:
    // {[0,4),[8,12)} with clipTo(10) becomes {[0,4),[8,10)}.
    auto it = ranges_.lower_bound(size);
    ranges_.erase(it, ranges_.end());
    if (!ranges_.empty()) {
        auto last = std::prev(ranges_.end());
        last->second = std::min(last->second, size);
        if (last->second <= last->first) {
            ranges_.erase(last);
        }
    }
}

QList<RangeSet::Range> RangeSet::ranges() const {
    QList<Range> list;
    for (const auto& [begin, end] : ranges_) {
        list.append({begin, end});
    }
    return list;
}

}  // namespace zephrilon
