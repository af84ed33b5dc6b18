/*
 * Turns audit entries to and from compact JSON and keeps the activity log in two files: the whole
 * log, and a fixed-size journal that records the entries written since. persist() writes the log
 * and returns its bytes, and restart() digests those bytes into the journal's header, so that
 * order must be kept. append() then adds one digested, synced line per entry until the journal is
 * closed, full or fails. load() decodes the log file and replays the journal lines that still
 * match those exact bytes, each through recording() so the per-kind capacity holds.
 */
#include "App/Agent/AgentAuditLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cerrno>

#include "App/Agent/AgentFiles.h"
#include "Platform/Core/JsonRead.h"

namespace zephrilon {

namespace {

// The one JSON shape shared by encode() and journal lines, so entryFrom() reads both; the "drive"
// key is only written when the entry has one.
QJsonObject entryObject(const AgentAuditEntry& entry) {
    QJsonObject object{
        {QStringLiteral("id"), AgentFiles::uuidText(entry.id)},
        {QStringLiteral("date"), AgentFiles::dateValue(entry.date)},
        {QStringLiteral("tool"), entry.tool},
        {QStringLiteral("detail"), entry.detail},
        {QStringLiteral("allowed"), entry.allowed},
    };
    AgentFiles::insertOptional(object, QStringLiteral("drive"), entry.drive);
    return object;
}

// Throws DecodingError.
AgentAuditEntry entryFrom(const QJsonValue& value) {
    // Shared by decode() and replay(); a throw there drops one entry or ends the replay.
    if (!value.isObject()) {
        throw DecodingError(QStringLiteral("an audit entry is not an object"));
    }
    const QJsonObject object = value.toObject();
    return AgentAuditEntry{
        AgentFiles::uuid(object, QStringLiteral("id")),
        AgentFiles::date(object, QStringLiteral("date")),
        JsonRead::string(object, QStringLiteral("tool")),
        AgentFiles::optionalString(object, QStringLiteral("drive")),
        JsonRead::string(object, QStringLiteral("detail")),
        JsonRead::boolean(object, QStringLiteral("allowed")),
    };
}

// The journal's first line names the log it follows; every further line is the digest of the
// entry's text and that name, a space, the entry as compact JSON, and a line feed. The rest of
// the file is zero bytes.
const QByteArray journalMark = QByteArrayLiteral("zephrilon-audit ");

// Lowercase hex SHA-256, always 64 characters, used for the log's digest and for each line's.
QByteArray digest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Tying each line to the log's digest means a well-formed line left from a journal that followed
// another log still fails replay's check.
QByteArray lineDigest(const QByteArray& base, const QByteArray& entry) {
    return digest(base + ' ' + entry);
}

// pwrite leaves the file offset alone; the loop resumes after partial writes, retries on EINTR,
// and treats an error or a zero-byte write as failure.
bool writeAt(int descriptor, const QByteArray& bytes, qint64 offset) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::pwrite(descriptor, bytes.constData() + written,
                                       size_t(bytes.size() - written), off_t(offset + written));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += count;
    }
    return true;
}

}  // namespace

QString AgentAuditEntry::summary() const {
    QString text = tool;
    if (drive) {
        text += QStringLiteral(" on ") + *drive;
    }
    return text + QStringLiteral(" \u2014 ") + detail;
}

// A refusal whatever the tool; e.g. an allowed write_file whose detail starts "dry run: " counts
// as a look, and only undo, write_file and transfer_file can be changes.
AgentAuditEntry::Kind AgentAuditEntry::kind() const {
    if (!allowed) {
        return Kind::refusal;
    }
    const bool changes =
        tool == QLatin1String("undo") ||
        ((tool == QLatin1String("write_file") || tool == QLatin1String("transfer_file")) &&
         !detail.startsWith(QLatin1String("dry run: ")));
    return changes ? Kind::change : Kind::look;
}

AgentAuditEntry AgentAuditEntry::bounded() const {
    const auto cut = [](const QString& text) {
        if (text.size() <= maximumText) {
            return text;
        }
        // Never half of a surrogate pair.
        qsizetype kept = maximumText - 1;
        // With maximumText 500, 499 characters plus the ellipsis are kept; when index 498 is a
        // high surrogate the result is 498 plus the ellipsis.
        if (text.at(kept - 1).isHighSurrogate()) {
            --kept;
        }
        return text.left(kept) + QChar(0x2026);
    };
    AgentAuditEntry entry = *this;
    entry.detail = cut(detail);
    if (drive) {
        entry.drive = cut(*drive);
    }
    return entry;
}

AgentAuditLog AgentAuditLog::recording(const AgentAuditEntry& entry) const {
    AgentAuditLog log;
    // Three kinds of at most `capacity` entries each bound the result at 600.
    log.entries.reserve(std::min(entries.size() + 1, 3 * capacity));
    log.entries.append(entry);
    // How many of each kind are kept, by AgentAuditEntry::Kind.
    std::array<qsizetype, 3> kept{};
    kept[size_t(entry.kind())] = 1;
    // Older entries come newest first, so once a kind holds 200, its remaining older entries are
    // dropped while other kinds still fill.
    for (const AgentAuditEntry& older : entries) {
        qsizetype& count = kept[size_t(older.kind())];
        if (count < capacity) {
            ++count;
            log.entries.append(older);
        }
    }
    return log;
}

QByteArray AgentAuditLog::encode() const {
    QJsonArray array;
    for (const AgentAuditEntry& entry : entries) {
        array.append(entryObject(entry));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), array}})
        .toJson(QJsonDocument::Compact);
}

AgentAuditLog AgentAuditLog::decode(const QByteArray& bytes) {
    AgentAuditLog log;
    AgentFiles::readEntries(bytes, QLatin1String(fileName), [&log](const QJsonValue& value) {
        log.entries.append(entryFrom(value));
    });
    return log;
}

std::optional<AgentAuditLog> AgentAuditLog::load() {
    const auto bytes = AgentFiles::read(QLatin1String(fileName));
    if (!bytes) {
        return std::nullopt;
    }
    // Stays empty when the file does not decode; the journal is still checked against the raw
    // bytes, since its header digests those rather than the decoded log.
    std::optional<AgentAuditLog> log;
    try {
        log = decode(*bytes);
    } catch (const DecodingError& error) {
        AgentFiles::setAside(QLatin1String(fileName), error);
    }
    // The journal follows the file's bytes, read or not: what it recorded since is kept.
    const auto journal = AgentFiles::read(QLatin1String(AgentAuditJournal::fileName));
    if (!journal) {
        return log;
    }
    AgentAuditLog replayed =
        AgentAuditJournal::replay(log.value_or(AgentAuditLog()), *bytes, *journal);
    // An undecodable file with nothing replayed reads as no log, as a missing file would.
    if (!log && replayed.entries.isEmpty()) {
        return std::nullopt;
    }
    return replayed;
}

std::optional<QByteArray> AgentAuditLog::persist() const {
    QByteArray bytes = encode();
    if (!AgentFiles::write(QLatin1String(fileName), bytes)) {
        return std::nullopt;
    }
    // Handed back so the caller can restart the journal on exactly these bytes.
    return bytes;
}

AgentAuditJournal::~AgentAuditJournal() {
    close();
}

void AgentAuditJournal::close() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    descriptor_ = -1;
}

bool AgentAuditJournal::append(const AgentAuditEntry& entry) {
    // Refused when closed, or when the journal's file would now be at another path than the one
    // restart() opened.
    if (descriptor_ < 0 || AgentFiles::path(QLatin1String(fileName)) != path_) {
        return false;
    }
    const QByteArray text = QJsonDocument(entryObject(entry)).toJson(QJsonDocument::Compact);
    const QByteArray line = lineDigest(base_, text) + ' ' + text + '\n';
    // No room: the caller then rewrites the whole log, which restarts the journal.
    if (end_ + line.size() > size) {
        return false;
    }
    // The file's blocks are all written already: syncing the line moves no file system record.
    if (!writeAt(descriptor_, line, end_) || ::fdatasync(descriptor_) != 0) {
        // After a failed write or sync no further line is accepted until restart(), since the file
        // may hold a partial line.
        close();
        return false;
    }
    end_ += line.size();
    return true;
}

void AgentAuditJournal::restart(const QByteArray& log) {
    close();
    const auto path = AgentFiles::path(QLatin1String(fileName));
    if (!path) {
        return;
    }
    const int descriptor =
        ::open(QFile::encodeName(*path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return;
    }
    // The header is "zephrilon-audit ", 64 hex digits and a line feed, 81 bytes, so the first
    // entry goes at offset 81.
    base_ = digest(log);
    QByteArray block = journalMark + base_ + '\n';
    const qint64 end = block.size();
    block.append(size - block.size(), '\0');
    // The header and the zeros go out in one write: lines left from before name another log.
    // The folder is synced too, for the log's new name and a new journal's.
    const int folder = ::open(QFile::encodeName(QFileInfo(*path).path()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fchmod sets 0600 on a journal that already existed with another mode; ftruncate drops
    // anything past 64 KiB. Any failure leaves the journal closed.
    const bool written = ::fchmod(descriptor, 0600) == 0 && writeAt(descriptor, block, 0) &&
                         ::ftruncate(descriptor, size) == 0 && ::fdatasync(descriptor) == 0 &&
                         folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) {
        ::close(folder);
    }
    if (!written) {
        ::close(descriptor);
        return;
    }
    descriptor_ = descriptor;
    path_ = *path;
    end_ = end;
}

AgentAuditLog AgentAuditJournal::replay(AgentAuditLog log, const QByteArray& logBytes,
                                        const QByteArray& journal) {
    const QByteArray base = digest(logBytes);
    const QByteArray header = journalMark + base + '\n';
    // A journal written for other bytes adds nothing.
    if (!journal.startsWith(header)) {
        return log;
    }
    // Stops at the first line with no line feed (the zero padding has none), no space, a wrong
    // digest or an entry that does not decode; every line before it is kept.
    for (qsizetype start = header.size();;) {
        const qsizetype end = journal.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        const QByteArrayView line = QByteArrayView(journal).sliced(start, end - start);
        const qsizetype space = line.indexOf(' ');
        if (space < 0) {
            break;
        }
        const QByteArray text = line.sliced(space + 1).toByteArray();
        if (line.first(space) != lineDigest(base, text)) {
            break;  // cut short, or a line left from before
        }
        try {
            log = log.recording(entryFrom(JsonRead::object(text)));
        } catch (const DecodingError&) {
            break;
        }
        start = end + 1;
    }
    return log;
}

}  // namespace zephrilon
