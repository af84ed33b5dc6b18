// Repairs of the file manager integration: leftover folders that stand where a drive's folder
// must go, and domains that did not register.

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <algorithm>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "App/Model/StaleMount.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Logging.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon {

using namespace std::chrono_literals;

namespace {

// A drive's own folder carries the name a leftover of it would: the folder of a registered
// domain that is mounted and answers is in use, not left over.
bool isServedDomainFolder(const QString& folder) {
    // The registry is read afresh on every call, so a domain registered or removed since the last
    // check is seen.
    const QList<FileProviderRegistry::Entry> registered = FileProviderRegistry::read();
    const bool isDomainFolder =
        std::any_of(registered.cbegin(), registered.cend(), [&](const auto& entry) {
            // Both sides are cleaned, so "/x/Drive/" and "/x/Drive" count as the same mount point.
            return QDir::cleanPath(entry.mountPoint) == QDir::cleanPath(folder);
        });
    struct stat status {};
    // All three must hold: the folder is some registered domain's mount point, a mount is found
    // there, and stat on it succeeds; any one failing leaves the folder open to being moved.
    return isDomainFolder && FileProviderMount::find(folder) &&
           ::stat(QFile::encodeName(folder).constData(), &status) == 0;
}

}  // namespace

// Moves the leftover folder of each drive in blockedByStaleFolder_ out of the way, then registers
// every drive again. Busy is set for the whole run, and each way out clears it.
QCoro::Task<void> AppModel::clearStaleMounts() {
    setBusy(true);
    QStringList moved;
    QStringList outcome;
    for (const RuntimeConfig::Drive& drive : std::as_const(blockedByStaleFolder_)) {
        const auto folder = StaleMount::folder(drive.displayName);
        // A drive with no leftover folder found, or whose folder is a live domain's, is skipped,
        // so a drive's working folder is never moved.
        if (!folder || isServedDomainFolder(*folder)) {
            continue;
        }
        try {
            const StaleMount::Relocation relocation = StaleMount::relocate(*folder);
            moved.append(drive.displayName);
            outcome.append(drive.displayName + QStringLiteral(": ") + relocation.explanation());
        } catch (const StaleMount::RelocationError& error) {
            // The first failed move ends the repair: folders moved before it stay moved, but
            // nothing is registered and the blocked list is left as it was.
            setLastError(QStringLiteral("Could not move the old %1 folder out of the way: %2")
                             .arg(drive.displayName, error.description()));
            setBusy(false);
            co_return;
        }
    }
    // With nothing moved, there is no reason to register again, so the run stops here.
    if (moved.isEmpty()) {
        setLastError(QStringLiteral("There was no leftover folder to clear."));
        setBusy(false);
        co_return;
    }
    // Each moved drive's explanation is joined with a middle dot, e.g. "A: … · B: …".
    publish(staleFolderOutcome_, std::optional(outcome.join(QStringLiteral(" \u00b7 "))),
            &AppModel::staleFolderOutcomeChanged);

    QStringList failed;
    // The drives a leftover folder still blocks: the banner stays for them alone.
    QList<RuntimeConfig::Drive> blocked;
    // The loop runs over a copy, so a change to drives_ while an add is awaited does not alter the
    // list being walked.
    const QList<RuntimeConfig::Drive> drives = drives_;
    for (const RuntimeConfig::Drive& drive : drives) {
        try {
            co_await FileProviderManager::add(driveDomain(drive));
        } catch (const FileProviderManagerError& error) {
            failed.append(drive.displayName);
            // Only a file-exists error marks a drive as still blocked; any other failure is only
            // reported.
            if (error.domain() == FileProviderManagerError::fileErrorDomain &&
                error.code() == FileProviderManagerError::fileExists) {
                blocked.append(drive);
            }
            qCCritical(lcModel, "still could not register %s: %s",
                       qUtf8Printable(drive.displayName), qUtf8Printable(error.description()));
        }
    }
    // The whole list is replaced, so a drive that now registers leaves the banner.
    publish(blockedByStaleFolder_, std::move(blocked), &AppModel::blockedByStaleFolderChanged);
    if (!failed.isEmpty()) {
        setLastError(failed.join(QStringLiteral(", ")) +
                     QStringLiteral(" still could not be added to the file manager."));
    } else {
        // The identity is stored only when every drive registered; while it differs, the start-up
        // removes all domains and registers them anew.
        Defaults::setValue(identityKey, extensionIdentity);
    }
    co_await refreshHealth();
    poller_->start(drives_);
    setBusy(false);
}

// Removes every domain, waits a second, then adds each drive's domain again, with one retry two
// seconds after a failed add.
QCoro::Task<void> AppModel::repairFinderIntegration(CancellationToken cancel) {
    setBusy(true);
    try {
        co_await FileProviderManager::removeAllDomains();
    } catch (const FileProviderManagerError&) {
        // Every domain is added again below all the same.
    }
    // The result is not checked: a cancelled wait still goes on to the adds.
    co_await sleepFor(1s, cancel);

    QStringList failed;
    const QList<RuntimeConfig::Drive> drives = drives_;
    for (const RuntimeConfig::Drive& drive : drives) {
        try {
            co_await FileProviderManager::add(driveDomain(drive));
            continue;
        } catch (const FileProviderManagerError&) {
            // One more try, a little later.
        }
        QString reason;
        // A false result means the wait was cancelled; that drive is then counted as failed
        // without a second try.
        if (co_await sleepFor(2s, cancel)) {
            try {
                co_await FileProviderManager::add(driveDomain(drive));
                continue;
            } catch (const FileProviderManagerError& error) {
                reason = error.description();
            }
        } else {
            reason = QStringLiteral("the wait was cancelled");
        }
        failed.append(drive.displayName);
        qCCritical(lcModel, "could not re-add %s: %s", qUtf8Printable(drive.displayName),
                   qUtf8Printable(reason));
    }
    // Unlike clearStaleMounts, no identity is stored here, even when every drive was added.
    if (!failed.isEmpty()) {
        setLastError(QStringLiteral("Could not re-add %1 to the file manager. If this computer "
                                    "cannot mount drives, install FUSE (the fuse3 package) and "
                                    "try again.")
                         .arg(failed.join(QStringLiteral(", "))));
    }
    co_await refreshHealth();
    poller_->start(drives_);
    setBusy(false);
}

}  // namespace zephrilon
