#include "Shared/Catalog.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "Shared/AppGroup.h"
#include "Shared/CatalogSql.h"

namespace zephrilon {

namespace {

constexpr int busyTimeoutMilliseconds = 5000;

constexpr const char* createItemTable =
    "CREATE TABLE item ("
    "id TEXT PRIMARY KEY, "
    "domain TEXT NOT NULL, "
    "path TEXT NOT NULL, "
    "parentPath TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "isDirectory BOOLEAN NOT NULL, "
    "size INTEGER NOT NULL DEFAULT 0, "
    "modified DATETIME, "
    "materialized BOOLEAN NOT NULL DEFAULT 0, "
    "pinned BOOLEAN NOT NULL DEFAULT 0, "
    "deleted BOOLEAN NOT NULL DEFAULT 0, "
    "anchor INTEGER NOT NULL DEFAULT 0, "
    "UNIQUE(domain, path))";

constexpr const char* createDomainStateTable =
    "CREATE TABLE domainState ("
    "domain TEXT PRIMARY KEY, "
    "anchor INTEGER NOT NULL DEFAULT 0, "
    "lastPolled DATETIME)";

// Creates a missing database file empty and owner-only, so the database (and its -wal and
// -shm companions, which SQLite gives the main file's mode) is never readable by others.
void createPrivately(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int descriptor =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

// Switching a new file to WAL needs an exclusive lock. When two connections try it at the
// same moment, SQLite answers "database is locked" at once instead of calling the busy handler
// (waiting could deadlock them), so the switch is retried for as long as a busy wait would last.
void enableWriteAheadLog(SQLite::Database& database) {
    QElapsedTimer clock;
    clock.start();
    while (true) {
        try {
            database.exec("PRAGMA journal_mode = WAL");
            return;
        } catch (const SQLite::Exception& error) {
            if (error.getErrorCode() != SQLITE_BUSY || clock.elapsed() >= busyTimeoutMilliseconds) {
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void migrate(SQLite::Database& database) {
    CatalogSql::write(database, [&] {
        database.exec("CREATE TABLE IF NOT EXISTS migration (identifier TEXT PRIMARY KEY)");
        SQLite::Statement applied(database, "SELECT 1 FROM migration WHERE identifier = 'v1'");
        if (applied.executeStep()) {
            return;
        }
        database.exec(createItemTable);
        database.exec("CREATE INDEX item_domain ON item(domain)");
        database.exec("CREATE INDEX item_parentPath ON item(parentPath)");
        database.exec(createDomainStateTable);
        database.exec("INSERT INTO migration (identifier) VALUES ('v1')");
    });
}

}  // namespace

Catalog::Catalog(const QString& path) {
    createPrivately(path);
    database_ = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                                   SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database_->setBusyTimeout(busyTimeoutMilliseconds);
    enableWriteAheadLog(*database_);
    migrate(*database_);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile companion(path + QLatin1String(suffix));
        if (companion.exists()) {
            companion.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
}

Catalog::~Catalog() = default;

QString Catalog::defaultURL() {
    const auto container = AppGroup::containerURL();
    return container ? *container + QStringLiteral("/catalog.sqlite") : QString();
}

namespace CatalogSql {

QString encodeDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> decodeDate(const QString& text) {
    // Date and time are parsed apart, so the fields are never taken as a local time (which
    // could fall into a daylight-saving gap).
    const QDate day = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss.zzz"));
    if (text.size() != 23 || text.at(10) != ' ' || !day.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(day, time, Qt::UTC);
}

QDateTime truncatedToMilliseconds(const QDateTime& date) {
    // QDateTime itself holds milliseconds; this normalises the zone so equal instants compare
    // equal field by field.
    return QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), Qt::UTC);
}

void bindText(SQLite::Statement& statement, int index, const QString& text) {
    statement.bind(index, text.toStdString());
}

void bindDate(SQLite::Statement& statement, int index, const std::optional<QDateTime>& date) {
    if (date) {
        bindText(statement, index, encodeDate(*date));
    } else {
        statement.bind(index);
    }
}

QString text(const SQLite::Column& column) {
    return QString::fromUtf8(column.getText(), column.getBytes());
}

CatalogItem readItem(SQLite::Statement& statement) {
    CatalogItem item;
    item.id = text(statement.getColumn(0));
    item.domain = text(statement.getColumn(1));
    item.path = text(statement.getColumn(2));
    item.parentPath = text(statement.getColumn(3));
    item.name = text(statement.getColumn(4));
    item.isDirectory = statement.getColumn(5).getInt() != 0;
    item.size = statement.getColumn(6).getInt64();
    const SQLite::Column modified = statement.getColumn(7);
    if (!modified.isNull()) {
        item.modified = decodeDate(text(modified));
    }
    item.materialized = statement.getColumn(8).getInt() != 0;
    item.pinned = statement.getColumn(9).getInt() != 0;
    item.deleted = statement.getColumn(10).getInt() != 0;
    item.anchor = statement.getColumn(11).getInt64();
    return item;
}

QList<CatalogItem> readItems(SQLite::Statement& statement) {
    QList<CatalogItem> items;
    while (statement.executeStep()) {
        items.append(readItem(statement));
    }
    return items;
}

void bindItem(SQLite::Statement& statement, const CatalogItem& item) {
    bindText(statement, 1, item.id);
    bindText(statement, 2, item.domain);
    bindText(statement, 3, item.path);
    bindText(statement, 4, item.parentPath);
    bindText(statement, 5, item.name);
    statement.bind(6, item.isDirectory ? 1 : 0);
    statement.bind(7, int64_t(item.size));
    bindDate(statement, 8, item.modified);
    statement.bind(9, item.materialized ? 1 : 0);
    statement.bind(10, item.pinned ? 1 : 0);
    statement.bind(11, item.deleted ? 1 : 0);
    statement.bind(12, int64_t(item.anchor));
}

}  // namespace CatalogSql
}  // namespace zephrilon
