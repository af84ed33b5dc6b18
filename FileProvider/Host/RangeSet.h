#pragma once

#include <QList>
#include <QtGlobal>
#include <map>

namespace zephrilon {

// A set of bytes of a file as sorted, disjoint half-open ranges; touching ranges merge.
class RangeSet {
public:
    struct Range {
        qint64 begin = 0;
        qint64 end = 0;

        qint64 length() const { return end - begin; }
        bool operator==(const Range&) const = default;
    };

    void insert(qint64 begin, qint64 end);
    // True when every byte of [begin, end) is in the set (an empty range always is).
    bool contains(qint64 begin, qint64 end) const;
    // The parts of [begin, end) that are not in the set, in order.
    QList<Range> missing(qint64 begin, qint64 end) const;
    // Drops every byte of [begin, end).
    void remove(qint64 begin, qint64 end);
    // Drops every byte at or after `size`.
    void clipTo(qint64 size);
    QList<Range> ranges() const;
    bool isEmpty() const { return ranges_.empty(); }

private:
    std::map<qint64, qint64> ranges_;  // begin -> end
};

}  // namespace zephrilon
