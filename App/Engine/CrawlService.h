#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "Platform/Core/Async.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneEntry.h"

namespace zephrilon {

class RcloneClient;

// Walks every folder of a drive through the rclone service, breadth first, one listing at a
// time with a short pause between listings, and reconciles each listing into the catalog. Each
// crawl keeps its place in a state file in the app-group container (stateURL), so a
// crawl that was stopped or lost the service goes on from there when it is started again, also
// after the app was quit. Lives on the main thread; nothing here throws.
class CrawlService : public QObject {
    Q_OBJECT
    Q_PROPERTY(zephrilon::CrawlService::ProgressMap progress READ progress NOTIFY progressChanged)
public:
    // One drive's crawl as the views and the assistant tools show it.
    struct Progress {
        qint64 visited = 0;  // folders handled so far: listed, or skipped after a failed listing
        qint64 queued = 0;   // folders waiting to be listed
        qint64 files = 0;    // entries that are not folders, over every folder listed
        bool isRunning = false;
        std::optional<QDateTime> finished;  // when the last crawl of the drive completed
        std::optional<QString> failure;     // the sentence of the failure that stopped it
        // Folders whose listing failed (other than for being gone), or whose rows the catalog
        // did not keep: the crawl is not complete, and its next start lists them again.
        qint64 skipped = 0;

        bool isComplete() const {
            return finished.has_value() && !failure.has_value() && skipped == 0;
        }
        bool operator==(const Progress&) const = default;
    };
    using ProgressMap = QMap<QString, Progress>;

    // The content of a crawl state file.
    struct Saved {
        QStringList frontier;  // folders still to list, in order; empty once complete
        QStringList visited;   // folders handled, in no particular order (the skipped included)
        qint64 files = 0;
        std::optional<QDateTime> finished;  // only when no folder was skipped
        QStringList skipped = {};           // folders listed again at the next start, in order
        // The catalog the crawl's rows went into (Catalog::identity); none when not known.
        std::optional<QString> catalog = std::nullopt;

        bool operator==(const Saved&) const = default;

        // Compact JSON; "finished" in seconds since 2001-01-01 00:00:00 UTC, absent when none;
        // "skipped" absent when empty; "catalog" absent when none.
        QByteArray encode() const;
        // "frontier", "visited" and "files" required, "finished" and "skipped" optional, other
        // keys ignored. Throws DecodingError.
        static Saved decode(const QByteArray& bytes);
    };

    // The failure shown when the service stops answering during a crawl.
    static inline const QString lostContact = QStringLiteral("Lost contact with the service.");

    explicit CrawlService(QObject* parent = nullptr);
    ~CrawlService() override;

    // Keyed by domain identifier.
    const ProgressMap& progress() const { return progress_; }

    // The sleep after each folder of a crawl (120 ms).
    std::chrono::milliseconds pause() const { return pause_; }
    void setPause(std::chrono::milliseconds pause) { pause_ = pause; }

    // The drives with a registered crawl.
    QList<QString> tasks() const;

    // Loads each drive's state file into `progress`; a drive without a readable one keeps its
    // record.
    void restore(const QList<RuntimeConfig::Drive>& drives);
    // Starts crawling the drive unless a crawl of it is registered. The walk keeps the catalog
    // for its whole run; that connection's commits stop waiting for the disk. Writing the
    // state file whole makes them durable first; a journal line counts only when the catalog
    // kept the mark written after its folders' rows.
    void start(const RuntimeConfig::Drive& drive, const RcloneClient& client,
               std::shared_ptr<Catalog> catalog);
    // Cancels the drive's crawl (its listing in flight or its pause), saves its place and
    // marks the drive not running.
    void stop(const QString& domain);
    // For a drive that is gone: stops its crawl, drops its record and deletes its state file.
    void forget(const QString& domain);
    // Forgets (as forget does) the crawl of each drive whose rows went into another catalog than
    // the one of this identity (Catalog::identity), running or saved: its rows are not in this
    // one. Returns those drives' identifiers. A saved crawl that does not name its catalog
    // (written before they were named) is kept.
    QStringList forgetCrawlsOfOtherCatalogs(const QList<RuntimeConfig::Drive>& drives,
                                            const QString& catalog);

    // The drive's state file in the app-group container: "crawl-", the domain identifier
    // encoded as one file name (Paths::fileNameFor), ".json"; none without a container.
    static std::optional<QString> stateURL(const QString& domain);
    // The record of what a crawl did since its state file was written, beside it: the state
    // file's name with ".journal" for ".json". Each save of a running crawl adds one line to it
    // rather than writing every visited folder again; the state file is written whole now and
    // then (and on every stop, failure and completion), and starts a new journal.
    static std::optional<QString> journalURL(const QString& domain);
    // The drive's saved place: its state file with the journal's lines applied; none when the
    // state file is missing or does not decode. The journal is not synced as it grows, nor are
    // the crawl's catalog commits: before each line the crawl writes the catalog's mark of the
    // drive (Catalog::CrawlMark) to count it, and with `kept` (the catalog's mark now) only the
    // lines it counts of this journal apply, so that after a system crash the place never names
    // a folder whose rows were lost.
    static std::optional<Saved> saved(const QString& domain,
                                      const std::optional<Catalog::CrawlMark>& kept = std::nullopt);

    // Sets up the connection a crawl writes on: its commits stop waiting for the disk, it keeps
    // a larger page cache than other connections, and while the next listing is on its way its
    // folders join one batch, committed at each save of the crawl's place (every 25 folders),
    // after a tenth of a second, or before any other write of the thread. Throws
    // SQLite::Exception.
    static void prepareCatalog(Catalog& catalog);

signals:
    void progressChanged();

private:
    struct Walk;
    struct Task {
        std::shared_ptr<Walk> walk;
        std::unique_ptr<TaskHandle> handle;
    };

    // Adds what changed since the last save to the journal, or writes the state file whole
    // (always when `finished` is given or `whole` is set).
    static void save(Walk& walk, const std::optional<QDateTime>& finished, bool whole = false);
    static void writeWhole(Walk& walk, const std::optional<QDateTime>& finished);

    QCoro::Task<void> walk(std::shared_ptr<Walk> state, RcloneClient client,
                           CancellationToken token);
    static void queueChildren(Walk& state, const QString& path, const QList<RcloneEntry>& entries);
    // Reconciles the folder's listing into the catalog; false, logged, when it was not kept.
    static bool record(Walk& state, const QString& path, const QList<RcloneEntry>& entries);
    // The folder is listed again at the next start: its listing failed or its rows were lost.
    static void skip(Walk& state, const QString& path);
    // Skips the folders of the crawl whose rows a batch of its catalog lost.
    static void takeLostListings(Walk& state);
    static void dropVisitedAtFront(Walk& state);
    Progress complete(Walk& state);
    std::optional<Progress> settle(Walk& state);
    void release(const Walk& state);
    void setProgress(const QString& domain, const Progress& record);

    ProgressMap progress_;
    std::chrono::milliseconds pause_{120};
    std::map<QString, Task> tasks_;
    quint64 generations_ = 0;
};

}  // namespace zephrilon
