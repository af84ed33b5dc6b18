#include "Platform/Core/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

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

void replacePrivate(const QString& path, const QByteArray& data) {
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray native = QFile::encodeName(temporary);
    const auto fail = [](const QString& failed) {
        throw AtomicFileError(QStringLiteral("cannot write %1: %2")
                                  .arg(failed, QString::fromLocal8Bit(std::strerror(errno)))
                                  .toStdString());
    };
    const int descriptor =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        fail(temporary);
    }
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t step =
            ::write(descriptor, data.constData() + written, size_t(data.size() - written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            const int error = step < 0 ? errno : EIO;
            ::close(descriptor);
            errno = error;
            fail(temporary);
        }
        written += step;
    }
    ::close(descriptor);
    if (::rename(native.constData(), QFile::encodeName(path).constData()) != 0) {
        fail(path);
    }
}

void createPrivate(const QString& path) {
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

std::optional<QString> setAside(const QString& path) {
    const QString stem =
        path + QStringLiteral(".damaged-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int number = 2; QFileInfo::exists(aside); ++number) {
        aside = stem + QLatin1Char('-') + QString::number(number);
    }
    if (!QFile::rename(path, aside)) {
        return std::nullopt;
    }
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return aside;
}

}  // namespace zephrilon::AtomicFile
