// Search through the name index against the plain statement it narrows, over random catalogs
// written through every write path of the catalog, with names that are awkward for a trigram
// index and for LIKE.

#include <SQLiteCpp/SQLiteCpp.h>
#include <QSet>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>

#include "CatalogTesting.h"

namespace zephrilon {
namespace {

using namespace fixtures;

// Search without the index: every live row of the drive goes through LIKE, the query's "%",
// "_" and "!" escaped by "!" (an escape character search itself does not use).
QList<CatalogItem> searchByScan(Catalog& catalog, const QString& domain, const QString& query,
                                int limit) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    QString literal;
    for (const QChar character : trimmed) {
        if (character == u'%' || character == u'_' || character == u'!') {
            literal += u'!';
        }
        literal += character;
    }
    SQLite::Statement select(
        catalog.database(),
        "SELECT * FROM item WHERE domain = ? AND deleted = 0 AND name LIKE ? ESCAPE '!' ORDER BY "
        "CASE WHEN name LIKE ? ESCAPE '!' THEN 0 ELSE 1 END, isDirectory DESC, name LIMIT ?");
    select.bind(1, domain.toStdString());
    select.bind(2, ('%' + literal + '%').toStdString());
    select.bind(3, (literal + '%').toStdString());
    select.bind(4, limit);
    QList<CatalogItem> items;
    while (select.executeStep()) {
        CatalogItem item;
        item.id = QString::fromStdString(select.getColumn(0).getString());
        item.name = QString::fromStdString(select.getColumn(4).getString());
        item.isDirectory = select.getColumn(5).getInt() != 0;
        items.append(item);
    }
    return items;
}

// A row's place in a search is decided by its name (whether it starts with the query, then
// the name itself) and its kind, so these two stand for its sort key.
QStringList sortKeys(const QList<CatalogItem>& items) {
    QStringList keys;
    for (const CatalogItem& item : items) {
        keys.append((item.isDirectory ? u'D' : u'F') + item.name);
    }
    return keys;
}

QStringList sortedIds(const QList<CatalogItem>& items) {
    QStringList ids;
    for (const CatalogItem& item : items) {
        ids.append(item.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Checks the index against the content of `item`, row by row; throws when they differ.
void checkIndexIntegrity(Catalog& catalog) {
    catalog.database().exec("INSERT INTO itemName (itemName, rank) VALUES ('integrity-check', 1)");
}

// Puts back the name index of an earlier catalog, made by `statements` and rebuilt from its
// content, and forgets the migrations that came after it (`laterMigrations`, an SQL list).
void restoreEarlierNameIndex(Catalog& catalog, std::initializer_list<const char*> statements,
                             const std::string& laterMigrations) {
    SQLite::Database& db = catalog.database();
    db.exec("DROP TABLE itemName");
    db.exec("DROP VIEW itemNameSource");
    for (const char* statement : statements) {
        db.exec(statement);
    }
    db.exec("INSERT INTO itemName(itemName) VALUES ('rebuild')");
    db.exec("DELETE FROM migration WHERE identifier IN (" + laterMigrations + ")");
}

// How many rows of the name index hold `trigram`.
int rowsHolding(Catalog& catalog, const std::string& trigram) {
    SQLite::Statement count(catalog.database(),
                            "SELECT COUNT(*) FROM itemName WHERE itemName MATCH ?");
    count.bind(1, '"' + trigram + '"');
    count.executeStep();
    return count.getColumn(0).getInt();
}

// Every way search can find its rows: chosen by the counts, each pinned, and a walk and the
// reading by first bytes given so small a budget that they give way midway.
const Catalog::SearchTuning plans[] = {
    {Catalog::SearchPlan::automatic, 0},  {Catalog::SearchPlan::walk, 0},
    {Catalog::SearchPlan::nameIndex, 0},  {Catalog::SearchPlan::walk, 7},
    {Catalog::SearchPlan::automatic, 7},  {Catalog::SearchPlan::folders, 0},
    {Catalog::SearchPlan::firstBytes, 0}, {Catalog::SearchPlan::firstBytes, 11},
};

// Searches `query` by every plan and by the scan, unlimited and with a small limit, and
// compares them; also across drives, the other drive and one without rows beside it.
void expectSameSearch(Catalog& catalog, const QString& domain, const QString& query,
                      int limit = 3) {
    SCOPED_TRACE(("query \"" + query + "\" in " + domain).toStdString());
    const QList<CatalogItem> all = searchByScan(catalog, domain, query, 1'000'000);
    const QStringList allKeys = sortKeys(all);
    const QString other = domain == testDrive ? otherDrive : testDrive;
    const QList<QString> drives{other, domain, QStringLiteral("app.zephrilon.empty"), domain};
    const QStringList otherKeys = sortKeys(searchByScan(catalog, other, query, limit));
    for (const Catalog::SearchTuning& plan : plans) {
        SCOPED_TRACE(::testing::Message()
                     << "plan " << int(plan.plan) << ", budget " << plan.walkBudget);
        catalog.setSearchTuning(plan);
        const QList<CatalogItem> indexed = catalog.search(domain, query, 1'000'000);
        ASSERT_EQ(sortKeys(indexed), allKeys);
        EXPECT_EQ(sortedIds(indexed), sortedIds(all));

        const QList<CatalogItem> limited = catalog.search(domain, query, limit);
        EXPECT_EQ(sortKeys(limited), allKeys.mid(0, limit));
        if (allKeys.size() <= limit || allKeys[limit - 1] != allKeys[limit]) {
            EXPECT_EQ(sortedIds(limited), sortedIds(all.mid(0, limit)));
        }

        const QList<QList<CatalogItem>> across = catalog.search(drives, query, limit);
        ASSERT_EQ(across.size(), drives.size());
        EXPECT_EQ(sortKeys(across[0]), otherKeys);
        EXPECT_EQ(sortKeys(across[1]), allKeys.mid(0, limit));
        EXPECT_TRUE(across[2].isEmpty());
        EXPECT_EQ(sortKeys(across[3]), allKeys.mid(0, limit));
    }
    catalog.setSearchTuning({});
}

// Pieces of names and queries: ASCII in both cases, accents precomposed and combining, LIKE's
// special characters, CJK, emoji (outside the BMP), letters whose case mapping is unusual.
const QStringList namePieces{
    "a",
    "B",
    "rep",
    "REP",
    "Rép",
    "ort",
    "x",
    " ",
    ".pdf",
    "\u00e9",
    "\u00c9",
    "e\u0301",
    "%",
    "_",
    "50%",
    "a_c",
    "\\",
    "x\\%",
    "\u65e5\u672c",
    "\u8a9e",
    "\U0001F600",
    "ß",
    "SS",
    "\u0130",
    "\u212a",
    "k",
    "\u03a9",
    "\u03c9",
    "caf",
    "\u00e9s",
    "Ab",
    "\u00e7a",
    "\U0001F4C4",
    "report",
    "\u65e5\u672c\u8a9e",
};

class RandomCatalog {
public:
    explicit RandomCatalog(Catalog& catalog, std::uint32_t seed)
        : catalog_(catalog), engine_(seed) {}

    QString name(int maximumPieces = 4) {
        QString text;
        const int count = 1 + below(maximumPieces);
        for (int piece = 0; piece < count; ++piece) {
            text += namePieces[below(int(namePieces.size()))];
        }
        return text;
    }

    // A query: random pieces, a piece of a stored name, or one or two characters, with one of
    // LIKE's special characters or white space now and then.
    QString query() {
        QString text;
        switch (below(4)) {
            case 0:
                text = name(3);
                break;
            case 1: {
                const QString stored = storedName();
                const int start = below(int(stored.size()) + 1);
                text = stored.mid(start, 1 + below(6));
                break;
            }
            case 2:
                text = name(1).left(1 + below(2));
                break;
            default:
                text = name(2);
                text.insert(below(int(text.size()) + 1), QStringLiteral("%_\\")[below(3)]);
                break;
        }
        if (below(5) == 0) {
            text = "  " + text + "\n";
        }
        for (QChar& character : text) {
            if (character.unicode() < 128 && below(4) == 0) {
                character = character.isUpper() ? character.toLower() : character.toUpper();
            }
        }
        return text;
    }

    // One random write through the catalog's own code.
    void write() {
        const QString domain = below(2) == 0 ? testDrive : otherDrive;
        const QString folderPath = folders_[below(int(folders_.size()))];
        QList<RcloneEntry>& listing = listings_[domain + '\1' + folderPath];
        const int choice = below(20);
        if (choice == 0) {
            catalog_.removeDomain(domain);
            for (auto it = listings_.begin(); it != listings_.end(); ++it) {
                if (it.key().startsWith(domain + '\1')) {
                    it.value().clear();
                }
            }
            return;
        }
        if (choice <= 2 && !listing.isEmpty()) {
            catalog_.markDeleted(domain, Catalog::join(folderPath, pick(listing).name));
            return;
        }
        if (choice == 3) {
            catalog_.markDeletedTree(domain, QStringLiteral("A"));
            return;
        }
        if (choice == 4) {
            // A folder moved, onto rows left at its new place by an earlier move.
            const bool back = below(2) == 0;
            catalog_.recordMove(domain, back ? QStringLiteral("C") : QStringLiteral("A/B"),
                                back ? QStringLiteral("A/B") : QStringLiteral("C"),
                                folder(back ? QStringLiteral("B") : QStringLiteral("C"), t1));
            return;
        }
        if (choice == 5 && !listing.isEmpty()) {
            // A file of the folder moved (onto a name that may be taken), or one written.
            const QString from = Catalog::join(folderPath, pick(listing).name);
            const QString toName = below(2) == 0 ? pick(listing).name : name();
            const QString to = Catalog::join(folderPath, toName);
            if (below(2) == 0) {
                catalog_.recordMove(domain, from, to, file(toName, 1 + below(3), t2));
            } else {
                catalog_.record(domain, to, file(toName, 1 + below(3), t2));
            }
            return;
        }
        // A new listing of the folder: some entries gone (tombstoned), some renamed (same
        // kind, size and time), some new, and some that were gone come back (a tombstone
        // removed before its path is used again).
        for (int change = below(6); change > 0 && !listing.isEmpty(); --change) {
            const qsizetype index = below(int(listing.size()));
            switch (below(3)) {
                case 0:
                    gone_.append(listing.takeAt(index));
                    break;
                default:
                    listing[index].name = name();
                    listing[index].path = listing[index].name;
                    break;
            }
        }
        for (int added = below(8); added > 0; --added) {
            if (below(3) == 0 && !gone_.isEmpty()) {
                listing.append(gone_.takeAt(below(int(gone_.size()))));
                continue;
            }
            listing.append(below(6) == 0 ? folder(name(), t1)
                                         : file(name(), 1 + below(3), below(2) == 0 ? t1 : t2));
        }
        // Now and then a listing that was asked for a few writes ago.
        std::optional<qint64> requestedAt;
        if (below(4) == 0) {
            requestedAt = catalog_.currentAnchor(domain) - below(3);
        }
        catalog_.reconcile(domain, folderPath, listing, requestedAt);
    }

private:
    int below(int bound) { return int(engine_() % std::uint32_t(bound)); }
    RcloneEntry& pick(QList<RcloneEntry>& entries) { return entries[below(int(entries.size()))]; }
    QString storedName() {
        SQLite::Statement select(catalog_.database(),
                                 "SELECT name FROM item ORDER BY random() LIMIT 1");
        return select.executeStep() ? QString::fromStdString(select.getColumn(0).getString())
                                    : name();
    }

    Catalog& catalog_;
    std::mt19937 engine_;
    const QStringList folders_{QString(), QStringLiteral("A"), QStringLiteral("A/B")};
    QHash<QString, QList<RcloneEntry>> listings_;
    QList<RcloneEntry> gone_;
};

using NameIndexTest = CatalogTest;

TEST_F(NameIndexTest, SearchFindsWhatTheScanFindsAfterEveryKindOfWrite) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        catalog.removeDomain(testDrive);
        catalog.removeDomain(otherDrive);
        RandomCatalog random(catalog, seed);
        for (int step = 0; step < 120; ++step) {
            random.write();
            if (step % 40 == 39) {
                for (int query = 0; query < 60; ++query) {
                    expectSameSearch(catalog, query % 2 == 0 ? testDrive : otherDrive,
                                     random.query());
                }
            }
        }
        ASSERT_NO_THROW(checkIndexIntegrity(catalog));
    }
}

TEST_F(NameIndexTest, QueriesTheIndexCannotTakeWholeStillFindTheirRows) {
    catalog.reconcile(testDrive, QString(),
                      {file("my r\u00e9port", 1, t1), file("caf\u00e9 menu", 1, t1),
                       file("\u65e5\u672c\u8a9e.txt", 1, t1), file("\U0001F600smile", 1, t1),
                       file("50% off", 1, t1), file("a_b_c", 1, t1), file("x", 1, t1)});
    struct Case {
        QString query;
        QStringList names;
    };
    const QList<Case> cases{
        // Runs shorter than three characters but three bytes or more.
        {"r\u00e9", {"my r\u00e9port"}},
        {"f\u00e9", {"caf\u00e9 menu"}},
        {"\u65e5", {"\u65e5\u672c\u8a9e.txt"}},
        {"\u65e5\u672c", {"\u65e5\u672c\u8a9e.txt"}},
        {"\U0001F600s", {"\U0001F600smile"}},  // two characters, five bytes
        {"\u65e5\u672c\u8a9e", {"\u65e5\u672c\u8a9e.txt"}},
        // LIKE's special characters are the characters they are.
        {"r\u00e9%t", {}},
        {"caf_ m", {}},
        {"50%", {"50% off"}},
        {"a_b", {"a_b_c"}},
        {"_", {"a_b_c"}},
        {"x", {"x", "\u65e5\u672c\u8a9e.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(namesOf(catalog.search(testDrive, c.query, 10)), c.names);
        expectSameSearch(catalog, testDrive, c.query);
    }
}

// Catalogs where many rows match: one and two characters, pieces in most names, LIKE's special
// characters before, after and inside the query, and queries matching a handful of rows among
// thousands. Here the counts send most queries to the walk, which reads the rows in the answer's
// order and stops once the answer is full.
TEST_F(NameIndexTest, CommonAndShortQueriesFindWhatTheScanFinds) {
    std::mt19937 engine(11);
    const auto below = [&](int bound) { return int(engine() % std::uint32_t(bound)); };
    const QStringList pieces{"rep",    "Rep",        "REPORT", "ort", "a",  "B",    "b",
                             "\u00e9", "\u00c9",     "x",      "e",   " ",  "_",    "%",
                             "\u65e5", "\U0001F600", "Report", "ep",  "zq", "repo", "\\"};
    const auto makeName = [&] {
        QString text;
        for (int piece = 1 + below(4); piece > 0; --piece) {
            text += pieces[below(int(pieces.size()))];
        }
        return text;
    };
    for (const QString& domain : {testDrive, otherDrive}) {
        for (const QString& folderPath : {QString(), QStringLiteral("F"), QStringLiteral("F/G")}) {
            QList<RcloneEntry> listing;
            QSet<QString> names;
            for (int entry = 0; entry < 1500; ++entry) {
                const QString name = makeName() + QString::number(below(40));
                if (!names.contains(name)) {
                    names.insert(name);
                    listing.append(below(5) == 0 ? folder(name, t1) : file(name, 1, t1));
                }
            }
            catalog.reconcile(domain, folderPath, listing);
            // Some rows gone: tombstones the walk must pass over.
            for (int gone = 0; gone < 100; ++gone) {
                catalog.markDeleted(domain, Catalog::join(folderPath, listing[below(1000)].name));
            }
        }
    }
    const QStringList queries{
        "a",   "A",    "e",        "r",    "x",      "_",       "%",      "ep",     "EP",
        "re",  "Re",   "zq",       "a_",   "_e",     "%p",      "p%",     "r%t",    "rep",
        "Rep", "REPO", "ort",      "repo", "report", "e\u0301", "\u00e9", "\u65e5", "\U0001F600",
        " ",   "b ",   "1",        "19",   "rep1",   "ortzq",   "%r%",    "_ep",    "Repo_t",
        "zz",  "qqq",  "a%\u00c9", "39",   "\\",     "\\_",     "e\\"};
    for (const QString& query : queries) {
        for (const QString& domain : {testDrive, otherDrive}) {
            expectSameSearch(catalog, domain, query, 50);
        }
    }
    ASSERT_NO_THROW(checkIndexIntegrity(catalog));
}

TEST(NameIndexMigration, ACatalogMadeBeforeTheIndexGetsItOnOpen) {
    QTemporaryDir directory;
    const QString path = directory.filePath("catalog.sqlite");
    {
        Catalog catalog(path);
        catalog.reconcile(testDrive, QString(),
                          {file("Report.pdf", 1, t1), file("my report", 1, t1), folder("reports"),
                           file("Prep", 1, t1), file("gone report", 1, t1)});
        catalog.markDeleted(testDrive, "gone report");
        // What a file written before the index looks like.
        catalog.database().exec("DROP TABLE itemName");
        catalog.database().exec("DROP VIEW itemNameSource");
        catalog.database().exec("DELETE FROM migration WHERE identifier IN ('v2', 'v10', 'v11')");
    }
    Catalog catalog(path);
    EXPECT_EQ(catalog.database().execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
    EXPECT_EQ(namesOf(catalog.search(testDrive, "rep", 10)),
              QStringList({"reports", "Report.pdf", "Prep", "my report"}));
    expectSameSearch(catalog, testDrive, "report");
    EXPECT_NO_THROW(checkIndexIntegrity(catalog));
    // The index's own row count: every row, tombstones included.
    EXPECT_EQ(catalog.database()
                  .execAndGet("SELECT COUNT(*) FROM itemName WHERE itemName.name LIKE '%rep%'")
                  .getInt(),
              5);
}

// A catalog whose name index holds names alone gets the index with each row's kind on open,
// and the folders among the rows holding a query are found through it.
TEST(NameIndexMigration, AnIndexOfNamesAloneGainsTheKinds) {
    QTemporaryDir directory;
    const QString path = directory.filePath("catalog.sqlite");
    {
        Catalog catalog(path);
        catalog.reconcile(testDrive, QString(),
                          {folder("report A"), folder("old reports"), file("Report.pdf", 1, t1),
                           file("my report", 1, t1), folder("gone report")});
        catalog.markDeleted(testDrive, "gone report");
        restoreEarlierNameIndex(
            catalog,
            {"CREATE VIRTUAL TABLE itemName USING fts5(name, content='item', "
             "content_rowid='rowid', detail=none, columnsize=0, tokenize='trigram')"},
            "'v10', 'v11'");
    }
    Catalog catalog(path);
    EXPECT_EQ(catalog.database().execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
    EXPECT_NO_THROW(checkIndexIntegrity(catalog));
    // The folders, tombstone included, and nothing else carry the mark.
    EXPECT_EQ(rowsHolding(catalog, "///"), 3);
    catalog.setSearchTuning({Catalog::SearchPlan::folders, 0});
    EXPECT_EQ(namesOf(catalog.search(testDrive, "rep", 2)),
              QStringList({"report A", "Report.pdf"}));
    EXPECT_EQ(namesOf(catalog.search(testDrive, "rep", 10)),
              QStringList({"report A", "Report.pdf", "old reports", "my report"}));
    expectSameSearch(catalog, testDrive, "report");
}

// A catalog whose name index holds the folders' mark but nothing for a file gets each file's
// first byte marked on open, tombstones included, and the files are then read by first byte.
TEST(NameIndexMigration, AnIndexOfKindsGainsTheFilesFirstBytes) {
    QTemporaryDir directory;
    const QString path = directory.filePath("catalog.sqlite");
    {
        Catalog catalog(path);
        catalog.reconcile(testDrive, QString(),
                          {folder("report A"), file("Report.pdf", 1, t1), file("my report", 1, t1),
                           file("\u00e9t\u00e9 report", 1, t1), file("\U0001F600 report", 1, t1),
                           file("gone report", 1, t1)});
        catalog.reconcile(otherDrive, QString(), {file("zz report", 1, t1)});
        catalog.markDeleted(testDrive, "gone report");
        restoreEarlierNameIndex(
            catalog,
            {"CREATE VIEW itemNameSource AS SELECT rowid AS rowid, name, CASE WHEN isDirectory "
             "THEN '///' ELSE '' END AS kind FROM item",
             "CREATE VIRTUAL TABLE itemName USING fts5(name, kind, content='itemNameSource', "
             "content_rowid='rowid', detail=none, columnsize=0, tokenize='trigram')"},
            "'v11'");
    }
    Catalog catalog(path);
    EXPECT_EQ(catalog.database().execAndGet("SELECT COUNT(*) FROM migration").getInt(), 14);
    EXPECT_NO_THROW(checkIndexIntegrity(catalog));
    const QList<std::pair<const char*, int>> marks{{"///", 1}, {"/52", 1}, {"/6d", 1}, {"/c3", 1},
                                                   {"/f0", 1}, {"/67", 1}, {"/7a", 1}, {"/72", 0}};
    for (const auto& [mark, rows] : marks) {
        EXPECT_EQ(rowsHolding(catalog, mark), rows) << mark;
    }
    catalog.setSearchTuning({Catalog::SearchPlan::firstBytes, 0});
    EXPECT_EQ(namesOf(catalog.search(testDrive, "report", 10)),
              QStringList({"report A", "Report.pdf", "my report", "\u00e9t\u00e9 report",
                           "\U0001F600 report"}));
    expectSameSearch(catalog, testDrive, "report");
}

// Files holding the query follow the folders in byte order of their names, whatever byte they
// begin with: upper case before lower, punctuation and digits between, multi-byte characters
// last, neighbouring first bytes both read; names of one first byte ordered among themselves;
// names starting with the query and tombstones left out; each limit cuts the answer at its
// place, also inside one first byte.
TEST_F(NameIndexTest, FilesAfterTheFoldersComeInNameOrderAcrossFirstBytes) {
    catalog.reconcile(
        testDrive, QString(),
        {folder("old report"), file("Report.txt", 1, t1), file("report 2", 1, t1),
         file("Zoo report", 1, t1), file("alpha report", 1, t1), file("Alpha report", 1, t1),
         file("Beta report", 1, t1), file("_report", 1, t1), file("1 report", 1, t1),
         file("\u00e4 report", 1, t1), file("\u00c4 report", 1, t1),
         file("\U0001F600report", 1, t1), file("b report", 1, t1), file("unrelated", 1, t1)});
    catalog.markDeleted(testDrive, "b report");
    catalog.reconcile(otherDrive, QString(), {file("a report", 1, t1), folder("reports")});
    const QStringList expected{"Report.txt",    "report 2",      "old report",
                               "1 report",      "Alpha report",  "Beta report",
                               "Zoo report",    "_report",       "alpha report",
                               "\u00c4 report", "\u00e4 report", "\U0001F600report"};
    catalog.setSearchTuning({Catalog::SearchPlan::firstBytes, 0});
    EXPECT_EQ(namesOf(catalog.search(testDrive, "report", 20)), expected);
    for (int limit = 1; limit <= expected.size() + 1; ++limit) {
        expectSameSearch(catalog, testDrive, "report", limit);
        expectSameSearch(catalog, testDrive, "EPOR", limit);
        expectSameSearch(catalog, otherDrive, "report", limit);
    }
}

// Searches through the folders and the files' first bytes keep the rows of the kinds they
// read from one search to the next while the catalog stays as it was. Every kind of write,
// through this connection and through another one (a drive's host, a crawl), shows in the
// search right after it: a new folder and a new file of a first byte already read, a file of
// a new first byte, a rename to another first byte, a file become a folder, a row removed.
TEST_F(NameIndexTest, SearchesAfterAWriteSeeItThoughTheKindsWereKept) {
    Catalog elsewhere(catalogPath());
    const QList<RcloneEntry> listing{folder("old report"), file("a report", 1, t1),
                                     file("b report", 1, t1), file("c report", 1, t1),
                                     file("report.txt", 1, t1)};
    struct Write {
        const char* what;
        std::function<void(Catalog&)> write;
    };
    const QList<Write> writes{
        {"a folder", [](Catalog& c) { c.record(testDrive, "new report", folder("new report")); }},
        {"a file of a byte read",
         [](Catalog& c) { c.record(testDrive, "ab report", file("ab report", 1, t1)); }},
        {"a file of a new byte",
         [](Catalog& c) { c.record(testDrive, "1 report", file("1 report", 1, t1)); }},
        {"a rename to another byte",
         [](Catalog& c) {
             c.recordMove(testDrive, "c report", "0 report", file("0 report", 1, t2));
         }},
        {"a file become a folder",
         [](Catalog& c) { c.record(testDrive, "b report", folder("b report", t2)); }},
        {"a row removed", [](Catalog& c) { c.markDeleted(testDrive, "a report"); }},
    };
    for (const Catalog::SearchPlan plan :
         {Catalog::SearchPlan::firstBytes, Catalog::SearchPlan::folders}) {
        for (Catalog* writer : {&catalog, &elsewhere}) {
            for (const Write& write : writes) {
                SCOPED_TRACE(::testing::Message()
                             << write.what << (writer == &catalog ? ", here" : ", elsewhere")
                             << ", plan " << int(plan));
                catalog.reconcile(testDrive, QString(), listing);
                catalog.setSearchTuning({plan, 0});
                // One mark is read whole a search: enough searches to keep every one.
                for (int before = 0; before < 10; ++before) {
                    catalog.search(testDrive, "report", 20);
                }
                write.write(*writer);
                EXPECT_EQ(namesOf(catalog.search(testDrive, "report", 4)),
                          namesOf(searchByScan(catalog, testDrive, "report", 4)));
                EXPECT_EQ(namesOf(catalog.search(testDrive, "report", 20)),
                          namesOf(searchByScan(catalog, testDrive, "report", 20)));
            }
        }
    }
}

// A row that changes kind where it stands (a folder replaced by a file of the same name, and
// back) leaves the index's kinds in step, through each write that can do it.
TEST_F(NameIndexTest, ARowChangingKindChangesItsKindInTheIndex) {
    const QString name = QStringLiteral("report x");
    const QList<std::function<void(bool)>> writes{
        [&](bool toFolder) {
            catalog.reconcile(testDrive, QString(),
                              {toFolder ? folder(name, t1) : file(name, 1, t1), folder("reports"),
                               file("report.txt", 1, t1)});
        },
        [&](bool toFolder) {
            catalog.record(testDrive, name, toFolder ? folder(name, t1) : file(name, 1, t1));
        },
        [&](bool toFolder) {
            catalog.record(testDrive, "moved",
                           toFolder ? folder("moved", t1) : file("moved", 1, t1));
            catalog.recordMove(testDrive, "moved", name,
                               toFolder ? folder(name, t1) : file(name, 2, t2));
        },
    };
    for (qsizetype write = 0; write < writes.size(); ++write) {
        SCOPED_TRACE(write);
        for (const bool toFolder : {true, false, true, false}) {
            writes[write](toFolder);
            ASSERT_NO_THROW(checkIndexIntegrity(catalog));
            expectSameSearch(catalog, testDrive, "repo", 2);
            expectSameSearch(catalog, testDrive, "port", 1);
        }
    }
}

}  // namespace
}  // namespace zephrilon
