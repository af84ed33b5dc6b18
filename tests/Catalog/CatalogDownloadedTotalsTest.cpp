// The downloaded totals the catalog keeps per drive against the sums over its rows, after random
// writes of every kind through the catalog's own code.

#include <SQLiteCpp/SQLiteCpp.h>
#include <random>

#include "CatalogTesting.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {
namespace {

using namespace fixtures;

// What the totals stand for: the downloaded rows of each drive that has any (never a tombstone).
QHash<QString, qint64> summedDownloads(Catalog& catalog) {
    SQLite::Statement select(
        catalog.database(),
        "SELECT domain, SUM(size) FROM item WHERE materialized = 1 GROUP BY domain");
    QHash<QString, qint64> sums;
    while (select.executeStep()) {
        sums.insert(CatalogSql::text(select.getColumn(0)), select.getColumn(1).getInt64());
    }
    return sums;
}

// A random row of the catalog, live or a tombstone; empty when there is none.
QString anyRowId(Catalog& catalog, const QString& where = QStringLiteral("1")) {
    SQLite::Statement select(
        catalog.database(),
        "SELECT id FROM item WHERE " + where.toStdString() + " ORDER BY random() LIMIT 1");
    return select.executeStep() ? CatalogSql::text(select.getColumn(0)) : QString();
}

using DownloadedTotalsTest = CatalogTest;

TEST_F(DownloadedTotalsTest, TotalsEqualTheSumsAfterEveryKindOfWrite) {
    const QStringList drives{testDrive, otherDrive, QStringLiteral("app.zephrilon.\u00e9")};
    const QStringList folders{QString(), QStringLiteral("x"), QStringLiteral("x/y")};
    // Few sizes, so that renames (same size and time) happen; -1 and 0 give sums that a count
    // must tell from no downloads.
    const qint64 sizes[] = {-1, 0, 7, 4096, 1LL << 40};
    forEachSeed(catalog, drives, 6, [&](const auto& below) {
        QHash<QString, QList<RcloneEntry>> listings;
        for (int step = 0; step < 300; ++step) {
            const QString drive = drives[below(int(drives.size()))];
            const QString folderPath = folders[below(int(folders.size()))];
            QList<RcloneEntry>& listing = listings[drive + '\1' + folderPath];
            const auto randomFile = [&] {
                return file(QStringLiteral("n%1").arg(below(30)), sizes[below(5)],
                            below(2) == 0 ? t1 : t2);
            };
            const int choice = below(16);
            if (choice <= 4) {
                // Downloads come and go far more often than drives change, so that most rows
                // written over carry the flag.
                const QString id = anyRowId(
                    catalog, below(3) == 0 ? QStringLiteral("1") : QStringLiteral("deleted = 0"));
                if (!id.isEmpty()) {
                    catalog.setMaterialized(below(4) != 0, id);
                }
            } else if (choice == 5) {
                catalog.setMaterialized(true, QStringLiteral("no such id"));
            } else if (choice == 6 && !listing.isEmpty()) {
                catalog.markDeleted(drive, Catalog::join(folderPath, listing[0].name));
            } else if (choice == 7) {
                catalog.markDeletedTree(drive, QStringLiteral("x"));
            } else if (choice == 8) {
                const bool back = below(2) == 0;
                catalog.recordMove(drive, back ? QStringLiteral("z") : QStringLiteral("x"),
                                   back ? QStringLiteral("x") : QStringLiteral("z"),
                                   folder(back ? QStringLiteral("x") : QStringLiteral("z"), t1));
            } else if (choice == 9 && !listing.isEmpty()) {
                // A file written or moved where it stands: the row takes the new size.
                const RcloneEntry entry = randomFile();
                const QString from =
                    Catalog::join(folderPath, listing[below(int(listing.size()))].name);
                const QString to = Catalog::join(folderPath, entry.name);
                if (below(2) == 0) {
                    // Written from content held here, or not: a new row takes the flag as it
                    // is inserted, a row that was there by an update.
                    const bool downloaded = below(2) == 0;
                    const CatalogItem written = catalog.record(drive, to, entry, downloaded);
                    const std::optional<CatalogItem> stored = catalog.item(written.id);
                    ASSERT_TRUE(stored);
                    ASSERT_EQ(stored->materialized, written.materialized);
                    ASSERT_TRUE(written.materialized || !downloaded);
                } else {
                    catalog.recordMove(drive, from, to, entry);
                }
            } else if (choice == 10 && below(3) == 0) {
                catalog.removeDomain(drive);
                for (auto it = listings.begin(); it != listings.end(); ++it) {
                    if (it.key().startsWith(drive + '\1')) {
                        it.value().clear();
                    }
                }
            } else {
                // A new listing: some entries gone, renamed or resized, some new.
                for (int change = below(4); change > 0 && !listing.isEmpty(); --change) {
                    const qsizetype index = below(int(listing.size()));
                    switch (below(3)) {
                        case 0:
                            listing.removeAt(index);
                            break;
                        case 1:
                            listing[index].name = listing[index].path =
                                QStringLiteral("n%1").arg(below(30));
                            break;
                        default:
                            listing[index].size = sizes[below(5)];
                            break;
                    }
                }
                for (int added = below(5); added > 0; --added) {
                    listing.append(below(6) == 0 ? folder(QStringLiteral("x"), t1) : randomFile());
                }
                catalog.reconcile(drive, folderPath, listing);
            }
            ASSERT_EQ(catalog.materializedBytes(), summedDownloads(catalog)) << "step " << step;
            ASSERT_FALSE(catalog.database()
                             .execAndGet("SELECT EXISTS (SELECT 1 FROM item WHERE deleted = 1 AND "
                                         "materialized = 1)")
                             .getInt())
                << "a tombstone counts as downloaded, step " << step;
        }
    });
}

TEST(DownloadedTotalsMigration, ACatalogMadeBeforeTheTotalsGetsThemOnOpen) {
    QTemporaryDir directory;
    const QString path = directory.filePath("catalog.sqlite");
    QHash<QString, qint64> before;
    {
        Catalog catalog(path);
        const auto first = catalog.reconcile(
            testDrive, QString(),
            {file("a", 10, t1), file("b", 100, t1), file("c", 1000, t1), file("empty", 0, t1)});
        const auto other = catalog.reconcile(otherDrive, QString(), {file("empty", 0, t1)});
        for (const CatalogItem& item : first.updated.mid(0, 2) + other.updated) {
            catalog.setMaterialized(true, item.id);
        }
        catalog.markDeleted(testDrive, "a");
        before = catalog.materializedBytes();
        // What a file written before the totals looks like.
        SQLite::Database& db = catalog.database();
        for (const char* trigger : {"Insert", "Delete", "Update"}) {
            db.exec(std::string("DROP TRIGGER item_downloaded") + trigger);
        }
        db.exec("DROP TABLE downloadedTotal");
        db.exec("DELETE FROM migration WHERE identifier IN ('v6', 'v12')");
    }
    EXPECT_EQ(before, (QHash<QString, qint64>{{testDrive, 100}, {otherDrive, 0}}));
    Catalog catalog(path);
    EXPECT_EQ(catalog.database().execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
    EXPECT_EQ(catalog.materializedBytes(), before);
    catalog.setMaterialized(true, catalog.item(testDrive, "c")->id);
    EXPECT_EQ(catalog.materializedBytes().value(testDrive), 1100);
}

// Tombstones written before every tombstone write cleared the flag: opening the catalog clears
// theirs once, and the totals keep only what the live rows hold.
TEST(DownloadedTotalsMigration, TombstonesThatKeptTheirFlagAreClearedOnOpen) {
    QTemporaryDir directory;
    const QString path = directory.filePath("catalog.sqlite");
    {
        Catalog catalog(path);
        const auto listed = catalog.reconcile(testDrive, QString(),
                                              {file("deleted", 10, t1), file("kept", 100, t1)});
        const auto other = catalog.reconcile(otherDrive, QString(), {file("deleted", 1000, t1)});
        for (const CatalogItem& item : listed.updated + other.updated) {
            catalog.setMaterialized(true, item.id);
        }
        // What the catalog made of a file deleted from its drive before.
        SQLite::Database& db = catalog.database();
        db.exec("UPDATE item SET deleted = 1 WHERE name = 'deleted'");
        db.exec("DELETE FROM migration WHERE identifier = 'v13'");
        ASSERT_EQ(catalog.materializedBytes(),
                  (QHash<QString, qint64>{{testDrive, 110}, {otherDrive, 1000}}));
    }
    Catalog catalog(path);
    EXPECT_EQ(catalog.database().execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
    EXPECT_EQ(catalog.materializedBytes(), (QHash<QString, qint64>{{testDrive, 100}}));
    EXPECT_EQ(
        catalog.database().execAndGet("SELECT COUNT(*) FROM item WHERE materialized = 1").getInt(),
        1);
}

}  // namespace
}  // namespace zephrilon
