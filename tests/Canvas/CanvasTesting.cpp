/*
 * Fills the test HOME's catalog at Catalog::defaultURL() as a crawl and the drive's host would,
 * adds folder drives through the model, and builds catalog items for tests. catalogue and
 * catalogueSized feed listings to Catalog::reconcile, one call per folder. download looks an item
 * up by path, so it needs the file to have been catalogued first. addFolderDrives goes through
 * AppModel::addAccount with an alias provider, as the add-a-drive sheet does.
 */
#include "CanvasTesting.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <QMap>

#include "Platform/Core/Async.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneEntry.h"

namespace zephrilon::fixtures {

// Groups the paths by parent folder, the part before the last '/'. Each parent is listed once in
// the top folder as a folder entry of size -1. For example, {"a.txt", "docs/b.txt"} gives a top
// listing of "a.txt" and "docs", and a "docs" listing holding "docs/b.txt" named "b.txt". A deeper
// path such as "x/y/z" lists "x/y" as one top entry.
void catalogue(const RuntimeConfig::Drive& drive, const QStringList& paths, qint64 size) {
    Catalog catalog(Catalog::defaultURL());
    QMap<QString, QList<RcloneEntry>> folders;
    for (const QString& path : paths) {
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QString() : path.left(slash);
        // This check must come before the append below, which creates the parent's listing. It
        // makes each folder entry get added only the first time its parent is seen.
        if (!parent.isEmpty() && !folders.contains(parent)) {
            folders[QString()].append({parent, parent, -1, {}, {}, true, {}, {}});
        }
        // When there is no slash, `slash` is -1 and mid(0) gives the whole path as the name.
        folders[parent].append({path, path.mid(slash + 1), size, {}, {}, false, {}, {}});
    }
    // QMap iterates in key order, so the top folder, whose key is the empty string, is reconciled
    // first.
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder) {
        catalog.reconcile(drive.domainIdentifier, folder.key(), folder.value());
    }
}

// Each name serves as both path and name, and the files go into one reconcile of the top folder.
void catalogueSized(const RuntimeConfig::Drive& drive,
                    const QList<std::pair<QString, qint64>>& files) {
    QList<RcloneEntry> entries;
    for (const auto& [name, size] : files) {
        entries.append({name, name, size, {}, {}, false, {}, {}});
    }
    Catalog(Catalog::defaultURL()).reconcile(drive.domainIdentifier, QString(), entries);
}

// Fails the test when the path is not catalogued; otherwise marks the item materialized by its id.
void download(const RuntimeConfig::Drive& drive, const QString& path, bool pinned) {
    Catalog catalog(Catalog::defaultURL());
    const auto item = catalog.item(drive.domainIdentifier, path);
    ASSERT_TRUE(item.has_value()) << path.toStdString();
    catalog.setMaterialized(true, item->id);
    if (pinned) {
        // No catalog operation pins a file: the flag is set in the file itself.
        SQLite::Database database(Catalog::defaultURL().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement pin(database, "UPDATE item SET pinned = 1 WHERE id = ?");
        pin.bind(1, item->id.toStdString());
        pin.exec();
    }
}

// Adds each folder as an alias remote whose "remote" is that folder, and stops at the first pair
// that leaves an error on the model.
void addFolderDrives(AppModel& model, const QList<std::pair<QString, QString>>& namesAndFolders) {
    const Provider alias{"alias", "Alias for an existing remote", {}};
    for (const auto& [name, folder] : namesAndFolders) {
        runToCompletion(model.addAccount(alias, name, {{"remote", folder}}));
        ASSERT_FALSE(model.lastError())
            << name.toStdString() << ": " << model.lastError()->toStdString();
    }
}

// The id and the path are both the name, as for a file at the top of the drive.
CatalogItem catalogFile(const RuntimeConfig::Drive& drive, const QString& name) {
    CatalogItem item;
    item.id = name;
    item.domain = drive.domainIdentifier;
    item.path = name;
    item.name = name;
    // The size is fixed at 100, whatever the real file holds.
    item.size = 100;
    return item;
}

}  // namespace zephrilon::fixtures
