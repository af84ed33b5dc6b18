/*
 * Keeps the upload journal as an append-only file of JSON lines, each an entry or a removal keyed
 * by staging-file name, beside a hash that the constructor rebuilds by replaying those lines in
 * order. put and remove change the hash first and then call append. append writes one line through
 * a descriptor opened on first use, or calls compact instead once the file is marked damaged or
 * its lines reach spareLines plus two per entry. compact rewrites the file with one line per
 * entry, or truncates it when nothing is left. Each write failure goes through fail, which marks
 * the file damaged so that the next change compacts.
 */
#include "Platform/FileProvider/UploadJournal.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FileError.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/JsonText.h"

namespace zephrilon {

namespace {

const QString fileName = QStringLiteral("journal.json");

// How many lines beyond two for each entry the file may hold before it is rewritten.
constexpr qint64 spareLines = 1000;

QByteArray lineOf(const JsonText& object) {
    return object.text() + '\n';
}

// The identifier is written only when present, so entryOf reads its absence back as a new file.
QByteArray lineOf(const UploadJournalEntry& entry) {
    JsonText object;
    object.string(QLatin1StringView("key"), entry.key)
        .string(QLatin1StringView("path"), entry.path)
        .string(QLatin1StringView("baseVersion"), QString::fromUtf8(entry.baseVersion))
        .boolean(QLatin1StringView("closed"), entry.closed);
    if (entry.identifier) {
        object.string(QLatin1StringView("identifier"), *entry.identifier);
    }
    return lineOf(object);
}

// Missing fields read as empty strings and false; only a bad key refuses the entry.
std::optional<UploadJournalEntry> entryOf(const QJsonObject& object) {
    UploadJournalEntry entry;
    entry.key = object.value(QStringLiteral("key")).toString();
    entry.path = object.value(QStringLiteral("path")).toString();
    if (object.value(QStringLiteral("identifier")).isString()) {
        entry.identifier = object.value(QStringLiteral("identifier")).toString();
    }
    entry.baseVersion = object.value(QStringLiteral("baseVersion")).toString().toUtf8();
    entry.closed = object.value(QStringLiteral("closed")).toBool();
    // A key names a file of the staging folder and nothing else.
    if (entry.key.isEmpty() || entry.key.contains(u'/') || entry.key.startsWith(u'.')) {
        return std::nullopt;
    }
    return entry;
}

}  // namespace

UploadJournal::UploadJournal(QString folder) : path_(QDir(folder).filePath(fileName)) {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    // A last line cut short would swallow the next one appended.
    damaged_ = !bytes.isEmpty() && !bytes.endsWith('\n');
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        // Undecodable lines and removals count too, since they occupy the file until the next
        // compaction.
        ++lines_;
        QJsonObject object;
        try {
            object = JsonRead::document(line).object();
        } catch (const DecodingError&) {
            continue;  // a line cut short names nothing
        }
        // Journals of earlier hosts are one object that lists every entry.
        const QJsonArray listed = object.value(QStringLiteral("entries")).toArray();
        for (const QJsonValue& value : listed) {
            if (const std::optional<UploadJournalEntry> entry = entryOf(value.toObject())) {
                entries_.insert(entry->key, *entry);
            }
        }
        // An old-format object only lists entries; it is not also read as an entry or a removal.
        if (object.contains(QStringLiteral("entries"))) {
            continue;
        }
        // A removal line holds only the key; a later line for a key overrides an earlier one
        // because the hash is keyed.
        if (object.value(QStringLiteral("removed")).toBool()) {
            entries_.remove(object.value(QStringLiteral("key")).toString());
        } else if (const std::optional<UploadJournalEntry> entry = entryOf(object)) {
            entries_.insert(entry->key, *entry);
        }
    }
}

UploadJournal::~UploadJournal() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void UploadJournal::put(const UploadJournalEntry& entry) {
    // An unchanged entry writes nothing, so repeated puts of the same state do not grow the file.
    if (const auto found = entries_.constFind(entry.key);
        found != entries_.constEnd() && *found == entry) {
        return;
    }
    // The hash changes before the write, so on a throw the entry still counts and damaged_ makes
    // the next change compact.
    entries_.insert(entry.key, entry);
    append(lineOf(entry));
}

void UploadJournal::remove(const QString& key) {
    if (entries_.remove(key) == 0) {
        return;
    }
    append(lineOf(JsonText()
                      .string(QLatin1StringView("key"), key)
                      .boolean(QLatin1StringView("removed"), true)));
}

void UploadJournal::append(const QByteArray& line) {
    // With 10 entries, a file of 1020 lines is rewritten instead; compact writes every entry, the
    // one just changed included, so the line is dropped.
    if (damaged_ || lines_ >= spareLines + 2 * entries_.size()) {
        compact();
        return;
    }
    if (descriptor_ < 0) {
        // O_APPEND puts each line at the current end, also after ftruncate emptied the file.
        descriptor_ = ::open(QFile::encodeName(path_).constData(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (descriptor_ < 0) {
            failWithErrno();
        }
    }
    // One write, so the line lands whole or, cut short by a full disk, is rewritten.
    ssize_t written = -1;
    do {
        written = ::write(descriptor_, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    if (written != line.size()) {
        if (written >= 0) {
            // A short write sets no errno, so it is reported as a full disk.
            errno = ENOSPC;
        }
        failWithErrno();
    }
    ++lines_;
}

void UploadJournal::compact() {
    // Truncating needs an open descriptor; without one, the empty contents go through
    // replacePrivate.
    if (entries_.isEmpty() && descriptor_ >= 0) {
        // Nothing to keep: emptied in place, which costs no new file.
        if (::ftruncate(descriptor_, 0) != 0) {
            failWithErrno();
        }
        lines_ = 0;
        damaged_ = false;
        return;
    }
    QByteArray bytes;
    for (const UploadJournalEntry& entry : std::as_const(entries_)) {
        bytes += lineOf(entry);
    }
    try {
        AtomicFile::replacePrivate(path_, bytes);
    } catch (const AtomicFileError& error) {
        fail(QString::fromUtf8(error.what()));
    }
    // Appends go to the new file.
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    lines_ = entries_.size();
    damaged_ = false;
}

void UploadJournal::fail(const QString& reason) {
    damaged_ = true;
    throw FileError(QFileDevice::WriteError, path_, reason);
}

void UploadJournal::failWithErrno() {
    // strerror reads errno here, before any other call can change it.
    fail(QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace zephrilon
