#include "App/Model/StaleMount.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <cstring>

#include "Platform/Core/Paths.h"

namespace zephrilon::StaleMount {

namespace {

const QString prefix = QStringLiteral("Zephrilon-");

QString normalised(const QString& text) {
    QString result;
    for (const char32_t character : text.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(character)) {
            result.append(QString::fromUcs4(&character, 1));
        }
    }
    return result;
}

QString stamp() {
    return QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Renames without ever replacing an existing target (rename(2) would replace an empty folder).
// Returns the system's reason on failure.
std::optional<QString> renameWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A FUSE mount whose host is gone answers every call with ENOTCONN; such a mount is detached
// lazily so the folder beneath can move. A mount that answers is left alone.
void detachDeadMount(const QString& folder) {
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) == 0 || errno != ENOTCONN) {
        return;
    }
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("fusermount3"),
                  {QStringLiteral("-u"), QStringLiteral("-z"), folder});
    if (process.waitForStarted() && !process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The freedesktop home trash, made when missing (a fresh account may not even have a data home).
// Qt 6.4 goes on trashing into the working directory when it cannot make this folder, so the
// trash is used only once it is known to be there as folders.
bool homeTrashReady() {
    const QString trash = Paths::join(Paths::dataHome(), QStringLiteral("Trash"));
    if (trash.isEmpty()) {
        return false;
    }
    for (const QString& folder :
         {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
        if (!Paths::ensurePrivateFolder(folder)) {
            return false;
        }
    }
    return true;
}

}  // namespace

QString Relocation::explanation() const {
    switch (kind) {
        case Case::trashed:
            return QStringLiteral("moved to the Trash (") + QFileInfo(path).fileName() + ')';
        case Case::movedAside:
            return QStringLiteral("moved to ") + path;
        case Case::renamed:
            return QStringLiteral("renamed to ") + QFileInfo(path).fileName();
    }
    return {};
}

std::optional<QString> folder(const QString& displayName, const std::optional<QString>& root) {
    const QString base = root ? *root : Paths::cloudStorage();
    const QDir directory(base);
    if (base.isEmpty() || !directory.exists()) {
        return std::nullopt;
    }
    const QString wanted = normalised(displayName);
    const QStringList entries = directory.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (entry.startsWith(prefix) && normalised(entry.mid(prefix.size())) == wanted) {
            return directory.filePath(entry);
        }
    }
    return std::nullopt;
}

Relocation relocate(const QString& folder) {
    detachDeadMount(folder);

    QString trashed;
    if (homeTrashReady() && QFile::moveToTrash(folder, &trashed)) {
        return {Relocation::Case::trashed, trashed.isEmpty() ? folder : trashed};
    }

    const QString name = QFileInfo(folder).fileName();
    const QString date = stamp();
    const QString aside = Paths::join(Paths::supportFolder(), QStringLiteral("replaced-mounts"));
    if (!aside.isEmpty() && Paths::ensurePrivateFolder(aside)) {
        const QString target = aside + '/' + name + ' ' + date;
        if (!renameWithoutReplacing(folder, target)) {
            return {Relocation::Case::movedAside, target};
        }
    }

    const QString beside =
        QFileInfo(folder).absolutePath() + '/' + name + QStringLiteral(" (replaced ") + date + ')';
    if (const auto failure = renameWithoutReplacing(folder, beside)) {
        throw RelocationError(
            QStringLiteral("%1 could not be renamed: %2").arg(name, *failure).toStdString());
    }
    return {Relocation::Case::renamed, beside};
}

}  // namespace zephrilon::StaleMount
