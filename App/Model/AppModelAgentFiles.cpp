/*
 * Gives the agent its file operations on a drive: stat, list, read, write, delete, the undo
 * backups and the cleanup of writes left unfinished. Each operation gets its rc client through
 * readyClient, which throws "not ready" when the drive's service can't be reached. Listings and
 * single files found on the drive go into the shared catalog when there is one, and a catalog
 * failure is only logged. A write goes in a fixed order: back up the old bytes, upload under a
 * temporary name, move it over the file, check its MD5 and poll for changes. Undo entries that
 * still name a temporary path are settled later under a file claim.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "App/Agent/AgentPath.h"
#include "App/Agent/UndoJournal.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/ContentDigest.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppError.h"
#include "App/Model/AppModel.h"
#include "App/Text/CoverageNote.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/StorageIdentity.h"

namespace zephrilon {

namespace {

AppError notReady() {
    return AppError::message(QStringLiteral("Zephrilon is not ready."));
}

// The rc client of the drive, or "not ready" when the service cannot be reached.
RcloneClient readyClient(const RuntimeConfig::Drive& drive) {
    auto client = driveClient(drive);
    if (!client) {
        throw notReady();
    }
    return std::move(*client);
}

QString skillFolder() {
    return Paths::join(Paths::home(), QStringLiteral(".claude/skills/zephrilon"));
}

// Whether the file holds the content of that MD5: by the drive's own MD5, or where the drive
// keeps none, by its bytes read back. A size that matches proves nothing: a write cut short can
// leave the old bytes, of the same size, in place. Throws when the drive cannot be asked or read.
QCoro::Task<bool> holdsContent(RcloneClient client, QString path, QString md5) {
    const QString found = co_await ContentDigest::of(client, path);
    // The match ignores case, so an MD5 in upper-case hex still matches one in lower case.
    co_return found.compare(md5, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Returns nullopt both when there is no shared catalog and when the lookup throws, so callers
// can't tell a missing row from a failed lookup.
std::optional<CatalogItem> AppModel::agentItem(const RuntimeConfig::Drive& drive,
                                               const QString& path) const {
    Catalog* const catalog = sharedCatalog();
    if (!catalog) {
        return std::nullopt;
    }
    try {
        return catalog->item(drive.domainIdentifier, path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A file that isn't there comes back as nullopt from stat, while an unreachable service throws.
QCoro::Task<std::optional<RcloneEntry>> AppModel::agentStat(RuntimeConfig::Drive drive,
                                                            QString path) {
    const RcloneClient client = readyClient(drive);
    co_return co_await client.stat(path);
}

QCoro::Task<std::optional<CatalogItem>> AppModel::agentFileOnDrive(RuntimeConfig::Drive drive,
                                                                   QString path) {
    const std::optional<RcloneEntry> entry = co_await agentStat(drive, path);
    if (!entry) {
        co_return std::nullopt;
    }
    co_return catalogueAgentFile(drive, path, *entry);
}

// When the catalog can't record the entry, the item is built by hand from the path. For example,
// "a/b/c.txt" gives parent "a/b" and name "c.txt". For "c.txt", lastIndexOf gives -1, so the
// parent is "" and the name is "c.txt".
CatalogItem AppModel::catalogueAgentFile(const RuntimeConfig::Drive& drive, const QString& path,
                                         const RcloneEntry& entry) {
    if (Catalog* const catalog = sharedCatalog()) {
        try {
            return catalog->record(drive.domainIdentifier, path, entry);
        } catch (const std::exception& error) {
            qCDebug(lcModel, "change not catalogued: %s", error.what());
        }
    }
    CatalogItem item;
    item.domain = drive.domainIdentifier;
    item.path = path;
    item.parentPath = path.left(std::max<qsizetype>(path.lastIndexOf(u'/'), 0));
    item.name = path.mid(path.lastIndexOf(u'/') + 1);
    item.isDirectory = entry.isDirectory;
    item.size = entry.size;
    item.modified = entry.modTime;
    return item;
}

QCoro::Task<std::optional<QString>> AppModel::agentLinkRefusal(RuntimeConfig::Drive drive,
                                                               QString path) {
    const RcloneClient client = readyClient(drive);
    const std::optional<QList<LocalFolder>> folders =
        co_await LocalFolder::of(client, drive.remote, path);
    // When the local folders behind the path can't be worked out, the path is refused rather than
    // opened unchecked. Otherwise the first folder that refuses decides.
    if (!folders) {
        co_return AgentPath::unknownStorageText();  // never opened unchecked
    }
    for (const LocalFolder& local : *folders) {
        if (auto refused = AgentPath::linkRefusal(path, local.folder, local.paths)) {
            co_return refused;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QList<QVariantMap>> AppModel::agentList(RuntimeConfig::Drive drive, QString path) {
    // The listing goes to the catalog: with the hashes the mounted drive's listings give.
    const RcloneClient client = readyClient(drive).withContentHashes();
    const QList<RcloneEntry> entries = co_await client.list(path);
    // The catalog is brought in line with the listing. A failure there still lets the rows go back
    // to the agent.
    if (Catalog* const catalog = sharedCatalog()) {
        try {
            catalog->reconcile(drive.domainIdentifier, path, entries);
        } catch (const std::exception& error) {
            qCDebug(lcModel, "listing not catalogued: %s", error.what());
        }
    }
    QList<QVariantMap> rows;
    rows.reserve(entries.size());
    for (const RcloneEntry& entry : entries) {
        rows.append(QVariantMap{{QStringLiteral("name"), entry.name},
                                {QStringLiteral("is_folder"), entry.isDirectory},
                                {QStringLiteral("size_bytes"), entry.size}});
    }
    co_return rows;
}

QCoro::Task<QByteArray> AppModel::agentRead(RuntimeConfig::Drive drive, QString path,
                                            qint64 limit) {
    const RcloneClient client = readyClient(drive);
    // One byte past the limit tells a file that goes on from one that ends there.
    const qint64 wanted = std::min(std::max<qint64>(limit, 0), qint64(INT64_MAX - 1)) + 1;
    // Built before it is awaited: g++ 12 miscompiles a braced initializer inside a co_await
    // expression.
    const RcloneClient::ByteRange range{0, wanted};
    // Into the memory the last read left, when nothing holds it any more: a read of some
    // megabytes into fresh memory spends most of its time faulting the pages in.
    QByteArray bytes;
    // isDetached is true only while the kept buffer shares its data with no returned copy.
    // truncate(0) empties it but keeps its capacity for reuse.
    if (agentReadBuffer_.isDetached()) {
        bytes = std::exchange(agentReadBuffer_, QByteArray());
        bytes.truncate(0);
    }
    RcloneClient::RangeReceiver receiver;
    // An unknown object size reserves nothing. A known size is capped at wanted, so a large file
    // never reserves more than the read can take.
    receiver.begin = [&bytes, wanted](std::optional<qint64> objectSize) {
        bytes.reserve(std::clamp<qint64>(objectSize.value_or(0), 0, wanted));
    };
    receiver.bytes = [&bytes](QByteArrayView piece) { bytes.append(piece); };
    co_await client.download(path, range, std::move(receiver));
    // Only a buffer whose capacity is within maximumReply is kept for the next read. The
    // assignment shares the data with the returned bytes, so the buffer is reused only once the
    // caller lets go of them.
    if (bytes.capacity() <= AgentProtocol::maximumReply) {
        agentReadBuffer_ = bytes;
    }
    co_return bytes;
}

QCoro::Task<QString> AppModel::notTextRefusal(RuntimeConfig::Drive drive, QString path) {
    // With a mounted folder, the refusal names the file's local path so it can be opened there.
    if (const auto folder = co_await userVisibleURL(drive)) {
        co_return QStringLiteral(
            "That file is not text. It is mounted at %1 — open it there with "
            "a tool that reads this format.")
            .arg(Paths::join(folder->toLocalFile(), path));
    }
    co_return QStringLiteral("That file is not text.");
}

QCoro::Task<QString> AppModel::backUpBeforeWrite(RuntimeConfig::Drive drive, QString path,
                                                 qint64 knownSize) {
    const auto refused = [](const QString& reason) {
        return AppError::message(reason + QStringLiteral(", so it was not replaced."));
    };
    const QString tooLarge = QStringLiteral("That file is too large to keep for undo");
    // The known size is checked before any read, so a file already known to be too large is never
    // downloaded.
    if (knownSize > agentBackupLimit) {
        throw refused(tooLarge);
    }
    QByteArray bytes;
    try {
        // The read asks for one byte past agentBackupLimit, so a result longer than the limit
        // means the file is larger than the limit.
        bytes = co_await agentRead(drive, path, agentBackupLimit);
    } catch (const std::exception& error) {
        qCWarning(lcModel, "no backup before a write: %s", error.what());
        throw refused(QStringLiteral("That file could not be kept for undo"));
    }
    if (bytes.size() > agentBackupLimit) {
        throw refused(tooLarge);
    }
    if (const auto name = UndoJournal::writeBackup(bytes)) {
        co_return *name;
    }
    throw refused(QStringLiteral("That file could not be kept for undo"));
}

// For example, "docs/a.txt" gives "docs/" followed by the upload prefix and the id. A path with no
// slash gives the prefix and id alone, so the temporary file always sits in the same folder as the
// target.
QString AppModel::temporaryWritePath(const QString& path, const QString& id) {
    return path.left(path.lastIndexOf(u'/') + 1) + RcloneClient::temporaryUploadPrefix + id;
}

QCoro::Task<void> AppModel::agentWrite(RuntimeConfig::Drive drive, QString path, QByteArray content,
                                       QString temporary) {
    const RcloneClient client = readyClient(drive);
    // The content is first written to a private local file, and the scope guard removes it on
    // every exit, including throws.
    const QString staged =
        Paths::join(QDir::tempPath(), QUuid::createUuid().toString(QUuid::WithoutBraces));
    const auto removeStaged = qScopeGuard([&staged] { QFile::remove(staged); });
    AtomicFile::writePrivate(staged, content);
    // For example, "docs/t" gives folder "docs" and name "t". Plain "t" gives an empty folder and
    // name "t".
    const qsizetype slash = temporary.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : temporary.left(slash);
    const QString name = temporary.mid(slash + 1);
    std::exception_ptr failure;
    try {
        // The target is replaced only by the move of a fully uploaded temporary file, so a failed
        // upload leaves the old file as it was.
        co_await client.upload(staged, folder, name);
        co_await client.move(temporary, path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The temporary file is deleted only when the service itself answered with an error. The
        // original failure is rethrown either way.
        if (RcloneError::isAnswer(failure)) {
            try {
                co_await client.deleteFile(temporary);
            } catch (const std::exception&) {
                // Nothing reached it.
            }
        }
        std::rethrow_exception(failure);
    }
    // A write counts once the file is seen to hold its bytes.
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    if (!co_await holdsContent(client, path, md5)) {
        throw AppError::message(
            QStringLiteral("What was written did not reach the file on the drive."));
    }
    co_await poller_->poll(drive);
}

// Returns true only when the new bytes are found at the file and the entry is updated to a
// finished write. When the file is missing but wasn't being created, or when the drive can't be
// asked, the entry stays for a later attempt.
QCoro::Task<bool> AppModel::settleUnfinishedWrite(UndoEntry entry) {
    const auto found = listedDrive(entry.driveDomain);
    if (!entry.temporaryPath || !found) {
        co_return false;
    }
    try {
        const RcloneClient client = readyClient(*found);
        const auto now = co_await client.stat(entry.path);
        const bool isFile = now && !now->isDirectory;
        if (!now && !entry.createdFile) {
            // A move that replaces a file may delete it before it fails: the file that was there
            // is then only in the backup, and the new bytes only under the temporary name. Both
            // are kept, and so is the entry.
            qCWarning(lcModel, "a write cut short left nothing at its file; its backup is kept");
            co_return false;
        }
        if (co_await client.statFile(*entry.temporaryPath)) {
            co_await client.deleteFile(*entry.temporaryPath);
        }
        // The bytes may have moved over the file before the write was cut short: the file's
        // content tells. An entry recorded without the MD5 of its bytes has only the size.
        bool landed = isFile && (!entry.leftSize || now->size == *entry.leftSize);
        if (landed && entry.leftMD5) {
            landed = co_await holdsContent(client, entry.path, *entry.leftMD5);
        }
        if (landed) {
            // Clearing the temporary path marks the write as done, and the size and time are taken
            // from the drive as it now stands.
            entry.temporaryPath.reset();
            entry.leftSize = now->size;
            entry.leftModified = now->modTime;
            replaceUndo(entry);
            co_return true;
        }
    } catch (const std::exception& error) {
        qCWarning(lcModel, "a write cut short is left to settle later: %s", error.what());
        co_return false;
    }
    // Reached when the new bytes are not at the file and their temporary copy has been deleted, so
    // the entry and its backup are both dropped.
    forgetUndo(entry.id);
    if (entry.backupFile) {
        UndoJournal::removeBackup(*entry.backupFile);
    }
    co_return false;
}

// Returns the first listed drive with that domain, or nullopt for a drive no longer listed.
std::optional<RuntimeConfig::Drive> AppModel::listedDrive(const QString& domainIdentifier) const {
    for (const RuntimeConfig::Drive& drive : drives_) {
        if (drive.domainIdentifier == domainIdentifier) {
            return drive;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> AppModel::settleUnfinishedWrites() {
    // The loop runs over a copy because settling replaces or removes entries of undoJournal_.
    const QList<UndoEntry> entries = undoJournal_.entries;
    for (const UndoEntry& entry : entries) {
        const auto drive = listedDrive(entry.driveDomain);
        if (!entry.temporaryPath || !drive) {
            continue;
        }
        // The claim is held across the await, so no other change to that file runs during the
        // settle. A file already claimed is skipped this time.
        if (const auto claim = claimFile(*drive, entry.path)) {
            co_await settleUnfinishedWrite(entry);
        }
    }
}

QCoro::Task<void> AppModel::agentDelete(RuntimeConfig::Drive drive, QString path) {
    const RcloneClient client = readyClient(drive);
    co_await client.deleteFile(path);
    // The catalog is marked only after the drive's delete has succeeded. A failure to mark it is
    // only logged.
    if (Catalog* const catalog = sharedCatalog()) {
        try {
            catalog->markDeleted(drive.domainIdentifier, path);
        } catch (const std::exception& error) {
            qCDebug(lcModel, "deletion not catalogued: %s", error.what());
        }
    }
}

QCoro::Task<std::optional<AppModel::ProviderTotals>> AppModel::providerTotals(
    RuntimeConfig::Drive drive) {
    // Returns nullopt when the drive has no client, when the about call fails, or when it reports
    // no used figure. The free figure is passed on as given.
    const auto client = driveClient(drive);
    if (!client) {
        co_return std::nullopt;
    }
    RcloneClient::Usage usage;
    try {
        usage = co_await client->about();
    } catch (const std::exception& error) {
        qCDebug(lcModel, "no provider totals for %s: %s", qUtf8Printable(drive.displayName),
                error.what());
        co_return std::nullopt;
    }
    if (!usage.used) {
        co_return std::nullopt;
    }
    co_return ProviderTotals{*usage.used, usage.free};
}

QString AppModel::coverageNote(const QList<RuntimeConfig::Drive>& drives) const {
    return coverageNote(drives, crawler_->progress());
}

// A drive counts as indexed only when its progress entry exists and is complete. Drives with no
// entry count as not indexed.
QString AppModel::coverageNote(const QList<RuntimeConfig::Drive>& drives,
                               const CrawlService::ProgressMap& progress) {
    QStringList indexed;
    QStringList notIndexed;
    for (const RuntimeConfig::Drive& drive : drives) {
        const auto found = progress.constFind(drive.domainIdentifier);
        if (found != progress.cend() && found->isComplete()) {
            indexed.append(drive.displayName);
        } else {
            notIndexed.append(drive.displayName);
        }
    }
    return CoverageNote::text(indexed, notIndexed);
}

void AppModel::installSkill() {
    const QString resources = Paths::resourcesFolder();
    const QString source = Paths::join(resources, QStringLiteral("skill/SKILL.md"));
    if (resources.isEmpty() || !QFileInfo(source).isFile()) {
        setSkillNotice(QStringLiteral("The skill is missing from this build."));
        return;
    }
    const auto failed = [this](const std::error_code& error) {
        setSkillNotice(QStringLiteral("Could not install it: ") +
                       QString::fromStdString(error.message()));
    };
    // With no home folder there is nowhere to install, so the failure is reported as "no such file
    // or directory".
    if (Paths::home().isEmpty()) {
        failed(std::make_error_code(std::errc::no_such_file_or_directory));
        return;
    }
    const std::filesystem::path folder = skillFolder().toStdString();
    const std::filesystem::path target = folder / "SKILL.md";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        failed(error);
        return;
    }
    // The old copy is removed first because copy_file with no options fails when the target
    // exists. A missing target is not an error for remove.
    std::filesystem::remove(target, error);
    if (error) {
        failed(error);
        return;
    }
    std::filesystem::copy_file(source.toStdString(), target, error);
    if (error) {
        failed(error);
        return;
    }
    setSkillNotice(QStringLiteral("Installed. Restart your assistant to pick it up."));
}

// Checks only that the file exists, not that it matches the bundled copy.
bool AppModel::isSkillInstalled() const {
    return !Paths::home().isEmpty() &&
           QFileInfo::exists(Paths::join(skillFolder(), QStringLiteral("SKILL.md")));
}

}  // namespace zephrilon
