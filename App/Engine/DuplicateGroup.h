#pragma once

#include <QList>
#include <QString>

#include "App/Engine/DuplicateCandidate.h"

namespace zephrilon {

// Files that are likely copies of each other: equal size, and names equal up to case and
// Unicode composition. Proven copies only once every copy's hash agrees.
struct DuplicateGroup {
    QString name;  // the first copy's name
    qint64 size = 0;
    QList<DuplicateCandidate> copies;  // two or more, by drive name, then path

    bool operator==(const DuplicateGroup&) const = default;

    // The decimal size, U+0001, then the name lowercased (not put into canonical composition).
    QString id() const;
    // Whether the copies lie on more than one drive.
    bool spansDrives() const;
    // Whether every copy has a hash and all are the same text (letter case counts).
    bool isHashConfirmed() const;
};

}  // namespace zephrilon
