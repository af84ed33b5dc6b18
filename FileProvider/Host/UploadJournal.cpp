/*
 * Reads and writes the upload journal, a JSON object with a version and an array of entries, kept
 * in a fixed file of the staging folder. read is lenient: an unopenable file or malformed JSON
 * yields no entries, and bad entries are skipped one by one. write rebuilds the whole file from
 * the given list each time.
 */
#include "FileProvider/Host/UploadJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FileError.h"

namespace zephrilon::UploadJournal {

namespace {

const QString fileName = QStringLiteral("journal.json");

QString pathIn(const QString& folder) {
    return QDir(folder).filePath(fileName);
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
        // A missing or non-string identifier, a JSON null for instance, leaves the entry with
        // none, as a new file has.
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
    try {
        AtomicFile::replacePrivate(pathIn(folder), bytes);
    } catch (const AtomicFileError& error) {
        // The atomic writer's own error becomes the FileError the header promises, carrying the
        // journal's path and the writer's message.
        throw FileError(QFileDevice::WriteError, pathIn(folder), QString::fromUtf8(error.what()));
    }
}

}  // namespace zephrilon::UploadJournal
