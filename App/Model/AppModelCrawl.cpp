// Crawls: the model's entry into the crawler, and the drives indexed again into a catalog made
// in place of the one their crawls wrote into.

#include <QFileInfo>
#include <QMetaObject>
#include <memory>

#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

namespace {

const QString rebuildingNotice =
    QStringLiteral("Zephrilon's file list was damaged; it was set aside and is being rebuilt.");

}  // namespace

void AppModel::startCrawl(const RuntimeConfig::Drive& drive) {
    // A crawl would walk every drive again through their mounts.
    if (const std::optional<QString> refusal = folderRefusal(drive.domainIdentifier)) {
        setLastError(*refusal);
        return;
    }
    const std::optional<RcloneClient> client = driveClient(drive);
    std::shared_ptr<Catalog> catalog = client ? Catalog::openDefault() : nullptr;
    if (!catalog) {
        setLastError(QStringLiteral("Zephrilon is not ready."));
        return;
    }
    // The catalog's rows carry the hashes the mounted drive's own listings give.
    crawler_->start(drive, client->withContentHashes(), std::move(catalog));
}

std::optional<QString> AppModel::catalogIdentity() const {
    try {
        if (Catalog* catalog = sharedCatalog()) {
            return catalog->identity();
        }
    } catch (const std::exception& error) {
        qCDebug(lcModel, "cannot read the catalog's identity: %s", error.what());
    }
    return std::nullopt;
}

void AppModel::checkCatalogRows() {
    if (!crawlsRestored_) {
        return;
    }
    std::optional<QString> identity = catalogIdentity();
    if (!identity) {
        // Something else in the catalog's place (a folder) holds none of the rows; a catalog
        // that merely did not answer this time is left to the next look.
        const QFileInfo catalog(Catalog::defaultURL());
        if (!catalog.exists() || catalog.isFile()) {
            return;
        }
        identity = QString();
    }
    if (identity == knownCatalog_) {
        return;
    }
    knownCatalog_ = identity;
    // The window names what stands in the catalog's place at once, and its drives follow.
    if (identity->isEmpty() && checkFiles()) {
        for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
            if (const std::optional<Health> blocked = blockedHealth(drive.domainIdentifier)) {
                health_.insert(drive.domainIdentifier, *blocked);
            }
        }
        emit healthChanged();
    }
    // Every drive's index goes back to not indexed; the ones that had been indexed (or were
    // being indexed) are indexed again, which says so until it ends.
    const QStringList lost = crawler_->forgetCrawlsOfOtherCatalogs(drives_, *identity);
    if (!lost.isEmpty()) {
        qCWarning(lcModel, "the catalog was made anew; indexing %lld drive(s) again",
                  qint64(lost.size()));
    }
    for (const QString& domain : lost) {
        relist(domain, [this, &domain] { rebuilding_.insert(domain); });
    }
    emit noticesChanged();
    continueRebuild();
}

void AppModel::continueRebuild() {
    if (rebuilding_.isEmpty()) {
        return;
    }
    const bool serviceRuns = daemon_->state().kind == DaemonController::State::Case::running;
    const QStringList running = crawler_->tasks();
    QSet<QString> left;
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        const QString& domain = drive.domainIdentifier;
        if (!rebuilding_.contains(domain)) {
            continue;
        }
        const auto progress = crawler_->progress().constFind(domain);
        const bool started = progress != crawler_->progress().cend();
        // Its crawl ended, completed or failed: the inspector says which from here on.
        if (started && !progress->isRunning && (progress->finished || progress->failure)) {
            continue;
        }
        left.insert(domain);
        if (!running.contains(domain) && serviceRuns && !folderRefusal(domain)) {
            if (const std::optional<RcloneClient> client = driveClient(drive)) {
                if (auto catalog = Catalog::openDefault()) {
                    crawler_->start(drive, client->withContentHashes(), std::move(catalog));
                }
            }
        }
    }
    if (left == rebuilding_) {
        return;
    }
    for (const QString& domain : rebuilding_ - left) {
        relist(domain, [this, &domain] { rebuilding_.remove(domain); });
    }
    rebuilding_ = std::move(left);
    if (rebuilding_.isEmpty()) {
        qCInfo(lcModel, "the drives were indexed again");
        emit noticesChanged();
    }
}

std::optional<QString> AppModel::rebuildNotice() const {
    // While no catalog can be opened, the notice that names it says enough.
    const bool rebuilds = !rebuilding_.isEmpty() && knownCatalog_ && !knownCatalog_->isEmpty();
    return rebuilds ? std::optional(rebuildingNotice) : std::nullopt;
}

}  // namespace zephrilon
