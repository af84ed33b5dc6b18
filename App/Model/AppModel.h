#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "App/Agent/AgentAuditLog.h"
#include "App/Agent/AgentBudget.h"
#include "App/Agent/AgentPermissions.h"
#include "App/Agent/UndoJournal.h"
#include "App/Engine/CrawlService.h"
#include "App/Model/AppError.h"
#include "App/Model/CrossCloudTransfer.h"
#include "App/Model/DriveRemovals.h"
#include "App/Model/Health.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/DamagedFiles.h"
#include "Shared/Catalog/CatalogFile.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/Provider.h"
#include "Shared/Rclone/RcloneEntry.h"

class QFileSystemWatcher;
class QTimer;

namespace zephrilon {

class AgentServer;
class Catalog;
class ChangePoller;
class CrawlService;
class DaemonController;
class DuplicateService;
class FileProviderManagerError;
class SpotlightUpdater;
class TransferMonitor;

// The app's one model: the drives and their health, the provider catalogue, what the long
// operations report, and the services that run under it. Every window, the tray and the agent
// bridge read it; it lives on the main thread for the life of the process. Creating it reads no
// file, touches no setting and starts nothing: bootstrap() brings it up.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<zephrilon::RuntimeConfig::Drive> drives READ drives WRITE setDrives NOTIFY
                   drivesChanged)
    Q_PROPERTY(QList<zephrilon::Provider> providers READ providers WRITE setProviders NOTIFY
                   providersChanged)
    Q_PROPERTY(HealthMap health READ health NOTIFY healthChanged)
    Q_PROPERTY(bool extensionDisabled READ extensionDisabled NOTIFY extensionDisabledChanged)
    Q_PROPERTY(bool extensionOff READ extensionOff NOTIFY extensionOffChanged)
    Q_PROPERTY(QList<zephrilon::RuntimeConfig::Drive> blockedByStaleFolder READ blockedByStaleFolder
                   NOTIFY blockedByStaleFolderChanged)
    Q_PROPERTY(std::optional<QString> staleFolderOutcome READ staleFolderOutcome NOTIFY
                   staleFolderOutcomeChanged)
    Q_PROPERTY(
        std::optional<QString> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setBusy NOTIFY isBusyChanged)
    Q_PROPERTY(zephrilon::AgentPermissions agentPermissions READ agentPermissions WRITE
                   setAgentPermissions NOTIFY agentPermissionsChanged)
    Q_PROPERTY(zephrilon::AgentAuditLog agentAudit READ agentAudit NOTIFY agentAuditChanged)
    Q_PROPERTY(zephrilon::UndoJournal undoJournal READ undoJournal NOTIFY undoJournalChanged)
    Q_PROPERTY(zephrilon::AgentBudget agentBudget READ agentBudget NOTIFY agentBudgetChanged)
    Q_PROPERTY(std::optional<QString> skillNotice READ skillNotice WRITE setSkillNotice NOTIFY
                   skillNoticeChanged)
    Q_PROPERTY(std::optional<QString> crossCloudNotice READ crossCloudNotice WRITE
                   setCrossCloudNotice NOTIFY crossCloudNoticeChanged)
    Q_PROPERTY(std::optional<zephrilon::CrossCloudTransfer> crossCloud READ crossCloud NOTIFY
                   crossCloudChanged)
    Q_PROPERTY(std::optional<zephrilon::CrossCloudProgress> crossCloudProgress READ
                   crossCloudProgress NOTIFY crossCloudProgressChanged)
    Q_PROPERTY(bool spotlightEnabled READ spotlightEnabled WRITE setSpotlightEnabled NOTIFY
                   spotlightEnabledChanged)
    Q_PROPERTY(
        std::optional<QString> spotlightNotice READ spotlightNotice NOTIFY spotlightNoticeChanged)
    Q_PROPERTY(ShareSupport canShare READ canShare NOTIFY canShareChanged)
    Q_PROPERTY(std::optional<QString> shareNotice READ shareNotice WRITE setShareNotice NOTIFY
                   shareNoticeChanged)
    Q_PROPERTY(std::optional<QString> drivesNotice READ drivesNotice WRITE setDrivesNotice NOTIFY
                   drivesNoticeChanged)
    Q_PROPERTY(std::optional<QString> storageNotice READ storageNotice WRITE setStorageNotice NOTIFY
                   storageNoticeChanged)
public:
    // Each drive's health, by domain identifier.
    using HealthMap = QHash<QString, Health>;
    // Whether each probed drive can make public links, by domain identifier.
    using ShareSupport = QHash<QString, bool>;

    // The user default that holds the identity under which every drive's domain was last
    // registered, and that identity. Domains registered under another one are removed first.
    static inline const QString identityKey = QStringLiteral("registeredExtensionIdentity");
    static inline const QString extensionIdentity = QStringLiteral("app.zephrilon.fileprovider");
    // What every drive's domain identifier begins with; its remote's name follows.
    static inline const QString domainPrefix = QStringLiteral("app.zephrilon.");

    explicit AppModel(QObject* parent = nullptr);
    ~AppModel() override;

    const QList<RuntimeConfig::Drive>& drives() const { return drives_; }
    void setDrives(QList<RuntimeConfig::Drive> drives);
    // Set by a start-up that met a drive list that does not read: the one sentence that says so,
    // naming the file (and where it was kept, when the drives were found again).
    const std::optional<QString>& drivesNotice() const { return drivesNotice_; }
    void setDrivesNotice(std::optional<QString> text);
    // While the disk that holds the app's own folder has no room left (every setting and record
    // the app writes then fails, keeping its last whole version): the one sentence that says
    // so. The start-up checks at once and then every few seconds (checkStorage).
    const std::optional<QString>& storageNotice() const { return storageNotice_; }
    void setStorageNotice(std::optional<QString> text);
    // One of the app's own files or folders that it cannot use: the sentence that says so,
    // naming it, and the drives that cannot work because of it (by domain identifier), with
    // what each then shows.
    struct FilesProblem {
        QString notice;
        QStringList drives;
        Health health;

        bool operator==(const FilesProblem&) const = default;
    };
    // What keeps the app from using its own files now, in this order: its folder (the
    // container), the catalog, the folder the drives show in, its settings' folder. The start-up
    // and every health refresh look again, and so does the storage check every few seconds.
    const QList<FilesProblem>& filesProblems() const { return filesProblems_; }
    // Looks at the app's own files again; true when what it found changed.
    bool checkFiles();
    // Content the app kept in a folder of its own, which the window says where to find: the
    // sentence naming the folder, and the folder.
    struct KeptContent {
        QString notice;
        QString folder;
        bool operator==(const KeptContent&) const = default;
    };
    // Where this run's last removal kept the drive's unsent changes and recovered content,
    // then each listed drive's recovered content waiting in its own folder.
    QList<KeptContent> keptContent() const;
    // While drives are indexed again because the catalog was made anew (checkCatalogRows): the
    // one sentence that says so.
    std::optional<QString> rebuildNotice() const;
    // Registers again the drives the app's own files kept from mounting, once they no longer
    // do; health is refreshed after.
    QCoro::Task<void> mountFreed(QStringList domainIdentifiers);
    // While rclone's configuration, which holds the drives' secrets, stays a plain file because
    // it could not be encrypted (at start, or at the last add or edit): the sentence that says
    // so and what to do.
    const std::optional<QString>& encryptionNotice() const { return encryptionNotice_; }
    // What the window's notice bar and the tray say, in this order: the disk being full, the
    // drives' secrets kept in a plain file, the app's own files it cannot use, then what became
    // of a drive list that did not read.
    QStringList notices() const;
    // Sets `storageNotice` by whether the app's folder has room for a small file now.
    void checkStorage();
    const QList<Provider>& providers() const { return providers_; }
    void setProviders(QList<Provider> providers);
    const HealthMap& health() const { return health_; }
    // Replaces every drive's health and announces it, as a refresh does (which is what sets it
    // in the running app).
    void setHealth(HealthMap health);
    bool extensionDisabled() const { return extensionDisabled_; }
    bool extensionOff() const { return extensionOff_; }
    const QList<RuntimeConfig::Drive>& blockedByStaleFolder() const {
        return blockedByStaleFolder_;
    }
    const std::optional<QString>& staleFolderOutcome() const { return staleFolderOutcome_; }
    // One text per domain add that failed in the last start-up; not shown, but written to the
    // diagnostic file by every health refresh.
    const QStringList& lastRegistrationErrors() const { return lastRegistrationErrors_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    void setLastError(std::optional<QString> text);
    bool isBusy() const { return isBusy_; }
    void setBusy(bool busy);
    const AgentPermissions& agentPermissions() const { return agentPermissions_; }
    // Every assignment is written to "agent-permissions.json" as well.
    void setAgentPermissions(AgentPermissions permissions);
    const AgentAuditLog& agentAudit() const { return agentAudit_; }
    const UndoJournal& undoJournal() const { return undoJournal_; }
    const AgentBudget& agentBudget() const { return agentBudget_; }
    const std::optional<QString>& skillNotice() const { return skillNotice_; }
    // The status strip's two notices: the outcome of the last transfer between drives, and the
    // link just copied. Each goes by itself `noticeLifetime` after it was set, or as soon as
    // one of the drives it speaks of (by domain identifier) is no longer listed.
    static constexpr std::chrono::minutes noticeLifetime{1};
    const std::optional<QString>& crossCloudNotice() const { return crossCloudNotice_; }
    void setCrossCloudNotice(std::optional<QString> text, QStringList drives = {});
    // Stored in the user defaults under "spotlightEnabled"; off when never set.
    bool spotlightEnabled() const;
    void setSpotlightEnabled(bool enabled);
    const std::optional<QString>& shareNotice() const { return shareNotice_; }
    void setShareNotice(std::optional<QString> text, QStringList drives = {});

    DaemonController& daemon() const { return *daemon_; }
    ChangePoller& poller() const { return *poller_; }
    AgentServer& agentServer() const { return *agentServer_; }

    // Brings the model from its empty state to a running system: reads the drive list,
    // installs the background service once onboarding is complete, registers every drive's
    // domain, refreshes health and starts the background machinery. Never fails; may run
    // again, also while an earlier run is suspended.
    QCoro::Task<void> bootstrap();
    // The start-up's look through the catalog (a pool thread reads the whole file once while
    // the start-up goes on): finished once it has ended and a damaged file it found was set
    // aside. Finished before any start-up.
    const QFuture<void>& catalogCheck() const { return catalogCheck_; }

    // Agent access: the grants, the activity log, the undo journal and the transfer budget
    // (App/Model/AppModelAgent.cpp). The files lie in the app-group container; without one the
    // state lives in memory only, and a failed write is silent.
    //
    // Loads "agent-permissions.json" and keeps only the grants of the drives listed, writing
    // the result back. A missing or undecodable file leaves the grants as they are. With
    // `prune` false (the drive list could not be read) the grants are taken as stored and the
    // file is left alone.
    void loadAgentPermissions(bool prune = true);
    void persistAgentPermissions() const;
    // Replace the log or the journal with what their files hold, when those read and decode;
    // nothing is written back.
    void loadAgentAudit();
    void loadUndoJournal();
    // Assigning the log or the journal persists nothing: whoever changes them persists them.
    void setAgentAudit(AgentAuditLog audit);
    void persistAgentAudit() const;
    // Puts the entry first (its detail and drive cut to AgentAuditEntry::maximumText), keeps
    // the newest 200 of its kind (changes, refusals or reads) and records it in the audit
    // journal, or rewrites "agent-audit.json" when the journal cannot take it.
    void recordAudit(const AgentAuditEntry& entry);
    // Empties the log, and its file.
    void clearAgentAudit();
    void setUndoJournal(UndoJournal journal);
    void persistUndoJournal() const;
    // Puts the entry first, keeps the newest 100 (undone or not) and rewrites "agent-undo.json".
    void recordUndo(const UndoEntry& entry);
    // Puts the entry in place of the journal's entry of its id, and rewrites the file.
    void replaceUndo(const UndoEntry& entry);
    // Drops the journal's entry of that id, and rewrites the file.
    void forgetUndo(const QString& id);
    // Reserves `size` bytes of the budget for a transfer about to start; false, with nothing
    // reserved, when it would go past the limit. A size of 0 or less always passes.
    bool reserveAgentBudget(qint64 size);
    // Returns a reservation whose transfer failed.
    void refundAgentBudget(qint64 size);
    // Replaces a reservation with what the work moved in the end (never past the limit).
    void settleAgentBudget(qint64 reserved, qint64 moved);
    void setSkillNotice(std::optional<QString> text);

    // Rebuilds every drive's health from the registered domains and the service's state, and
    // writes the diagnostic "domains.json". Never fails.
    QCoro::Task<void> refreshHealth();
    // Asks the service for its backends and publishes them in `providers`; leaves them as they
    // are when the service cannot be reached.
    QCoro::Task<void> loadProviders();

    // Moves the leftover folders of the drives that start-up found blocked out of the way,
    // adds every drive's domain again and says what it did. Never fails.
    QCoro::Task<void> clearStaleMounts();
    // Removes all domains and adds them again, retrying each failed add once after 2 s. The
    // waits end early when `cancel` is cancelled. Never fails.
    QCoro::Task<void> repairFinderIntegration(CancellationToken cancel = {});
    // Whether some drive is not showing in the file manager.
    bool needsFinderRepair() const;
    // The folder where the drive keeps recovered content, when it holds any (the drive's health
    // then says it waits there): what a host that ended was still writing, what was found in
    // the drive's folder while no host served it, and uploads the drive refused for good;
    // empty otherwise.
    Q_INVOKABLE QString recoveredContentFolder(const QString& domainIdentifier) const;

    // --- Library: search, storage, freeing space, the file manager, the privacy inventory ---
    // One search result: a catalog row and the drive it was found on.
    struct SearchHit {
        CatalogItem item;
        RuntimeConfig::Drive drive;

        bool operator==(const SearchHit&) const = default;
    };
    // Local storage of downloaded files, in bytes: in all (every domain the catalog holds) and
    // per drive of `drives`, by domain identifier.
    struct DiskUsage {
        qint64 total = 0;
        QHash<QString, qint64> byDrive;
    };
    // One row of the privacy inventory: what the app keeps on this computer.
    struct StoredItem {
        QString title;
        QString detail;
        QString path;  // a full path, or a short form for display
        QString protection;
        bool isProtected = false;
        bool canReveal = false;  // it exists, so the view may show it in the file manager
        std::optional<QUrl> url;

        bool operator==(const StoredItem&) const = default;
    };

    // Catalog rows whose name contains the query, at most `limitPerDrive` per drive: the first
    // drive's hits, then the next drive's, each in the catalog's order.
    QList<SearchHit> search(const QString& query, int limitPerDrive) const;
    // The same over `catalog`, a connection of the calling thread's own.
    static QList<SearchHit> search(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                                   const QString& query, int limitPerDrive);
    DiskUsage diskUsage() const;
    // The drive's downloaded files, largest first.
    QList<CatalogItem> largestDownloads(const RuntimeConfig::Drive& drive, int limit) const;
    // Turns the drive's downloaded files (the 10,000 largest), except pinned ones, back into
    // placeholders, one eviction at a time. Busy while it runs; never fails.
    QCoro::Task<void> freeUpSpace(RuntimeConfig::Drive drive);
    // The drive's folder in the file system; none when its domain is not registered.
    static QCoro::Task<std::optional<QUrl>> userVisibleURL(RuntimeConfig::Drive drive);
    // Opens the drive's folder in the file manager, or ~/CloudStorage when it has none. Returns
    // at once. When the user asked for it (`asked`) and nothing could open the folder, the
    // error says so and where the folder is.
    void revealInFinder(const RuntimeConfig::Drive& drive, bool asked = false);
    // Four rows, read from the disk on every call.
    QList<StoredItem> storedItems() const;
    // "127.0.0.1:" and the service's port; none when "runtime.json" does not read.
    std::optional<QString> daemonEndpointDescription() const;
    void openExtensionSettings() const;
    void openLoginItemsSettings() const;

    // --- Desktop search ---
    // What the last indexing or clearing came to.
    const std::optional<QString>& spotlightNotice() const { return spotlightNotice_; }
    // With the setting on, makes each drive's items those of its 20,000 most recently changed
    // rows, drive after drive, says how many items are findable, and from then on keeps the
    // index in step with what the catalog learns (SpotlightUpdater). Never fails.
    void reindexSpotlight();
    // Removes every item of the app from the index, and stops keeping it in step. Never fails.
    void clearSpotlight();
    // Shows the file of a desktop search result in the file manager. An identifier that does
    // not decode, names no drive, or whose path would leave the drive's folder is ignored.
    void openSpotlightResult(const QString& identifier) const;

    // --- Share links ---
    // Drives without an entry have not been probed yet.
    const ShareSupport& canShare() const { return canShare_; }
    // Asks the service, one drive after another, whether each drive not yet probed can make
    // public links; a failed probe counts as no. A drive is probed once per run of the app.
    QCoro::Task<void> refreshShareSupport();
    // Makes a public link to the file at `path` on the drive and puts it on the clipboard,
    // or says in lastError why there is none. Never fails.
    QCoro::Task<void> copyShareLink(RuntimeConfig::Drive drive, QString path);

    // --- Transfers between drives ---
    // The transfer in progress, and how far it is; none while no transfer runs.
    const std::optional<CrossCloudTransfer>& crossCloud() const { return crossCloud_; }
    const std::optional<CrossCloudProgress>& crossCloudProgress() const {
        return crossCloudProgress_;
    }
    // Copies or moves one catalogued file into `folder` ("" for the top) of another drive
    // (DriveTransfer: by a job of the service to a hidden name beside the destination, polled
    // every 0.7 s, given its name once whole; a move deletes its source only when the source is
    // still what was copied), and says how it went in the notice and the outcome. A name that is
    // already taken in the folder is refused before anything is sent. The transfer is kept in
    // the TransferLedger while what it sent may lie under the hidden name. After a move the
    // source row is tombstoned; after a success, every watched drive is polled. `digest` asks
    // for the MD5 of what landed. Cancelling `cancel` stops the job and fails the transfer.
    // Never throws.
    QCoro::Task<TransferOutcome> transferBetweenDrives(CatalogItem file, RuntimeConfig::Drive from,
                                                       RuntimeConfig::Drive to, QString folder,
                                                       bool move, bool digest = false,
                                                       CancellationToken cancel = {});
    // Deletes what the transfers the ledger still holds left under their hidden names, as the
    // start-up does: those cut short by a run that ended or a service that stopped. An entry
    // whose drive is no longer listed is dropped; one whose drive cannot be asked stays.
    QCoro::Task<void> settleUnfinishedTransfers();
    // Where a file named `name` lands in `folder` of a drive: the folder with spaces and "/"
    // trimmed from both ends, "/" and the name; the name alone when nothing is left.
    static QString transferDestinationPath(const QString& folder, const QString& name);

    // --- Duplicates ---
    // A new duplicate service over the current drives, for a duplicates sheet to hold. Its
    // clients are made from "runtime.json" as it is at each call, and it reads and updates
    // "catalog.sqlite" in the app-group container.
    std::unique_ptr<DuplicateService> makeDuplicateService() const;

    // The provider catalogue in the order the add-drive sheet offers it: the featured backends
    // in their own order, then the others by description (equal ones in catalogue order).
    static QList<Provider> displayOrder(const QList<Provider>& catalogue);

    // --- Accounts: adding a drive, and what to do when one does not list ---
    // Why a connected drive lists nothing, and the page of the provider's console that fixes
    // it, when the provider's message names one.
    struct DriveIssue {
        QString message;
        std::optional<QUrl> fixURL;

        bool operator==(const DriveIssue&) const = default;
    };

    // What an account operation reports while it runs, on the main thread.
    using ProgressReport = std::function<void(const QString&)>;

    // Connects a new drive of the provider's backend: refuses what addRefusal refuses, creates
    // its rclone remote with these option values (sent as they are, secrets obscured by the
    // service; a Local Disk drive is an "alias" remote over its folder) and answers rclone's
    // questions, signing in in the browser where the backend asks for it (`progress` hears
    // "Opening your browser to sign in…" then); lists it under `displayName` (as typed), keeps
    // rclone's configuration encrypted, installs the service again, registers the drive's
    // domain, refreshes health, starts polling the drive and watching its transfers; then
    // checks its first listing (`progress` hears "Checking that the drive answers…"), and opens
    // its folder when it lists. A drive that does not list stays, needing attention. A
    // dialogue that fails deletes its half-made remote, and its sentence follows "Could not
    // connect: "; a remote that leads to a folder no drive may show (an alias over another
    // remote) is deleted again, and lastError gives the folder's refusal. Busy while it runs; a
    // failure is one sentence in lastError, logged. Never throws.
    QCoro::Task<void> addAccount(Provider provider, QString displayName,
                                 QMap<QString, QString> parameters, ProgressReport progress = {});
    // The backend of a drive over a folder of this computer, and the parameter that names its
    // folder (an absolute path).
    static inline const QString localBackend = QStringLiteral("local");
    static inline const QString folderParameter = QStringLiteral("folder");
    // Why an add of these values cannot work, before anything is sent: a name of only spaces,
    // a Local Disk drive without an absolute folder. Nothing when it may be tried.
    static std::optional<QString> addRefusal(const Provider& provider, const QString& displayName,
                                             const QMap<QString, QString>& parameters);
    // The label the user sees for the setting `key` of a drive of the backend: "Folder" for a
    // Local Disk drive's folder, else the option's title ("Host", "Url").
    static QString fieldLabel(const QString& backend, const QString& key);
    // Why a drive was not added, after unkeptSetting found the field (%1) read back otherwise.
    static inline const QString unkeptSentence =
        QStringLiteral("The drive was not added: the %1 field did not stay as it was typed.");
    // The label of the field that names a drive.
    static inline const QString nameLabel = QStringLiteral("Name in File Manager");
    // The sentence refusing a value of the field `label` that rclone's configuration would not
    // keep as it is (RcloneClient::settingFlaw), such as "The Folder field cannot hold a line
    // break."; nothing for a value that may be sent.
    static std::optional<QString> fieldRefusal(const QString& label, const QString& value);
    // The same for the settings of a drive of the backend, each labelled by fieldLabel: the
    // refusal of the first setting RcloneClient::checkSettings refuses.
    static std::optional<QString> settingsRefusal(const QString& backend,
                                                  const QMap<QString, QString>& parameters);
    // The folder of a Local Disk drive's parameters, cleaned; empty when it is not absolute.
    static QString localFolder(const QMap<QString, QString>& parameters);
    // Why the folder these settings give a drive of this backend (a Local Disk drive's or an
    // alias's absolute "remote") may not be shown: it is, lies inside or holds where the drives
    // appear or the app's own data (DriveFolders::refusal). Nothing for other settings.
    static std::optional<QString> folderSettingRefusal(const QString& backend,
                                                       const QMap<QString, QString>& parameters);
    // Why the drive may not be used as it is set up: its files lie in a folder of this computer
    // that no drive may show, as its latest folder check found (at the start, after an add, a
    // change of its settings and a test). A drive so set up needs attention with this sentence
    // and is never crawled. Nothing for a drive whose folder is allowed or was not checked.
    std::optional<QString> folderRefusal(const QString& domainIdentifier) const;
    // Whether rclone's configuration no longer holds the drive's remote, as the latest health
    // refresh found.
    bool accountMissing(const QString& domainIdentifier) const;
    // Checks where the drive's files lie through the service (its remote followed through
    // aliases and wrappers to a local folder) and records the refusal, if any. A check the
    // service cannot answer keeps what was known. Never throws.
    QCoro::Task<void> checkDriveFolder(RuntimeConfig::Drive drive);
    // Connects Google Drive through the user's own OAuth client: creates the remote with the
    // client and answers rclone's questions, signing in in the browser (`progress` hears
    // "Opening your browser to sign in to Google…"), adds the drive as addAccount does, restarts
    // the poller with it and lists it once. `progress` then hears "Connected." (the drive's
    // folder opens), or the listing's advice, which also goes to lastError with the console
    // link on a second line (the drive stays). A failure before that deletes the remote, takes
    // the drive off the list and reports "Could not connect: " and the error's sentence in
    // lastError and `progress`. Cancelling `cancel` ends a sign-in in progress that way, with
    // nothing reported: the user ended it. Without the service's "runtime.json" only lastError
    // hears of it. Busy while it runs; never throws.
    QCoro::Task<void> connectGoogleDrive(QString displayName, QString clientID,
                                         QString clientSecret, ProgressReport progress,
                                         CancellationToken cancel = {});
    // The rclone remote name of a new drive: the display name in lower case with every run of
    // characters other than a-z and 0-9 made one "-", without "-" at either end; "drive" when
    // nothing is left; then "-2", "-3"... when `existing` (remotes with their ":") holds it.
    static QString remoteName(const QString& displayName, const QStringList& existing);
    // Lists the drive's top folder once: nothing when that works (the drive is then polled) or
    // when the service is not set up; else the advice for the failure. A listed drive keeps the
    // outcome of its latest check (the one started last): its advice while it fails, which
    // makes the drive need attention, until a later check lists it; "Last checked" counts it
    // either way. A drive that lists has its folder checked again (checkDriveFolder). Never
    // throws.
    QCoro::Task<std::optional<DriveIssue>> firstListingFailure(RuntimeConfig::Drive drive);
    // The advice of the drive's latest listing check when that failed; nothing when it listed,
    // or no check has run since the drive was listed.
    std::optional<DriveIssue> listingIssue(const QString& domainIdentifier) const;
    // The advice for a listing failure of a drive of this rclone backend, found in the error's
    // description: an API that is switched off, refused access, an expired sign-in, else the
    // error's own sentence.
    static QString explain(const std::exception& error, const QString& backend);

    // --- Accounts: changing a drive after it was added (App/Model/AppModelAccountsEdit.cpp) ---
    // A drive's domain identifier and remote never change; editing changes rclone's settings of
    // the remote, renaming only the display name.
    //
    // The settings rclone holds for the drive's remote (string values only); empty when the
    // service is not set up or the call fails. Never busy, never reports.
    QCoro::Task<QMap<QString, QString>> settings(RuntimeConfig::Drive drive);
    // Writes these settings to the drive's remote (secrets obscured by the service), leaving
    // the others as they are, then starts a check of the drive's listing (firstListingFailure,
    // which polls it when it lists) that ends on its own. "type" and "token" are never sent: the
    // one would change the backend, the other overwrite a sign-in rclone has refreshed since. Busy
    // while it runs; a failure of the call is one sentence in lastError. Never throws.
    // A folder that folderSettingRefusal refuses is not sent; lastError gives its sentence.
    // An encrypted drive's files read only with the settings they were written with: a change of
    // its keys or of where it keeps its files is refused (lastError says why) unless the new
    // settings, tried on a remote of their own first, show every item the drive shows now and
    // read its first file. A call the service left unanswered past its limit may yet have
    // written them: nothing is reported then, and the drive's listing is checked again.
    enum class SettingsWrite { written, notWritten, unknown };
    QCoro::Task<SettingsWrite> updateAccount(RuntimeConfig::Drive drive,
                                             QMap<QString, QString> parameters);
    // Gives the drive the name `to`, trimmed: the list and "runtime.json" carry it, its domain
    // moves to the new name's folder with what its host keeps (changes not sent yet, which are
    // sent under the new name, recovered content, downloaded files), health is refreshed and
    // polling restarted. A name that is blank or the same (exactly) does nothing. The catalog
    // rows stay. Busy while it runs; a domain that cannot be added again is one sentence in
    // lastError (its host's files stay for the next registration). Never throws.
    QCoro::Task<void> renameDrive(RuntimeConfig::Drive drive, QString to);
    // What becomes of a removed drive's changes not sent yet and recovered content.
    enum class UnsentContent { keepAside, discard };
    // Disconnects the drive. The removal is first recorded (DriveRemovals): a removal cut short
    // is finished at the next start, so a drive is never left without its account. Then its
    // domain (and mount) goes, its place in the list and "runtime.json" (the service is
    // installed again), the domain's files (unsent changes and recovered content first
    // moved into keptContentFolder() unless discarded), its rclone remote, its crawl and crawl
    // state, its catalog rows, its desktop search items, its agent grant, its undo entries with
    // their backups; health is refreshed. Nothing in the cloud is touched; the audit log keeps
    // its history. Every step runs whatever the others did. The catalog rows are deleted on a
    // pool thread while the other steps run, and awaited last. Busy while it runs; reports only
    // a removal that could not be recorded (nothing is removed then) and content that could not
    // be kept (the drive's files stay; the next start tries again).
    // The drives built on this one (an encrypted drive, alias, union or combine over it, and
    // those built on them) go first, each removed as above with its unsent content kept aside:
    // none is left over storage that is gone.
    QCoro::Task<void> removeAccount(RuntimeConfig::Drive drive,
                                    UnsentContent unsent = UnsentContent::keepAside);
    // The listed drives whose remotes name the drive's remote as what they are built on (in
    // "remote" or "upstreams"), and the drives built on those, nearest first. Empty when there
    // are none, or when the service cannot be asked (which is logged).
    QCoro::Task<QList<RuntimeConfig::Drive>> drivesBuiltOn(RuntimeConfig::Drive drive);
    // The sentence a removal's confirmation shows for the drives removed with it ("Vault is
    // built on this drive and is removed with it."); empty when there are none.
    static QString builtOnWarning(const QList<RuntimeConfig::Drive>& drives);
    // Where a removed drive's unsent changes and recovered content are kept: a folder of its own
    // in "Recovered content" of the app's support folder, named after the drive and the time.
    static QString keptContentFolder(const RuntimeConfig::Drive& drive);
    // The sentence a removal's confirmation shows for what the drive holds that it does not
    // have yet ("3 changes have not reached this drive yet; removing it deletes them."); empty
    // when it holds nothing.
    static QString unsentContentWarning(const RuntimeConfig::Drive& drive);
    // A test's stop between two steps of a removal (named "recorded", "unmounted", "unlisted",
    // "files", "remote", "forgotten"), as if the app were killed there: true ends the removal.
    void setRemovalStepHook(std::function<bool(const QString& step)> hook) {
        removalStepHook_ = std::move(hook);
    }
    // Connects an encrypted drive: an rclone "crypt" remote over `folder` (trimmed of spaces and
    // "/" at both ends) of the base drive, with this passphrase (sent as typed; the service
    // obscures it and the app keeps it nowhere) and names encrypted or not; then as a new drive
    // is added. A remote that was created but whose drive could not be added is deleted again.
    // Busy while it runs; a failure is one sentence in lastError, logged. Never throws.
    QCoro::Task<void> addEncryptedDrive(RuntimeConfig::Drive base, QString folder,
                                        QString displayName, QString passphrase,
                                        bool encryptFilenames);

    // --- Assistant file operations: the work the assistant tools and undo do on one drive ---
    // None checks grants or the budget, or records anything; the tools do. Paths are from the
    // drive's top ("" is the top). The service is reached afresh from "runtime.json" each time;
    // without it the throwing operations throw AppError "Zephrilon is not ready.".

    // What the provider says of a drive's space.
    struct ProviderTotals {
        qint64 used = 0;
        std::optional<qint64> free;
    };

    // The catalogued row at the path; nothing also when the catalog cannot be read.
    std::optional<CatalogItem> agentItem(const RuntimeConfig::Drive& drive,
                                         const QString& path) const;
    // What is at the path on the drive itself (file or folder), or nothing. Throws.
    QCoro::Task<std::optional<RcloneEntry>> agentStat(RuntimeConfig::Drive drive, QString path);
    // What the drive holds at the path, for a path the catalog has no row for: the entry, also
    // written into the catalog (catalogueAgentFile). Nothing when the drive has nothing there.
    // Throws.
    QCoro::Task<std::optional<CatalogItem>> agentFileOnDrive(RuntimeConfig::Drive drive,
                                                             QString path);
    // Writes what an assistant's change left at the path (as the drive gave it just after)
    // into the catalog, so that the next call finds it without waiting for a listing. Best
    // effort; the row as written, else one made from the entry alone.
    CatalogItem catalogueAgentFile(const RuntimeConfig::Drive& drive, const QString& path,
                                   const RcloneEntry& entry);
    // Why the path may not be used on a drive whose files lie in local folders: it is a link or
    // goes through one in any folder it may reach (the service's local backend follows links
    // inside a path), or the drive's folders cannot be told for certain. Nothing for drives
    // stored elsewhere. Throws when the service cannot tell.
    QCoro::Task<std::optional<QString>> agentLinkRefusal(RuntimeConfig::Drive drive, QString path);
    // The folder's entries as {"name", "is_folder", "size_bytes"}, in rclone's order; the
    // listing is merged into the catalog as well, best effort. Throws.
    QCoro::Task<QList<QVariantMap>> agentList(RuntimeConfig::Drive drive, QString path);
    // The first bytes of the file at the path: all of them when there are at most `limit`,
    // else the first `limit` and one more, so that a file longer than the limit is known as such
    // when at most one byte past it has been fetched. Held in memory only; nothing is written
    // to disk. The caller makes sure a file is there. Throws.
    QCoro::Task<QByteArray> agentRead(RuntimeConfig::Drive drive, QString path, qint64 limit);
    // The refusal of a file that is not UTF-8 text, naming where the drive is mounted when it is.
    QCoro::Task<QString> notTextRefusal(RuntimeConfig::Drive drive, QString path);
    // The largest file a write replaces: what it replaces is kept whole for undo.
    static constexpr qint64 agentBackupLimit = 8'388'608;
    // Keeps the bytes of the file at the path in the container's "undo" folder and returns the
    // backup's file name. A file larger than agentBackupLimit (by `knownSize`, the size the
    // catalog or the drive gave, -1 for none, else by what comes) or one that cannot be kept
    // throws AppError, whose sentence says that it was not replaced.
    QCoro::Task<QString> backUpBeforeWrite(RuntimeConfig::Drive drive, QString path,
                                           qint64 knownSize);
    // Puts `content` at the path, then polls the drive. The bytes are staged with mode 0600 in
    // the temporary folder (removed afterwards), uploaded to `temporary` on the drive
    // (temporaryWritePath) and moved over the file only once whole, so a write cut short leaves
    // the file as it was. When the service answers the failure, what reached `temporary` is
    // deleted; when it does not answer, it may stay. The write is done only once the file holds
    // the bytes, by the drive's MD5 or, where it keeps none, by the bytes read back; a file that
    // does not is a failure. Throws.
    QCoro::Task<void> agentWrite(RuntimeConfig::Drive drive, QString path, QByteArray content,
                                 QString temporary);
    // The temporary name beside the path that a write of that id puts its bytes under: hidden
    // from every listing (RcloneClient::temporaryUploadPrefix).
    static QString temporaryWritePath(const QString& path, const QString& id);
    // Settles a write whose entry is still under way (its temporaryPath set), once the caller
    // holds the file's claim: deletes what reached the temporary name, then completes the entry
    // when the file holds the bytes the write meant (leftMD5, by the drive's MD5 or the bytes
    // read back), noting what it left, or else drops the entry and its backup. True when the
    // write landed. When the drive cannot be asked or read the entry stays as it is, for the
    // next start; an entry whose drive is gone is dropped. Never fails.
    QCoro::Task<bool> settleUnfinishedWrite(UndoEntry entry);
    // Settles every write the journal still holds as under way, as the start-up does: those left
    // by a run that ended in the middle of one. A file another change holds is left for later.
    QCoro::Task<void> settleUnfinishedWrites();
    // Deletes the file and marks its row deleted (best effort). Throws.
    QCoro::Task<void> agentDelete(RuntimeConfig::Drive drive, QString path);
    // The provider's figures; nothing when the service, the call or the "used" figure fails.
    QCoro::Task<std::optional<ProviderTotals>> providerTotals(RuntimeConfig::Drive drive);
    // How far a catalog answer covers these drives: a drive counts as fully indexed when its
    // last crawl finished without a failure.
    QString coverageNote(const QList<RuntimeConfig::Drive>& drives) const;
    static QString coverageNote(const QList<RuntimeConfig::Drive>& drives,
                                const CrawlService::ProgressMap& progress);
    // Copies the skill resource to ~/.claude/skills/zephrilon/SKILL.md, replacing what is
    // there, and says how it went in skillNotice.
    void installSkill();
    bool isSkillInstalled() const;

    // One change to a file in progress: while a claim lives, no other change to that file
    // (a write, a transfer onto it, an undo) may start. Given back when it is destroyed.
    class FileClaim {
    public:
        FileClaim(FileClaim&& other) noexcept;
        FileClaim& operator=(FileClaim&& other) noexcept;
        ~FileClaim();

    private:
        friend class AppModel;
        FileClaim(AppModel& model, QString key);
        void release();

        QPointer<AppModel> model_;
        QString key_;
    };
    // A claim on the file at the path of the drive; nothing while another change to that file
    // is still in progress.
    std::optional<FileClaim> claimFile(const RuntimeConfig::Drive& drive, const QString& path);
    // The listed drive of that domain; none when it is no longer listed.
    std::optional<RuntimeConfig::Drive> listedDrive(const QString& domainIdentifier) const;
    // The refusal of a change to a file that another change holds.
    static QString busyFileText();

    // Reverses one change an assistant made, on the user's behalf (no grant or budget is
    // consulted). It first makes sure the file is as the change left it (same size and
    // modification time, and the same MD5 where the entry has one and the drive gives one), and
    // refuses an entry already undone or being undone, or a file another change holds. On
    // success the entry is marked undone, "undo" is audited and every watched drive is polled
    // once, in order; a failure only sets lastError and leaves the entry reversible. Never
    // fails.
    QCoro::Task<void> undo(UndoEntry entry);
    // The refusal of a transfer onto a file that is already there.
    static QString occupiedText(const QString& name, const QString& driveName);
    // Crawls and transfer activity.
    CrawlService& crawler() const { return *crawler_; }
    TransferMonitor& transfers() const { return *transfers_; }
    // Starts crawling the drive into the container's catalog, through the service that
    // "runtime.json" names. When the container, that file or the catalog cannot be used,
    // nothing starts and lastError says "Zephrilon is not ready."; a drive whose folder is
    // refused (folderRefusal) is never crawled, and lastError gives the refusal. Never fails.
    void startCrawl(const RuntimeConfig::Drive& drive);

signals:
    void drivesChanged();
    void providersChanged();
    void healthChanged();
    void extensionDisabledChanged();
    void extensionOffChanged();
    void blockedByStaleFolderChanged();
    void staleFolderOutcomeChanged();
    void lastErrorChanged();
    void isBusyChanged();
    void agentPermissionsChanged();
    void agentAuditChanged();
    void undoJournalChanged();
    void agentBudgetChanged();
    void skillNoticeChanged();
    void crossCloudNoticeChanged();
    void spotlightEnabledChanged();
    void shareNoticeChanged();
    void spotlightNoticeChanged();
    void drivesNoticeChanged();
    void storageNoticeChanged();
    void encryptionNoticeChanged();
    void filesProblemsChanged();
    // What notices() reads changed besides the notices that have signals of their own.
    void noticesChanged();
    // What keptContent() reads from its own field changed (its recovered content follows the
    // health).
    void keptContentChanged();
    // The start-up brought desktop search's index in step with the catalog (or emptied it of
    // the app's items, with the setting off): searches need not wait any longer.
    void spotlightCurrent();
    void canShareChanged();
    void crossCloudChanged();
    void crossCloudProgressChanged();
    void listingIssuesChanged();
    // A drive was just listed by an add (before its first check ends).
    void driveAdded(const QString& domainIdentifier);

private:
    // Drops the undo entries that concern the domain (on it, or moved or copied from it) and
    // their backups, and rewrites the journal.
    void forgetUndoEntries(const QString& domain);
    // A new drive of the backend, shown as `displayName`, whose remote no listed drive, nor a
    // removal still recorded, has.
    RuntimeConfig::Drive newDrive(const QString& displayName, const QString& backend) const;
    // newDrive(), once no removed drive's remote of the chosen name is still being deleted (its
    // deletion would take the new remote with it). Nothing when the model went meanwhile.
    QCoro::Task<std::optional<RuntimeConfig::Drive>> freshDrive(QString displayName,
                                                                QString backend);
    // Keeps the remote name of the domain's drive from new drives until what it gives is
    // dropped: held from the moment the drive leaves the list until its remote is deleted.
    std::shared_ptr<void> holdRemoteName(const QString& domain);
    // The deletions of the domain's remote still running (holdRemoteName).
    QList<QFuture<void>> remoteDeletions(const QString& domain) const;
    // Lists a drive whose remote rclone now has, once the catalog rows of a removed drive of the
    // same identifier are gone: keeps rclone's configuration encrypted, appends it, installs the
    // service with the new list and registers the drive's domain, then refreshes health and has
    // the poller and the transfer monitor take the new list. A configuration that stays plain
    // is its failure before the drive is listed; a domain that cannot be registered is one
    // after (the drive stays listed; nothing after it runs).
    QCoro::Task<std::optional<AppError>> enlist(RuntimeConfig::Drive drive);
    // Encrypts rclone's configuration where it is plain. When it stays plain, gives the
    // sentence that says why and what to do, ending in "then <retry>."; else clears
    // `encryptionNotice`.
    std::optional<QString> keepConfigEncrypted(const QString& retry);
    // At start: encrypts a plain configuration, or sets `encryptionNotice` when it stays plain.
    void noteConfigEncryption();
    // When the drive list at `location` does not read, or is missing where drives were set up:
    // finds the drives again from what else knows them (rclone's configuration, the domains'
    // registrations, the catalog), keeps a copy of a file that is there for the install to
    // write over, and returns them. None, with the file left as it is, when rclone's
    // configuration cannot be read. Either way `drivesNotice` says what became of the list.
    std::optional<QList<RuntimeConfig::Drive>> recoverDriveList(const QString& location);
    // Takes every drive of the drive's remote off the list; the others keep their order.
    void unlist(const RuntimeConfig::Drive& drive);
    // After an add failed: takes back what it made, so that nothing is left of a drive the user
    // is told was not added. The drive goes off the list (and out of "runtime.json" when the
    // list was written with it), its domain is removed, and rclone's remote goes with the
    // secrets it holds. Failures of these steps are only logged.
    QCoro::Task<void> withdraw(RuntimeConfig::Drive drive, RcloneClient client);
    // One drive's removal, as removeAccount() describes it.
    QCoro::Task<void> removeOneAccount(RuntimeConfig::Drive drive, UnsentContent unsent);
    // The service remembers, for as long as it runs, the folder each alias remote led to, and
    // clearing its file systems keeps that: an alias sent elsewhere, or deleted and made again
    // under its name, would lead to its old folder, and the file system made for it next would
    // stand for that old folder in every drive over it (writes to one drive landing in another's
    // folder). Once the remote of an alias-backed drive changed or went, the service starts anew.
    QCoro::Task<void> forgetAliasTarget(RuntimeConfig::Drive drive);
    // The steps of a recorded removal after the drive left the list; clears its record once
    // the domain's files and the remote are gone. Gives the deletion of the catalog rows; none
    // when the test's hook stopped it.
    // `nameHeld` keeps the drive's remote name from new drives until the remote is deleted
    // (held here when not given).
    QCoro::Task<std::optional<QFuture<void>>> finishRemoval(DriveRemovals::Entry removal,
                                                            std::shared_ptr<void> nameHeld = {});
    // Finishes the removals a run cut short (start-up, once the service runs).
    QCoro::Task<void> finishInterruptedRemovals(QList<DriveRemovals::Entry> removals);
    bool stopsRemovalAt(const QString& step) const {
        return removalStepHook_ && removalStepHook_(step);
    }
    // Whether an encrypted drive whose settings take `changes` still opens the files it holds:
    // the new settings show every item the drive shows at its top now, and its first file found
    // reads. Tried on a remote of its own, deleted afterwards. Throws when the drive cannot be
    // asked.
    QCoro::Task<bool> opensExistingFiles(RcloneClient service, RuntimeConfig::Drive drive,
                                         QMap<QString, QString> changes);
    // The label (fieldLabel) of the first setting `sent` to the remote that rclone, reading its
    // configuration file again, does not give back as it was sent; nothing when each is kept.
    // Secrets rclone keeps obscured are not compared. Throws when the service cannot be asked.
    QCoro::Task<std::optional<QString>> unkeptSetting(RcloneClient service, QString remote,
                                                      QString backend, QMap<QString, QString> sent);
    // After the remote of a new drive was made: what rclone's file gives back of the settings
    // `sent` is checked (unkeptSetting). Nothing when each was kept; else the drive is withdrawn
    // and the sentence to report is given (unkeptSentence, or "Could not connect: " and why
    // they could not be read).
    QCoro::Task<std::optional<QString>> takenBackUnlessKept(RuntimeConfig::Drive drive,
                                                            RcloneClient service, QString backend,
                                                            QMap<QString, QString> sent);
    // Moves a moved file back to where it came from; false, with lastError set, when it cannot.
    QCoro::Task<bool> moveBack(UndoEntry entry, RuntimeConfig::Drive drive);
    // Whether the file is still as the change left it, so that undoing it takes away or
    // overwrites nobody else's work; false, with lastError set, when it is not or cannot be
    // told. Throws when the drive cannot be asked.
    QCoro::Task<bool> unchanged(UndoEntry entry, RuntimeConfig::Drive drive);
    // Reverses the change; false, with lastError set, when it cannot.
    QCoro::Task<bool> reverse(UndoEntry entry, RuntimeConfig::Drive drive);
    // The catalog connection of the model's quick reads (search, downloaded bytes, the
    // assistant's file operations), opened on first use and again once the file at the catalog's
    // path is no longer the one it holds: opening one per call costs about a millisecond. Never
    // kept across a suspension, since the next call may replace it. Null when the catalog
    // cannot be opened.
    Catalog* sharedCatalog() const;
    // Starts the start-up's look through the catalog (catalogCheck()).
    void checkCatalog();
    // Takes what setting the damaged catalog `file` aside did (by this process or, when the
    // file is gone, another): logs a new catalog, and keeps the file as damaged while it could
    // not be set aside, every drive needing attention then. True when that changed.
    bool settleCatalog(const CatalogFile::Identity& file, const CatalogFile::SetAside& outcome);
    // The identity of the catalog the model reads (Catalog::identity); none when it cannot be
    // read.
    std::optional<QString> catalogIdentity() const;
    // Once the drives' crawls are restored, and whenever the catalog is another than the one
    // last looked at: each drive whose crawl wrote into another catalog is not indexed any more
    // (its rows are not in this one) and is indexed again (continueRebuild).
    void checkCatalogRows();
    // Starts the crawls of the drives being indexed again that do not run yet, once the service
    // runs, and ends the rebuild of each whose crawl ended.
    void continueRebuild();
    void watchDaemonState();
    // Checks the room for the app's files, and whether it can use them, now and from now on
    // every few seconds; once.
    void watchStorage();
    // What keeps a notice: the drives it speaks of, and the timer that ends it.
    struct NoticeLife {
        QStringList drives;
        QTimer* expiry = nullptr;
    };
    void setNotice(std::optional<QString>& field, NoticeLife& life, std::optional<QString> text,
                   QStringList drives, void (AppModel::*changed)());
    // Drops the notices that speak of a drive no longer listed.
    void dropNoticesOfGoneDrives();
    // Keeps the outcome of a drive's listing check, for a drive that is listed, ends its check,
    // and has its health follow where it reads checking, ready or not returning files.
    void recordListing(const QString& domainIdentifier, std::optional<DriveIssue> issue);
    // The drive reads "Checking…" until recordListing() takes the outcome of its check.
    void beginCheck(const QString& domainIdentifier);
    // A registered drive's health while the service runs: checking while a check of its
    // listing runs; else out of reach (unless its latest listing failed, which says why), its
    // host's disk too full, not returning files while its latest listing check failed, or ready.
    Health listedHealth(const QString& domainIdentifier) const;
    // What the drive shows while one of the app's own files keeps it from working.
    std::optional<Health> blockedHealth(const QString& domainIdentifier) const;
    // Changes what listedHealth() reads from with `change`, and has a drive shown as it read
    // before follow.
    void relist(const QString& domainIdentifier, const std::function<void()>& change);
    // Whether the drive answers as far as the app can tell: its host serves it as disconnected
    // because it cannot reach it, or its latest poll found it out of reach.
    bool cannotReach(const QString& domainIdentifier) const;
    // Has the health follow the hosts' connection states: the folders of the listed drives'
    // domains are watched, and a change in one refreshes the health a moment later.
    void watchReach();
    // Takes the outcome of a poll of the drive: out of reach, or answering again (a drive whose
    // latest listing failed is then listed again).
    void recordAnswer(const QString& domainIdentifier, bool answers);
    // Sets a published field and tells observers, when the value changes.
    template <typename T>
    void publish(T& field, T value, void (AppModel::*changed)()) {
        if (field != value) {
            field = std::move(value);
            emit(this->*changed)();
        }
    }

    QList<RuntimeConfig::Drive> drives_;
    QList<Provider> providers_;
    HealthMap health_;
    bool extensionDisabled_ = false;
    bool extensionOff_ = false;
    QList<RuntimeConfig::Drive> blockedByStaleFolder_;
    std::optional<QString> staleFolderOutcome_;
    QStringList lastRegistrationErrors_;
    std::optional<QString> lastError_;
    bool isBusy_ = false;
    std::unique_ptr<DaemonController> daemon_;
    std::unique_ptr<ChangePoller> poller_;
    std::unique_ptr<TransferMonitor> transfers_;
    std::unique_ptr<CrawlService> crawler_;
    // The service-state subscription, made once per model.
    QMetaObject::Connection daemonWatch_;
    AgentPermissions agentPermissions_;
    AgentAuditLog agentAudit_;
    // The entries recorded since the log file was last written whole.
    mutable AgentAuditJournal auditJournal_;
    std::unique_ptr<AgentServer> agentServer_;
    std::unique_ptr<SpotlightUpdater> spotlight_;
    // The memory of the last read's text, taken again by the next read once nothing else holds
    // it (at most one bridge reply's worth is kept).
    QByteArray agentReadBuffer_;
    // The shared catalog connection, and the file it was opened on.
    mutable std::unique_ptr<Catalog> sharedCatalog_;
    mutable std::optional<CatalogFile::Identity> sharedCatalogFile_;
    QFuture<void> catalogCheck_;
    // A damaged catalog file that could not be set aside yet; tried again by each health
    // refresh, and a refresh follows a moment later while it stays.
    std::optional<CatalogFile::Identity> damagedCatalog_;
    bool catalogRetryPending_ = false;
    // Whether the start-up restored the drives' crawls; the catalog their rows were last
    // checked against; the drives being indexed again into a catalog made anew.
    bool crawlsRestored_ = false;
    std::optional<QString> knownCatalog_;
    QSet<QString> rebuilding_;
    // The app's own files found unreadable and kept aside while this model ran, in order.
    QList<DamagedFiles::Kept> keptAside_;
    std::optional<KeptContent> removalKept_;
    UndoJournal undoJournal_;
    QSet<QString> claimedFiles_;  // the files changes are in progress on, by claim key
    QSet<QString> undoing_;       // the ids of the undo entries being undone
    // The deletions of removed drives' catalog rows, by domain identifier, while they run.
    QHash<QString, QFuture<void>> catalogRemovals_;
    // The deletions of removed drives' remotes, by domain identifier (holdRemoteName).
    QMultiHash<QString, QFuture<void>> remoteRemovals_;
    std::function<bool(const QString&)> removalStepHook_;
    AgentBudget agentBudget_;
    std::optional<QString> skillNotice_;
    std::optional<QString> crossCloudNotice_;
    std::optional<QString> shareNotice_;
    NoticeLife crossCloudNoticeLife_;
    NoticeLife shareNoticeLife_;
    std::optional<QString> spotlightNotice_;
    std::optional<QString> drivesNotice_;
    std::optional<QString> storageNotice_;
    std::optional<QString> encryptionNotice_;
    QList<FilesProblem> filesProblems_;
    QTimer* storageWatch_ = nullptr;
    ShareSupport canShare_;
    std::optional<CrossCloudTransfer> crossCloud_;
    std::optional<CrossCloudProgress> crossCloudProgress_;
    // The advice of the listed drives whose latest listing check failed, and the number of
    // checks started of each drive, by domain identifier.
    QHash<QString, DriveIssue> listingIssues_;
    QHash<QString, quint64> listingChecks_;
    // The drives whose listing is being checked (from their add on), whose latest poll found
    // them out of reach, and whose host served them as unreachable at the latest reading.
    QSet<QString> checking_;
    QSet<QString> unanswered_;
    QSet<QString> hostUnreachable_;
    QFileSystemWatcher* reachWatch_ = nullptr;
    QTimer* reachRead_ = nullptr;
    // The refusals of the listed drives whose files lie in a folder no drive may show, by
    // domain identifier.
    QHash<QString, QString> folderRefusals_;
    void recordFolderRefusal(const QString& domainIdentifier, std::optional<QString> refusal);
    // The refusal of the folder that holds the remote's files, when they lie in one (followed
    // through the service). The service's failures pass on.
    static QCoro::Task<std::optional<QString>> folderRefusalOf(RcloneClient service,
                                                               QString remote);
};

}  // namespace zephrilon
