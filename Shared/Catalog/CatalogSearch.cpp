// Name search. Every way of finding the rows gives the answer of one statement: live rows of the
// drive whose name is LIKE '%Q%', those LIKE 'Q%' first, folders first within each group, then
// by name in byte order, cut at the limit. Q is the query with LIKE's "%", "_" and the escape
// character "\" escaped: every character of a query stands for itself. Which way is cheapest
// depends on how many rows match, so the choice is made per query from the name index's own counts.

#include <sqlite3.h>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Catalog/CatalogNameIndex.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {

namespace {

using CatalogSql::bindText;

// Every live row of the drive through LIKE, sorted as the answer is.
constexpr const char* scanSql =
    "SELECT * FROM item WHERE domain = ? AND deleted = 0 AND name LIKE ? ESCAPE '\\' ORDER BY CASE "
    "WHEN name LIKE ? ESCAPE '\\' THEN 0 ELSE 1 END, isDirectory DESC, name LIMIT ?";

// In the statements below ?1 is always the pattern of names starting with the query and ?2 that
// of names containing it, bound once per statement (see bindPatterns).

// The rows of the name index holding every trigram of the query (its run: any letter case), up
// to a number; the folders among them when the query also asks for the
// folders' mark.
constexpr const char* candidatesSql = "SELECT rowid FROM itemName WHERE itemName MATCH ? LIMIT ?";
// What orders one of them, when it is a live row containing the query: its drive (checked by
// the caller), its kind, its name and whether the name starts with the query. Only the rows
// that make the answer are then read whole.
constexpr const char* candidateSql =
    "SELECT domain, isDirectory, name, name LIKE ?1 ESCAPE '\\' FROM item WHERE rowid = ?3 AND "
    "deleted = 0 AND name LIKE ?2 ESCAPE '\\'";

// One kind (folders or files) of the drive's live rows containing the query, in name order,
// through the index that holds them so: those not starting with the query, and those starting
// with it between two names.
constexpr const char* walkRestSql =
    "SELECT rowid, 0 FROM item INDEXED BY item_search WHERE domain = ?3 AND deleted = 0 AND "
    "isDirectory = ?4 AND name LIKE ?2 ESCAPE '\\' AND NOT name LIKE ?1 ESCAPE '\\' ORDER BY "
    "name LIMIT ?5";
constexpr const char* walkRangeSql =
    "SELECT rowid, 1 FROM item INDEXED BY item_search WHERE domain = ?3 AND deleted = 0 AND "
    "isDirectory = ?4 AND name >= ?5 AND name < ?6 AND name LIKE ?1 ESCAPE '\\' ORDER BY name "
    "LIMIT ?7";

// The first byte of the drive's first live file whose name is at least the given text, through
// the ordered index: where the next first byte of its names lies.
constexpr const char* nextFileSql =
    "SELECT substr(CAST(name AS BLOB), 1, 1) FROM item INDEXED BY item_search WHERE domain = ? "
    "AND deleted = 0 AND isDirectory = 0 AND name >= ? ORDER BY name LIMIT 1";

// Relative costs of the two ways, per row: stepping to the next entry of the ordered index
// and testing its name, its page read now and then included (0.2 to 0.3 µs), and reading a row
// the name index gave from anywhere in the table, one page read for each (6 to 8 µs with the
// file in the system's cache, some thirty steps; more on a busy machine).
constexpr double walkStepCost = 1.0;
constexpr double fetchCost = 30.0;
// Without a run to count (a query of one or two characters), a walk is taken up to this limit; a
// larger one reads so many rows through the index that the plain statement is cheaper.
constexpr int largestWalkedLimit = 1000;
// The folders among the name index's rows are read first when reading them costs at most this
// part of the other way: they take a second lookup in the index, and may not fill the answer.
constexpr double foldersFirstFactor = 2.0;
// Reading the files by their names' first bytes may cost at most this share of reading every row
// the name index gave, each lookup of one first byte counted as this many rows read (it reads
// the run's trigrams in the index again and steps through the mark's list of every file of that
// first byte: about a millisecond over a million rows, where a row read costs 6 to 8 µs). The
// way is taken only where at least one lookup fits in that share.
constexpr double firstBytesFactor = 2.0;
constexpr qint64 rowsPerLookup = 150;
// SQLite's virtual machine runs about this many instructions for each entry a walk passes.
constexpr qint64 instructionsPerEntry = 8;
constexpr int instructionsPerTick = 1000;

// The case variants LIKE accepts for the start of a query, each the first bytes of a name in one
// range of the ordered index. Letters beyond the fourth are left to LIKE: sixteen ranges of each
// kind are cheap to seek, and those four letters already narrow them well.
QList<QByteArray> prefixVariants(QStringView head) {
    constexpr int foldedLetters = 4;
    QList<QByteArray> variants{QByteArray()};
    int letters = 0;
    for (qsizetype index = 0; index < head.size(); ++index) {
        const char16_t character = head[index].unicode();
        const bool letter =
            (character >= u'a' && character <= u'z') || (character >= u'A' && character <= u'Z');
        if (letter && letters == foldedLetters) {
            break;
        }
        if (letter) {
            ++letters;
            const char lower = char(character | 0x20);
            const char upper = char(character & ~0x20);
            QList<QByteArray> doubled;
            doubled.reserve(variants.size() * 2);
            for (const QByteArray& variant : std::as_const(variants)) {
                doubled.append(variant + upper);
                doubled.append(variant + lower);
            }
            variants = std::move(doubled);
            continue;
        }
        // A character whose code points straddle this one is taken whole.
        qsizetype length = 1;
        if (head[index].isHighSurrogate() && index + 1 < head.size() &&
            head[index + 1].isLowSurrogate()) {
            length = 2;
        }
        const QByteArray bytes = head.mid(index, length).toUtf8();
        for (QByteArray& variant : variants) {
            variant += bytes;
        }
        index += length - 1;
    }
    std::sort(variants.begin(), variants.end());
    return variants;
}

// The name index's query for the rows holding every trigram of `run` (three characters each;
// the index folds their case as it does the names').
QString trigramQuery(QStringView run) {
    QList<qsizetype> starts;  // where each character begins
    for (qsizetype index = 0; index < run.size(); ++index) {
        if (!(run[index].isLowSurrogate() && index > 0 && run[index - 1].isHighSurrogate())) {
            starts.append(index);
        }
    }
    starts.append(run.size());
    QStringList trigrams;
    for (qsizetype first = 0; first + 3 < starts.size(); ++first) {
        QString trigram = run.mid(starts[first], starts[first + 3] - starts[first]).toString();
        trigram.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        trigram = QLatin1Char('"') + trigram + QLatin1Char('"');
        if (!trigrams.contains(trigram)) {
            trigrams.append(trigram);
        }
    }
    return trigrams.join(QStringLiteral(" AND "));
}

// A row matching the query, with what orders it in the answer.
struct Found {
    qint64 rowid;
    bool starts;
    bool isDirectory;
    QByteArray name;  // as stored, which orders as the statement orders
};

// The answer's order: names starting with the query first, then folders first, then by name.
void sortAsAnswered(std::vector<Found>& rows) {
    std::sort(rows.begin(), rows.end(), [](const Found& a, const Found& b) {
        if (a.starts != b.starts) {
            return a.starts;
        }
        if (a.isDirectory != b.isDirectory) {
            return a.isDirectory;
        }
        return a.name < b.name;
    });
}

// Interrupts the connection's statements once they have passed about `entries` index entries;
// no bound when negative. SQLite calls back every so many instructions of its virtual machine.
class WalkBudget {
public:
    WalkBudget(SQLite::Database& database, qint64 entries) : database_(database) {
        if (entries < 0) {
            return;
        }
        const qint64 instructions = std::max<qint64>(1, entries * instructionsPerEntry);
        const int period = int(std::min<qint64>(instructions, instructionsPerTick));
        ticks_ = instructions / period;
        sqlite3_progress_handler(database_.getHandle(), period, &tick, this);
    }
    ~WalkBudget() { sqlite3_progress_handler(database_.getHandle(), 0, nullptr, nullptr); }
    WalkBudget(const WalkBudget&) = delete;
    WalkBudget& operator=(const WalkBudget&) = delete;

    bool spent() const { return ticks_ < 0; }

private:
    static int tick(void* self) { return --static_cast<WalkBudget*>(self)->ticks_ < 0 ? 1 : 0; }

    SQLite::Database& database_;
    qint64 ticks_ = 0;
};

// One search over one or more drives: the query's patterns and each drive's answer.
class Search {
public:
    Search(SQLite::Database& database, const QList<QString>& domains, const QString& query,
           int limit, const Catalog::SearchTuning& tuning, CatalogSql::MarkedRows* kept)
        : database_(database),
          domains_(domains),
          query_(query),
          limit_(limit),
          tuning_(tuning),
          infix_(QLatin1Char('%') + CatalogSql::likeLiteral(query) + QLatin1Char('%')),
          prefix_(CatalogSql::likeLiteral(query) + QLatin1Char('%')),
          run_(CatalogSql::indexedRun(query)),
          kept_(kept),
          answers_(domains.size()) {}

    // Each drive's rows, in the order of `domains`.
    QList<QList<CatalogItem>> run() {
        QList<qsizetype> drives;
        for (qsizetype drive = 0; drive < domains_.size(); ++drive) {
            drives.append(drive);
        }
        Route chosen = route();
        if (chosen == Route::folders) {
            std::vector<Unfilled> unfilled;
            for (const qsizetype drive : std::as_const(drives)) {
                std::vector<qint64> rowids = fromFolders(drive);
                if (qsizetype(rowids.size()) >= limit_) {
                    answers_[drive] = fetch(rowids);
                } else {
                    unfilled.push_back({drive, std::move(rowids)});
                }
            }
            drives.clear();
            if (byFirstBytes_) {
                fromFirstBytes(unfilled);
            }
            for (const Unfilled& left : unfilled) {
                drives.append(left.drive);
            }
            chosen = afterFolders_;
        }
        answer(drives, chosen);
        return std::move(answers_);
    }

private:
    enum class Route { walk, nameIndex, folders, scan };

    // A drive whose answer the folders did not fill: its rows so far, in order.
    struct Unfilled {
        qsizetype drive;
        std::vector<qint64> rowids;
    };

    // Answers the given drives by the route.
    void answer(const QList<qsizetype>& drives, Route route) {
        if (drives.isEmpty()) {
            return;
        }
        QList<qsizetype> unanswered;
        switch (route) {
            case Route::walk:
                for (const qsizetype drive : drives) {
                    if (!walk(drive)) {
                        unanswered.append(drive);
                    }
                }
                // The matches were rarer than the count said: the name index finds them.
                if (!unanswered.isEmpty() && !run_.isEmpty()) {
                    fromCandidates(unanswered);
                    unanswered.clear();
                }
                break;
            case Route::nameIndex:
                fromCandidates(drives);
                break;
            case Route::folders:
            case Route::scan:
                unanswered = drives;
                break;
        }
        for (const qsizetype drive : std::as_const(unanswered)) {
            answers_[drive] = scan(domains_[drive]);
        }
    }

    Route route() {
        using Plan = Catalog::SearchPlan;
        if (tuning_.plan == Plan::folders || tuning_.plan == Plan::firstBytes) {
            if (run_.isEmpty() || limit_ == 0) {
                return Route::scan;
            }
            afterFolders_ = Route::nameIndex;
            if (tuning_.plan == Plan::firstBytes) {
                byFirstBytes_ = true;
                firstBytesBudget_ = tuning_.walkBudget > 0 ? tuning_.walkBudget : -1;
            }
            return limit_ > 0 ? Route::folders : Route::nameIndex;
        }
        if (tuning_.plan == Plan::walk) {
            budget_ = tuning_.walkBudget > 0 ? tuning_.walkBudget : -1;
            return limit_ > 0 ? Route::walk : Route::scan;
        }
        if (tuning_.plan == Plan::nameIndex) {
            return run_.isEmpty() ? Route::scan : Route::nameIndex;
        }
        if (limit_ <= 0) {
            // Everything that matches (a negative limit) is found fastest by the name index.
            return run_.isEmpty() || limit_ == 0 ? Route::scan : Route::nameIndex;
        }
        if (run_.isEmpty()) {
            // Nothing to count: a short query, which matches many rows as a rule.
            return limit_ <= largestWalkedLimit ? Route::walk : Route::scan;
        }
        // Each drive's walk reads about limit × rows ÷ matches entries (the catalog's rows and
        // matches, when the drives are alike), the name index fetches every row it gives once
        // for all the drives: the walks are cheaper when the name index gives more rows than
        // `enough`. The catalog's rows are about as many as the table's largest rowid.
        const double rows = double(largestRowid());
        const double drives = double(domains_.size());
        const double enough = std::sqrt(drives * double(limit_) * rows * walkStepCost / fetchCost);
        const qint64 bound = qint64(std::ceil(enough)) + 1;
        const qint64 count = gatherCandidates(bound);
        const bool many = count >= bound;
        many_ = many;
        // What the next way costs the drives, in walk steps: every row the name index gives
        // read from the table, or (with more rows than the bound) the walks. The name index
        // gives its rows in rowid order, and they lie about evenly over the table: where the
        // bound's last one lies tells about how many there are in all.
        double nextCost = double(count) * fetchCost;
        if (many) {
            const double lastRowid = double(std::max<qint64>(1, candidates_->back()));
            const double matches = double(count) * std::max(1.0, rows / lastRowid);
            nextCost = drives * double(limit_) * rows / matches * walkStepCost;
            candidates_.reset();
            // Should the rows holding every trigram seldom hold the run itself, a walk gives
            // way to the name index once it has read twice what it would at that many matches.
            budget_ = tuning_.walkBudget > 0 ? tuning_.walkBudget
                                             : qint64(2.0 * double(limit_) * rows / enough) + 1;
        }
        // The folders holding the run, with the files starting with the query, may fill every
        // drive's answer on their own: then only they are read, not every row holding the run.
        // Worth a second lookup only where reading them costs well under the next way and they
        // can be many enough to fill the answers.
        const qint64 wanted = qint64(limit_) * qint64(domains_.size());
        const qint64 folderBound = qint64(nextCost / (foldersFirstFactor * fetchCost));
        if (folderBound > wanted) {
            // Where every row the name index gave would be read next, the files among them come
            // next in the answer a first byte at a time (the index gives them so): they are read
            // so for the drives the folders do not fill, until the answers are full or reading
            // them costs a share of reading every row, when the name index answers the rest. So
            // too few folders to fill the answers may be worth reading as well.
            const qint64 folders = gatherFolders(folderBound);
            const qint64 byteBudget =
                many ? 0 : std::max<qint64>(0, qint64(double(count) / firstBytesFactor) - folders);
            if (folders < folderBound && (folders >= wanted || byteBudget >= rowsPerLookup)) {
                afterFolders_ = many ? Route::walk : Route::nameIndex;
                if (!many) {
                    byFirstBytes_ = true;
                    firstBytesBudget_ = byteBudget;
                }
                return Route::folders;
            }
        }
        return many ? Route::walk : Route::nameIndex;
    }

    qint64 largestRowid() {
        SQLite::Statement largest(database_, "SELECT max(rowid) FROM item");
        return largest.executeStep() ? largest.getColumn(0).getInt64() : 0;
    }

    // Reads up to `bound` rowids from the name index (all when negative) and returns how many.
    qint64 gatherCandidates(qint64 bound) {
        candidates_ = indexRows(trigramQuery(run_), bound);
        return qint64(candidates_->size());
    }

    // The same for the folders among them.
    qint64 gatherFolders(qint64 bound) {
        folderCandidates_ = markedRows(QLatin1String(CatalogSql::folderMark), bound);
        return qint64(folderCandidates_->size());
    }

    // The index query for the rows holding the run whose kind column holds `mark`.
    QString markedRun(const QString& mark) const {
        return trigramQuery(run_) + QStringLiteral(" AND \"") + mark + QLatin1Char('"');
    }

    // Up to `bound` rows holding the run whose kind column holds `mark` (all when negative), in
    // rowid order as the index gives them: the rows holding the run (read whole first if they
    // were not) found among the mark's rows the connection keeps, when it keeps them and the rows
    // holding the run are not too many to read; else the index's answer to both together.
    std::vector<qint64> markedRows(const QString& mark, qint64 bound) {
        if (!marks_ && kept_ && !many_) {
            marks_ = kept_->current(database_);
            kept_ = nullptr;
        }
        const std::vector<qint64>* marked =
            marks_ && !many_ ? marks_->rows(database_, mark, mayReadMark_) : nullptr;
        if (!marked) {
            return indexRows(markedRun(mark), bound);
        }
        if (!candidates_) {
            gatherCandidates(-1);
        }
        std::vector<qint64> rowids;
        for (const qint64 rowid : std::as_const(*candidates_)) {
            if (bound >= 0 && qint64(rowids.size()) >= bound) {
                break;
            }
            if (std::binary_search(marked->begin(), marked->end(), rowid)) {
                rowids.push_back(rowid);
            }
        }
        return rowids;
    }

    std::vector<qint64> indexRows(const QString& match, qint64 bound) {
        SQLite::Statement select(database_, candidatesSql);
        bindText(select, 1, match);
        select.bind(2, int64_t(bound));
        std::vector<qint64> rowids;
        while (select.executeStep()) {
            rowids.push_back(select.getColumn(0).getInt64());
        }
        return rowids;
    }

    // The given rows of the name index that match the query and belong to one of the given
    // drives, each read once for its sort key, by drive in the answer's order. `foldersOnly`
    // leaves out files (rows the folders' lookup gave whose name holds the mark).
    QHash<qsizetype, std::vector<Found>> readMatches(const std::vector<qint64>& rowids,
                                                     const QList<qsizetype>& drives,
                                                     bool foldersOnly) {
        QHash<QByteArray, qsizetype> wanted;
        for (const qsizetype drive : drives) {
            wanted.insert(domains_[drive].toUtf8(), drive);
        }
        QHash<qsizetype, std::vector<Found>> found;
        SQLite::Statement select(database_, candidateSql);
        bindPatterns(select);
        for (const qint64 rowid : rowids) {
            select.reset();
            select.bind(3, int64_t(rowid));
            if (!select.executeStep()) {
                continue;
            }
            const bool isDirectory = select.getColumn(1).getInt() != 0;
            if (foldersOnly && !isDirectory) {
                continue;
            }
            const SQLite::Column domain = select.getColumn(0);
            const auto drive =
                wanted.constFind(QByteArray::fromRawData(domain.getText(), domain.getBytes()));
            if (drive == wanted.constEnd()) {
                continue;
            }
            const SQLite::Column name = select.getColumn(2);
            found[*drive].push_back({rowid, select.getColumn(3).getInt() != 0, isDirectory,
                                     QByteArray(name.getText(), name.getBytes())});
        }
        for (std::vector<Found>& rows : found) {
            sortAsAnswered(rows);
        }
        return found;
    }

    // The start of one drive's answer from the folders holding the run and the files starting
    // with the query: the names starting with the query come first (folders, then files from
    // the ordered index), then the other folders, and only then the other files, which the
    // folders' lookup does not give. The whole answer when it has `limit_` rows; else every
    // row of the answer but those other files.
    std::vector<qint64> fromFolders(qsizetype drive) {
        if (!folders_) {
            QList<qsizetype> drives;
            for (qsizetype each = 0; each < domains_.size(); ++each) {
                drives.append(each);
            }
            if (!folderCandidates_) {
                gatherFolders(-1);
            }
            folders_ = readMatches(*folderCandidates_, drives, true);
        }
        const std::vector<Found> folders = folders_->value(drive);
        std::vector<qint64> rowids;
        for (const Found& folder : folders) {
            if (folder.starts && qsizetype(rowids.size()) < limit_) {
                rowids.push_back(folder.rowid);
            }
        }
        if (qsizetype(rowids.size()) < limit_) {
            const qsizetype wanted = limit_ - qsizetype(rowids.size());
            SQLite::Statement range(database_, walkRangeSql);
            bindPatterns(range);
            std::vector<qint64> files;
            gatherStarting(range, domains_[drive], 0, files, wanted);
            rowids.insert(rowids.end(), files.begin(), files.end());
            // Fewer than wanted: every file starting with the query is among them.
            for (const Found& folder : folders) {
                if (!folder.starts && qsizetype(rowids.size()) < limit_) {
                    rowids.push_back(folder.rowid);
                }
            }
        }
        return rowids;
    }

    // Completes the answers the folders left unfilled with their drives' other files holding
    // the run, which follow in name order: the name index gives the files holding the run whose
    // names begin with one byte, so they are read a first byte at a time, lowest first, each
    // byte's sorted by name. Only first bytes some unfilled drive's files begin with are looked
    // up (the ordered index tells the next one), and a drive is answered once its rows fill the
    // answer or its files end. Leaves in `unfilled` the drives still unanswered when the budget
    // ran out.
    void fromFirstBytes(std::vector<Unfilled>& unfilled) {
        constexpr int beyond = 256;  // past every byte: the drive has no more files
        std::vector<int> nextBytes(unfilled.size(), -1);
        std::vector<bool> answered(unfilled.size(), false);
        SQLite::Statement nextFile(database_, nextFileSql);
        qint64 spent = 0;
        int byte = 0;  // every file of a lower first byte is read
        while (true) {
            int lowest = beyond;
            for (size_t index = 0; index < unfilled.size(); ++index) {
                if (answered[index]) {
                    continue;
                }
                if (nextBytes[index] < byte) {
                    nextFile.reset();
                    bindText(nextFile, 1, domains_[unfilled[index].drive]);
                    nextFile.bind(2, byte == 0 ? std::string() : std::string(1, char(byte)));
                    nextBytes[index] = beyond;
                    if (nextFile.executeStep()) {
                        const SQLite::Column first = nextFile.getColumn(0);
                        nextBytes[index] =
                            first.getBytes() > 0
                                ? int(*static_cast<const unsigned char*>(first.getBlob()))
                                : byte;
                    }
                }
                if (nextBytes[index] == beyond) {
                    answered[index] = true;
                    answers_[unfilled[index].drive] = fetch(unfilled[index].rowids);
                } else {
                    lowest = std::min(lowest, nextBytes[index]);
                }
            }
            if (lowest == beyond) {
                break;
            }
            if (firstBytesBudget_ >= 0 && spent >= firstBytesBudget_) {
                break;
            }
            const std::vector<qint64> rowids =
                markedRows(CatalogSql::firstByteMark((unsigned char)(lowest)), -1);
            spent += rowsPerLookup + qint64(rowids.size());
            QList<qsizetype> drives;
            for (size_t index = 0; index < unfilled.size(); ++index) {
                if (!answered[index]) {
                    drives.append(unfilled[index].drive);
                }
            }
            QHash<qsizetype, std::vector<Found>> found = readMatches(rowids, drives, false);
            for (size_t index = 0; index < unfilled.size(); ++index) {
                if (answered[index]) {
                    continue;
                }
                std::vector<qint64>& answer = unfilled[index].rowids;
                for (const Found& file : found[unfilled[index].drive]) {
                    if (qsizetype(answer.size()) >= limit_) {
                        break;
                    }
                    if (!file.starts) {  // a name starting with the query is in already
                        answer.push_back(file.rowid);
                    }
                }
                if (qsizetype(answer.size()) >= limit_) {
                    answered[index] = true;
                    answers_[unfilled[index].drive] = fetch(answer);
                }
            }
            byte = lowest + 1;
        }
        std::vector<Unfilled> left;
        for (size_t index = 0; index < unfilled.size(); ++index) {
            if (!answered[index]) {
                left.push_back(std::move(unfilled[index]));
            }
        }
        unfilled = std::move(left);
    }

    // The answers of the given drives from the name index's rows: each row's sort key read
    // once, kept when it matches and belongs to one of them, sorted as the statement sorts.
    void fromCandidates(const QList<qsizetype>& drives) {
        if (!candidates_) {
            gatherCandidates(-1);
        }
        const QHash<qsizetype, std::vector<Found>> found = readMatches(*candidates_, drives, false);
        for (auto rows = found.begin(); rows != found.end(); ++rows) {
            std::vector<qint64> rowids;
            for (const Found& row : rows.value()) {
                if (limit_ >= 0 && qsizetype(rowids.size()) >= limit_) {
                    break;
                }
                rowids.push_back(row.rowid);
            }
            answers_[rows.key()] = fetch(rowids);
        }
    }

    QList<CatalogItem> scan(const QString& domain) {
        SQLite::Statement select(database_, scanSql);
        bindText(select, 1, domain);
        bindText(select, 2, infix_);
        bindText(select, 3, prefix_);
        select.bind(4, limit_);
        return CatalogSql::readItems(select);
    }

    // The rowids of one drive's answer in its order, gathered by a walk: every name starting
    // with the query, up to the limit, then the other matches that fill the rest.
    struct Walked {
        std::vector<qint64> starting;    // names starting with the query
        std::vector<qint64> containing;  // the other matches

        bool full(qsizetype limit) const {
            return qsizetype(starting.size() + containing.size()) >= limit;
        }
    };

    // Answers one drive by a walk; false when the walk ran out of its budget.
    bool walk(qsizetype drive) {
        Walked walked;
        {
            const WalkBudget budget(database_, budget_);
            try {
                walkInOrder(domains_[drive], walked);
            } catch (const SQLite::Exception& error) {
                if ((error.getErrorCode() & 0xff) != SQLITE_INTERRUPT || !budget.spent()) {
                    throw;
                }
                return false;
            }
        }
        std::vector<qint64> rowids = walked.starting;
        for (const qint64 rowid : walked.containing) {
            if (qsizetype(rowids.size()) >= limit_) {
                break;
            }
            rowids.push_back(rowid);
        }
        answers_[drive] = fetch(rowids);
        return true;
    }

    // Gathers the rowids of the answer in its order: the names starting with the query (from
    // the ranges of the ordered index that can hold them), then the other names containing it.
    void walkInOrder(const QString& domain, Walked& walked) {
        SQLite::Statement range(database_, walkRangeSql);
        bindPatterns(range);
        for (const int isDirectory : {1, 0}) {
            gatherStarting(range, domain, isDirectory, walked.starting, limit_);
        }
        SQLite::Statement rest(database_, walkRestSql);
        bindPatterns(rest);
        for (const int isDirectory : {1, 0}) {
            bind(rest, domain, isDirectory);
            rest.bind(
                5, int64_t(limit_ - qsizetype(walked.starting.size() + walked.containing.size())));
            while (!walked.full(limit_) && rest.executeStep()) {
                walked.containing.push_back(rest.getColumn(0).getInt64());
            }
        }
    }

    // Adds to `rowids`, up to `wanted` of them, the drive's live rows of one kind starting with
    // the query, in name order, from the ranges of the ordered index that can hold them.
    void gatherStarting(SQLite::Statement& range, const QString& domain, int isDirectory,
                        std::vector<qint64>& rowids, qsizetype wanted) {
        if (!variants_) {
            variants_ = prefixVariants(query_);
        }
        for (const QByteArray& variant : std::as_const(*variants_)) {
            if (qsizetype(rowids.size()) >= wanted) {
                return;
            }
            bind(range, domain, isDirectory);
            // Every name beginning with `variant` lies below `variant` followed by a byte that
            // UTF-8 never uses.
            range.bind(5, variant.toStdString());
            range.bind(6, (variant + char(0xF5)).toStdString());
            range.bind(7, int64_t(wanted - qsizetype(rowids.size())));
            while (qsizetype(rowids.size()) < wanted && range.executeStep()) {
                rowids.push_back(range.getColumn(0).getInt64());
            }
        }
    }

    // Binds the patterns, once per statement: a LIKE pattern given as a parameter is one the
    // planner looks at, so SQLite prepares the statement anew whenever it is bound again (some
    // 8 µs each time, more than a row read from the cache).
    void bindPatterns(SQLite::Statement& select) {
        bindText(select, 1, prefix_);
        bindText(select, 2, infix_);
    }

    void bind(SQLite::Statement& select, const QString& domain, int isDirectory) {
        select.reset();
        bindText(select, 3, domain);
        select.bind(4, isDirectory);
    }

    // The rows, whole, in the given order.
    QList<CatalogItem> fetch(const std::vector<qint64>& rowids) {
        SQLite::Statement select(database_, "SELECT * FROM item WHERE rowid = ?");
        QList<CatalogItem> items;
        items.reserve(qsizetype(rowids.size()));
        for (const qint64 rowid : rowids) {
            select.reset();
            select.bind(1, int64_t(rowid));
            if (select.executeStep()) {
                items.append(CatalogSql::readItem(select));
            }
        }
        return items;
    }

    SQLite::Database& database_;
    const QList<QString>& domains_;
    const QString& query_;
    const int limit_;
    const Catalog::SearchTuning tuning_;
    const QString infix_;
    const QString prefix_;
    const QStringView run_;
    CatalogSql::MarkedRows* kept_;             // the connection's marks' rows, to be looked at once
    CatalogSql::MarkedRows* marks_ = nullptr;  // those kept for the catalog as it is, or null
    bool mayReadMark_ = true;                  // no mark was read whole yet
    qint64 budget_ = -1;                       // entries a walk may pass; negative: no bound
    bool many_ = false;                      // the rows holding the run are too many to be read all
    Route afterFolders_ = Route::nameIndex;  // for the drives the folders do not answer
    bool byFirstBytes_ = false;     // those drives' other files are read by first byte first
    qint64 firstBytesBudget_ = -1;  // rows (and lookups) that may cost; negative: no bound
    std::optional<std::vector<qint64>> candidates_;                // rowids the name index gave
    std::optional<std::vector<qint64>> folderCandidates_;          // the folders among them
    std::optional<QHash<qsizetype, std::vector<Found>>> folders_;  // matching ones, by drive
    std::optional<QList<QByteArray>> variants_;  // prefixVariants of the query's head
    QList<QList<CatalogItem>> answers_;          // each drive's, in the order of domains_
};

}  // namespace

QList<CatalogItem> Catalog::search(const QString& domain, const QString& query, int limit) {
    return search(QList<QString>{domain}, query, limit).value(0);
}

QList<QList<CatalogItem>> Catalog::search(const QList<QString>& domains, const QString& query,
                                          int limit) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        return QList<QList<CatalogItem>>(domains.size());
    }
    // A drive named twice is searched once.
    QList<QString> distinct;
    for (const QString& domain : domains) {
        if (!distinct.contains(domain)) {
            distinct.append(domain);
        }
    }
    SQLite::Database& db = *database_;
    // The marks' rows are kept only for what other connections committed: rows read inside a
    // transaction of this connection's own might be rolled back with it.
    const bool ownTransaction = sqlite3_get_autocommit(db.getHandle()) == 0;
    const QList<QList<CatalogItem>> answers = CatalogSql::read(db, [&] {
        return Search(db, distinct, trimmed, limit, tuning_,
                      ownTransaction ? nullptr : markedRows_.get())
            .run();
    });
    QList<QList<CatalogItem>> ordered;
    ordered.reserve(domains.size());
    for (const QString& domain : domains) {
        ordered.append(answers[distinct.indexOf(domain)]);
    }
    return ordered;
}

void Catalog::setSearchTuning(const SearchTuning& tuning) {
    tuning_ = tuning;
}

}  // namespace zephrilon
