// Folder reconciliation and change anchors: the catalog's only writers of anchors.

#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Catalog/CatalogNameIndex.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {

namespace {

using CatalogSql::bindBeneath;
using CatalogSql::bindDate;
using CatalogSql::bindText;
using CatalogSql::readAnchor;
using CatalogSql::StatementCache;

std::optional<qint64> milliseconds(const std::optional<QDateTime>& date) {
    return date ? std::optional<qint64>(date->toMSecsSinceEpoch()) : std::nullopt;
}

// What a rename must keep: a vanished row is taken over by a new entry of the same shape.
struct Shape {
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<qint64> modified;  // milliseconds since the epoch

    bool operator==(const Shape&) const = default;
};

struct ShapeHash {
    size_t operator()(const Shape& shape) const {
        return qHashMulti(0, shape.isDirectory, shape.size, shape.modified.has_value(),
                          shape.modified.value_or(0));
    }
};

// A new row's id: a time-ordered UUID (version 7) in upper-case text. Its first 48 bits are
// the time in milliseconds and the next 12 a count within that millisecond, so the ids a
// process makes rise one after another, and a folder's new rows go to the last pages of the
// index on `id` instead of one random page each; the remaining 62 bits are random, so ids
// made by other processes at the same moment do not meet.
QString newRowId() {
    static std::mutex mutex;
    static quint64 lastMilliseconds = 0;
    static quint32 sequence = 0;  // 12 bits
    QRandomGenerator* random = QRandomGenerator::system();
    quint64 milliseconds = quint64(QDateTime::currentMSecsSinceEpoch());
    {
        const std::lock_guard lock(mutex);
        if (milliseconds > lastMilliseconds) {
            lastMilliseconds = milliseconds;
            sequence = random->bounded(0x800u);  // room for 2,048 more in this millisecond
        } else if (++sequence > 0xfff) {
            ++lastMilliseconds;  // runs ahead of the clock rather than going back
            sequence = 0;
        }
        milliseconds = lastMilliseconds;
    }
    const quint64 randomBits = random->generate64();
    unsigned char bytes[16];
    for (int index = 0; index < 6; ++index) {
        bytes[index] = uchar(milliseconds >> (40 - 8 * index));
    }
    bytes[6] = uchar(0x70 | (sequence >> 8));
    bytes[7] = uchar(sequence);
    bytes[8] = uchar(0x80 | ((randomBits >> 56) & 0x3f));
    for (int index = 9; index < 16; ++index) {
        bytes[index] = uchar(randomBits >> (8 * (15 - index)));
    }
    // As QUuid writes it without braces, in upper case: 8-4-4-4-12 hexadecimal digits.
    static constexpr char digits[] = "0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    for (int index = 0; index < 16; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            *out++ = u'-';
        }
        *out++ = QLatin1Char(digits[bytes[index] >> 4]);
        *out++ = QLatin1Char(digits[bytes[index] & 0xf]);
    }
    return text;
}

// What a reconciliation takes from the clock and the random generator (the time its anchor is
// raised at, its new rows' ids, in order), kept so that, made again, it writes the same rows.
class Drawn {
public:
    QString id() {
        if (usedIds_ == ids_.size()) {
            ids_.append(newRowId());
        }
        return ids_[usedIds_++];
    }
    const QString& time() {
        if (time_.isEmpty()) {
            time_ = CatalogSql::encodeDate(QDateTime::currentDateTimeUtc());
        }
        return time_;
    }
    // From the first id on again.
    void rewind() { usedIds_ = 0; }

private:
    QStringList ids_;
    qsizetype usedIds_ = 0;
    QString time_;
};

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

Shape shapeOf(const CatalogItem& item) {
    return {item.isDirectory, item.size, milliseconds(item.modified)};
}

// The hash a row keeps once it takes a listed shape: the listing's own, else the row's while its
// size and time stay (a listing without hashes tells nothing new of the content), else none.
QString hashAfter(const CatalogItem& row, const Shape& listed, const QString& listedHash) {
    if (!listedHash.isEmpty()) {
        return listedHash;
    }
    return shapeOf(row) == listed ? row.hash : QString();
}

// One kept entry of the listing, with its full path and its time cut to what the catalog
// stores, so a listing finer than milliseconds never counts as a change.
struct ListedEntry {
    QString name;
    QString path;
    Shape shape;
    std::optional<QDateTime> modTime;
    QString hash;
};

// Step 1: the first entry of each name is kept; every later one is recorded as a dropped
// repeat. Names are their exact text: two that differ only in how their accents are encoded
// (precomposed or combining) are two files on every drive that keeps bytes, each with its row.
QList<ListedEntry> keepFirstOfEachName(const QString& parentPath, const QList<RcloneEntry>& entries,
                                       QList<QString>& duplicateNames) {
    QList<ListedEntry> listed;
    listed.reserve(entries.size());
    QSet<QString> names;
    names.reserve(entries.size());
    for (const RcloneEntry& entry : entries) {
        if (names.contains(entry.name)) {
            duplicateNames.append(entry.name);
            continue;
        }
        names.insert(entry.name);
        ListedEntry kept;
        kept.name = entry.name;
        kept.path = Catalog::join(parentPath, entry.name);
        if (entry.modTime && entry.modTime->isValid()) {
            kept.modTime = CatalogSql::truncatedToMilliseconds(*entry.modTime);
        }
        kept.shape = {entry.isDirectory, entry.size, milliseconds(kept.modTime)};
        kept.hash = entry.hash;
        listed.append(kept);
    }
    return listed;
}

// Raises the drive's anchor inside the caller's write transaction and returns the new value.
qint64 bumpAnchor(StatementCache& statements, const QString& domain,
                  const QString& time = CatalogSql::encodeDate(QDateTime::currentDateTimeUtc())) {
    {
        const StatementCache::Use bump = statements.use(
            "INSERT INTO domainState (domain, anchor, lastPolled) VALUES (?1, 1, ?2)\n"
            "ON CONFLICT(domain) DO UPDATE SET anchor = anchor + 1, lastPolled = ?2");
        bindText(*bump, 1, domain);
        bindText(*bump, 2, time);
        bump->exec();
    }
    return readAnchor(statements, domain);
}

// A row as the name index knows it: what removing it from the index takes.
struct IndexedRow {
    qint64 rowid = 0;
    QString name;
    bool isDirectory = false;
};

// Whether a row was written after a listing was asked for: it is newer than what the listing
// shows, and the listing leaves it as it is.
bool newerThan(qint64 rowAnchor, const std::optional<qint64>& requestedAt) {
    return requestedAt && rowAnchor > *requestedAt;
}

// The prepared statements of one reconciliation, each reused for every row. A reconciliation
// never changes a row's id, drive or folder, nor flags other than `deleted` and `materialized`
// (which a rename takes over, and a tombstone clears: nothing of a deleted file is held here),
// so updates write only the columns it can change and leave the
// drive and folder indexes alone. Inserts, renames and
// removed tombstones update the name index too, and so does a change of a row's kind; other
// changes leave the name index alone.
// `firstWrite`, when given, runs before the writer's first write.
class FolderWriter {
public:
    FolderWriter(StatementCache& statements, qint64 anchor, bool writesNameIndex,
                 std::function<void()> firstWrite = {})
        : database_(statements.database()),
          anchor_(anchor),
          firstWrite_(std::move(firstWrite)),
          names_(statements, writesNameIndex),
          change_(statements.use(
              "UPDATE item SET isDirectory = ?, size = ?, modified = ?, hash = ?, deleted = ?, "
              "anchor = ? WHERE id = ?")),
          move_(statements.use(
              "UPDATE item SET path = ?, parentPath = ?, name = ?, materialized = ?, "
              "isDirectory = ?, size = ?, modified = ?, hash = ?, deleted = ?, anchor = ? "
              "WHERE id = ?")),
          insert_(statements.use(insertSql())),
          removeTombstone_(statements.use("DELETE FROM item WHERE rowid = ?")),
          tombstone_(statements.use(
              "UPDATE item SET deleted = 1, materialized = 0, anchor = ? WHERE id = ?")) {}

    // Writes the row's new kind, size, time, hash, state and anchor back by its id; `before`
    // is the row as the name index holds it.
    void change(const CatalogItem& item, const IndexedRow& before) {
        const bool reindexed = item.isDirectory != before.isDirectory;
        if (reindexed) {
            names_.remove(before.rowid, before.name, before.isDirectory);
        }
        run(*change_, [&] { bindState(*change_, 1, item); });
        if (reindexed) {
            names_.add(before.rowid, before.name, item.isDirectory);
        }
    }

    // The same, for a row that also takes a new path and downloaded flag; `before` is the row
    // as the name index holds it.
    void move(const CatalogItem& item, const IndexedRow& before) {
        // A move to another folder under the same name and kind leaves the index as it is.
        const bool reindexed = item.name != before.name || item.isDirectory != before.isDirectory;
        if (reindexed) {
            names_.remove(before.rowid, before.name, before.isDirectory);
        }
        run(*move_, [&] {
            bindText(*move_, 1, item.path);
            bindText(*move_, 2, item.parentPath);
            bindText(*move_, 3, item.name);
            move_->bind(4, item.materialized ? 1 : 0);
            bindState(*move_, 5, item);
        });
        if (reindexed) {
            names_.add(before.rowid, item.name, item.isDirectory);
        }
    }

    void insert(const CatalogItem& item) {
        run(*insert_, [&] { CatalogSql::bindItem(*insert_, item); });
        names_.add(database_.getLastInsertRowid(), item.name, item.isDirectory);
    }

    // A tombstone at a path that holds a live item again is removed, never revived.
    void removeTombstone(const IndexedRow& row) {
        names_.remove(row.rowid, row.name, row.isDirectory);
        run(*removeTombstone_, [&] { removeTombstone_->bind(1, int64_t(row.rowid)); });
    }

    // Puts the name changes in the name index; last in the transaction.
    void finish() { names_.write(); }

    void tombstone(const QString& id) {
        run(*tombstone_, [&] {
            tombstone_->bind(1, int64_t(anchor_));
            bindText(*tombstone_, 2, id);
        });
    }

private:
    // Or fail: a conflict, or a failure in the table's triggers, ends the statement without
    // undoing what it wrote, so SQLite keeps no statement journal for it (nothing the insert
    // triggers run may abort either: countInsertsInTwoSteps in Catalog.cpp). What it wrote goes
    // with the transaction, or in a batch with the folder's savepoint, both rolled back on any
    // failure.
    static const std::string& insertSql() {
        static const std::string sql = std::string("INSERT OR FAIL INTO item (") +
                                       CatalogSql::itemColumns +
                                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        return sql;
    }

    template <typename Bind>
    void run(SQLite::Statement& statement, Bind&& bind) {
        if (firstWrite_) {
            std::exchange(firstWrite_, {})();
        }
        statement.reset();
        bind();
        statement.exec();
    }

    // Binds isDirectory, size, modified, hash, deleted, anchor and then the id, from `first` on.
    static void bindState(SQLite::Statement& statement, int first, const CatalogItem& item) {
        statement.bind(first, item.isDirectory ? 1 : 0);
        statement.bind(first + 1, int64_t(item.size));
        bindDate(statement, first + 2, item.modified);
        if (item.hash.isEmpty()) {
            statement.bind(first + 3);
        } else {
            bindText(statement, first + 3, item.hash);
        }
        statement.bind(first + 4, item.deleted ? 1 : 0);
        statement.bind(first + 5, int64_t(item.anchor));
        bindText(statement, first + 6, item.id);
    }

    SQLite::Database& database_;
    qint64 anchor_;
    std::function<void()> firstWrite_;
    CatalogSql::NameIndex names_;
    StatementCache::Use change_;
    StatementCache::Use move_;
    StatementCache::Use insert_;
    StatementCache::Use removeTombstone_;
    StatementCache::Use tombstone_;
};

// The vanished rows of a folder (live rows whose path the listing no longer holds), by shape.
// Each shape hands its rows out in the order they were fetched, one of the entry's hash first,
// so finding the row a new entry takes over costs one lookup instead of a walk over the folder.
class VanishedRows {
public:
    void add(const Shape& shape, qsizetype row, const QString& hash) {
        queues_[shape].rows.push_back({row, hash});
    }

    std::optional<qsizetype> take(const Shape& shape, const QString& hash) {
        const auto found = queues_.find(shape);
        if (found == queues_.end() || found->second.next == found->second.rows.size()) {
            return std::nullopt;
        }
        Queue& queue = found->second;
        for (size_t at = queue.next; !hash.isEmpty() && at < queue.rows.size(); ++at) {
            if (queue.rows[at].hash == hash) {
                std::swap(queue.rows[at], queue.rows[queue.next]);
                break;
            }
        }
        return queue.rows[queue.next++].row;
    }

private:
    struct Row {
        qsizetype row = 0;
        QString hash;
    };
    struct Queue {
        std::vector<Row> rows;
        size_t next = 0;
    };
    std::unordered_map<Shape, Queue, ShapeHash> queues_;
};

// The live rows beneath the folder `fromPath` take the same places beneath `toPath`, keeping
// their ids; whatever lay beneath `toPath` goes first (the path is unique per drive), out of
// the name index too.
void moveRowsBeneath(SQLite::Database& db, const QString& domain, const QString& fromPath,
                     const QString& toPath, qint64 anchor, bool writesNameIndex) {
    if (writesNameIndex) {
        CatalogSql::removeNamesBeneath(db, domain, toPath);
    }
    SQLite::Statement clear(db, "DELETE FROM item WHERE domain = ? AND path >= ? AND path < ?");
    bindText(clear, 1, domain);
    bindBeneath(clear, 2, toPath);
    clear.exec();
    // Both columns begin with the old folder's path; SQLite's length() and substr() count
    // characters alike, so the rest of each path is kept whatever it holds.
    SQLite::Statement move(db,
                           "UPDATE item SET path = ?1 || substr(path, length(?2) + 1), "
                           "parentPath = ?1 || substr(parentPath, length(?2) + 1), anchor = ?3\n"
                           "WHERE domain = ?4 AND deleted = 0 AND path >= ?5 AND path < ?6");
    bindText(move, 1, toPath);
    bindText(move, 2, fromPath);
    move.bind(3, int64_t(anchor));
    bindText(move, 4, domain);
    bindBeneath(move, 5, fromPath);
    move.exec();
}

}  // namespace

void Catalog::joinBatch(std::chrono::milliseconds window) {
    if (!CatalogSql::inBatch(*database_)) {
        CatalogSql::beginBatch(*database_, [this](bool kept) { batchEnded(kept); });
        batchTimer_->start(window);
        replays_.reset();
        if (batchUndo_ == BatchUndo::replay) {
            replays_.emplace();
        }
    } else if (!batchTimer_->isActive() || batchTimer_->remainingTimeAsDuration() > window) {
        batchTimer_->start(window);
    }
}

template <typename Body>
void Catalog::inSavepoint(Body&& body) {
    // Each write of a batch opens and releases its savepoint: both statements stay compiled.
    statements_->use("SAVEPOINT batched")->exec();
    try {
        body();
    } catch (...) {
        database_->tryExec("ROLLBACK TO batched");
        database_->tryExec("RELEASE batched");
        CatalogSql::noteFailure(*database_);
        throw;
    }
    statements_->use("RELEASE batched")->exec();
}

template <typename Body>
void Catalog::batched(std::chrono::milliseconds window, Body&& body) {
    joinBatch(window);
    // A write rolled back alone: what the batch held before it may no longer be made again.
    replays_.reset();
    inSavepoint(std::forward<Body>(body));
}

void Catalog::writeBatchAgain() {
    std::vector<Replay> writes = std::exchange(*replays_, {});
    // Each folder of the batch is written again below, or lost.
    batchListings_.clear();
    const auto lose = [this](const std::vector<Replay>& lost) {
        for (const Replay& write : lost) {
            if (write.listing) {
                lostListings_.append(*write.listing);
            }
        }
    };
    SQLite::Database& db = *database_;
    try {
        if (!CatalogSql::inBatch(db)) {
            // SQLite took the whole batch back itself (out of memory, a full disk): lost, as a
            // batch whose commit fails is.
            CatalogSql::rollbackBatch(db);
            lose(writes);
            return;
        }
        CatalogSql::rollbackBatch(db);
        if (writes.empty()) {
            return;
        }
        // The batch's timer runs on: the new batch commits when the old one would have.
        CatalogSql::beginBatch(db, [this](bool kept) { batchEnded(kept); });
    } catch (const std::exception& error) {
        qWarning("a batch of listings was not kept: %s", error.what());
        lose(writes);
        return;
    }
    for (Replay& write : writes) {
        try {
            inSavepoint(write.write);
            if (write.listing) {
                batchListings_.push_back(*write.listing);
            }
            replays_->push_back(std::move(write));
        } catch (const std::exception& error) {
            qWarning("a listing of a batch could not be written again: %s", error.what());
            lose({write});
        }
    }
}

template <typename Body, typename Again>
void Catalog::reconciling(const Folder& folder, Body&& body, Again&& again) {
    if (batchWindow_.count() <= 0) {
        CatalogSql::write(*database_, std::forward<Body>(body));
        return;
    }
    joinBatch(batchWindow_);
    if (replays_) {
        try {
            body();
        } catch (...) {
            CatalogSql::noteFailure(*database_);
            writeBatchAgain();
            throw;
        }
        replays_->push_back({again(), folder});
    } else {
        inSavepoint(std::forward<Body>(body));
    }
    if (batchUndo_ == BatchUndo::replay) {
        batchListings_.push_back(folder);
    }
    if (awaitedListings_ == 0) {
        commitBatch();
    }
}

QString Catalog::join(const QString& folderPath, const QString& name) {
    return folderPath.isEmpty() ? name : folderPath + QLatin1Char('/') + name;
}

Catalog::Reconciliation Catalog::reconcile(const QString& domain, const QString& parentPath,
                                           const QList<RcloneEntry>& entries,
                                           std::optional<qint64> requestedAt) {
    Reconciliation reconciled;
    // The folder's writes, which a batch may make again (BatchUndo::replay): given what they
    // drew the first time, the same rows.
    const auto write = [this, domain, parentPath, requestedAt,
                        listed =
                            keepFirstOfEachName(parentPath, entries, reconciled.duplicateNames)](
                           Drawn& drawn, Reconciliation& result) {
        SQLite::Database& db = *database_;
        StatementCache& statements = *statements_;
        // The anchor moves on only when the listing changes a row: a folder listed again as it
        // was writes nothing, and every reader of changes finds nothing new.
        const qint64 anchorBefore = readAnchor(statements, domain);
        result.anchor = anchorBefore + 1;
        bool changed = false;
        const auto change = [&] {
            if (!changed) {
                changed = true;
                bumpAnchor(statements, domain, drawn.time());
            }
        };
        FolderWriter writer(statements, result.anchor, writesNameIndex_, change);

        // The folder's live rows, each with its rowid for the name index.
        QList<CatalogItem> known;
        std::vector<qint64> knownRowids;
        {
            const StatementCache::Use fetch = statements.use(
                "SELECT *, rowid FROM item WHERE domain = ? AND parentPath = ? AND deleted = 0");
            bindText(*fetch, 1, domain);
            bindText(*fetch, 2, parentPath);
            while (fetch->executeStep()) {
                known.append(CatalogSql::readItem(*fetch));
                knownRowids.push_back(fetch->getColumn(CatalogSql::itemColumnCount).getInt64());
            }
        }

        // The folder's tombstones, by their stored bytes (as SQL compares them): a new row or a
        // rename onto one of these paths must remove it first, and most folders have none. One
        // written after the listing was asked for stands: the listing is older than the delete.
        QHash<QByteArray, IndexedRow> tombstones;
        QSet<QByteArray> newerTombstones;
        {
            const StatementCache::Use fetchTombstones = statements.use(
                "SELECT path, rowid, name, anchor, isDirectory FROM item WHERE domain = ? AND "
                "parentPath = ? AND deleted = 1");
            bindText(*fetchTombstones, 1, domain);
            bindText(*fetchTombstones, 2, parentPath);
            while (fetchTombstones->executeStep()) {
                const SQLite::Column path = fetchTombstones->getColumn(0);
                const QByteArray bytes(path.getText(), path.getBytes());
                if (newerThan(fetchTombstones->getColumn(3).getInt64(), requestedAt)) {
                    newerTombstones.insert(bytes);
                    continue;
                }
                tombstones.insert(bytes, {fetchTombstones->getColumn(1).getInt64(),
                                          CatalogSql::text(fetchTombstones->getColumn(2)),
                                          fetchTombstones->getColumn(4).getInt() != 0});
            }
        }
        const auto removeTombstoneAt = [&](const QString& path) {
            if (tombstones.isEmpty()) {
                return;
            }
            const auto found = tombstones.constFind(path.toUtf8());
            if (found != tombstones.constEnd()) {
                writer.removeTombstone(*found);
                tombstones.erase(found);
            }
        };

        QSet<QString> listedPaths;
        listedPaths.reserve(listed.size());
        for (const ListedEntry& entry : listed) {
            listedPaths.insert(entry.path);
        }
        QHash<QString, qsizetype> knownByPath;
        knownByPath.reserve(known.size());
        VanishedRows vanished;
        std::vector<bool> vanishedAndLeft(size_t(known.size()), false);
        for (qsizetype row = 0; row < known.size(); ++row) {
            const QString& path = known[row].path;
            knownByPath.insert(path, row);
            // A row written after the listing was asked for is newer than it: neither taken
            // over nor tombstoned.
            if (!listedPaths.contains(path) && !newerThan(known[row].anchor, requestedAt)) {
                vanished.add(shapeOf(known[row]), row, known[row].hash);
                vanishedAndLeft[size_t(row)] = true;
            }
        }

        const auto setFromEntry = [&](CatalogItem& item, const ListedEntry& entry) {
            item.hash = hashAfter(item, entry.shape, entry.hash);
            item.isDirectory = entry.shape.isDirectory;
            item.size = entry.shape.size;
            item.modified = entry.modTime;
            item.deleted = false;
            item.anchor = result.anchor;
        };
        // A vanished row takes the entry's path and state, keeping its id; the rows beneath a
        // folder go with it, also keeping theirs.
        const auto takeOver = [&](qsizetype row, const ListedEntry& entry) {
            vanishedAndLeft[size_t(row)] = false;
            CatalogItem& item = known[row];
            const IndexedRow before{knownRowids[size_t(row)], item.name, item.isDirectory};
            const QString from = item.path;
            const bool sameContent = !entry.hash.isEmpty() && entry.hash == item.hash;
            item.path = entry.path;
            item.name = entry.name;
            setFromEntry(item, entry);
            if (!sameContent && !item.isDirectory) {
                // Size and time alone cannot tell a rename from a file deleted and another of
                // its size and time made: what was downloaded of the row's content is never
                // taken for the new one's, whose version differs.
                item.materialized = false;
                if (entry.hash.isEmpty()) {
                    item.hash = QStringLiteral("renamed:%1").arg(result.anchor);
                }
            }
            // A tombstone may lie at the new name (a file deleted, then another renamed onto
            // its name); the path is unique per drive, so it must go first.
            removeTombstoneAt(entry.path);
            writer.move(item, before);
            if (item.isDirectory) {
                moveRowsBeneath(db, domain, from, entry.path, result.anchor, writesNameIndex_);
            }
            result.updated.append(item);
        };
        // New rows are written after the listing's other changes, in the order the indexes on
        // the folder's names keep them (folders first, then by name): each index then takes them
        // one after another instead of all over its pages. Each keeps its place among the
        // updated rows.
        struct NewRow {
            const ListedEntry* entry;
            qsizetype updated;
        };
        std::vector<NewRow> newRows;
        const auto insert = [&](const ListedEntry& entry) {
            // Its id is drawn now: ids rise in the order the rows are reported.
            CatalogItem item;
            item.id = drawn.id();
            newRows.push_back({&entry, result.updated.size()});
            result.updated.append(item);
        };
        const auto insertNewRows = [&] {
            const auto before = [](const NewRow& one, const NewRow& other) {
                if (one.entry->shape.isDirectory != other.entry->shape.isDirectory) {
                    return one.entry->shape.isDirectory;
                }
                return one.entry->name < other.entry->name;
            };
            if (!std::is_sorted(newRows.begin(), newRows.end(), before)) {
                std::sort(newRows.begin(), newRows.end(), before);
            }
            for (const NewRow& row : newRows) {
                const ListedEntry& entry = *row.entry;
                CatalogItem& item = result.updated[row.updated];
                item.domain = domain;
                item.path = entry.path;
                item.parentPath = parentPath;
                item.name = entry.name;
                setFromEntry(item, entry);
                removeTombstoneAt(entry.path);
                writer.insert(item);
            }
        };
        // A folder's row moves on to its newest child's time, so a renamed folder seldom lists
        // with its row's time, but never with a later one (a rename keeps a folder's own time):
        // the one new folder of a listing takes over the one vanished folder, if there is just
        // one of each and the new one is not newer. A folder made since is.
        const ListedEntry* newFolder = nullptr;
        qsizetype newFolders = 0;
        for (const ListedEntry& entry : listed) {
            if (entry.shape.isDirectory && !knownByPath.contains(entry.path) &&
                !newerTombstones.contains(entry.path.toUtf8())) {
                newFolder = &entry;
                ++newFolders;
            }
        }
        std::optional<qsizetype> vanishedFolder;
        qsizetype vanishedFolders = 0;
        for (qsizetype row = 0; row < known.size(); ++row) {
            if (vanishedAndLeft[size_t(row)] && known[row].isDirectory) {
                vanishedFolder = row;
                ++vanishedFolders;
            }
        }
        if (newFolders != 1 || vanishedFolders != 1 || !newFolder->modTime ||
            !known[*vanishedFolder].modified ||
            *newFolder->modTime > *known[*vanishedFolder].modified) {
            newFolder = nullptr;
        }

        for (const ListedEntry& entry : listed) {
            const auto present = knownByPath.constFind(entry.path);
            if (present != knownByPath.constEnd()) {
                CatalogItem& item = known[*present];
                // A folder's row keeps the newer time its children gave it: the folder's own
                // time, older, is no change.
                const bool keepsFolderTime = item.isDirectory && entry.shape.isDirectory &&
                                             item.modified && entry.modTime &&
                                             *entry.modTime < *item.modified;
                Shape listed = entry.shape;
                if (keepsFolderTime) {
                    listed.modified = milliseconds(item.modified);
                }
                // The same size and time with another hash is another content too.
                const bool sameContent =
                    shapeOf(item) == listed && (entry.hash.isEmpty() || entry.hash == item.hash);
                if (sameContent || newerThan(item.anchor, requestedAt)) {
                    continue;
                }
                const std::optional<QDateTime> kept = item.modified;
                const IndexedRow before{knownRowids[size_t(*present)], item.name, item.isDirectory};
                setFromEntry(item, entry);
                if (keepsFolderTime) {
                    item.modified = kept;
                }
                writer.change(item, before);
                result.updated.append(item);
                continue;
            }
            if (!newerTombstones.isEmpty() && newerTombstones.contains(entry.path.toUtf8())) {
                continue;  // deleted since the listing was asked for
            }
            if (&entry == newFolder) {
                takeOver(*vanishedFolder, entry);
                continue;
            }
            if (const std::optional<qsizetype> renamed = vanished.take(entry.shape, entry.hash)) {
                takeOver(*renamed, entry);
                continue;
            }
            insert(entry);
        }
        insertNewRows();

        // The folder's own row (in its parent's listing) moves forward to its newest child's
        // time, never back. The root has no row.
        std::optional<QDateTime> newest;
        for (const ListedEntry& entry : listed) {
            if (entry.modTime && (!newest || *entry.modTime > *newest)) {
                newest = entry.modTime;
            }
        }
        if (!parentPath.isEmpty() && newest) {
            const StatementCache::Use folderTime = statements.use(
                "UPDATE item SET modified = ?, anchor = ? WHERE domain = ? AND path = ? AND "
                "isDirectory = 1 AND (modified IS NULL OR modified < ?)");
            bindDate(*folderTime, 1, newest);
            folderTime->bind(2, int64_t(result.anchor));
            bindText(*folderTime, 3, domain);
            bindText(*folderTime, 4, parentPath);
            bindDate(*folderTime, 5, newest);
            if (folderTime->exec() > 0) {
                change();
            }
        }

        for (qsizetype row = 0; row < known.size(); ++row) {
            if (vanishedAndLeft[size_t(row)]) {
                writer.tombstone(known[row].id);
                result.deletedIDs.append(known[row].id);
            }
        }
        writer.finish();
        if (!changed) {
            result.anchor = anchorBefore;
        }
    };
    Drawn drawn;
    reconciling(
        Folder{domain, parentPath}, [&] { write(drawn, reconciled); },
        [&] {
            return std::function<void()>([write, drawn]() mutable {
                Reconciliation again;
                drawn.rewind();
                write(drawn, again);
            });
        });
    return reconciled;
}

void Catalog::markDeleted(const QString& domain, const QString& path) {
    SQLite::Database& db = *database_;
    CatalogSql::write(db, [&] {
        const qint64 anchor = bumpAnchor(*statements_, domain);
        SQLite::Statement tombstone(db,
                                    "UPDATE item SET deleted = 1, materialized = 0, anchor = ?\n"
                                    "WHERE domain = ? AND path = ? AND deleted = 0");
        tombstone.bind(1, int64_t(anchor));
        bindText(tombstone, 2, domain);
        bindText(tombstone, 3, path);
        tombstone.exec();
    });
}

void Catalog::markDeletedTree(const QString& domain, const QString& path) {
    SQLite::Database& db = *database_;
    CatalogSql::write(db, [&] {
        const qint64 anchor = bumpAnchor(*statements_, domain);
        SQLite::Statement tombstone(db,
                                    "UPDATE item SET deleted = 1, materialized = 0, anchor = ?\n"
                                    "WHERE domain = ? AND deleted = 0 AND "
                                    "(path = ? OR (path >= ? AND path < ?))");
        tombstone.bind(1, int64_t(anchor));
        bindText(tombstone, 2, domain);
        bindText(tombstone, 3, path);
        bindBeneath(tombstone, 4, path);
        tombstone.exec();
    });
}

bool Catalog::hasLiveRows(const QString& domain, const QString& path) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db,
                                 "SELECT 1 FROM item WHERE domain = ? AND deleted = 0 AND "
                                 "(path = ? OR (path >= ? AND path < ?)) LIMIT 1");
        bindText(select, 1, domain);
        bindText(select, 2, path);
        bindBeneath(select, 3, path);
        return select.executeStep();
    });
}

namespace {

// The row at `path`, live or a tombstone, with its rowid; none when there is no row.
std::optional<std::pair<CatalogItem, IndexedRow>> rowAt(CatalogSql::StatementCache& statements,
                                                        const QString& domain,
                                                        const QString& path) {
    const auto select = statements.use("SELECT *, rowid FROM item WHERE domain = ? AND path = ?");
    bindText(*select, 1, domain);
    bindText(*select, 2, path);
    if (!select->executeStep()) {
        return std::nullopt;
    }
    CatalogItem item = CatalogSql::readItem(*select);
    const IndexedRow indexed{select->getColumn(CatalogSql::itemColumnCount).getInt64(), item.name,
                             item.isDirectory};
    return std::pair(std::move(item), indexed);
}

// Gives the row the kind, size, time (cut to what the catalog keeps) and hash of the service's
// entry, live, at `anchor`.
void takeShape(CatalogItem& item, const RcloneEntry& entry, qint64 anchor) {
    std::optional<QDateTime> modified;
    if (entry.modTime && entry.modTime->isValid()) {
        modified = CatalogSql::truncatedToMilliseconds(*entry.modTime);
    }
    item.hash =
        hashAfter(item, {entry.isDirectory, entry.size, milliseconds(modified)}, entry.hash);
    item.isDirectory = entry.isDirectory;
    item.size = entry.size;
    item.modified = modified;
    item.deleted = false;
    item.anchor = anchor;
}

// Writes the entry as the row at `path`: the live row there takes it (keeping its id), or a new
// row is inserted in place of a tombstone or of nothing, marked downloaded when `downloaded`.
CatalogItem writeRowAt(CatalogSql::StatementCache& statements, FolderWriter& writer,
                       const QString& domain, const QString& path, const RcloneEntry& entry,
                       qint64 anchor, bool downloaded = false) {
    std::optional<std::pair<CatalogItem, IndexedRow>> found = rowAt(statements, domain, path);
    if (found && !found->first.deleted) {
        takeShape(found->first, entry, anchor);
        writer.change(found->first, found->second);
        return found->first;
    }
    if (found) {
        writer.removeTombstone(found->second);
    }
    CatalogItem item;
    item.id = newRowId();
    item.domain = domain;
    item.path = path;
    item.parentPath = parentOf(path);
    item.name = path.mid(path.lastIndexOf(u'/') + 1);
    item.materialized = downloaded;
    takeShape(item, entry, anchor);
    writer.insert(item);
    return item;
}

}  // namespace

CatalogItem Catalog::record(const QString& domain, const QString& path, const RcloneEntry& entry,
                            bool downloaded) {
    CatalogItem written;
    const auto body = [&] {
        const qint64 anchor = bumpAnchor(*statements_, domain);
        FolderWriter writer(*statements_, anchor, writesNameIndex_);
        written = writeRowAt(*statements_, writer, domain, path, entry, anchor, downloaded);
        writer.finish();
        if (downloaded && !written.materialized) {
            const auto held = statements_->use("UPDATE item SET materialized = 1 WHERE id = ?");
            bindText(*held, 1, written.id);
            held->exec();
            written.materialized = true;
        }
    };
    if (recordWindow_.count() > 0) {
        batched(recordWindow_, body);
    } else {
        CatalogSql::write(*database_, body);
    }
    return written;
}

CatalogItem Catalog::recordMove(const QString& domain, const QString& fromPath,
                                const QString& toPath, const RcloneEntry& entry) {
    SQLite::Database& db = *database_;
    CatalogItem written;
    CatalogSql::write(db, [&] {
        const qint64 anchor = bumpAnchor(*statements_, domain);
        FolderWriter writer(*statements_, anchor, writesNameIndex_);
        std::optional<std::pair<CatalogItem, IndexedRow>> source =
            rowAt(*statements_, domain, fromPath);
        if (source && source->first.deleted) {
            source.reset();
        }
        const bool nested = toPath.startsWith(fromPath + QLatin1Char('/')) ||
                            fromPath.startsWith(toPath + QLatin1Char('/'));
        if (entry.isDirectory && !fromPath.isEmpty() && !toPath.isEmpty() && fromPath != toPath &&
            !nested) {
            moveRowsBeneath(db, domain, fromPath, toPath, anchor, writesNameIndex_);
        }
        std::optional<std::pair<CatalogItem, IndexedRow>> target =
            rowAt(*statements_, domain, toPath);
        if (!source || (target && !target->first.deleted)) {
            // What it replaced keeps its row, now with the moved item's shape.
            written = writeRowAt(*statements_, writer, domain, toPath, entry, anchor);
            if (source && source->first.id != written.id) {
                writer.tombstone(source->first.id);
            }
            writer.finish();
            return;
        }
        if (target) {
            writer.removeTombstone(target->second);
        }
        written = source->first;
        written.path = toPath;
        written.parentPath = parentOf(toPath);
        written.name = toPath.mid(toPath.lastIndexOf(u'/') + 1);
        takeShape(written, entry, anchor);
        writer.move(written, source->second);
        writer.finish();
    });
    return written;
}

}  // namespace zephrilon
