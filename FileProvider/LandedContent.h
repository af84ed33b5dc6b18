#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace zephrilon::LandedContent {

// Whether a file of the drive (its size, modification time and hash as the service reports
// them) holds the bytes of the local file `contents`, as an earlier upload of them whose reply
// was lost leaves it: the same size, and the same hash where the drive gives one this computer
// can compute ("md5:…", "sha1:…", "sha256:…"), else a time no older than the local file's (to
// the second: many drives keep coarser times).
bool holds(const QString& contents, qint64 size, const std::optional<QDateTime>& modified,
           const QString& hash);

}  // namespace zephrilon::LandedContent
