#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace zephrilon {

// One copy of a file that may have duplicates: a catalogued file of one drive.
struct DuplicateCandidate {
    QString domain;     // the drive's domain identifier
    QString driveName;  // the drive's display name
    QString path;       // as the catalog holds it
    QString name;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    // The content hash, in the type chosen for its group; absent until the group is confirmed.
    std::optional<QString> hash;
    // Set by a confirmation that could not ask the copy's drive (its server did not answer), as
    // opposed to a drive that keeps no hash.
    bool unreachable = false;

    bool operator==(const DuplicateCandidate&) const = default;

    // The file's identity: domain, U+0001, path.
    QString id() const { return domain + QChar(0x0001) + path; }
};

}  // namespace zephrilon
