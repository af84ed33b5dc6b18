/*
 * Keeps a running tally of what cache files take on disk, for checking against a byte limit and
 * against the disk's free room. The constructor rebuilds the tally from files an earlier host left
 * in the folder. used() and forget() keep total_ in step with later changes. fits() answers from a
 * cached disk figure between queries, and over() and oldestFirst() order the eviction candidates
 * by a use counter rather than by wall time.
 */
#include "FileProvider/Host/CacheLimit.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace zephrilon {

namespace {

// What a small file such as a range record takes on disk once written.
constexpr qint64 recordBlock = 4096;

// st_blocks counts 512-byte units whatever the filesystem's block size, so this is allocated
// space: a sparse file or one with punched holes counts only the bytes it holds.
std::optional<qint64> bytesOnDisk(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return qint64(status.st_blocks) * 512;
}

}  // namespace

CacheLimit::CacheLimit(QString folder, qint64 limit) : folder_(std::move(folder)), limit_(limit) {
    // Content files are named by 32 hex digits, their records the same with ".ranges".
    static const QRegularExpression contentName(QStringLiteral("^[0-9a-f]{32}$"));
    const QDir directory(folder_);
    // Oldest first: the order of their last use, as far as their times tell.
    for (const QFileInfo& file :
         directory.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed)) {
        if (!contentName.match(file.fileName()).hasMatch()) {
            continue;
        }
        QFile record(file.filePath() + QStringLiteral(".ranges"));
        // A record that is missing, unreadable or not a JSON object with an identifier yields an
        // empty string, and both of its files are deleted below.
        const QString identifier = record.open(QIODevice::ReadOnly)
                                       ? QJsonDocument::fromJson(record.readAll())
                                             .object()
                                             .value(QStringLiteral("identifier"))
                                             .toString()
                                       : QString();
        if (identifier.isEmpty()) {
            QFile::remove(file.filePath());
            QFile::remove(record.fileName());
            continue;
        }
        // Files are fed in modification order, so the newest gets the highest lastUse.
        used(identifier, footprint(file.filePath()));
    }
}

qint64 CacheLimit::reserveOf(qint64 diskBytes) {
    // Example: a 5 GiB disk keeps 512 MiB free, and a 100 GiB disk keeps the 1 GiB cap.
    return std::min(diskBytes / 10, largestReserve);
}

std::optional<qint64> CacheLimit::roomOnDisk() const {
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder_).constData(), &disk) != 0) {
        return std::nullopt;
    }
    // What a program that is not the superuser may still write: the reserve is for them.
    const qint64 available = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    // Example: 3 GiB available on a 100 GiB disk gives 2 GiB of room.
    return available - reserveOf(qint64(disk.f_blocks) * qint64(disk.f_frsize));
}

bool CacheLimit::fits(qint64 bytes) {
    const auto now = std::chrono::steady_clock::now();
    // Example: with room 100 MiB, 20 MiB written since and 30 MiB asked, 50 MiB is under the 64
    // MiB margin, so the disk is asked again.
    if (!room_ || *room_ - writtenSince_ - bytes < roomMargin ||
        now - askedAt_ >= std::chrono::seconds(1)) {
        room_ = roomOnDisk();
        writtenSince_ = 0;
        askedAt_ = now;
        if (!room_) {
            return true;
        }
    }
    // Right after a query writtenSince_ is 0, so this compares against fresh room.
    if (*room_ - writtenSince_ < bytes) {
        return false;
    }
    writtenSince_ += bytes;
    return true;
}

qint64 CacheLimit::footprint(const QString& contentPath) {
    return bytesOnDisk(contentPath).value_or(0) +
           bytesOnDisk(contentPath + QStringLiteral(".ranges")).value_or(recordBlock);
}

void CacheLimit::used(const QString& identifier, qint64 bytes) {
    File& file = files_[identifier];
    // For a new identifier, operator[] inserts a zero-byte entry, so the total grows by all of
    // `bytes`; for a known one it grows only by the difference.
    total_ += bytes - file.bytes;
    file.bytes = bytes;
    file.lastUse = ++clock_;
}

void CacheLimit::forget(const QString& identifier) {
    // This forces the next fits() to query the disk.
    room_.reset();  // the disk has more room now
    const auto it = files_.constFind(identifier);
    if (it != files_.constEnd()) {
        total_ -= it->bytes;
        files_.erase(it);
    }
}

QList<QString> CacheLimit::over(const std::function<bool(const QString&)>& kept) const {
    if (total_ <= limit_) {
        return {};
    }
    QList<QString> victims;
    qint64 remaining = total_;
    // If the kept files alone exceed the limit, every other file is returned and the total still
    // stays over.
    for (const QString& identifier : oldestFirst(kept)) {
        if (remaining <= limit_) {
            break;
        }
        remaining -= files_.value(identifier).bytes;
        victims.append(identifier);
    }
    return victims;
}

QList<QString> CacheLimit::oldestFirst(const std::function<bool(const QString&)>& kept) const {
    QList<std::pair<quint64, QString>> candidates;
    for (auto it = files_.constBegin(); it != files_.constEnd(); ++it) {
        if (!kept(it.key())) {
            candidates.append({it->lastUse, it.key()});
        }
    }
    // Pairs sort by lastUse, which is unique per call of used(), so the identifier never decides
    // the order.
    std::sort(candidates.begin(), candidates.end());
    QList<QString> identifiers;
    identifiers.reserve(candidates.size());
    for (const auto& candidate : std::as_const(candidates)) {
        identifiers.append(candidate.second);
    }
    return identifiers;
}

}  // namespace zephrilon
