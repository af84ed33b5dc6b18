#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

namespace zephrilon {

// Keeps the content cache under its size limit: what each item's cache file takes on disk and
// when it was last read, so that the least recently read go first. It starts from what earlier
// hosts left in the cache folder (each file with its record; a content file whose record never
// got written holds nothing a host would use, and goes). Loop thread only.
class CacheLimit {
public:
    // 10 GiB unless the host is told otherwise.
    static constexpr qint64 defaultLimit = qint64(10) << 30;

    CacheLimit(QString folder, qint64 limit);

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

private:
    struct File {
        qint64 bytes = 0;
        quint64 lastUse = 0;
    };

    qint64 limit_;
    qint64 total_ = 0;
    quint64 clock_ = 0;
    QHash<QString, File> files_;
};

}  // namespace zephrilon
