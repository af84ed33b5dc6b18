/*
 * Keeps the list of reversible assistant changes as plain values, newest first, and moves it to
 * and from JSON in the container. Callers edit a journal by id with markUndone, replace or remove,
 * or derive a new one with recording, which caps it at capacity, and then call persist. load and
 * decode go the other way, with entryFrom turning each array element into an entry. The previous
 * bytes of replaced files live apart as UUID-named backups: writeBackup creates them, and
 * readBackup and removeBackup reach them only through backupName, which keeps a stored name inside
 * the undo folder.
 */
#include "App/Agent/UndoJournal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>

#include "App/Agent/AgentFiles.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {

// The switch names every enumerator, so the empty result after it is reached only for a value
// outside the enum. A new action needs a case here and a place in allActions, or
// actionFromRawValue can never return it.
QString UndoEntry::rawValue(Action action) {
    switch (action) {
        case Action::wrote:
            return QStringLiteral("wrote");
        case Action::moved:
            return QStringLiteral("moved");
        case Action::copied:
            return QStringLiteral("copied");
    }
    return {};
}

// Tries each action's text in turn, so "Moved" or "move" matches nothing and the entry counts as
// undecodable.
std::optional<UndoEntry::Action> UndoEntry::actionFromRawValue(const QString& rawValue) {
    for (const Action action : allActions) {
        if (UndoEntry::rawValue(action) == rawValue) {
            return action;
        }
    }
    return std::nullopt;
}

// Built from the stored display names, not from the drives as they are now. A created write of
// "a.txt" on "Home" gives "Created a.txt on Home", and a move with no sourceDrive reads "Moved
// a.txt from ? to Home".
QString UndoEntry::summary() const {
    switch (action) {
        case Action::wrote:
            return (createdFile ? QStringLiteral("Created ") : QStringLiteral("Replaced ")) + path +
                   QStringLiteral(" on ") + drive;
        case Action::moved:
            return QStringLiteral("Moved ") + path + QStringLiteral(" from ") +
                   sourceDrive.value_or(QStringLiteral("?")) + QStringLiteral(" to ") + drive;
        case Action::copied:
            return QStringLiteral("Copied ") + path + QStringLiteral(" to ") + drive;
    }
    return {};
}

// Uses the same cases as summary. A move with no recorded source reads "Move it back to where it
// was".
QString UndoEntry::reversal() const {
    switch (action) {
        case Action::wrote:
            return createdFile ? QStringLiteral("Delete it again")
                               : QStringLiteral("Put the previous contents back");
        case Action::moved:
            return QStringLiteral("Move it back to ") +
                   sourceDrive.value_or(QStringLiteral("where it was"));
        case Action::copied:
            return QStringLiteral("Delete the copy");
    }
    return {};
}

// Keeps the order of entries. An entry that still holds a temporaryPath is a write whose
// completion was never recorded, so it stays hidden until it is settled.
QList<UndoEntry> UndoJournal::reversible() const {
    QList<UndoEntry> result;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(result),
                 [](const UndoEntry& entry) { return !entry.undone && !entry.temporaryPath; });
    return result;
}

void UndoJournal::markUndone(const QString& id) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const UndoEntry& entry) { return entry.id == id; });
    if (found != entries.end()) {
        found->undone = true;
    }
}

// The whole entry is overwritten, id included, so `entry` must carry every field the caller wants
// kept.
void UndoJournal::replace(const UndoEntry& entry) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const UndoEntry& each) { return each.id == entry.id; });
    if (found != entries.end()) {
        *found = entry;
    }
}

// The entry's backup file is left in place; deleting it is removeBackup's job.
void UndoJournal::remove(const QString& id) {
    const auto found = std::find_if(entries.cbegin(), entries.cend(),
                                    [&](const UndoEntry& entry) { return entry.id == id; });
    if (found != entries.cend()) {
        entries.erase(found);
    }
}

// Builds a fresh journal instead of editing this one, so the caller decides when to swap it in and
// persist. With 100 entries already stored, the new entry and the first 99 are kept and the oldest
// is dropped; with 10 stored, all 11 stay.
UndoJournal UndoJournal::recording(const UndoEntry& entry) const {
    UndoJournal journal;
    journal.entries.reserve(std::min(entries.size() + 1, capacity));
    journal.entries.append(entry);
    journal.entries.append(entries.first(std::min(entries.size(), capacity - 1)));
    return journal;
}

// Writes the nine required keys for every entry and adds an optional key only when its value is
// set, which is the shape entryFrom reads back.
QByteArray UndoJournal::encode() const {
    QJsonArray array;
    for (const UndoEntry& entry : entries) {
        QJsonObject object{
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("action"), UndoEntry::rawValue(entry.action)},
            {QStringLiteral("date"), AgentFiles::dateValue(entry.date)},
            {QStringLiteral("tool"), entry.tool},
            {QStringLiteral("drive"), entry.drive},
            {QStringLiteral("driveDomain"), entry.driveDomain},
            {QStringLiteral("path"), entry.path},
            {QStringLiteral("createdFile"), entry.createdFile},
            {QStringLiteral("undone"), entry.undone},
        };
        AgentFiles::insertOptional(object, QStringLiteral("sourceDrive"), entry.sourceDrive);
        AgentFiles::insertOptional(object, QStringLiteral("sourceDomain"), entry.sourceDomain);
        AgentFiles::insertOptional(object, QStringLiteral("sourcePath"), entry.sourcePath);
        AgentFiles::insertOptional(object, QStringLiteral("backupFile"), entry.backupFile);
        // leftSize and leftModified are inserted by hand because they are not strings: the size
        // goes in as a number, and the time uses the same date format as `date`.
        if (entry.leftSize) {
            object.insert(QStringLiteral("leftSize"), *entry.leftSize);
        }
        if (entry.leftModified) {
            object.insert(QStringLiteral("leftModified"),
                          AgentFiles::dateValue(*entry.leftModified));
        }
        AgentFiles::insertOptional(object, QStringLiteral("leftMD5"), entry.leftMD5);
        AgentFiles::insertOptional(object, QStringLiteral("temporaryPath"), entry.temporaryPath);
        array.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), array}})
        .toJson(QJsonDocument::Compact);
}

namespace {

// Throws DecodingError.
UndoEntry entryFrom(const QJsonValue& value) {
    // Only the object shape and the action text are checked here, because the action must map onto
    // the enum; the other keys are read through the JsonRead and AgentFiles helpers.
    if (!value.isObject()) {
        throw DecodingError(QStringLiteral("an undo entry is not an object"));
    }
    const QJsonObject object = value.toObject();
    const auto action =
        UndoEntry::actionFromRawValue(JsonRead::string(object, QStringLiteral("action")));
    if (!action) {
        throw DecodingError(QStringLiteral("unknown undo action"));
    }
    // What the change left is optional, but of its type when given.
    const QString leftSize = QStringLiteral("leftSize");
    const QString leftModified = QStringLiteral("leftModified");
    // Aggregate initialization is positional, so these values follow UndoEntry's member order.
    // Adding or reordering a member of UndoEntry must be mirrored here.
    return UndoEntry{
        JsonRead::string(object, QStringLiteral("id")),
        *action,
        AgentFiles::date(object, QStringLiteral("date")),
        JsonRead::string(object, QStringLiteral("tool")),
        JsonRead::string(object, QStringLiteral("drive")),
        JsonRead::string(object, QStringLiteral("driveDomain")),
        JsonRead::string(object, QStringLiteral("path")),
        AgentFiles::optionalString(object, QStringLiteral("sourceDrive")),
        AgentFiles::optionalString(object, QStringLiteral("sourceDomain")),
        AgentFiles::optionalString(object, QStringLiteral("sourcePath")),
        AgentFiles::optionalString(object, QStringLiteral("backupFile")),
        JsonRead::boolean(object, QStringLiteral("createdFile")),
        JsonRead::boolean(object, QStringLiteral("undone")),
        object.contains(leftSize) ? std::optional(JsonRead::integer(object, leftSize))
                                  : std::nullopt,
        object.contains(leftModified) ? std::optional(AgentFiles::date(object, leftModified))
                                      : std::nullopt,
        AgentFiles::optionalString(object, QStringLiteral("leftMD5")),
        AgentFiles::optionalString(object, QStringLiteral("temporaryPath")),
    };
}

}  // namespace

// Appends each value handed to the callback in turn, so entries keep the order of the file's
// array, which encode writes newest first.
UndoJournal UndoJournal::decode(const QByteArray& bytes) {
    UndoJournal journal;
    AgentFiles::readEntries(bytes, QLatin1String(fileName), [&journal](const QJsonValue& value) {
        journal.entries.append(entryFrom(value));
    });
    return journal;
}

// Reading, decoding and the handling of a bad file are all left to AgentFiles::loadOrSetAside,
// with decode as its parser.
std::optional<UndoJournal> UndoJournal::load() {
    return AgentFiles::loadOrSetAside(QLatin1String(fileName), decode);
}

// Writes the whole journal every time; nothing is updated in place.
void UndoJournal::persist() const {
    AgentFiles::write(QLatin1String(fileName), encode());
}

std::optional<QString> UndoJournal::writeBackup(const QByteArray& bytes) {
    const auto folder = AgentFiles::path(QLatin1String(backupFolderName));
    // Gives up before writing anything when the container has no path or the private folder cannot
    // be made.
    if (!folder || !Paths::ensurePrivateFolder(*folder)) {
        return std::nullopt;
    }
    // A fresh UUID gives each backup a name of its own, and such a name has no slash and is not a
    // dot name, so it passes backupName.
    const QString name = AgentFiles::uuidText(QUuid::createUuid()) + QStringLiteral(".bak");
    try {
        AtomicFile::writePrivate(*folder + '/' + name, bytes);
    } catch (const AtomicFileError&) {
        return std::nullopt;
    }
    return name;
}

namespace {

// The backup of that name in the container's "undo" folder, relative to the container. The name
// comes from the journal file: it never reaches outside the folder.
std::optional<QString> backupName(const QString& name) {
    // "a/b" and "../x" contain a slash and ".." is refused outright, so each of them yields
    // nothing; "1234.bak" becomes "undo/1234.bak".
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..") {
        return std::nullopt;
    }
    return QLatin1String(UndoJournal::backupFolderName) + u'/' + name;
}

}  // namespace

std::optional<QByteArray> UndoJournal::readBackup(const QString& name) {
    const auto backup = backupName(name);
    // A name that backupName refuses reads as nothing, just like an unreadable file.
    return backup ? AgentFiles::read(*backup) : std::nullopt;
}

void UndoJournal::removeBackup(const QString& name) {
    const auto backup = backupName(name);
    // Nothing happens when the name is refused or the container has no path, and the result of the
    // removal is not checked.
    if (const auto file = backup ? AgentFiles::path(*backup) : std::nullopt) {
        QFile::remove(*file);
    }
}

}  // namespace zephrilon
