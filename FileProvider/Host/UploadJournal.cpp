#include "FileProvider/Host/UploadJournal.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

#include "Platform/Core/FileError.h"

namespace zephrilon::UploadJournal {

namespace {

const QString fileName = QStringLiteral("journal.json");

QString pathIn(const QString& folder) {
    return QDir(folder).filePath(fileName);
}

[[noreturn]] void fail(const QString& path) {
    throw FileError(QFileDevice::WriteError, path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

QList<UploadJournalEntry> read(const QString& folder) {
    QFile file(pathIn(folder));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<UploadJournalEntry> entries;
    const QJsonArray array =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("entries")).toArray();
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        UploadJournalEntry entry;
        entry.key = object.value(QStringLiteral("key")).toString();
        entry.path = object.value(QStringLiteral("path")).toString();
        if (object.value(QStringLiteral("identifier")).isString()) {
            entry.identifier = object.value(QStringLiteral("identifier")).toString();
        }
        entry.baseVersion = object.value(QStringLiteral("baseVersion")).toString().toUtf8();
        entry.closed = object.value(QStringLiteral("closed")).toBool();
        // A key names a file of the staging folder and nothing else.
        if (!entry.key.isEmpty() && !entry.key.contains(u'/') && !entry.key.startsWith(u'.')) {
            entries.append(entry);
        }
    }
    return entries;
}

void write(const QString& folder, const QList<UploadJournalEntry>& entries) {
    QJsonArray array;
    for (const UploadJournalEntry& entry : entries) {
        QJsonObject object{{QStringLiteral("key"), entry.key},
                           {QStringLiteral("path"), entry.path},
                           {QStringLiteral("baseVersion"), QString::fromUtf8(entry.baseVersion)},
                           {QStringLiteral("closed"), entry.closed}};
        if (entry.identifier) {
            object.insert(QStringLiteral("identifier"), *entry.identifier);
        }
        array.append(object);
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                                       {QStringLiteral("entries"), array}})
                                 .toJson(QJsonDocument::Compact);
    const QString target = pathIn(folder);
    const QString temporary = target + QStringLiteral(".new");
    const QByteArray native = QFile::encodeName(temporary);
    const int descriptor =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        fail(temporary);
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step =
            ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
            fail(temporary);
        }
        written += step;
    }
    ::close(descriptor);
    if (::rename(native.constData(), QFile::encodeName(target).constData()) != 0) {
        fail(target);
    }
}

}  // namespace zephrilon::UploadJournal
