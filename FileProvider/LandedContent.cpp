/*
 * Decides whether a drive file holds a local file's bytes: size first, then the hash when its
 * prefix names a known algorithm, otherwise the modification time.
 */
#include "FileProvider/LandedContent.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace zephrilon::LandedContent {

namespace {

std::optional<QCryptographicHash::Algorithm> algorithmOf(const QString& type) {
    if (type == QLatin1String("md5")) {
        return QCryptographicHash::Md5;
    }
    if (type == QLatin1String("sha1")) {
        return QCryptographicHash::Sha1;
    }
    if (type == QLatin1String("sha256")) {
        return QCryptographicHash::Sha256;
    }
    return std::nullopt;
}

}  // namespace

bool holds(const QString& contents, qint64 size, const std::optional<QDateTime>& modified,
           const QString& hash) {
    const QFileInfo local(contents);
    if (!local.isFile() || local.size() != size) {
        return false;
    }
    const qsizetype colon = hash.indexOf(u':');
    // With "sha256:AB12…" the file is hashed and compared against "ab12…". An unlisted or
    // uppercase type, or no colon, falls back to the time check. A file that cannot be opened
    // gives false.
    if (const auto algorithm = algorithmOf(hash.left(colon)); colon > 0 && algorithm) {
        QFile file(contents);
        QCryptographicHash computed(*algorithm);
        return file.open(QIODevice::ReadOnly) && computed.addData(&file) &&
               QString::fromLatin1(computed.result().toHex()) == hash.mid(colon + 1).toLower();
    }
    return modified && modified->isValid() &&
           modified->toMSecsSinceEpoch() >= local.lastModified().toMSecsSinceEpoch() / 1000 * 1000;
}

}  // namespace zephrilon::LandedContent
