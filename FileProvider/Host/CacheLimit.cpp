#include "FileProvider/Host/CacheLimit.h"

#include <sys/stat.h>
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

std::optional<qint64> bytesOnDisk(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return qint64(status.st_blocks) * 512;
}

}  // namespace

CacheLimit::CacheLimit(QString folder, qint64 limit) : limit_(limit) {
    // Content files are named by 32 hex digits, their records the same with ".ranges".
    static const QRegularExpression contentName(QStringLiteral("^[0-9a-f]{32}$"));
    const QDir directory(folder);
    // Oldest first: the order of their last use, as far as their times tell.
    for (const QFileInfo& file :
         directory.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed)) {
        if (!contentName.match(file.fileName()).hasMatch()) {
            continue;
        }
        QFile record(file.filePath() + QStringLiteral(".ranges"));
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
        used(identifier, footprint(file.filePath()));
    }
}

qint64 CacheLimit::footprint(const QString& contentPath) {
    return bytesOnDisk(contentPath).value_or(0) +
           bytesOnDisk(contentPath + QStringLiteral(".ranges")).value_or(recordBlock);
}

void CacheLimit::used(const QString& identifier, qint64 bytes) {
    File& file = files_[identifier];
    total_ += bytes - file.bytes;
    file.bytes = bytes;
    file.lastUse = ++clock_;
}

void CacheLimit::forget(const QString& identifier) {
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
    QList<std::pair<quint64, QString>> candidates;
    for (auto it = files_.constBegin(); it != files_.constEnd(); ++it) {
        if (!kept(it.key())) {
            candidates.append({it->lastUse, it.key()});
        }
    }
    std::sort(candidates.begin(), candidates.end());
    QList<QString> victims;
    qint64 remaining = total_;
    for (const auto& [lastUse, identifier] : candidates) {
        if (remaining <= limit_) {
            break;
        }
        remaining -= files_.value(identifier).bytes;
        victims.append(identifier);
    }
    return victims;
}

}  // namespace zephrilon
