#include "Platform/Core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    const QByteArray target = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(target.constData(), &status) == 0 || errno != ENOENT) {
        return;
    }
    QByteArray made = target + ".XXXXXX";
    const int descriptor = ::mkostemp(made.data(), O_CLOEXEC);  // mode 0600
    if (descriptor < 0) {
        return;
    }
    ::close(descriptor);
    // Refused when something came to stand at `path` meanwhile, which is then left as it is.
    ::link(made.constData(), target.constData());
    ::unlink(made.constData());
}

namespace {

// "<path>.damaged-<UTC stamp>", with "-2", "-3"... when that name is taken.
QString damagedName(const QString& path) {
    const QString stem =
        path + QStringLiteral(".damaged-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int number = 2; QFileInfo::exists(aside); ++number) {
        aside = stem + QLatin1Char('-') + QString::number(number);
    }
    return aside;
}

}  // namespace

std::optional<QString> keepCopy(const QString& path) {
    QFile original(path);
    if (!original.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = original.readAll();
    original.close();
    const QString copy = damagedName(path);
    try {
        writePrivate(copy, bytes);
    } catch (const AtomicFileError&) {
        return std::nullopt;
    }
    return copy;
}

std::optional<QString> setAside(const QString& path) {
    const QString aside = damagedName(path);
    // The system's rename alone: QFile::rename copies the file when that fails, and closing
    // the copy's source descriptor would drop the locks this process holds on a database there.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        return std::nullopt;
    }
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return aside;
}

}  // namespace zephrilon::AtomicFile
