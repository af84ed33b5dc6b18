#include "App/Engine/DuplicateFinder.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>
#include <vector>

#include "Platform/Core/TextOrder.h"

namespace zephrilon::DuplicateFinder {

namespace {

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// A copy with the canonical forms it is sorted by, made once.
struct SortedCopy {
    QString driveName;
    QString path;
    qsizetype index;  // in the input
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

    // One pass: the first of each identity, into buckets by size and folded name, the buckets
    // in the order their first candidate came.
    QSet<QString> seen;
    QHash<QString, qsizetype> bucketOfKey;
    std::vector<std::vector<qsizetype>> buckets;
    for (qsizetype index = 0; index < from.size(); ++index) {
        const DuplicateCandidate& candidate = from[index];
        if (candidate.size < threshold) {
            continue;
        }
        const QString identity = canonical(candidate.id());
        if (seen.contains(identity)) {
            continue;
        }
        seen.insert(identity);
        const QString key =
            QString::number(candidate.size) + QChar(0x0001) + canonical(candidate.name).toLower();
        const auto found = bucketOfKey.constFind(key);
        if (found == bucketOfKey.constEnd()) {
            bucketOfKey.insert(key, qsizetype(buckets.size()));
            buckets.push_back({index});
        } else {
            buckets[size_t(*found)].push_back(index);
        }
    }

    QList<DuplicateGroup> result;
    std::vector<QString> canonicalNames;
    for (const std::vector<qsizetype>& bucket : buckets) {
        if (bucket.size() < 2) {
            continue;
        }
        std::vector<SortedCopy> copies;
        copies.reserve(bucket.size());
        for (const qsizetype index : bucket) {
            copies.push_back(
                {canonical(from[index].driveName), canonical(from[index].path), index});
        }
        std::stable_sort(
            copies.begin(), copies.end(), [](const SortedCopy& a, const SortedCopy& b) {
                const int byDrive = TextOrder::compare(a.driveName, b.driveName);
                return byDrive != 0 ? byDrive < 0 : TextOrder::compare(a.path, b.path) < 0;
            });
        DuplicateGroup group;
        group.copies.reserve(qsizetype(copies.size()));
        for (const SortedCopy& copy : copies) {
            group.copies.append(from[copy.index]);
        }
        group.name = group.copies.first().name;
        group.size = group.copies.first().size;
        result.append(group);
        canonicalNames.push_back(canonical(group.name));
    }

    // The groups by waste, then name descending; sorted as positions, so each group's sort
    // keys are worked out once.
    std::vector<qsizetype> order(result.size());
    std::vector<qint64> waste(result.size());
    for (qsizetype index = 0; index < result.size(); ++index) {
        order[size_t(index)] = index;
        waste[size_t(index)] = wastedBytes(result[index]);
    }
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (waste[size_t(a)] != waste[size_t(b)]) {
            return waste[size_t(a)] > waste[size_t(b)];
        }
        return TextOrder::compare(canonicalNames[size_t(a)], canonicalNames[size_t(b)]) > 0;
    });
    QList<DuplicateGroup> sorted;
    sorted.reserve(result.size());
    for (const qsizetype index : order) {
        sorted.append(std::move(result[index]));
    }
    return sorted;
}

}  // namespace zephrilon::DuplicateFinder
