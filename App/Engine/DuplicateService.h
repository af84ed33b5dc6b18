#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "App/Engine/CrawlService.h"
#include "App/Engine/DuplicateCandidate.h"
#include "App/Engine/DuplicateGroup.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

// What the duplicates sheet holds: finds likely duplicates among the catalogued files of a set
// of drives (metadata only), confirms a group by having rclone hash each copy on its own drive,
// and deletes one copy through rclone. Lives on the main thread. A confirmation or deletion
// copies what it needs before its first wait, so the service may be dropped while one runs.
class DuplicateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<zephrilon::DuplicateGroup> groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(std::optional<QString> status READ status NOTIFY statusChanged)
public:
    // Makes a client for one drive (its remote as fs), or none; asked afresh at every step.
    using ClientFactory = std::function<std::optional<RcloneClient>(const RuntimeConfig::Drive&)>;

    // The smallest file a scan considers, for the catalog query and the grouping alike.
    static constexpr qint64 minimumSize = 65536;

    static inline const QString disconnected = QStringLiteral("That drive is no longer connected.");
    static inline const QString sameFile = QStringLiteral(
        "These copies are the same file, reached through two drives. Nothing was deleted.");
    static inline const QString lastCopy = QStringLiteral("The last copy is never deleted.");

    // How much of its drives the catalog holds: the folders opened in the file manager, every
    // file of some drives (their last crawl completed), or every file of all of them.
    enum class Coverage { openedFolders, partly, everything };
    static Coverage coverageOf(const QList<RuntimeConfig::Drive>& drives,
                               const CrawlService::ProgressMap& progress);

    // `catalogPath` is the catalog a scan reads and a deletion updates; empty when there is
    // no container. Touches nothing.
    DuplicateService(QList<RuntimeConfig::Drive> drives, ClientFactory client, QString catalogPath,
                     QObject* parent = nullptr);

    // The groups of the last scan, less the copies deleted since.
    const QList<DuplicateGroup>& groups() const { return groups_; }
    // True only within scan().
    bool isScanning() const { return isScanning_; }
    // The outcome sentence of the last scan, counting the groups as they are now, within the
    // coverage of the catalog.
    const std::optional<QString>& status() const { return status_; }
    Coverage coverage() const { return coverage_; }
    // The coverage the status speaks of; openedFolders until told.
    void setCoverage(Coverage coverage);
    const QList<RuntimeConfig::Drive>& drives() const { return drives_; }

    // Groups the catalogued files of the drives, at least `minimumSize` bytes each. Never
    // fails: a catalog that cannot be opened keeps the groups and says "Zephrilon is not ready.",
    // and a failing query reads as no duplicates.
    void scan();
    // The same with the catalog's query and the grouping on a worker thread, and without the
    // copies that are one file reached through two drives (each file counts once; rclone's
    // configuration tells where a copy's bytes lie): isScanning and status change at once, the
    // groups when the answer is back. An answer overtaken by a newer scan or by a deletion is
    // dropped.
    void scanInBackground();
    // What a scan finds in the catalog at `catalogPath` for these drives; none when it does not
    // open. Safe on any thread.
    static std::optional<QList<DuplicateGroup>> findGroups(
        const QString& catalogPath, const QList<RuntimeConfig::Drive>& drives);
    // The group with each copy's hash filled in where its drive gave one, in the hash type all
    // of the copies' drives support (md5, sha1 or sha256 first); a copy whose drive could not
    // be asked is marked unreachable. Never fails and leaves `groups` alone.
    QCoro::Task<DuplicateGroup> confirm(DuplicateGroup group);
    // Deletes the copy on its drive, marks it deleted in the catalog and takes it out of
    // `groups` (a group left with one copy goes). Does not check that the group was
    // confirmed; that is the caller's. Throws AppError when the copy's drive is gone, when its
    // group would keep no copy that is neither deleted nor being deleted (a copy in no group
    // included), or when another copy of its group is the very same file seen through another
    // drive (also through another drive's mount); and the rc client's errors, with nothing changed.
    // The copy counts as being deleted from the call until it ends.
    QCoro::Task<void> deleteCopy(DuplicateCandidate copy);

signals:
    void groupsChanged();
    void isScanningChanged();
    void statusChanged();

private:
    void setGroups(QList<DuplicateGroup> groups);
    void setScanning(bool scanning);
    void setStatus(QString status);
    void removeCopy(const QString& id);
    void beginScan();
    void finishScan(std::optional<QList<DuplicateGroup>> found);
    // Leaves the same files out of a background scan's answer, then finishes the scan unless
    // it was overtaken.
    QCoro::Task<void> settleScan(quint64 scan, quint64 deletions,
                                 std::optional<QList<DuplicateGroup>> found);
    // The status for the groups and the coverage, once a scan has found them.
    void describe();

    QList<DuplicateGroup> groups_;
    bool isScanning_ = false;
    // Scans begun and copies deleted, so that a scan's late answer knows it was overtaken.
    quint64 scans_ = 0;
    quint64 deletions_ = 0;
    std::optional<QString> status_;
    Coverage coverage_ = Coverage::openedFolders;
    // The last scan that ended read the catalog.
    bool found_ = false;
    const QList<RuntimeConfig::Drive> drives_;
    const ClientFactory client_;
    const QString catalogPath_;
    // Canonical ids of the copies whose deletion is under way, with the number of deletions of
    // each; shared with those deletions, which may outlive the service.
    const std::shared_ptr<QHash<QString, int>> deleting_ = std::make_shared<QHash<QString, int>>();
};

}  // namespace zephrilon
