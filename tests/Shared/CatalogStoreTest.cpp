/*
 * Tests the SQLite catalog: the schema and indexes it creates, file modes and the WAL journal,
 * migration of an older file, round-tripping items with dates and nulls, the uniqueness rule, two
 * processes writing at once, and rejecting a file that is not a database. The helpers insert,
 * fetch and count rows through CatalogSql's write and read wrappers, its shared column list and
 * its binders, so the tests use the same encoding the catalog does. A child entry registered with
 * ZEPHRILON_CHILD_ENTRY inserts rows while the parent does the same.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Catalog/CatalogSql.h"
#include "support/ChildProcess.h"
#include "support/FileMode.h"

using namespace zephrilon;

namespace {

// Parent path is everything before the last slash and name is everything after it: "a/undated"
// gives "a" and "undated", while "kept.txt" gives an empty parent.
CatalogItem makeItem(const QString& domain, const QString& path) {
    CatalogItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    item.domain = domain;
    item.path = path;
    item.parentPath = path.contains('/') ? path.section('/', 0, -2) : QString();
    item.name = path.section('/', -1);
    item.size = 42;
    return item;
}

void insert(Catalog& catalog, const CatalogItem& item) {
    CatalogSql::write(catalog.database(), [&] {
        // Thirteen placeholders, one for each column of the item table checked below; bindItem
        // fills them in the order of itemColumns.
        SQLite::Statement statement(catalog.database(),
                                    std::string("INSERT INTO item (") + CatalogSql::itemColumns +
                                        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        CatalogSql::bindItem(statement, item);
        statement.exec();
    });
}

// Returns nothing when no row has the id; otherwise it returns the decoded row, which the tests
// compare whole against the inserted item.
std::optional<CatalogItem> fetch(Catalog& catalog, const QString& id) {
    return CatalogSql::read(catalog.database(), [&]() -> std::optional<CatalogItem> {
        SQLite::Statement statement(
            catalog.database(),
            std::string("SELECT ") + CatalogSql::itemColumns + " FROM item WHERE id = ?");
        CatalogSql::bindText(statement, 1, id);
        if (!statement.executeStep()) {
            return std::nullopt;
        }
        return CatalogSql::readItem(statement);
    });
}

qint64 countRows(Catalog& catalog) {
    return CatalogSql::read(catalog.database(), [&] {
        return catalog.database().execAndGet("SELECT COUNT(*) FROM item").getInt64();
    });
}

// Writes rows from another process while the parent does the same.
int writeRowsInChild(const QStringList& arguments) {
    // Opens its own Catalog on the path the parent passes, so the two processes hold separate
    // connections to one file.
    Catalog catalog(arguments.value(0));
    for (int i = 0; i < 200; ++i) {
        insert(catalog, makeItem(QStringLiteral("child"), QStringLiteral("file-%1").arg(i)));
    }
    return 0;
}
// Registers the function under the name the parent later passes to startChild.
ZEPHRILON_CHILD_ENTRY(catalogWriter, writeRowsInChild);

}  // namespace

TEST(CatalogStore, CreatesTheSchemaOnceWithPrivateFiles) {
    const QString path = Catalog::defaultURL();
    {
        Catalog catalog(path);
        // Reads the stored CREATE text in creation order, which pins the exact column types,
        // defaults and the UNIQUE(domain, path) constraint.
        SQLite::Statement schema(catalog.database(),
                                 "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND "
                                 "name IN ('item', 'domainState') ORDER BY rowid");
        ASSERT_TRUE(schema.executeStep());
        EXPECT_EQ(schema.getColumn(0).getString(), "item");
        EXPECT_EQ(schema.getColumn(1).getString(),
                  "CREATE TABLE item (id TEXT PRIMARY KEY, domain TEXT NOT NULL, path TEXT NOT "
                  "NULL, parentPath TEXT NOT NULL, name TEXT NOT NULL, isDirectory BOOLEAN NOT "
                  "NULL, size INTEGER NOT NULL DEFAULT 0, modified DATETIME, materialized "
                  "BOOLEAN NOT NULL DEFAULT 0, pinned BOOLEAN NOT NULL DEFAULT 0, deleted "
                  "BOOLEAN NOT NULL DEFAULT 0, anchor INTEGER NOT NULL DEFAULT 0, hash TEXT, "
                  "UNIQUE(domain, path))");
        ASSERT_TRUE(schema.executeStep());
        EXPECT_EQ(schema.getColumn(0).getString(), "domainState");
        EXPECT_EQ(schema.getColumn(1).getString(),
                  "CREATE TABLE domainState (domain TEXT PRIMARY KEY, anchor INTEGER NOT NULL "
                  "DEFAULT 0, lastPolled DATETIME)");

        // origin 'c' keeps only indexes made by CREATE INDEX and leaves out the ones SQLite
        // creates for the primary key and UNIQUE.
        SQLite::Statement indexes(catalog.database(),
                                  "SELECT group_concat(name, ',') FROM pragma_index_list('item') "
                                  "WHERE origin = 'c'");
        ASSERT_TRUE(indexes.executeStep());
        const QString names = QString::fromStdString(indexes.getColumn(0).getString());
        EXPECT_TRUE(names.contains("item_domain") && names.contains("item_parentPath") &&
                    names.contains("item_search") && names.contains("item_downloaded"))
            << names.toStdString();

        EXPECT_EQ(catalog.database().execAndGet("PRAGMA journal_mode").getString(), "wal");
        insert(catalog, makeItem("d", "kept.txt"));
        // In WAL mode the -wal and -shm files exist only while connections use them, so each is
        // checked only if present; the insert before this makes sure a write has happened.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            if (QFileInfo::exists(path + suffix)) {
                EXPECT_EQ(fixtures::fileMode(path + suffix), 0600) << suffix;
            }
        }
        EXPECT_EQ(fixtures::fileMode(QFileInfo(path).path()), 0700);
    }
    // After reopening, the row is still there and the migration table holds exactly 14 records.
    Catalog reopened(path);
    EXPECT_EQ(countRows(reopened), 1);
    EXPECT_EQ(reopened.database().execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
}

TEST(CatalogStore, ACatalogFromBeforeContentHashesKeepsItsRowsAndGainsTheColumn) {
    const QString path = Catalog::defaultURL();
    CatalogItem kept = makeItem("d", "kept.txt");
    {
        Catalog catalog(path);
        insert(catalog, kept);
        // What a file written before the column looks like.
        catalog.database().exec("ALTER TABLE item DROP COLUMN hash");
        catalog.database().exec("DELETE FROM migration WHERE identifier = 'v5'");
    }
    Catalog reopened(path);
    EXPECT_EQ(fetch(reopened, kept.id), kept);
    // A second row with a hash set shows the restored column can be written and read back.
    kept.id = QStringLiteral("hashed");
    kept.path = QStringLiteral("hashed.txt");
    kept.hash = QStringLiteral("md5:9e10");
    insert(reopened, kept);
    EXPECT_EQ(fetch(reopened, kept.id), kept);
}

TEST(CatalogStore, RoundTripsRowsWithMillisecondDatesAndNulls) {
    Catalog catalog(Catalog::defaultURL());
    CatalogItem undated = makeItem("d", "a/undated");
    undated.isDirectory = true;
    // A negative size and an unset modified date must both come back unchanged.
    undated.size = -1;
    insert(catalog, undated);
    EXPECT_EQ(fetch(catalog, undated.id), undated);

    CatalogItem dated = makeItem("d", "a/dated");
    // The 123 milliseconds check that the fraction survives the round trip and is not cut to whole
    // seconds.
    dated.modified = QDateTime(QDate(2024, 5, 6), QTime(12, 0, 0, 123), Qt::UTC).addMSecs(0);
    dated.materialized = true;
    dated.anchor = 7;
    insert(catalog, dated);
    const auto back = fetch(catalog, dated.id);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back, dated);
    EXPECT_EQ(CatalogSql::encodeDate(*back->modified), "2024-05-06 12:00:00.123");

    // Stored text is the encoding the SQL comparisons rely on.
    const auto stored =
        catalog.database().execAndGet("SELECT modified FROM item WHERE path = 'a/dated'");
    EXPECT_EQ(stored.getString(), "2024-05-06 12:00:00.123");
}

TEST(CatalogStore, DatesAreEncodedInUTCAndDecodedStrictly) {
    // 02:30:00.5 at +02:00 is 00:30:00.500 UTC, so encoding converts to UTC and writes three
    // fraction digits.
    const QDateTime offset =
        QDateTime::fromString("2024-01-01T02:30:00.5+02:00", Qt::ISODateWithMs);
    EXPECT_EQ(CatalogSql::encodeDate(offset), "2024-01-01 00:30:00.500");
    // Each rejected text breaks one rule of the format: it is empty, has only a date, uses a T
    // separator, has month 13, or has four fraction digits.
    for (const char* bad : {"", "2024-01-01", "2024-01-01T00:00:00.000", "2024-13-01 00:00:00.000",
                            "2024-01-01 00:00:00.0001"}) {
        EXPECT_FALSE(CatalogSql::decodeDate(QString::fromLatin1(bad)).has_value()) << bad;
    }
    // 1,700,000,000,123 ms checks a round trip with a non-zero millisecond part.
    const QDateTime fine = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    EXPECT_EQ(CatalogSql::decodeDate(CatalogSql::encodeDate(fine)), fine);
}

// The duplicate fails on UNIQUE(domain, path) even though the first row is marked deleted, while
// the same path under another domain is accepted, which leaves two rows.
TEST(CatalogStore, OneRowPerPathPerDriveTombstonesIncluded) {
    Catalog catalog(Catalog::defaultURL());
    CatalogItem tombstone = makeItem("d1", "x/y");
    tombstone.deleted = true;
    insert(catalog, tombstone);
    EXPECT_THROW(insert(catalog, makeItem("d1", "x/y")), SQLite::Exception);
    EXPECT_NO_THROW(insert(catalog, makeItem("d2", "x/y")));
    EXPECT_EQ(countRows(catalog), 2);
}

TEST(CatalogStore, TwoProcessesWriteTheSameFileWithoutLockErrors) {
    const QString path = Catalog::defaultURL();
    { Catalog created(path); }  // created and migrated before the race starts
    auto child = fixtures::startChild(QStringLiteral("catalogWriter"), {path});
    ASSERT_TRUE(child->waitForStarted());
    {
        Catalog catalog(path);
        for (int i = 0; i < 200; ++i) {
            insert(catalog, makeItem(QStringLiteral("parent"), QStringLiteral("file-%1").arg(i)));
            // Reading between writes makes the parent's reads and writes interleave with the
            // child's inserts.
            countRows(catalog);
        }
    }
    // Waits up to 120000 ms for the child's 200 inserts.
    ASSERT_TRUE(child->waitForFinished(120000));
    EXPECT_EQ(child->exitCode(), 0);
    Catalog catalog(path);
    // Two hundred rows from each side add up to 400 only if no insert was lost.
    EXPECT_EQ(countRows(catalog), 400);
}

TEST(CatalogStore, OpeningSomethingThatIsNotADatabaseThrows) {
    // The process id in the name keeps separate test runs from sharing the file.
    const QString path = QDir::tempPath() + "/zephrilon-not-a-db-" + QString::number(getpid());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    // The file has no SQLite header, so the constructor itself throws.
    EXPECT_THROW(Catalog catalog(path), SQLite::Exception);
    QFile::remove(path);
}
