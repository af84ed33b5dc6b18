#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace zephrilon {

// Keeps the content cache under its size limit: what each item's cache file takes on disk and
// when it was last read, so that the least recently read go first. It starts from what earlier
// hosts left in the cache folder (each file with its record; a content file whose record never
// got written holds nothing a host would use, and goes). Besides the limit, the cache leaves a
// reserve of its disk free for everything else on it (see roomOnDisk()). Loop thread only.
class CacheLimit {
public:
    // 10 GiB unless the host is told otherwise.
    static constexpr qint64 defaultLimit = qint64(10) << 30;
    // The most a disk keeps free of the cache.
    static constexpr qint64 largestReserve = qint64(1) << 30;

    CacheLimit(QString folder, qint64 limit);

    // What the cache leaves free of a disk of `diskBytes`: a tenth of it, at most largestReserve.
    static qint64 reserveOf(qint64 diskBytes);
    // The bytes the cache folder's disk has free beyond its reserve (negative when less is free
    // than the reserve); none when the disk's figures cannot be read.
    std::optional<qint64> roomOnDisk() const;
    // Whether `bytes` more fit on the disk beyond its reserve (also when the disk's figures cannot
    // be read: the write then tells), counted as written when they do. The disk is asked again
    // when what was written since it was last asked comes within `roomMargin` of the room it
    // gave, when a second has passed, and after any cache file went: in between, others' writes
    // can take at most what they write in that second from the reserve.
    bool fits(qint64 bytes);
    static constexpr qint64 roomMargin = qint64(64) << 20;

    qint64 limit() const { return limit_; }
    // Bytes on disk of every cache file known.
    qint64 total() const { return total_; }
    // The item's cache file was read just now and takes `bytes` on disk.
    void used(const QString& identifier, qint64 bytes);
    // What a cache file and its record of held ranges ("<file>.ranges") take on disk together;
    // a record not written yet counts as the block it will take. Both count toward the limit.
    static qint64 footprint(const QString& contentPath);
    // The item's cache file is gone.
    void forget(const QString& identifier);
    // The items whose files must go for the rest to fit, least recently read first, passing
    // over those `kept` names; empty while everything fits.
    QList<QString> over(const std::function<bool(const QString& identifier)>& kept) const;
    // Every item with a cache file, least recently read first, passing over those `kept` names.
    QList<QString> oldestFirst(const std::function<bool(const QString& identifier)>& kept) const;

private:
    struct File {
        qint64 bytes = 0;
        quint64 lastUse = 0;
    };

    QString folder_;
    // The room the disk gave when last asked, and what was counted as written since.
    std::optional<qint64> room_;
    qint64 writtenSince_ = 0;
    std::chrono::steady_clock::time_point askedAt_;
    qint64 limit_;
    qint64 total_ = 0;
    quint64 clock_ = 0;
    QHash<QString, File> files_;
};

}  // namespace zephrilon
