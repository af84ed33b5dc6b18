#include "App/Engine/DuplicateFinder.h"

#include <QHash>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "Platform/Core/TextOrder.h"

namespace zephrilon::DuplicateFinder {

namespace {

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// The grouping key: the size, and the name in canonical composition, lowercased (as text, the
// decimal size, U+0001, then that name).
struct Key {
    qint64 size;
    QString name;

    bool operator==(const Key&) const = default;
};

size_t qHash(const Key& key, size_t seed) {
    return qHashMulti(seed, key.size, key.name);
}

// A candidate's identity: its domain and path as they are. Two paths that differ only in how
// an accent is encoded are two files, as on the drive.
using Identity = std::pair<QString, QString>;

// A map from keys to positions (of a candidate, of a bucket) that holds each key's hash and
// position, not the key: `keyAt` gives the key stored at a position for the comparison in full.
// Open addressing over one array of small slots, sized once for every key the call may store,
// makes a lookup about one cache miss: maps of a million text keys were several times slower.
template <typename K>
class PositionMap {
public:
    explicit PositionMap(qsizetype capacity) {
        size_t count = 16;
        while (count < size_t(capacity) * 2) {
            count *= 2;
        }
        slots_.resize(count);
    }

    // The position stored for `key`; else none, and `position` is stored for it.
    template <typename KeyAt>
    std::optional<qsizetype> findOrInsert(const K& key, qsizetype position, KeyAt&& keyAt) {
        const size_t hash = qHash(key, 0);
        const size_t mask = slots_.size() - 1;
        for (size_t index = hash & mask;; index = (index + 1) & mask) {
            Slot& slot = slots_[index];
            if (slot.position == 0) {
                slot = {hash, position + 1};
                return std::nullopt;
            }
            if (slot.hash == hash && keyAt(slot.position - 1) == key) {
                return slot.position - 1;
            }
        }
    }

private:
    struct Slot {
        size_t hash = 0;
        qsizetype position = 0;  // + 1; 0 while unused
    };
    std::vector<Slot> slots_;
};

// The candidates of one key, chained through `next` in input order.
struct Bucket {
    Key key;
    qsizetype first;
    qsizetype last;
    qsizetype count;
};

// A copy with the canonical forms it is sorted by.
struct SortedCopy {
    QString driveName;
    QString path;
    qsizetype index;  // in the input: equal copies keep their order
};

// size × (copies − 1), held at the largest value where it would overflow.
qint64 wastedBytes(const DuplicateGroup& group) {
    qint64 wasted = 0;
    if (qMulOverflow(group.size, qint64(group.copies.size() - 1), &wasted)) {
        return std::numeric_limits<qint64>::max();
    }
    return wasted;
}

}  // namespace

QList<DuplicateGroup> groups(const QList<DuplicateCandidate>& from, qint64 minimumSize) {
    const qint64 threshold = std::max<qint64>(minimumSize, 1);

    // One pass: the first of each identity, into buckets by key, the buckets in the order
    // their first candidate came.
    const auto identityOf = [&](qsizetype index) {
        return Identity{from[index].domain, from[index].path};
    };
    PositionMap<Identity> seen(from.size());
    PositionMap<Key> bucketOfKey(from.size());
    std::vector<Bucket> buckets;
    std::vector<qsizetype> next(size_t(from.size()), -1);
    for (qsizetype index = 0; index < from.size(); ++index) {
        const DuplicateCandidate& candidate = from[index];
        if (candidate.size < threshold || seen.findOrInsert(identityOf(index), index, identityOf)) {
            continue;
        }
        Key key{candidate.size, canonical(candidate.name).toLower()};
        const std::optional<qsizetype> bucket = bucketOfKey.findOrInsert(
            key, qsizetype(buckets.size()), [&](qsizetype at) { return buckets[size_t(at)].key; });
        if (!bucket) {
            buckets.push_back({std::move(key), index, index, 1});
            continue;
        }
        Bucket& chain = buckets[size_t(*bucket)];
        next[size_t(chain.last)] = index;
        chain.last = index;
        ++chain.count;
    }

    QList<DuplicateGroup> result;
    std::vector<QString> canonicalNames;
    std::vector<SortedCopy> copies;
    for (const Bucket& bucket : buckets) {
        if (bucket.count < 2) {
            continue;
        }
        copies.clear();
        for (qsizetype index = bucket.first; index >= 0; index = next[size_t(index)]) {
            copies.push_back(
                {canonical(from[index].driveName), canonical(from[index].path), index});
        }
        std::sort(copies.begin(), copies.end(), [](const SortedCopy& a, const SortedCopy& b) {
            if (const int byDrive = TextOrder::compare(a.driveName, b.driveName); byDrive != 0) {
                return byDrive < 0;
            }
            if (const int byPath = TextOrder::compare(a.path, b.path); byPath != 0) {
                return byPath < 0;
            }
            return a.index < b.index;
        });
        DuplicateGroup group;
        group.copies.reserve(qsizetype(copies.size()));
        for (const SortedCopy& copy : copies) {
            group.copies.append(from[copy.index]);
        }
        group.name = group.copies.first().name;
        group.size = group.copies.first().size;
        canonicalNames.push_back(canonical(group.name));
        result.append(std::move(group));
    }

    // The groups by waste, then name descending, then (no order is promised) as they came;
    // sorted as positions, so each group's keys are worked out once.
    std::vector<qsizetype> order(size_t(result.size()));
    std::vector<qint64> waste(size_t(result.size()));
    for (qsizetype index = 0; index < result.size(); ++index) {
        order[size_t(index)] = index;
        waste[size_t(index)] = wastedBytes(result[index]);
    }
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (waste[size_t(a)] != waste[size_t(b)]) {
            return waste[size_t(a)] > waste[size_t(b)];
        }
        if (const int byName =
                TextOrder::compare(canonicalNames[size_t(a)], canonicalNames[size_t(b)]);
            byName != 0) {
            return byName > 0;
        }
        return a < b;
    });
    QList<DuplicateGroup> sorted;
    sorted.reserve(result.size());
    for (const qsizetype index : order) {
        sorted.append(std::move(result[index]));
    }
    return sorted;
}

}  // namespace zephrilon::DuplicateFinder
