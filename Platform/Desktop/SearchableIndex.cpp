#include "Platform/Desktop/SearchableIndex.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <QFile>
#include <QFileInfo>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {

namespace {

constexpr int busyTimeoutMilliseconds = 5000;

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString text(const SQLite::Column& column) {
    return QString::fromStdString(column.getString());
}

// Runs one step against the database, turning its exception into the layer's own.
template <typename Step>
auto guarded(Step step) {
    try {
        return step();
    } catch (const SQLite::Exception& error) {
        throw SearchableIndexError(error.what());
    }
}

}  // namespace

SearchableIndex::SearchableIndex(const QString& path) {
    guarded([&] {
        if (!Paths::ensurePrivateFolder(QFileInfo(path).absolutePath())) {
            throw SearchableIndexError("cannot make the folder of the search index");
        }
        AtomicFile::createPrivate(path);
        database_ = std::make_unique<SQLite::Database>(
            QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        database_->setBusyTimeout(busyTimeoutMilliseconds);
        // Re-indexing rewrites every item: the identifier is the table's only key (no rowid, no
        // second index), and the write-ahead log spares a sync per transaction. Removing a
        // domain's items scans, which is rare.
        database_->exec("PRAGMA journal_mode = WAL");
        database_->exec("PRAGMA synchronous = NORMAL");
        database_->exec(
            "CREATE TABLE IF NOT EXISTS item ("
            "uniqueIdentifier TEXT PRIMARY KEY NOT NULL, "
            "domainIdentifier TEXT NOT NULL, "
            "title TEXT NOT NULL, "
            "displayName TEXT NOT NULL, "
            "contentDescription TEXT NOT NULL, "
            "contentModificationDate INTEGER, "
            "fileSize INTEGER, "
            "contentType TEXT NOT NULL) WITHOUT ROWID");
        return 0;
    });
}

SearchableIndex::~SearchableIndex() = default;

QString SearchableIndex::defaultPath() {
    return Paths::join(Paths::supportFolder(), QStringLiteral("searchable-index.sqlite"));
}

void SearchableIndex::index(const QList<Item>& items) {
    if (items.isEmpty()) {
        return;
    }
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        SQLite::Statement insert(
            *database_,
            "INSERT INTO item (uniqueIdentifier, domainIdentifier, title, "
            "displayName, contentDescription, contentModificationDate, "
            "fileSize, contentType) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (uniqueIdentifier) DO UPDATE SET "
            "domainIdentifier = excluded.domainIdentifier, "
            "title = excluded.title, displayName = excluded.displayName, "
            "contentDescription = excluded.contentDescription, "
            "contentModificationDate = excluded.contentModificationDate, "
            "fileSize = excluded.fileSize, contentType = excluded.contentType");
        for (const Item& item : items) {
            insert.bind(1, utf8(item.uniqueIdentifier));
            insert.bind(2, utf8(item.domainIdentifier));
            insert.bind(3, utf8(item.title));
            insert.bind(4, utf8(item.displayName));
            insert.bind(5, utf8(item.contentDescription));
            if (item.contentModificationDate) {
                insert.bind(
                    6, static_cast<int64_t>(item.contentModificationDate->toMSecsSinceEpoch()));
            } else {
                insert.bind(6);
            }
            if (item.fileSize) {
                insert.bind(7, static_cast<int64_t>(*item.fileSize));
            } else {
                insert.bind(7);
            }
            insert.bind(8, utf8(item.contentType));
            insert.exec();
            insert.reset();
        }
        transaction.commit();
        return 0;
    });
}

void SearchableIndex::deleteDomainIdentifiers(const QStringList& domainIdentifiers) {
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        SQLite::Statement remove(*database_, "DELETE FROM item WHERE domainIdentifier = ?");
        for (const QString& domain : domainIdentifiers) {
            remove.bind(1, utf8(domain));
            remove.exec();
            remove.reset();
        }
        transaction.commit();
        return 0;
    });
}

void SearchableIndex::deleteUniqueIdentifiers(const QString& from, const QString& to) {
    guarded([&] {
        SQLite::Statement remove(
            *database_, "DELETE FROM item WHERE uniqueIdentifier >= ? AND uniqueIdentifier < ?");
        remove.bind(1, utf8(from));
        remove.bind(2, utf8(to));
        return remove.exec();
    });
}

void SearchableIndex::deleteAll() {
    guarded([&] { return database_->exec("DELETE FROM item"); });
}

QList<SearchableIndex::Item> SearchableIndex::query(const QString& text, int limit) const {
    return guarded([&] {
        SQLite::Statement select(
            *database_,
            "SELECT uniqueIdentifier, domainIdentifier, title, displayName, contentDescription, "
            "contentModificationDate, fileSize, contentType FROM item "
            "WHERE instr(lower(title), lower(?)) > 0 ORDER BY title, uniqueIdentifier LIMIT ?");
        select.bind(1, utf8(text));
        select.bind(2, limit);
        QList<Item> items;
        while (select.executeStep()) {
            Item item;
            item.uniqueIdentifier = zephrilon::text(select.getColumn(0));
            item.domainIdentifier = zephrilon::text(select.getColumn(1));
            item.title = zephrilon::text(select.getColumn(2));
            item.displayName = zephrilon::text(select.getColumn(3));
            item.contentDescription = zephrilon::text(select.getColumn(4));
            if (!select.getColumn(5).isNull()) {
                item.contentModificationDate =
                    QDateTime::fromMSecsSinceEpoch(select.getColumn(5).getInt64(), Qt::UTC);
            }
            if (!select.getColumn(6).isNull()) {
                item.fileSize = select.getColumn(6).getInt64();
            }
            item.contentType = zephrilon::text(select.getColumn(7));
            items.append(std::move(item));
        }
        return items;
    });
}

}  // namespace zephrilon
