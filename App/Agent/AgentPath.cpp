#include "App/Agent/AgentPath.h"

#include <sys/stat.h>
#include <QFile>
#include <algorithm>

#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::AgentPath {

namespace {

bool disguises(QChar character) {
    const char16_t code = character.unicode();
    return code <= 0x1F || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

QString invalidText() {
    return QStringLiteral(
        "That path is not valid on a drive: write it like Folder/file.txt, with no leading slash "
        "and no . or .. parts.");
}

QString disguisingText() {
    return QStringLiteral(
        "That path has a control or text-direction character in it, which could disguise what "
        "the file is. Leave it out.");
}

QString tooLongText() {
    return QStringLiteral(
               "That path is too long: a path can have at most %1 bytes, and each name in it at "
               "most %2.")
        .arg(maximumPathBytes)
        .arg(maximumNameBytes);
}

QString noSuchFileText() {
    return QStringLiteral("No such file.");
}

QString unknownStorageText() {
    return QStringLiteral(
        "Zephrilon cannot tell where this drive's files are kept, so it does not open it to "
        "assistants.");
}

QString linkText() {
    return QStringLiteral(
        "That path is a link, and links are not followed on this drive: they can lead outside "
        "it.");
}

QString throughLinkText(const QString& link) {
    return QStringLiteral(
               "That path goes through a link (%1), and links are not followed on this drive: "
               "they can lead outside it.")
        .arg(link);
}

std::optional<QString> refusal(const QString& path) {
    // Measured before anything else reads the whole of it. UTF-8 takes at least as many bytes
    // as UTF-16 takes code units, so a longer text is refused without being converted.
    if (path.size() > maximumPathBytes) {
        return tooLongText();
    }
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() > maximumPathBytes) {
        return tooLongText();
    }
    for (const QByteArray& name : bytes.split('/')) {
        if (name.size() > maximumNameBytes) {
            return tooLongText();
        }
    }
    if (std::any_of(path.cbegin(), path.cend(), disguises)) {
        return disguisingText();
    }
    if (!RcloneClient::isSafeRemotePath(path)) {
        return invalidText();
    }
    // The mounts' uploads in flight are theirs alone, and hidden from every listing.
    const QStringList names = path.split(u'/');
    if (std::any_of(names.cbegin(), names.cend(), [](const QString& name) {
            return name.startsWith(RcloneClient::temporaryUploadPrefix);
        })) {
        return noSuchFileText();
    }
    return std::nullopt;
}

std::optional<QString> linkRefusal(const QString& path, const QString& folder,
                                   const QStringList& places) {
    const QStringList names = path.split(u'/');
    for (const QString& place : places) {
        QByteArray at = QFile::encodeName(folder);
        const QStringList parts = place.split(u'/', Qt::SkipEmptyParts);
        for (qsizetype index = 0; index < parts.size(); ++index) {
            at += '/' + QFile::encodeName(parts[index]);
            struct stat status {};
            if (::lstat(at.constData(), &status) != 0) {
                break;  // nothing there: nothing further down either
            }
            if (S_ISLNK(status.st_mode)) {
                // A place holds the path's last parts: what lies above the folder (a combined
                // remote's own folder) is not in it.
                const qsizetype above = std::max<qsizetype>(names.size() - parts.size(), 0);
                return index + 1 == parts.size()
                           ? linkText()
                           : throughLinkText(names.mid(0, above + index + 1).join(u'/'));
            }
        }
    }
    return std::nullopt;
}

}  // namespace zephrilon::AgentPath
