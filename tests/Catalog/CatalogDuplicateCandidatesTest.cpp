// The duplicate query against the statement it answers for, over random catalogs of several
// drives written through the catalog's own writes: the same rows, in the same order.

#include <SQLiteCpp/SQLiteCpp.h>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "CatalogTesting.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {
namespace {

using namespace fixtures;

// The statement, run as the catalog was before the indexes the query reads: the drives' index
// on (domain, anchor) lists the rows, so they come by drive (in byte order), anchor and rowid.
QList<CatalogItem> candidatesByStatement(Catalog& catalog, const QList<QString>& domains,
                                         qint64 minimumSize) {
    SQLite::Database& db = catalog.database();
    SQLite::Transaction withoutTheirIndexes(db);  // rolled back when it goes
    db.exec("DROP INDEX item_search");
    db.exec("DROP INDEX item_fileSize");
    QStringList marks;
    marks.fill(QStringLiteral("?"), domains.size());
    const QString placeholders = marks.join(QLatin1Char(','));
    const QString sql = QStringLiteral("SELECT * FROM item\nWHERE domain IN (") + placeholders +
                        QStringLiteral(
                            ") AND deleted = 0 AND isDirectory = 0\n  AND size >= ?\n  AND size "
                            "IN (\n    SELECT size FROM item\n    WHERE domain IN (") +
                        placeholders +
                        QStringLiteral(
                            ") AND deleted = 0 AND isDirectory = 0\n      AND size >= ?\n    "
                            "GROUP BY size HAVING COUNT(*) > 1\n  )");
    SQLite::Statement select(db, sql.toStdString());
    int index = 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString& domain : domains) {
            select.bind(index++, domain.toStdString());
        }
        select.bind(index++, int64_t(minimumSize));
    }
    return CatalogSql::readItems(select);
}

// The counts the triggers keep against a count of the live files made now: the same sizes,
// with the same numbers of files, and no size left without a file.
void expectSizeCountsMatchTheFiles(SQLite::Database& db) {
    const auto rows = [&](const char* sql) {
        SQLite::Statement select(db, sql);
        QList<std::pair<qint64, qint64>> found;
        while (select.executeStep()) {
            found.append({select.getColumn(0).getInt64(), select.getColumn(1).getInt64()});
        }
        return found;
    };
    EXPECT_EQ(rows("SELECT size, files FROM fileSizeCount ORDER BY size"),
              rows("SELECT size, COUNT(*) FROM item NOT INDEXED WHERE deleted = 0 AND "
                   "isDirectory = 0 GROUP BY size ORDER BY size"));
}

using DuplicateCandidatesTest = CatalogTest;

TEST_F(DuplicateCandidatesTest, SameRowsInTheSameOrderAsTheStatementAfterEveryKindOfWrite) {
    const QStringList drives{"app.zephrilon.b", "app.zephrilon.a", "app.zephrilon.A",
                             "app.zephrilon.\u00e9", "app.zephrilon.c"};
    const QStringList folders{"", "x", "x/y", "z"};
    // Few sizes, so that many are shared; -1 is a file without a size.
    const qint64 sizes[] = {-1, 0, 1, 10, 65535, 65536, 70000, 1LL << 40};
    forEachSeed(catalog, drives, 6, [&](const auto& below) {
        QHash<QString, QList<RcloneEntry>> listings;
        for (int step = 0; step < 150; ++step) {
            const QString drive = drives[below(int(drives.size()))];
            const QString folderPath = folders[below(int(folders.size()))];
            QList<RcloneEntry>& listing = listings[drive + '\1' + folderPath];
            switch (below(13)) {
                case 0:
                    if (!listing.isEmpty()) {
                        catalog.markDeleted(drive, Catalog::join(folderPath, listing[0].name));
                    }
                    break;
                case 1:
                    catalog.markDeletedTree(drive, QStringLiteral("x"));
                    break;
                case 2:
                    catalog.recordMove(drive, QStringLiteral("x"), QStringLiteral("z/moved"),
                                       folder(QStringLiteral("moved"), t1));
                    break;
                case 3:
                    catalog.removeDomain(drive);
                    for (const QString& folderPath : folders) {
                        listings.remove(drive + '\1' + folderPath);
                    }
                    break;
                default: {
                    // A new listing: some entries gone, some renamed, some resized, some new.
                    for (int change = below(4); change > 0 && !listing.isEmpty(); --change) {
                        const qsizetype index = below(int(listing.size()));
                        RcloneEntry& entry = listing[index];
                        switch (below(3)) {
                            case 0:
                                listing.removeAt(index);
                                break;
                            case 1:
                                entry.name = entry.path = QStringLiteral("n%1").arg(below(1000));
                                break;
                            default:
                                entry.size = sizes[below(8)];
                                break;
                        }
                    }
                    for (int added = below(6); added > 0; --added) {
                        const QString name = QStringLiteral("n%1").arg(below(1000));
                        listing.append(below(8) == 0 ? folder(name, t1)
                                                     : file(name, sizes[below(8)], t1));
                    }
                    catalog.reconcile(drive, folderPath, listing);
                }
            }
            if (step % 30 != 29) {
                continue;
            }
            expectSizeCountsMatchTheFiles(catalog.database());
            for (int question = 0; question < 25; ++question) {
                // The drives asked about, now and then one twice or one that has no rows.
                QList<QString> asked;
                for (int count = 1 + below(4); count > 0; --count) {
                    asked.append(below(10) == 0 ? QStringLiteral("app.zephrilon.none")
                                                : drives[below(int(drives.size()))]);
                }
                const qint64 minimumSize = sizes[below(8)];
                SCOPED_TRACE(::testing::Message()
                             << asked.join(' ').toStdString() << " from " << minimumSize);
                EXPECT_EQ(catalog.duplicateCandidates(asked, minimumSize),
                          candidatesByStatement(catalog, asked, minimumSize));
            }
        }
    });
}

// Rows as any writer may have left them, written straight into the table: texts in other
// scripts, bytes that are not UTF-8, a byte-order mark, a name that is not the end of its path,
// empty texts and hashes absent, empty or given. The query's rows hold the same texts as the
// statement's (null where the statement's are null, each ended by a zero), and each text stays
// a string of its own: changing one, with the others alive or gone, changes no other.
TEST_F(DuplicateCandidatesTest, EveryTextOfARowReadAsTheStatementReadsIt) {
    struct Row {
        std::string path, parentPath, name;
        std::optional<std::string> hash;
    };
    const Row rows[] = {
        {"a.txt", "", "a.txt", std::nullopt},
        {"x/a.txt", "x", "a.txt", std::string("md5:9e107d9d372bb6826bd81d3542a419d6")},
        {"Fotos/\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80.jpg", "Fotos",
         "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80.jpg", std::string("")},
        {"\xe6\x96\x87\xe6\x9b\xb8/\xe5\xa0\xb1\xe5\x91\x8a", "\xe6\x96\x87\xe6\x9b\xb8",
         "\xe5\xa0\xb1\xe5\x91\x8a", std::string("sha1:\xc3\xa9")},
        {"bad/\xff\xfe name \xc3", "bad", "\xff\xfe name \xc3", std::nullopt},
        {"bad\xc3/tail", "bad\xc3", "tail", std::nullopt},
        {"bom/\xef\xbb\xbf"
         "marked",
         "bom",
         "\xef\xbb\xbf"
         "marked",
         std::nullopt},
        {"\xef\xbb\xbf"
         "marked",
         "",
         "\xef\xbb\xbf"
         "marked",
         std::nullopt},
        {"moved/elsewhere.txt", "moved", "other.txt", std::nullopt},
        {"y/elsewhere.txt", "y", "where.txt", std::nullopt},
        {"short", "", "longer than its path", std::nullopt},
        {"z/nameless", "z", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    SQLite::Database& db = catalog.database();
    SQLite::Statement insert(db, std::string("INSERT INTO item (") + CatalogSql::itemColumns +
                                     ") VALUES (?, ?, ?, ?, ?, 0, 70000, NULL, 0, 0, 0, 1, ?)");
    int number = 0;
    for (const Row& row : rows) {
        insert.reset();
        insert.bind(1, QStringLiteral("00000000-0000-0000-0000-%1")
                           .arg(++number, 12, 10, QLatin1Char('0'))
                           .toStdString());
        insert.bind(2, (number % 2 == 0 ? testDrive : otherDrive).toStdString());
        insert.bind(3, row.path);
        insert.bind(4, row.parentPath);
        insert.bind(5, row.name);
        if (row.hash) {
            insert.bind(6, *row.hash);
        } else {
            insert.bind(6);
        }
        insert.exec();
    }
    const QList<CatalogItem> expected = candidatesByStatement(catalog, {testDrive, otherDrive}, 1);
    ASSERT_EQ(expected.size(), qsizetype(std::size(rows)));
    QList<CatalogItem> found = catalog.duplicateCandidates({otherDrive, testDrive}, 1);
    ASSERT_EQ(found, expected);
    const auto texts = [](CatalogItem& item) {
        return std::array<QString*, 6>{&item.id,         &item.domain, &item.path,
                                       &item.parentPath, &item.name,   &item.hash};
    };
    for (qsizetype index = 0; index < found.size(); ++index) {
        SCOPED_TRACE(expected[index].path.toStdString());
        CatalogItem wanted = expected[index];
        for (size_t field = 0; field < 6; ++field) {
            const QString& text = *texts(found[index])[field];
            EXPECT_EQ(text.isNull(), texts(wanted)[field]->isNull()) << field;
            EXPECT_EQ(text.constData()[text.size()], QChar(u'\0')) << field;  // ends with a zero
        }
        // Each text changed in turn, the others still alive.
        CatalogItem changed = found[index];
        for (size_t field = 0; field < 6; ++field) {
            texts(changed)[field]->append(u'\u00e9');
            texts(wanted)[field]->append(u'\u00e9');
            EXPECT_EQ(changed, wanted) << field;
        }
        EXPECT_EQ(found[index], expected[index]);
        // Each text alone, every other row and text gone, then grown at either end.
        for (size_t field = 0; field < 6; ++field) {
            QString alone = std::move(*texts(found[index])[field]);
            found = {};
            alone.prepend(QStringLiteral("<<"));
            alone.append(QStringLiteral(">>"));
            CatalogItem original = expected[index];
            EXPECT_EQ(alone, QStringLiteral("<<") + *texts(original)[field] + QStringLiteral(">>"))
                << field;
            found = catalog.duplicateCandidates({otherDrive, testDrive}, 1);
        }
    }
}

// A catalog with files of two drives, a folder, files of size 0 and without a size, and one
// deleted, made as today and then taken back to what a file written before a schema change
// looks like.
template <typename TakeBack>
void writeOlderCatalog(const QString& path, TakeBack&& takeBack) {
    Catalog catalog(path);
    catalog.reconcile(testDrive, QString(),
                      {file("a", 100, t1), file("b", 100, t1), file("c", 7, t1),
                       file("empty", 0, t1), file("gone", 7, t1), folder("f", t1)});
    catalog.reconcile(testDrive, "f", {file("d", 0, t1), file("unsized", -1, t1)});
    catalog.reconcile(otherDrive, QString(), {file("e", 7, t1), file("g", 5, t1)});
    catalog.markDeleted(testDrive, "gone");
    takeBack(catalog.database());
}

TEST(DuplicateCandidatesMigration, ACatalogMadeBeforeTheSizeIndexGetsItOnOpen) {
    QTemporaryDir directory;
    const QString path = directory.filePath("catalog.sqlite");
    writeOlderCatalog(path, [](SQLite::Database& db) {
        db.exec("DROP INDEX item_fileSize");
        db.exec("DELETE FROM migration WHERE identifier = 'v7'");
    });
    Catalog catalog(path);
    SQLite::Database& db = catalog.database();
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
    // Every live file and nothing else, read from the index alone.
    SQLite::Statement entries(db,
                              "SELECT group_concat(name, ',') FROM (SELECT name FROM item INDEXED "
                              "BY item_fileSize WHERE domain = ? AND deleted = 0 AND isDirectory = "
                              "0 ORDER BY size)");
    for (const auto& [drive, names] :
         {std::pair{testDrive, "unsized,empty,d,c,a,b"}, std::pair{otherDrive, "g,e"}}) {
        entries.reset();
        entries.bind(1, drive.toStdString());
        ASSERT_TRUE(entries.executeStep());
        EXPECT_EQ(entries.getColumn(0).getString(), names) << drive.toStdString();
    }
    entries.reset();
    EXPECT_EQ(namesOf(catalog.duplicateCandidates({testDrive, otherDrive}, 0)),
              QStringList({"e", "a", "b", "c", "empty", "d"}));
    EXPECT_EQ(catalog.duplicateCandidates({otherDrive, testDrive}, 1),
              candidatesByStatement(catalog, {otherDrive, testDrive}, 1));
}

TEST(DuplicateCandidatesMigration, ACatalogMadeBeforeTheSizeCountsGetsThemOnOpen) {
    QTemporaryDir directory;
    const QString path = directory.filePath("catalog.sqlite");
    writeOlderCatalog(path, [](SQLite::Database& db) {
        for (const char* trigger : {"Insert", "Delete", "Update"}) {
            db.exec(std::string("DROP TRIGGER item_fileSize") + trigger);
        }
        db.exec("DROP TABLE fileSizeCount");
        db.exec("DELETE FROM migration WHERE identifier IN ('v9', 'v12')");
    });
    Catalog catalog(path);
    SQLite::Database& db = catalog.database();
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
    EXPECT_EQ(db.execAndGet("SELECT group_concat(size || ':' || files, ',') FROM (SELECT * FROM "
                            "fileSizeCount ORDER BY size)")
                  .getString(),
              "-1:1,0:2,5:1,7:2,100:2");
    EXPECT_EQ(namesOf(catalog.duplicateCandidates({testDrive, otherDrive}, 0)),
              QStringList({"e", "a", "b", "c", "empty", "d"}));
    // And the triggers keep them from then on.
    catalog.reconcile(otherDrive, QString(), {file("e", 7, t1), file("g", 100, t1)});
    expectSizeCountsMatchTheFiles(db);
    EXPECT_EQ(catalog.duplicateCandidates({otherDrive, testDrive}, 1),
              candidatesByStatement(catalog, {otherDrive, testDrive}, 1));
}

}  // namespace
}  // namespace zephrilon
