#pragma once

#include <QFileDevice>
#include <QString>
#include <stdexcept>

namespace zephrilon {

// A local file that could not be opened, read, written or moved, with the system's reason.
// Content requests pass it to their callers unchanged.
class FileError : public std::runtime_error {
public:
    FileError(QFileDevice::FileError code, const QString& path, const QString& reason)
        : std::runtime_error(QStringLiteral("%1: %2").arg(path, reason).toStdString()),
          code_(code),
          path_(path) {}

    // Describes a failed QFile (or QTemporaryFile) operation.
    explicit FileError(const QFileDevice& file)
        : FileError(file.error(), file.fileName(), file.errorString()) {}

    QFileDevice::FileError code() const { return code_; }
    QString path() const { return path_; }

private:
    QFileDevice::FileError code_;
    QString path_;
};

}  // namespace zephrilon
