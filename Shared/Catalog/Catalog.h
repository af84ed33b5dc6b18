#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Rclone/RcloneEntry.h"

class QTimer;

namespace SQLite {
class Database;
}

namespace zephrilon {

namespace CatalogSql {
class StatementCache;
class MarkedRows;
class PageEnds;
}  // namespace CatalogSql

// The shared SQLite catalog ("catalog.sqlite" in the app-group container): one row per file
// and folder seen on any drive, and one change anchor per drive. The app opens one per
// operation; each file-provider host keeps one for its life. Every query runs in one read
// transaction, every change in one write transaction. Errors are SQLite::Exception; one that
// finds the file damaged also sets it aside (CatalogFile.h).
class Catalog {
public:
    // What reconciling a folder listing did.
    struct Reconciliation {
        QList<CatalogItem> updated;     // inserted, changed or renamed rows, as written
        QList<QString> deletedIDs;      // rows tombstoned
        qint64 anchor = 0;              // the drive's new change anchor
        QList<QString> duplicateNames;  // one entry per dropped repeat of a name
    };

    // What changed on a drive after a given anchor, read in one snapshot together with the
    // drive's anchor in that snapshot. Passing `anchor` as the next `since` never skips a write
    // that commits while the changes are being read.
    struct Changes {
        QList<CatalogItem> updated;  // live rows written after the anchor
        QList<QString> deletedIDs;   // tombstones written after the anchor
        qint64 anchor = 0;           // the drive's current anchor in the same snapshot
    };

    // Opens, creating and migrating when needed, the catalog at `path`. A new file and its
    // companions are created with mode 0600.
    explicit Catalog(const QString& path);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // The container's "catalog.sqlite", or empty when there is no container.
    static QString defaultURL();
    // The container's catalog, opened for one operation; null when there is no container or
    // the file does not open.
    static std::unique_ptr<Catalog> openDefault();

    // Merges the complete listing of folder `parentPath` ("" for the root) into its rows:
    // unchanged rows are left alone, changed ones updated in place, a vanished row taken over
    // by a new entry of the same kind, size and time (a rename keeps the row's id), other new
    // entries inserted and the rest tombstoned. A folder's row follows its newest child's time:
    // the one new folder of a listing takes over the one vanished folder when it is not newer
    // than that row. The live rows beneath a folder taken over take the same places beneath
    // its new path, keeping their ids. Always raises the drive's anchor by one.
    // `requestedAt` is the drive's anchor read just before the listing was asked for: a row of
    // the folder written after it (live or a tombstone) is newer than the listing and stays as
    // it is, never changed, taken over, tombstoned or revived by it.
    Reconciliation reconcile(const QString& domain, const QString& parentPath,
                             const QList<RcloneEntry>& entries,
                             std::optional<qint64> requestedAt = std::nullopt);
    // Writes what the service says stands at `path` (one item, from "operations/stat") as its
    // row, in one write that raises the anchor by one: the live row there takes the entry's
    // kind, size and time and keeps its id, else a new row replaces a tombstone or nothing.
    // `downloaded`: the item was just written from content held here, which the row's
    // downloaded flag then says, in the same write. Returns the row as written.
    CatalogItem record(const QString& domain, const QString& path, const RcloneEntry& entry,
                       bool downloaded = false);
    // The item at `fromPath` now stands at `toPath`, as `entry` describes it there; in one write
    // that raises the anchor by one. A live row at `toPath` (what the move replaced) takes the
    // entry and the row at `fromPath` is tombstoned; otherwise the row at `fromPath` takes the
    // new path, keeping its id. For a folder, the live rows beneath it take the same places
    // beneath `toPath`, keeping their ids, after whatever lay beneath `toPath` is removed.
    // Returns the row at `toPath` as written.
    CatalogItem recordMove(const QString& domain, const QString& fromPath, const QString& toPath,
                           const RcloneEntry& entry);
    // Tombstones the live row at `path` (not the rows beneath it); raises the anchor by one
    // even when there is no such row.
    void markDeleted(const QString& domain, const QString& path);
    // Tombstones the live row at `path` (a folder, not the root) and every live row beneath it,
    // in one write that raises the anchor by one, also when no row changes. For a folder that
    // is gone from the drive: a listing of its parent tombstones only the folder's own row.
    void markDeletedTree(const QString& domain, const QString& path);
    // Whether a live row lies at `path` or beneath it.
    bool hasLiveRows(const QString& domain, const QString& path);

    // For a connection that commits many small writes a later listing can make again (a
    // crawl): from here on its commits no longer wait for the disk, so the last ones may be
    // lost if the system (not the app) goes down, and its log grows larger before it is
    // copied back into the database; its temporary data (a statement's copies of the pages it
    // changes) stays in memory. makeDurable() puts everything committed so
    // far on disk; throws std::system_error when the disk does not take it.
    void deferDurability();
    void makeDurable();
    // The most this connection keeps of the database's pages in memory (SQLite's default is
    // 2 MB); other connections keep their own.
    void setPageCacheSize(qint64 bytes);
    // How a batch of reconciliations takes back one that fails, leaving no trace of it and
    // keeping the others. `savepoints`: each runs in a savepoint of its own, rolled back alone.
    // `replay`: they run without one, so SQLite copies no pages for them and the name index
    // gathers the batch's additions until the commit; one that fails rolls the whole batch
    // back, and the batch's earlier writes (its reconciliations and crawl marks) are made again
    // in order, in a new batch, each in a savepoint of its own, the new rows taking the ids they
    // had. Another connection's write may come in between, on which they are then made. Once a
    // record() joins a batch, its later writes take savepoints.
    enum class BatchUndo { savepoints, replay };
    // For a connection that reconciles folder after folder (a host during a walk, a crawl): from
    // here on the reconciliations of up to `window` join one write transaction, so the pages
    // they share reach the log once; one that fails leaves no trace (`undo`). This connection
    // reads what they wrote at once; other connections see it once the batch commits: when no
    // other listing is awaited (awaitListing()), when the window has passed (by this thread's
    // event loop), before any other write of this connection or of another connection on the
    // same thread, in makeDurable() and when the catalog is closed. A zero window commits each
    // reconciliation on its own, as before. The batch holds the write lock, so another thread's
    // or process's write may wait up to the window. Call it after deferDurability(), which
    // keeps the savepoints' copies of the pages they change in memory rather than in a
    // temporary file.
    void batchReconciliations(std::chrono::milliseconds window,
                              BatchUndo undo = BatchUndo::savepoints);
    // For a connection that records what its own writes made on the drive (a host): from here
    // on each record() joins the open batch, or opens one, as a savepoint of its own, and the
    // batch commits within `window` of it at the latest (sooner as above), so the rows of files
    // closed one after another reach the log together. This connection reads them at once;
    // other connections within the window. Killed before the commit, the process loses those
    // rows as a system crash would lose its last commits: the drive holds what they described,
    // and the folder's next listing writes them again. A zero window commits each record on its
    // own, as before.
    void batchRecords(std::chrono::milliseconds window);
    // Commits the open batch now, if there is one.
    void commitBatch();
    // A folder of a drive, by its path ("" for the root).
    struct Folder {
        QString domain;
        QString path;
        bool operator==(const Folder&) const = default;
    };
    // For a connection whose batches replay their writes (BatchUndo::replay): the folders whose
    // reconciliations succeeded in a batch that was then not kept, since the last call. Their
    // batch's commit failed (by the timer, before another write, in makeDurable()), or, after a
    // later reconciliation of the batch failed, writing them again did. A reconciliation that
    // throws is never among them: its caller knows. Listing them again brings their rows.
    QList<Folder> takeLostListings();
    // Marks a listing as awaited from the service until the returned guard goes. A batch is
    // held open only for listings still awaited: a reconciliation when none is (a folder
    // opened alone, the last of a walk) commits the batch at once.
    class AwaitedListing {
    public:
        explicit AwaitedListing(int& awaited) : awaited_(&awaited) { ++*awaited_; }
        AwaitedListing(const AwaitedListing&) = delete;
        AwaitedListing& operator=(const AwaitedListing&) = delete;
        ~AwaitedListing() { --*awaited_; }

    private:
        int* awaited_;
    };
    AwaitedListing awaitListing() { return AwaitedListing(awaitedListings_); }

    // How far a crawl's journal of the drive got: lines 1 to `lines` of the journal named
    // `journal` count. The crawl writes it on its own connection after the rows of the folders
    // those lines count, so a system crash that takes any of those rows takes the mark back
    // with them, whatever other connections write to the drive meanwhile.
    struct CrawlMark {
        QString journal;
        qint64 lines = 0;
        bool operator==(const CrawlMark&) const = default;
    };
    // Replaces the drive's mark, in a write that raises no anchor: in the open batch, if there is
    // one (Catalog::batchReconciliations), else of its own.
    void setCrawlMark(const QString& domain, const CrawlMark& mark);
    // The drive's mark; none before its crawl first wrote one.
    std::optional<CrawlMark> crawlMark(const QString& domain);
    // What tells this file from any other catalog made before or after it: made at random with
    // the file, kept for its life. Throws SQLite::Exception.
    QString identity();

    // Live rows whose name contains `query` (trimmed; every character stands for itself, "%",
    // "_" and "\" too, and ASCII letters match either case, as in SQL LIKE): names starting
    // with it first, folders first, then by name. An empty query returns nothing.
    QList<CatalogItem> search(const QString& domain, const QString& query, int limit);
    // The same for several drives at once, each drive's rows in the order of `domains`: what
    // each search of one drive gives, read in one snapshot, with the name index read once for
    // all of them.
    QList<QList<CatalogItem>> search(const QList<QString>& domains, const QString& query,
                                     int limit);

    // How search finds its rows: by walking the drive's rows in the answer's order until the
    // answer is full, through the name index (the rows holding the query's trigrams, when
    // it has three characters or more), through the folders among those rows first (enough when
    // they and the files starting with the query fill the answer; the name index answers the rest),
    // through those folders and then the files among the rows by their names' first bytes, in
    // order, until the answer is full, or, automatically, whichever the name index's counts of the
    // rows holding the run's trigrams say is cheaper. Every plan gives the same answer; tests and
    // benchmarks pin one.
    enum class SearchPlan { automatic, walk, nameIndex, folders, firstBytes };
    struct SearchTuning {
        SearchPlan plan = SearchPlan::automatic;
        // The most index entries a walk reads before the name index answers instead; 0 leaves
        // it to the counts (automatic) or unbounded (walk). With firstBytes, the most rows read
        // by first byte before the name index answers instead; 0: unbounded.
        qint64 walkBudget = 0;
    };
    void setSearchTuning(const SearchTuning& tuning);
    // For benchmarks that weigh what the name index costs: with false, this connection's
    // writes leave the name index alone, so a search through it misses what they wrote.
    void setWritesNameIndex(bool writes) { writesNameIndex_ = writes; }
    // The drive's live rows, most recently written first.
    QList<CatalogItem> allItems(const QString& domain, int limit);
    // The same rows, in the same order, as briefs.
    QList<CatalogItemBrief> allBriefs(const QString& domain, int limit);
    // Live files of `domains`, at least `minimumSize` bytes, whose size occurs more than once
    // among them. No order.
    QList<CatalogItem> duplicateCandidates(const QList<QString>& domains, qint64 minimumSize);
    // The live row at `path`.
    std::optional<CatalogItem> item(const QString& domain, const QString& path);
    // Sets the downloaded flag of the live row `id`; changes no anchor. A tombstone is never
    // downloaded: every write that makes one clears its flag.
    void setMaterialized(bool materialized, const QString& id);
    // Downloaded live rows of one drive (or of all), largest first.
    QList<CatalogItem> materializedItems(const std::optional<QString>& domain, int limit);
    // Total size of the rows marked downloaded of each drive that has any: what this computer
    // holds of its live files.
    QHash<QString, qint64> materializedBytes();
    // Forgets every row, the anchor and the crawl mark of a drive.
    void removeDomain(const QString& domain);
    // The drives that have rows or an anchor.
    QStringList domains();

    // The live row with that id.
    std::optional<CatalogItem> item(const QString& id);
    // The live rows with these ids, in their order, read together; an id without one is skipped.
    QList<CatalogItem> items(const QList<QString>& ids);
    // One page of a folder's live rows: folders first, then by name (byte order).
    QList<CatalogItem> children(const QString& domain, const QString& parentPath, int limit,
                                qint64 offset);
    // Paths of the drive's live folders, most recently written first.
    QList<QString> knownDirectories(const QString& domain, int limit);
    // Every row of the drive written after anchor `since`, and the drive's anchor.
    Changes changes(const QString& domain, qint64 since);
    // The drive's change anchor; 0 before its first reconciliation.
    qint64 currentAnchor(const QString& domain);
    // The path of `name` inside folder `folderPath` ("" is the root).
    static QString join(const QString& folderPath, const QString& name);

    // The connection, for the catalog's own query files.
    SQLite::Database& database() { return *database_; }

private:
    // Runs `body` as the reconciliation of `folder`: its own write transaction, or in the batch.
    // `again()`, called once `body` succeeded in a batch that replays its writes, gives what
    // makes them again.
    template <typename Body, typename Again>
    void reconciling(const Folder& folder, Body&& body, Again&& again);
    // Opens a batch when none is open, and has the batch commit within `window` at the latest.
    void joinBatch(std::chrono::milliseconds window);
    // Runs `body` as a savepoint of the batch (joinBatch() first); from then on the batch is not
    // replayed.
    template <typename Body>
    void batched(std::chrono::milliseconds window, Body&& body);
    // Runs `body` in a savepoint of the open batch, rolled back when it throws.
    template <typename Body>
    void inSavepoint(Body&& body);
    // After a write failed in a batch that replays its writes: rolls the batch back and makes
    // its earlier writes again in a new one. Throws nothing: what cannot be made again is lost
    // as a batch whose commit fails is, and logged (its folders among the lost listings).
    void writeBatchAgain();
    // After either window was set: commits the open batch for a zero window, else makes sure
    // the batch's timer exists (it goes once neither window is set).
    void windowSet(std::chrono::milliseconds window);

    std::unique_ptr<SQLite::Database> database_;
    // After the connection, so that its statements are finalized before it closes.
    std::unique_ptr<CatalogSql::StatementCache> statements_;
    std::chrono::milliseconds batchWindow_{0};
    BatchUndo batchUndo_ = BatchUndo::savepoints;
    // After the open batch ended: kept by its commit, or not (every way it can end comes here).
    void batchEnded(bool kept);
    // In an open batch that replays its writes, what makes each of them again, in order, with the
    // folder of each reconciliation; none when the batch takes savepoints.
    struct Replay {
        std::function<void()> write;
        std::optional<Folder> listing;
    };
    std::optional<std::vector<Replay>> replays_;
    // For batches that replay: the folders reconciled in the open batch, and those of batches
    // that were not kept (takeLostListings()).
    std::vector<Folder> batchListings_;
    QList<Folder> lostListings_;
    std::chrono::milliseconds recordWindow_{0};
    std::unique_ptr<QTimer> batchTimer_;
    int awaitedListings_ = 0;
    SearchTuning tuning_;
    std::unique_ptr<CatalogSql::MarkedRows> markedRows_;
    std::unique_ptr<CatalogSql::PageEnds> pageEnds_;
    bool writesNameIndex_ = true;
};

}  // namespace zephrilon
