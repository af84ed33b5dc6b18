#include "App/Engine/DuplicateService.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <exception>
#include <memory>

#include "App/Engine/DriveFolders.h"
#include "App/Engine/DuplicateFinder.h"
#include "App/Model/AppError.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/OffThread.h"
#include "Platform/Core/TextOrder.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/StorageIdentity.h"

namespace zephrilon {

namespace {

using Drive = RuntimeConfig::Drive;

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

std::optional<Drive> findDrive(const QList<Drive>& drives, const QString& domain) {
    const QString wanted = canonical(domain);
    for (const Drive& drive : drives) {
        if (canonical(drive.domainIdentifier) == wanted) {
            return drive;
        }
    }
    return std::nullopt;
}

// The client for the copy's drive, with that drive; none when either is missing.
struct DriveAccess {
    Drive drive;
    RcloneClient client;
};

std::optional<DriveAccess> accessTo(const DuplicateCandidate& copy, const QList<Drive>& drives,
                                    const DuplicateService::ClientFactory& factory) {
    const std::optional<Drive> drive = findDrive(drives, copy.domain);
    if (!drive) {
        return std::nullopt;
    }
    std::optional<RcloneClient> client = factory(*drive);
    if (!client) {
        return std::nullopt;
    }
    return DriveAccess{*drive, std::move(*client)};
}

// The hash type every copy's drive supports: md5, sha1 or sha256 in that order of preference,
// else the smallest name they share; none when a drive is missing or they share none. Each
// copy's drive is asked, also when an earlier copy lies on the same drive; a copy whose drive
// cannot be asked is marked unreachable, and then no type is chosen.
QCoro::Task<std::optional<QString>> commonHashType(DuplicateGroup& group, QList<Drive> drives,
                                                   DuplicateService::ClientFactory factory) {
    std::optional<QSet<QString>> common;
    bool missing = false;
    for (DuplicateCandidate& copy : group.copies) {
        const std::optional<DriveAccess> access = accessTo(copy, drives, factory);
        if (!access) {
            missing = true;
            continue;
        }
        QStringList supported;
        try {
            supported = co_await access->client.supportedHashes(access->drive.remote);
        } catch (const std::exception& error) {
            qCDebug(lcModel) << "duplicate confirmation: hash types unreadable:" << error.what();
            copy.unreachable = true;
            missing = true;
            continue;
        }
        const QSet<QString> types(supported.cbegin(), supported.cend());
        common = common ? common->intersect(types) : types;
    }
    if (missing || !common || common->isEmpty()) {
        co_return std::nullopt;
    }
    for (const char* preferred : {"md5", "sha1", "sha256"}) {
        if (common->contains(QLatin1String(preferred))) {
            co_return QString::fromLatin1(preferred);
        }
    }
    QString smallest;
    for (const QString& type : std::as_const(*common)) {
        if (smallest.isEmpty() || TextOrder::compare(canonical(type), canonical(smallest)) < 0) {
            smallest = type;
        }
    }
    co_return smallest;
}

QCoro::Task<std::optional<QString>> backendID(RcloneClient client, QString path) {
    const std::optional<RcloneEntry> entry = co_await client.stat(path);
    co_return entry ? entry->id : std::nullopt;
}

// Deeper chains of drives shown through each other's mounts are taken as loops.
constexpr int maximumMountDepth = 8;

// Where the bytes of a copy are kept. `storage` is none when that cannot be told; `inMounts`
// is set when they lie in the drives' own folder where no listed drive's mount can be followed.
struct PhysicalStorage {
    std::optional<StorageIdentity> storage;
    bool inMounts = false;
};

// The storage of `path` on the drive, as rclone's configuration leads there; where that is a
// local path inside another drive's mount (a folder drive over the drives' own folder), the
// storage of that drive's file instead, followed from mount to mount.
QCoro::Task<PhysicalStorage> physicalStorage(DriveAccess access, QString path, QList<Drive> drives,
                                             DuplicateService::ClientFactory factory) {
    std::optional<StorageIdentity> storage =
        co_await StorageIdentity::of(access.client, access.drive.remote, path);
    for (int depth = 0; storage && storage->backend == QLatin1String("local"); ++depth) {
        const std::optional<DriveFolders::MountedPath> mounted =
            DriveFolders::throughMount(storage->path);
        if (!mounted) {
            break;
        }
        const std::optional<Drive> drive = findDrive(drives, mounted->domainIdentifier);
        std::optional<RcloneClient> client;
        if (drive && !mounted->domainIdentifier.isEmpty() && depth < maximumMountDepth) {
            client = factory(*drive);
        }
        if (!client) {
            co_return PhysicalStorage{std::nullopt, true};
        }
        storage = co_await StorageIdentity::of(*client, drive->remote, mounted->path);
    }
    co_return PhysicalStorage{storage, false};
}

// Whether one of `others` is the very file `copy` is: the same path in the same storage, as
// rclone's configuration leads each drive there (through the mounts of other drives), or the
// same backend ID. A copy whose bytes lie in the drives' own folder where no drive can be
// followed is taken as the same file. A copy whose drive is gone cannot be asked and is taken
// as another file; the service's failures are passed on.
QCoro::Task<bool> reachedTwice(DuplicateCandidate copy, DriveAccess access,
                               QList<DuplicateCandidate> others, QList<Drive> drives,
                               DuplicateService::ClientFactory factory) {
    const PhysicalStorage own = co_await physicalStorage(access, copy.path, drives, factory);
    if (own.inMounts) {
        co_return true;
    }
    std::optional<std::optional<QString>> id;  // asked once, when first needed
    for (const DuplicateCandidate& other : others) {
        const std::optional<DriveAccess> otherAccess = accessTo(other, drives, factory);
        if (!otherAccess) {
            continue;
        }
        const PhysicalStorage theirs =
            co_await physicalStorage(*otherAccess, other.path, drives, factory);
        if (theirs.inMounts || (own.storage && theirs.storage == own.storage)) {
            co_return true;
        }
        if (!id) {
            id = co_await backendID(access.client, copy.path);
        }
        if (*id && co_await backendID(otherAccess->client, other.path) == *id) {
            co_return true;
        }
    }
    co_return false;
}

// The groups less each copy that is an earlier copy of its group reached through another drive
// (a Local Disk over a folder inside an alias drive): a file counts once. A copy whose storage
// cannot be told stays, as does a group whose copies all lie on one drive; a group left with
// one copy goes.
QCoro::Task<QList<DuplicateGroup>> withoutSameFiles(QList<DuplicateGroup> groups,
                                                    QList<Drive> drives,
                                                    DuplicateService::ClientFactory factory) {
    QList<DuplicateGroup> kept;
    for (DuplicateGroup& group : groups) {
        if (!group.spansDrives()) {
            kept.append(std::move(group));
            continue;
        }
        QList<StorageIdentity> seen;
        QList<DuplicateCandidate> copies;
        for (const DuplicateCandidate& copy : std::as_const(group.copies)) {
            std::optional<StorageIdentity> storage;
            if (const std::optional<DriveAccess> access = accessTo(copy, drives, factory)) {
                try {
                    storage =
                        (co_await physicalStorage(*access, copy.path, drives, factory)).storage;
                } catch (const std::exception& error) {
                    qCDebug(lcModel) << "duplicate scan: storage not told:" << error.what();
                }
            }
            if (storage && seen.contains(*storage)) {
                continue;
            }
            if (storage) {
                seen.append(*storage);
            }
            copies.append(copy);
        }
        if (copies.size() >= 2) {
            group.copies = std::move(copies);
            kept.append(std::move(group));
        }
    }
    co_return kept;
}

// Marks a copy as being deleted for as long as it lives. Marks are counted: a copy asked to
// be deleted twice stays marked until both deletions have ended.
class DeletionMark {
public:
    DeletionMark(std::shared_ptr<QHash<QString, int>> marks, QString id)
        : marks_(std::move(marks)), id_(std::move(id)) {
        ++(*marks_)[id_];
    }
    ~DeletionMark() {
        if (--(*marks_)[id_] == 0) {
            marks_->remove(id_);
        }
    }
    DeletionMark(const DeletionMark&) = delete;
    DeletionMark& operator=(const DeletionMark&) = delete;

private:
    std::shared_ptr<QHash<QString, int>> marks_;
    QString id_;
};

}  // namespace

DuplicateService::DuplicateService(QList<RuntimeConfig::Drive> drives, ClientFactory client,
                                   QString catalogPath, QObject* parent)
    : QObject(parent),
      drives_(std::move(drives)),
      client_(std::move(client)),
      catalogPath_(std::move(catalogPath)) {}

std::optional<QList<DuplicateGroup>> DuplicateService::findGroups(
    const QString& catalogPath, const QList<RuntimeConfig::Drive>& drives) {
    std::unique_ptr<Catalog> catalog;
    if (!catalogPath.isEmpty()) {
        try {
            catalog = std::make_unique<Catalog>(catalogPath);
        } catch (const std::exception& error) {
            qCWarning(lcModel) << "duplicate scan: catalog unavailable:" << error.what();
        }
    }
    if (!catalog) {
        return std::nullopt;
    }

    QHash<QString, QString> driveNames;
    for (const Drive& drive : drives) {
        driveNames.insert(drive.domainIdentifier, drive.displayName);
    }
    QList<CatalogItem> rows;
    try {
        rows = catalog->duplicateCandidates(driveNames.keys(), minimumSize);
    } catch (const std::exception& error) {
        qCWarning(lcModel) << "duplicate scan: query failed:" << error.what();
    }
    QList<DuplicateCandidate> candidates;
    candidates.reserve(rows.size());
    for (const CatalogItem& row : std::as_const(rows)) {
        candidates.append({row.domain, driveNames.value(row.domain, row.domain), row.path, row.name,
                           row.size, row.modified, std::nullopt});
    }
    return DuplicateFinder::groups(candidates, minimumSize);
}

void DuplicateService::beginScan() {
    ++scans_;
    setScanning(true);
    setStatus(QStringLiteral("Looking through what is already catalogued…"));
}

void DuplicateService::finishScan(std::optional<QList<DuplicateGroup>> found) {
    found_ = found.has_value();
    if (!found) {
        setStatus(QStringLiteral("Zephrilon is not ready."));
        setScanning(false);
        return;
    }
    setGroups(std::move(*found));
    describe();
    setScanning(false);
}

void DuplicateService::describe() {
    const qsizetype count = groups_.size();
    const QString counted = QStringLiteral("%1 possible duplicate%2 ")
                                .arg(count)
                                .arg(count == 1 ? QString() : QStringLiteral("s"));
    switch (coverage_) {
        case Coverage::openedFolders:
            setStatus(count == 0
                          ? QStringLiteral("No duplicates among the folders you have opened.")
                          : counted + QStringLiteral("in folders you have opened."));
            break;
        case Coverage::partly:
            setStatus(
                count == 0
                    ? QStringLiteral("No duplicates in the indexed drives or the folders you "
                                     "have opened.")
                    : counted +
                          QStringLiteral("in the indexed drives and the folders you have opened."));
            break;
        case Coverage::everything:
            setStatus(count == 0 ? QStringLiteral("No duplicates on your drives.")
                                 : counted + QStringLiteral("on your drives."));
            break;
    }
}

DuplicateService::Coverage DuplicateService::coverageOf(const QList<Drive>& drives,
                                                        const CrawlService::ProgressMap& progress) {
    const auto indexed = [&progress](const Drive& drive) {
        const auto found = progress.constFind(drive.domainIdentifier);
        return found != progress.cend() && found->isComplete();
    };
    const qsizetype count = std::count_if(drives.cbegin(), drives.cend(), indexed);
    if (count == 0) {
        return Coverage::openedFolders;
    }
    return count == drives.size() ? Coverage::everything : Coverage::partly;
}

void DuplicateService::setCoverage(Coverage coverage) {
    if (coverage_ == coverage) {
        return;
    }
    coverage_ = coverage;
    if (found_ && !isScanning_) {
        describe();
    }
}

void DuplicateService::scan() {
    beginScan();
    finishScan(findGroups(catalogPath_, drives_));
}

void DuplicateService::scanInBackground() {
    beginScan();
    const quint64 scan = scans_;
    runOffThread(
        this, [path = catalogPath_, drives = drives_] { return findGroups(path, drives); },
        [this, scan, deletions = deletions_](std::optional<QList<DuplicateGroup>> found) {
            settleScan(scan, deletions, std::move(found));
        });
}

QCoro::Task<void> DuplicateService::settleScan(quint64 scan, quint64 deletions,
                                               std::optional<QList<DuplicateGroup>> found) {
    if (found) {
        const QPointer<DuplicateService> self(this);
        found = co_await withoutSameFiles(std::move(*found), drives_, client_);
        if (!self) {
            co_return;
        }
    }
    if (scan != scans_) {
        co_return;  // a newer scan ends the scanning
    }
    if (deletions != deletions_) {
        scanInBackground();  // the answer may still hold a deleted copy
        co_return;
    }
    finishScan(std::move(found));
}

QCoro::Task<DuplicateGroup> DuplicateService::confirm(DuplicateGroup group) {
    const QList<Drive> drives = drives_;
    const ClientFactory factory = client_;
    for (DuplicateCandidate& copy : group.copies) {
        copy.unreachable = false;
    }
    const std::optional<QString> type = co_await commonHashType(group, drives, factory);
    if (!type) {
        co_return group;
    }
    for (DuplicateCandidate& copy : group.copies) {
        const std::optional<DriveAccess> access = accessTo(copy, drives, factory);
        if (!access) {
            continue;
        }
        try {
            copy.hash = co_await access->client.hash(copy.path, *type, access->drive.remote);
        } catch (const std::exception& error) {
            qCDebug(lcModel) << "duplicate confirmation: hash failed:" << error.what();
            copy.hash.reset();
            copy.unreachable = true;
        }
    }
    co_return group;
}

QCoro::Task<void> DuplicateService::deleteCopy(DuplicateCandidate copy) {
    const QList<Drive> drives = drives_;
    const ClientFactory factory = client_;
    const QString catalogPath = catalogPath_;
    const QPointer<DuplicateService> self(this);
    const std::optional<DriveAccess> access = accessTo(copy, drives, factory);
    if (!access) {
        throw AppError::message(disconnected);
    }
    const QString id = canonical(copy.id());
    const auto isThisCopy = [&](const DuplicateCandidate& candidate) {
        return canonical(candidate.id()) == id;
    };
    // Every group that holds the copy keeps another that is neither deleted nor being deleted;
    // a copy in no group is the last of its own (a group of one is dropped).
    QList<DuplicateCandidate> others;
    bool grouped = false;
    for (const DuplicateGroup& group : std::as_const(groups_)) {
        if (std::none_of(group.copies.cbegin(), group.copies.cend(), isThisCopy)) {
            continue;
        }
        grouped = true;
        bool kept = false;
        for (const DuplicateCandidate& candidate : group.copies) {
            if (!isThisCopy(candidate)) {
                others.append(candidate);
                kept = kept || !deleting_->contains(canonical(candidate.id()));
            }
        }
        if (!kept) {
            throw AppError::message(lastCopy);
        }
    }
    if (!grouped) {
        throw AppError::message(lastCopy);
    }
    const DeletionMark mark(deleting_, id);

    if (co_await reachedTwice(copy, *access, others, drives, factory)) {
        throw AppError::message(sameFile);
    }
    co_await access->client.deleteFile(copy.path);
    if (!catalogPath.isEmpty()) {
        try {
            Catalog(catalogPath).markDeleted(copy.domain, copy.path);
        } catch (const std::exception& error) {
            qCWarning(lcModel) << "duplicate deletion: catalog not updated:" << error.what();
        }
    }
    if (self) {
        self->removeCopy(id);
    }
}

void DuplicateService::removeCopy(const QString& id) {
    ++deletions_;
    QList<DuplicateGroup> kept;
    for (DuplicateGroup group : std::as_const(groups_)) {
        group.copies.removeIf(
            [&](const DuplicateCandidate& candidate) { return canonical(candidate.id()) == id; });
        if (group.copies.size() >= 2) {
            kept.append(std::move(group));
        }
    }
    setGroups(std::move(kept));
    if (found_ && !isScanning_) {
        describe();
    }
}

void DuplicateService::setGroups(QList<DuplicateGroup> groups) {
    if (groups_ != groups) {
        groups_ = std::move(groups);
        emit groupsChanged();
    }
}

void DuplicateService::setScanning(bool scanning) {
    if (isScanning_ != scanning) {
        isScanning_ = scanning;
        emit isScanningChanged();
    }
}

void DuplicateService::setStatus(QString status) {
    if (status_ != status) {
        status_ = std::move(status);
        emit statusChanged();
    }
}

}  // namespace zephrilon
