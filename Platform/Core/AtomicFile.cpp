#include "Platform/Core/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QSaveFile>

namespace zephrilon::AtomicFile {

void writePrivate(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AtomicFileError(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
    // QSaveFile carries an existing target's mode over to its temporary file; narrow it
    // while the file is still empty.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AtomicFileError(
            QStringLiteral("cannot set mode 0600 on %1: %2").arg(path, reason).toStdString());
    }
    if (file.write(data) != data.size() || !file.commit()) {
        throw AtomicFileError(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
}

void createPrivate(const QString& path) {
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

}  // namespace zephrilon::AtomicFile
