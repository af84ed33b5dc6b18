// What desktop search reads from the index file: the keys in result order, the revision that
// tells a copy of them is stale, and the layout of an older file made anew.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "Platform/Desktop/SearchableIndex.h"

namespace zephrilon {
namespace {

// An index file of the test's own.
class IndexFile {
public:
    // The file sits in a temporary folder that is removed with the object, so each test gets a
    // fresh index.
    QString path() const { return folder_.path() + QStringLiteral("/index.sqlite"); }

private:
    QTemporaryDir folder_;
};

// The title doubles as the display name. The date is the start of the given year in UTC, or absent
// when there is no year. Size is 1 and the domain defaults to "d".
SearchableIndex::Item item(const QString& identifier, const QString& title, std::optional<int> year,
                           const QString& domain = QStringLiteral("d")) {
    std::optional<QDateTime> date;
    if (year) {
        date = QDateTime(QDate(*year, 1, 1), QTime(0, 0), Qt::UTC);
    }
    return {identifier,
            domain,
            title,
            title,
            QStringLiteral("Drive"),
            date,
            1,
            QStringLiteral("application/octet-stream")};
}

// The titles of the rows the keys give for `terms`, in order.
QStringList titlesMatching(const SearchableIndex& index, const QStringList& terms) {
    // Each term goes through searchKey, the same folding the index applies, before matching. The
    // chain runs keys to at most 10 row ids, then to identifiers, then to items, keeping result
    // order.
    QByteArrayList keys;
    for (const QString& term : terms) {
        keys.append(SearchableIndex::searchKey(term).toUtf8());
    }
    QStringList titles;
    for (const SearchableIndex::Item& found :
         index.items(index.identifiers(index.keys().matching(keys, 10)))) {
        titles.append(found.title);
    }
    return titles;
}

// For "report", the expected order is the newest dated item first, then the two same-year files by
// title with case ignored ("report a" before "Report B"), then the undated one. Item 5 matches
// nothing. Two terms must both match, so "report" with "notes" finds nothing.
TEST(SearchableIndexKeys, MatchEveryTermNewestFirstUndatedLastThenByTitle) {
    const IndexFile file;
    SearchableIndex index(file.path());
    index.index({item(QStringLiteral("1"), QStringLiteral("Report B.pdf"), 2020),
                 item(QStringLiteral("2"), QStringLiteral("undated report"), std::nullopt),
                 item(QStringLiteral("3"), QStringLiteral("report a.pdf"), 2020),
                 item(QStringLiteral("4"), QStringLiteral("\u00DCber REPORT.txt"), 2023),
                 item(QStringLiteral("5"), QStringLiteral("Cafe\u0301 notes"), 2021)});

    const struct {
        QStringList terms;
        QStringList titles;
    } cases[] = {
        {{QStringLiteral("report")},
         {QStringLiteral("\u00DCber REPORT.txt"), QStringLiteral("report a.pdf"),
          QStringLiteral("Report B.pdf"), QStringLiteral("undated report")}},
        {{QStringLiteral("REPORT"), QStringLiteral(".PDF")},
         {QStringLiteral("report a.pdf"), QStringLiteral("Report B.pdf")}},
        // Letter case beyond ASCII, and a decomposed accent against a composed one.
        {{QStringLiteral("\u00FCber")}, {QStringLiteral("\u00DCber REPORT.txt")}},
        {{QStringLiteral("CAF\u00C9")}, {QStringLiteral("Cafe\u0301 notes")}},
        {{QStringLiteral("report"), QStringLiteral("notes")}, {}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(titlesMatching(index, row.terms), row.titles)
            << row.terms.join(QLatin1Char('|')).toStdString();
    }
    // A limit of 2 keeps the first two in result order: 4, the newest, then 3, which shares a year
    // with 1 but sorts first by title.
    const std::vector<qint64> firstTwo =
        index.keys().matching({SearchableIndex::searchKey(QStringLiteral("report")).toUtf8()}, 2);
    EXPECT_EQ(index.identifiers(firstTwo), (QStringList{QStringLiteral("4"), QStringLiteral("3")}));
}

// The revision read through one connection must change exactly when another connection changes the
// items. It must not move for a no-op such as removing an absent domain or emptying an empty
// index.
TEST(SearchableIndexKeys, TheRevisionMovesWithEveryChangeOfTheItemsAndOnlyThen) {
    const IndexFile file;
    // Each call opens a separate connection to the same file, standing in for the separate writer.
    const auto other = [&] { return SearchableIndex(file.path()); };
    SearchableIndex index(file.path());
    const QList<SearchableIndex::Item> items{item(QStringLiteral("1"), QStringLiteral("a"), 2020),
                                             item(QStringLiteral("2"), QStringLiteral("b"), 2021)};
    qint64 seen = index.revision();
    // Each step, and whether it changes the items; read through another connection, as the
    // app's re-indexing and desktop search each open their own.
    const struct {
        const char* step;
        std::function<void()> run;
        bool changes;
    } steps[] = {
        {"first items", [&] { other().index(items); }, true},
        {"the same items again", [&] { other().index(items); }, false},
        {"a title changed",
         [&] { other().index({item(QStringLiteral("2"), QStringLiteral("c"), 2021)}); }, true},
        {"a date changed",
         [&] { other().index({item(QStringLiteral("2"), QStringLiteral("c"), 2022)}); }, true},
        {"another domain removed",
         [&] { other().deleteDomainIdentifiers({QStringLiteral("other")}); }, false},
        {"the domain removed", [&] { other().deleteDomainIdentifiers({QStringLiteral("d")}); },
         true},
        {"an empty index emptied", [&] { other().deleteAll(); }, false},
        {"items again", [&] { other().index(items); }, true},
        {"all removed", [&] { other().deleteAll(); }, true},
    };
    for (const auto& step : steps) {
        step.run();
        const qint64 now = index.revision();
        // Compares against the previous step's revision, so each step is judged alone.
        // keys().revision must match revision(), so a copy of the keys carries the revision it was
        // read at.
        EXPECT_EQ(now != seen, step.changes) << step.step;
        EXPECT_EQ(index.keys().revision, now) << step.step;
        seen = now;
    }
    // After the final deleteAll, the key table holds no rows.
    EXPECT_TRUE(index.keys().rows.empty());
}

// A file with an item table in an earlier layout and one row. Opening it with SearchableIndex must
// drop that row, and new items must then index and match as usual.
TEST(SearchableIndexKeys, AFileOfAnEarlierLayoutIsMadeAnew) {
    const IndexFile file;
    {
        // The block closes this raw connection before SearchableIndex opens the file.
        SQLite::Database earlier(QFile::encodeName(file.path()).toStdString(),
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        earlier.exec(
            "CREATE TABLE item (uniqueIdentifier TEXT PRIMARY KEY NOT NULL, domainIdentifier "
            "TEXT NOT NULL, title TEXT NOT NULL, displayName TEXT NOT NULL, contentDescription "
            "TEXT NOT NULL, contentModificationDate INTEGER, fileSize INTEGER, contentType TEXT "
            "NOT NULL) WITHOUT ROWID");
        earlier.exec("INSERT INTO item VALUES ('old', 'd', 'old', 'old', '', NULL, NULL, '')");
    }
    SearchableIndex index(file.path());
    EXPECT_TRUE(index.items({QStringLiteral("old")}).isEmpty());
    index.index({item(QStringLiteral("new"), QStringLiteral("new"), 2024)});
    EXPECT_EQ(titlesMatching(index, {QStringLiteral("new")}), QStringList{QStringLiteral("new")});
}

}  // namespace
}  // namespace zephrilon
