/*
 * Keeps desktop search in step with the catalog for a set of followed drives. start indexes each
 * drive afresh, then a two-second timer calls update. For each drive, update compares the
 * catalog's anchor with the one last indexed, then does nothing, applies the changes since, or
 * re-indexes the drive. Each Followed keeps the drive, its anchor (-1 until indexed) and its rows'
 * paths by id. Those paths turn a deleted id back into the identifier to remove.
 */
#include "App/Engine/SpotlightUpdater.h"

#include <algorithm>

#include "App/Engine/SpotlightIndexer.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {

SpotlightUpdater::SpotlightUpdater(std::function<Catalog*()> catalog, QString indexPath,
                                   QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)), indexPath_(std::move(indexPath)) {
    timer_.setInterval(std::chrono::seconds(2));
    connect(&timer_, &QTimer::timeout, this, &SpotlightUpdater::update);
}

SpotlightUpdater::~SpotlightUpdater() = default;

qint64 SpotlightUpdater::start(const QList<RuntimeConfig::Drive>& drives) {
    stop();
    std::vector<Followed> followed;
    for (const RuntimeConfig::Drive& drive : drives) {
        followed.push_back({drive, -1, {}});
    }
    qint64 total = 0;
    if (Catalog* const catalog = catalog_()) {
        for (Followed& each : followed) {
            try {
                total += indexAfresh(*catalog, each);
            } catch (const SearchableIndexError&) {
                // An index failure leaves start with nothing followed and the timer stopped,
                // though drives indexed before it keep their new items. A row read failure only
                // leaves that drive at -1, for the timer to retry.
                throw;
            } catch (const std::exception& error) {
                // Its items stay as they are until its rows read.
                qCWarning(lcSearch, "cannot read the rows of %s: %s",
                          qUtf8Printable(each.drive.domainIdentifier), error.what());
            }
        }
    }
    followed_ = std::move(followed);
    timer_.start();
    return total;
}

void SpotlightUpdater::stop() {
    timer_.stop();
    followed_.clear();
}

void SpotlightUpdater::setDrives(const QList<RuntimeConfig::Drive>& drives) {
    if (!isRunning()) {
        return;
    }
    std::vector<Followed> followed;
    for (const RuntimeConfig::Drive& drive : drives) {
        const auto known = std::find_if(followed_.begin(), followed_.end(), [&](const auto& each) {
            return each.drive.domainIdentifier == drive.domainIdentifier;
        });
        // An unchanged drive keeps its anchor and paths, while one changed under the same domain
        // restarts at -1 and is indexed afresh on the next tick. Drives left out are no longer
        // followed, but their items stay in the index.
        if (known != followed_.end() && known->drive == drive) {
            followed.push_back(std::move(*known));
        } else {
            followed.push_back({drive, -1, {}});
        }
    }
    followed_ = std::move(followed);
}

void SpotlightUpdater::update() {
    Catalog* const catalog = catalog_();
    if (!catalog) {
        return;
    }
    for (Followed& followed : followed_) {
        try {
            follow(*catalog, followed);
        } catch (const std::exception& error) {
            qCWarning(lcSearch, "desktop search missed the changes of %s: %s",
                      qUtf8Printable(followed.drive.domainIdentifier), error.what());
        }
    }
}

qint64 SpotlightUpdater::indexAfresh(Catalog& catalog, Followed& followed) {
    const QString& domain = followed.drive.domainIdentifier;
    // Read before the rows: what is written in between is looked at again next time.
    const qint64 anchor = catalog.currentAnchor(domain);
    const QList<CatalogItem> rows = catalog.allItems(domain, rowsPerDrive);
    SpotlightIndexer::indexDrive(rows, followed.drive, indexPath_);
    followed.paths.clear();
    followed.paths.reserve(rows.size());
    for (const CatalogItem& row : rows) {
        followed.paths.insert(row.id.toUtf8(), row.path.toUtf8());
    }
    followed.anchor = anchor;
    return rows.size();
}

void SpotlightUpdater::follow(Catalog& catalog, Followed& followed) {
    const QString& domain = followed.drive.domainIdentifier;
    // -1 means never indexed, or its rows could not be read at start.
    if (followed.anchor < 0) {
        indexAfresh(catalog, followed);
        return;
    }
    const qint64 anchor = catalog.currentAnchor(domain);
    if (anchor == followed.anchor) {
        return;
    }
    if (anchor < followed.anchor) {
        // The drive's rows started over (its catalog was made anew).
        indexAfresh(catalog, followed);
        return;
    }
    const Catalog::Changes changes = catalog.changes(domain, followed.anchor);
    if (changes.updated.size() + changes.deletedIDs.size() > rowsPerDrive ||
        followed.paths.size() > 2 * rowsPerDrive) {
        indexAfresh(catalog, followed);
        return;
    }
    // The index takes the changes first: a failure leaves them all for the next look.
    QStringList removed;
    for (const QString& id : changes.deletedIDs) {
        if (const auto path = followed.paths.constFind(id.toUtf8());
            path != followed.paths.cend()) {
            removed.append(QString::fromUtf8(*path));
        }
    }
    for (const CatalogItem& row : changes.updated) {
        const QByteArray known = followed.paths.value(row.id.toUtf8());
        // An empty entry means a new row. A different path means the old identifier, which embeds
        // the path, must be removed.
        if (!known.isEmpty() && known != row.path.toUtf8()) {
            removed.append(QString::fromUtf8(known));  // renamed or moved
        }
    }
    SpotlightIndexer::update(removed, changes.updated, followed.drive, indexPath_);
    // The map and anchor change only after the index accepted the batch, so a throw above leaves
    // both in place to retry the same changes.
    for (const QString& id : changes.deletedIDs) {
        followed.paths.remove(id.toUtf8());
    }
    for (const CatalogItem& row : changes.updated) {
        followed.paths.insert(row.id.toUtf8(), row.path.toUtf8());
    }
    followed.anchor = changes.anchor;
}

}  // namespace zephrilon
