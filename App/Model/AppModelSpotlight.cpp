// Desktop search: indexing the catalog, clearing the index, opening a result.

#include "App/Engine/SpotlightIndexer.h"
#include "App/Engine/SpotlightUpdater.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/Workspace.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/UnsafeRequestError.h"

namespace zephrilon {

namespace {

// One gives "1 item findable in desktop search."; three gives "3 items findable in desktop
// search."
QString indexedNotice(qint64 count) {
    if (count == 0) {
        return QStringLiteral(
            "Nothing catalogued yet \u2014 open a drive in the file manager "
            "first.");
    }
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items")) +
           QStringLiteral(" findable in desktop search.");
}

}  // namespace

// Does nothing while desktop search is off; otherwise the notice shows either the failure or the
// count indexed.
void AppModel::reindexSpotlight() {
    if (!spotlightEnabled()) {
        return;
    }
    qint64 total = 0;
    try {
        // The count returned is the number of items indexed across the drives.
        total = spotlight_->start(drives_);
    } catch (const std::exception& error) {
        qCCritical(lcSearch, "desktop search index failed: %s", error.what());
        publish(spotlightNotice_,
                std::optional(QStringLiteral("Could not add to desktop search: ") +
                              QString::fromUtf8(error.what())),
                &AppModel::spotlightNoticeChanged);
        return;
    }
    qCInfo(lcSearch, "desktop search indexed %lld item(s)", total);
    publish(spotlightNotice_, std::optional(indexedNotice(total)),
            &AppModel::spotlightNoticeChanged);
}

void AppModel::clearSpotlight() {
    spotlight_->stop();
    try {
        SpotlightIndexer::forgetEverything();
    } catch (const std::exception& error) {
        qCWarning(lcSearch, "could not clear the desktop search index: %s", error.what());
    }
    // The notice is published even when clearing the index failed.
    publish(spotlightNotice_, std::optional(QStringLiteral("Removed from desktop search.")),
            &AppModel::spotlightNoticeChanged);
}

void AppModel::openSpotlightResult(const QString& identifier) const {
    const auto decoded = SpotlightIndexer::decode(identifier);
    // An identifier that does not decode is ignored without a word.
    if (!decoded) {
        return;
    }
    const auto [domain, path] = *decoded;
    const auto drive = std::find_if(drives_.cbegin(), drives_.cend(), [&](const auto& each) {
        return each.domainIdentifier == domain;
    });
    // A result whose domain no current drive has opens nothing.
    if (drive == drives_.cend()) {
        return;
    }
    // The identifier came from outside the app: a path that would climb out of the drive's
    // folder (or start at the root) shows nothing.
    try {
        RcloneClient::checkRemotePath(path);
    } catch (const UnsafeRequestError&) {
        qCWarning(lcSearch, "ignored a search result with an unsafe path");
        return;
    }
    // The drive and path are taken by value so they live in the coroutine's frame after this
    // method returns.
    [](RuntimeConfig::Drive drive, QString path) -> QCoro::Task<void> {
        const std::optional<QUrl> folder = co_await userVisibleURL(std::move(drive));
        if (!folder) {
            // As revealing the drive would: the folder of all drives.
            Workspace::open(QUrl::fromLocalFile(Paths::cloudStorage()));
            co_return;
        }
        const QString local = folder->toLocalFile();
        // An empty path reveals the drive's folder itself; otherwise the path is joined with a
        // slash, e.g. "/x" and "a/b.txt" give "/x/a/b.txt".
        Workspace::revealFile(path.isEmpty() ? local : local + QLatin1Char('/') + path);
    }(*drive, path);
}

}  // namespace zephrilon
