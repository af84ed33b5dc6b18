#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "Shared/CatalogItem.h"

namespace SQLite {
class Database;
}

namespace zephrilon {

// The shared SQLite catalog ("catalog.sqlite" in the app-group container): one row per file
// and folder seen on any drive, and one change anchor per drive. The app opens one per
// operation; each file-provider host keeps one for its life. Every query runs in one read
// transaction, every change in one write transaction. Errors are SQLite::Exception.
class Catalog {
public:
    // What reconciling a folder listing did.
    struct Reconciliation {
        QList<CatalogItem> updated;     // inserted, changed or renamed rows, as written
        QList<QString> deletedIDs;      // rows tombstoned
        qint64 anchor = 0;              // the drive's new change anchor
        QList<QString> duplicateNames;  // one entry per dropped repeat of a name
    };

    // Opens, creating and migrating when needed, the catalog at `path`. A new file and its
    // companions are created with mode 0600.
    explicit Catalog(const QString& path);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // The container's "catalog.sqlite", or empty when there is no container.
    static QString defaultURL();

    // The connection, for the catalog's own query files.
    SQLite::Database& database() { return *database_; }

private:
    std::unique_ptr<SQLite::Database> database_;
};

}  // namespace zephrilon
