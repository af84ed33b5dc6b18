#include "App/Engine/CrawlService.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalBlocker>
#include <cmath>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

// State files count time in seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceDateMSecs = 978'307'200'000;

// A running crawl saves its place after every this many folders handled.
constexpr qsizetype foldersPerSave = 25;

// The crawl's connection: a batch (what its window holds, some 30 to 50 folders of 50 rows)
// changes a few thousand pages of the indexes; with SQLite's 2 MB cache most of them were written
// to the log before the commit and read back from it. Measured on crawls of 2,000 folders, 16 MB
// did best (8 and 64 MB less).
constexpr qint64 crawlPageCacheBytes = 16 * 1024 * 1024;
// The longest a batch holds the write lock that the drives' hosts also take.
constexpr std::chrono::milliseconds crawlBatchWindow{100};

QStringList strings(const QJsonObject& object, const QString& key) {
    QStringList result;
    for (const QJsonValue& value : JsonRead::array(object, key)) {
        if (!value.isString()) {
            throw DecodingError(
                QStringLiteral("\"%1\" holds a value that is not a string").arg(key));
        }
        result.append(value.toString());
    }
    return result;
}

}  // namespace

// One crawl's place. The walk's coroutine and the service's registration share it, so that
// stop() can save the place at once, whatever the coroutine is waiting for.
struct CrawlService::Walk {
    RuntimeConfig::Drive drive;
    std::shared_ptr<Catalog> catalog;        // opened for this crawl alone
    std::optional<QString> catalogIdentity;  // its Catalog::identity, when it could be read
    quint64 generation = 0;
    // First in, first out: the walk is breadth first. A folder stays at the front while its
    // listing is awaited, and is taken off once it is handled.
    QStringList frontier;
    QSet<QString> visited;
    QStringList skipped;  // listed again at the next start
    qint64 files = 0;
    // The files counted in each folder recorded since the catalog last made every batch of the
    // crawl durable: a folder whose batch it then loses is counted again when listed again.
    QHash<QString, qint64> unconfirmed;
    std::optional<QString> listing;  // the folder whose listing is awaited
    // Set by stop() and the destructor, which save the place themselves. A stopped walk
    // touches neither the service nor the state file again.
    bool stopped = false;

    // What changed since the last save, as the journal records it: folders taken off the
    // front of the frontier (each then visited), folders added at its end, folders skipped.
    qint64 taken = 0;
    QStringList queued;
    QStringList newlySkipped;
    // Whether a journal follows the state file this walk wrote; not until it writes one.
    bool journaling = false;
    QString journal;          // its name
    qint64 lines = 0;         // the lines added to it
    qint64 wholeBytes = 0;    // the state file's size
    qint64 journalBytes = 0;  // the journal's size

    Progress running() const {
        return Progress{qint64(visited.size()), qint64(frontier.size()), files, true, {}, {},
                        qint64(skipped.size())};
    }
};

namespace {

const QString journalKey = QStringLiteral("journal");

// Appends `line` to the file at `path`, leaving it to the system to put on disk. A crash may
// leave part of it, which the reader drops, or none of it.
void append(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() ||
        !file.flush()) {
        throw AtomicFileError(
            QStringLiteral("cannot append to %1: %2").arg(path, file.errorString()).toStdString());
    }
}

// Applies the journal's lines that belong to the state file `journal` names; a line cut short
// or not understood ends it, and so does one beyond what `kept` counts of this journal.
void applyJournal(CrawlService::Saved& saved, const QString& journal, const QByteArray& bytes,
                  const std::optional<Catalog::CrawlMark>& kept) {
    QSet<QString> visited(saved.visited.cbegin(), saved.visited.cend());
    qsizetype start = 0;
    bool first = true;
    qint64 number = 0;  // of the line after the header
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(start, end - start));
        start = end + 1;
        if (!document.isObject()) {
            break;
        }
        const QJsonObject line = document.object();
        if (first) {
            if (line.value(journalKey).toString() != journal) {
                return;  // a journal left by an earlier state file
            }
            first = false;
            continue;
        }
        if (kept && (kept->journal != journal || ++number > kept->lines)) {
            break;
        }
        try {
            const QStringList queued = strings(line, QStringLiteral("queued"));
            const QStringList skipped = strings(line, QStringLiteral("skipped"));
            const qint64 taken = JsonRead::integer(line, QStringLiteral("taken"));
            const qint64 files = JsonRead::integer(line, QStringLiteral("files"));
            if (taken < 0 || taken > saved.frontier.size() + queued.size()) {
                break;
            }
            saved.frontier += queued;
            for (qint64 count = 0; count < taken; ++count) {
                const QString folder = saved.frontier.takeFirst();
                if (!visited.contains(folder)) {
                    visited.insert(folder);
                    saved.visited.append(folder);
                }
            }
            saved.skipped += skipped;
            saved.files = files;
        } catch (const DecodingError&) {
            break;
        }
    }
}

}  // namespace

namespace {

QJsonObject objectOf(const CrawlService::Saved& saved) {
    QJsonObject object{
        {QStringLiteral("frontier"), QJsonArray::fromStringList(saved.frontier)},
        {QStringLiteral("visited"), QJsonArray::fromStringList(saved.visited)},
        {QStringLiteral("files"), saved.files},
    };
    if (saved.finished) {
        object.insert(QStringLiteral("finished"),
                      double(saved.finished->toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0);
    }
    if (!saved.skipped.isEmpty()) {
        object.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(saved.skipped));
    }
    if (saved.catalog) {
        object.insert(QStringLiteral("catalog"), *saved.catalog);
    }
    return object;
}

}  // namespace

QByteArray CrawlService::Saved::encode() const {
    return QJsonDocument(objectOf(*this)).toJson(QJsonDocument::Compact);
}

CrawlService::Saved CrawlService::Saved::decode(const QByteArray& bytes) {
    const QJsonObject root = JsonRead::object(bytes);
    Saved saved;
    saved.frontier = strings(root, QStringLiteral("frontier"));
    saved.visited = strings(root, QStringLiteral("visited"));
    saved.files = JsonRead::integer(root, QStringLiteral("files"));
    if (root.contains(QStringLiteral("skipped"))) {
        saved.skipped = strings(root, QStringLiteral("skipped"));
    }
    if (root.contains(QStringLiteral("catalog"))) {
        saved.catalog = JsonRead::string(root, QStringLiteral("catalog"));
    }
    const QJsonValue finished = root.value(QStringLiteral("finished"));
    if (!finished.isUndefined() && !finished.isNull()) {
        if (!finished.isDouble()) {
            throw DecodingError(QStringLiteral("\"finished\" is not a number"));
        }
        // Far beyond any real date; the bound keeps the conversion to milliseconds defined.
        const double seconds = finished.toDouble();
        if (!(std::abs(seconds) < 1e14)) {
            throw DecodingError(QStringLiteral("\"finished\" is out of range"));
        }
        saved.finished = QDateTime::fromMSecsSinceEpoch(
            referenceDateMSecs + std::llround(seconds * 1000.0), Qt::UTC);
    }
    return saved;
}

CrawlService::CrawlService(QObject* parent) : QObject(parent) {}

CrawlService::~CrawlService() {
    // Each crawl saves its place now. Its coroutine, resumed once the handle has cancelled it,
    // finds itself stopped and ends without touching the service.
    const QSignalBlocker blocker(this);
    for (auto& entry : tasks_) {
        settle(*entry.second.walk);
    }
}

QList<QString> CrawlService::tasks() const {
    QList<QString> domains;
    for (const auto& entry : tasks_) {
        domains.append(entry.first);
    }
    return domains;
}

void CrawlService::restore(const QList<RuntimeConfig::Drive>& drives) {
    for (const RuntimeConfig::Drive& drive : drives) {
        if (const auto saved = CrawlService::saved(drive.domainIdentifier)) {
            setProgress(drive.domainIdentifier,
                        Progress{qint64(saved->visited.size()), qint64(saved->frontier.size()),
                                 saved->files, false, saved->finished, std::nullopt,
                                 qint64(saved->skipped.size())});
        }
    }
}

void CrawlService::start(const RuntimeConfig::Drive& drive, const RcloneClient& client,
                         std::shared_ptr<Catalog> catalog) {
    const QString& domain = drive.domainIdentifier;
    if (tasks_.count(domain) != 0) {
        return;
    }
    auto state = std::make_shared<Walk>();
    state->drive = drive;
    state->catalog = std::move(catalog);
    try {
        prepareCatalog(*state->catalog);
    } catch (const std::exception& error) {
        qCDebug(lcCrawl, "commits wait for the disk: %s", error.what());
    }
    state->generation = ++generations_;
    // The journal's lines are not synced, and neither are the catalog's commits: only the
    // lines the catalog's mark counts are applied, and without one only the state file.
    Catalog::CrawlMark kept;
    try {
        kept = state->catalog->crawlMark(domain).value_or(Catalog::CrawlMark{});
    } catch (const std::exception& error) {
        qCDebug(lcCrawl, "cannot read the crawl's mark: %s", error.what());
    }
    try {
        state->catalogIdentity = state->catalog->identity();
    } catch (const std::exception& error) {
        qCDebug(lcCrawl, "cannot read the catalog's identity: %s", error.what());
    }
    // Only an unfinished crawl with folders left (or skipped) is resumed, the skipped folders
    // queued again after the rest; anything else starts afresh.
    // A resumed crawl writes its state file whole at its first save and starts a new journal,
    // so nothing it records follows a line a crash cut short.
    // A place kept in another catalog names folders whose rows this one lacks.
    const auto saved = CrawlService::saved(domain, kept);
    if (saved && !saved->finished && !(saved->frontier.isEmpty() && saved->skipped.isEmpty()) &&
        (!saved->catalog || saved->catalog == state->catalogIdentity)) {
        state->frontier = saved->frontier + saved->skipped;
        state->visited = QSet<QString>(saved->visited.cbegin(), saved->visited.cend());
        for (const QString& folder : saved->skipped) {
            state->visited.remove(folder);
        }
        state->files = saved->files;
    } else {
        state->frontier = QStringList{QString()};
    }

    Task& task = tasks_[domain];
    task.walk = state;
    task.handle = std::make_unique<TaskHandle>();
    task.handle->start([this, state, client](CancellationToken token) {
        return walk(state, client, std::move(token));
    });

    Progress record = progress_.value(domain);
    record.isRunning = true;
    record.failure.reset();
    setProgress(domain, record);
}

void CrawlService::stop(const QString& domain) {
    std::optional<Progress> completed;
    if (const auto found = tasks_.find(domain); found != tasks_.end()) {
        const Task task = std::move(found->second);
        tasks_.erase(found);
        completed = settle(*task.walk);
        // The task's handle goes here and cancels the listing in flight or the pause.
    }
    if (completed) {
        setProgress(domain, *completed);
    } else if (const auto record = progress_.constFind(domain); record != progress_.cend()) {
        Progress changed = *record;
        changed.isRunning = false;
        setProgress(domain, changed);
    }
}

void CrawlService::forget(const QString& domain) {
    stop(domain);
    if (progress_.remove(domain) > 0) {
        emit progressChanged();
    }
    for (const auto& path : {stateURL(domain), journalURL(domain)}) {
        if (path) {
            QFile::remove(*path);
        }
    }
}

QStringList CrawlService::forgetCrawlsOfOtherCatalogs(const QList<RuntimeConfig::Drive>& drives,
                                                      const QString& catalog) {
    QStringList forgotten;
    for (const RuntimeConfig::Drive& drive : drives) {
        const QString& domain = drive.domainIdentifier;
        std::optional<QString> wroteInto;
        if (const auto task = tasks_.find(domain); task != tasks_.end()) {
            wroteInto = task->second.walk->catalogIdentity;
        } else if (const auto place = saved(domain)) {
            wroteInto = place->catalog;
        }
        if (wroteInto && *wroteInto != catalog) {
            forget(domain);
            forgotten.append(domain);
        }
    }
    return forgotten;
}

std::optional<QString> CrawlService::stateURL(const QString& domain) {
    const auto container = AppGroup::containerURL();
    if (!container) {
        return std::nullopt;
    }
    return *container + QStringLiteral("/crawl-") + Paths::fileNameFor(domain) +
           QStringLiteral(".json");
}

std::optional<QString> CrawlService::journalURL(const QString& domain) {
    auto path = stateURL(domain);
    if (path) {
        path->replace(path->size() - 5, 5, QStringLiteral(".journal"));
    }
    return path;
}

std::optional<CrawlService::Saved> CrawlService::saved(
    const QString& domain, const std::optional<Catalog::CrawlMark>& kept) {
    const auto path = stateURL(domain);
    if (!path) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Saved saved;
    std::optional<QString> journalName;  // the journal this state file goes on in
    try {
        const QByteArray bytes = file.readAll();
        saved = Saved::decode(bytes);
        const QJsonValue journal = JsonRead::object(bytes).value(journalKey);
        if (journal.isString() && !saved.finished) {
            journalName = journal.toString();
        }
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (journalName) {
        QFile journal(*journalURL(domain));
        if (journal.open(QIODevice::ReadOnly)) {
            applyJournal(saved, *journalName, journal.readAll(), kept);
        }
    }
    return saved;
}

void CrawlService::prepareCatalog(Catalog& catalog) {
    // Each folder is a small write; waiting for the disk at every commit would take most of
    // the crawl. save() makes the rows durable before the place it records.
    catalog.deferDurability();
    catalog.setPageCacheSize(crawlPageCacheBytes);
    // A folder that fails is taken back by writing the batch's others again, so that no folder
    // pays for a savepoint of its own (the name index then gathers a whole batch's names).
    catalog.batchReconciliations(crawlBatchWindow, Catalog::BatchUndo::replay);
}

void CrawlService::save(Walk& walk, const std::optional<QDateTime>& finished, bool whole) {
    if (!stateURL(walk.drive.domainIdentifier)) {
        return;
    }
    takeLostListings(walk);
    try {
        QJsonObject line{
            {QStringLiteral("taken"), walk.taken},
            {QStringLiteral("queued"), QJsonArray::fromStringList(walk.queued)},
            {QStringLiteral("skipped"), QJsonArray::fromStringList(walk.newlySkipped)},
            {QStringLiteral("files"), walk.files},
        };
        const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        // Once the journal holds as much as the state file, the state file is written again:
        // each save then costs about what changed, however large the crawl grows.
        if (whole || finished || !walk.journaling ||
            walk.journalBytes + bytes.size() > std::max<qint64>(walk.wholeBytes, 64 * 1024)) {
            writeWhole(walk, finished);
        } else {
            // The mark's write follows the rows of every folder the line counts: the catalog
            // keeps it only if it kept them.
            walk.catalog->setCrawlMark(walk.drive.domainIdentifier, {walk.journal, walk.lines + 1});
            append(*journalURL(walk.drive.domainIdentifier), bytes);
            walk.journalBytes += bytes.size();
            ++walk.lines;
        }
        walk.taken = 0;
        walk.queued.clear();
        walk.newlySkipped.clear();
    } catch (const std::exception& error) {
        // The crawl goes on; a later resume starts from the last state that was written. The
        // next save writes the state file whole, so that nothing follows a line cut short.
        walk.journaling = false;
        qCDebug(lcCrawl, "cannot save the crawl state: %s", error.what());
    }
}

void CrawlService::writeWhole(Walk& walk, const std::optional<QDateTime>& finished) {
    const QString& domain = walk.drive.domainIdentifier;
    // The rows of every folder the state file calls visited are on disk before it is; those the
    // commit before that lost are skipped.
    walk.catalog->makeDurable();
    takeLostListings(walk);
    walk.unconfirmed.clear();
    QJsonObject object = objectOf(Saved{walk.frontier, walk.visited.values(), walk.files, finished,
                                        walk.skipped, walk.catalogIdentity});
    // A new journal starts from here, named in both files so that one left by an earlier
    // state file is never applied to this one. A finished crawl has none.
    walk.journaling = false;
    std::optional<QString> journal;
    if (!finished) {
        journal = QString::number(QRandomGenerator::global()->generate64(), 16);
        object.insert(journalKey, *journal);
    }
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    AtomicFile::writePrivate(*stateURL(domain), bytes);
    walk.wholeBytes = bytes.size();
    if (journal) {
        const QByteArray header =
            QJsonDocument(QJsonObject{{journalKey, *journal}}).toJson(QJsonDocument::Compact) +
            '\n';
        AtomicFile::writePrivate(*journalURL(domain), header);
        walk.journaling = true;
        walk.journal = *journal;
        walk.lines = 0;
        walk.journalBytes = header.size();
    } else {
        QFile::remove(*journalURL(domain));
    }
}

QCoro::Task<void> CrawlService::walk(std::shared_ptr<Walk> state, RcloneClient client,
                                     CancellationToken token) {
    // The walk begins on the next turn of the event loop, once start() has returned. From
    // here on `this` is used only while the walk is not stopped: the service stops every walk
    // before it goes away.
    co_await sleepFor(std::chrono::milliseconds(0), token);
    const QString domain = state->drive.domainIdentifier;
    // The listing in flight: of the folder at the front of the frontier. While it is, the
    // folders reconciled join the catalog's open batch.
    std::optional<QCoro::Task<QList<RcloneEntry>>> request;
    std::unique_ptr<Catalog::AwaitedListing> awaited;
    const auto requestNext = [&] {
        dropVisitedAtFront(*state);
        if (!state->frontier.isEmpty()) {
            state->listing = state->frontier.first();
            request.emplace(client.list(*state->listing, token));
            awaited.reset(new Catalog::AwaitedListing(state->catalog->awaitListing()));
        }
    };
    while (!state->stopped) {
        if (!request) {
            requestNext();
        }
        if (!request) {
            const Progress record = complete(*state);
            release(*state);
            setProgress(domain, record);
            co_return;
        }
        const QString path = *state->listing;
        std::optional<QList<RcloneEntry>> entries;
        bool unreachable = false;
        bool gone = false;
        try {
            entries = co_await std::move(*request);
        } catch (const RcloneError& error) {
            unreachable = error.kind() == RcloneError::Case::unreachable;
            gone = error.kind() == RcloneError::Case::notFound;
        } catch (...) {
        }
        request.reset();
        awaited.reset();
        if (state->stopped) {
            co_return;  // stop() saved the place, with this folder still first in line
        }
        state->listing.reset();

        if (unreachable) {
            // The folder was never listed: it stays first in line, to be listed first when
            // the crawl is started again.
            save(*state, std::nullopt, true);
            release(*state);
            if (const auto record = progress_.constFind(domain); record != progress_.cend()) {
                Progress failed = *record;
                failed.failure = lostContact;
                failed.isRunning = false;
                setProgress(domain, failed);
            }
            co_return;
        }
        state->frontier.removeFirst();
        state->visited.insert(path);
        ++state->taken;
        if (entries) {
            const qint64 before = state->files;
            queueChildren(*state, path, *entries);
            const qint64 counted = state->files - before;
            if (pause_.count() == 0) {
                // The next listing is on its way while this one goes into the catalog.
                requestNext();
            }
            if (record(*state, path, *entries)) {
                state->unconfirmed.insert(path, counted);
            } else {
                // Its files are counted when it is listed again.
                state->files -= counted;
                skip(*state, path);
            }
        } else {
            // A folder removed since its parent was listed has nothing left to find; any
            // other failure leaves the crawl incomplete until a later start lists it.
            qCDebug(lcCrawl, "skipped %s", qUtf8Printable(path));
            if (!gone) {
                skip(*state, path);
            }
        }
        takeLostListings(*state);
        setProgress(domain, state->running());
        if (state->stopped) {
            co_return;  // stopped by a receiver of that update
        }
        if (state->visited.size() % foldersPerSave == 0) {
            save(*state, std::nullopt);
        }
        if (!request) {
            co_await sleepFor(pause_, token);
        }
    }
}

void CrawlService::dropVisitedAtFront(Walk& state) {
    // A folder queued twice is listed once.
    while (!state.frontier.isEmpty() && state.visited.contains(state.frontier.first())) {
        state.frontier.removeFirst();
        ++state.taken;
    }
}

void CrawlService::queueChildren(Walk& state, const QString& path,
                                 const QList<RcloneEntry>& entries) {
    for (const RcloneEntry& entry : entries) {
        if (!entry.isDirectory) {
            ++state.files;
            continue;
        }
        // A folder already on the frontier may be queued again; it is listed once.
        QString child = Catalog::join(path, entry.name);
        if (!state.visited.contains(child)) {
            state.frontier.append(child);
            state.queued.append(std::move(child));
        }
    }
}

bool CrawlService::record(Walk& state, const QString& path, const QList<RcloneEntry>& entries) {
    try {
        // A save's mark joins the open batch after the rows it counts, so a batch runs on across
        // saves (fewer commits, each writing the indexes' pages once) and still commits the
        // mark only with them.
        state.catalog->reconcile(state.drive.domainIdentifier, path, entries);
        return true;
    } catch (const std::exception& error) {
        // The folders found stay queued; the folder itself is listed again.
        qCWarning(lcCrawl, "cannot record %s: %s", qUtf8Printable(path), error.what());
        return false;
    }
}

void CrawlService::skip(Walk& state, const QString& path) {
    if (!state.skipped.contains(path)) {
        state.skipped.append(path);
        state.newlySkipped.append(path);
    }
}

void CrawlService::takeLostListings(Walk& state) {
    for (const Catalog::Folder& folder : state.catalog->takeLostListings()) {
        if (folder.domain == state.drive.domainIdentifier) {
            qCWarning(lcCrawl, "the rows of %s were not kept", qUtf8Printable(folder.path));
            state.files -= state.unconfirmed.take(folder.path);
            skip(state, folder.path);
        }
    }
}

CrawlService::Progress CrawlService::complete(Walk& state) {
    // Whether the last folders' rows were kept decides whether the crawl is complete.
    try {
        state.catalog->commitBatch();
    } catch (const std::exception& error) {
        qCWarning(lcCrawl, "the last listings of the crawl were not kept: %s", error.what());
    }
    takeLostListings(state);
    state.unconfirmed.clear();
    const qint64 skipped = state.skipped.size();
    if (skipped > 0) {
        // Walked to the end, but not complete: the next start lists the skipped folders.
        save(state, std::nullopt, true);
        qCInfo(lcCrawl, "crawled %s: %ld file(s), %ld folder(s) skipped",
               qUtf8Printable(state.drive.displayName), long(state.files), long(skipped));
        return Progress{qint64(state.visited.size()), 0, state.files, false, {}, {}, skipped};
    }
    const QDateTime finished = QDateTime::currentDateTimeUtc();
    save(state, finished);
    qCInfo(lcCrawl, "crawled %s: %ld file(s)", qUtf8Printable(state.drive.displayName),
           long(state.files));
    return Progress{qint64(state.visited.size()), 0, state.files, false, finished, std::nullopt};
}

std::optional<CrawlService::Progress> CrawlService::settle(Walk& state) {
    state.stopped = true;
    // A listing cut short never happened: its folder is still first in line.
    state.listing.reset();
    if (state.frontier.isEmpty()) {
        // Stopped in the pause after the last folder: nothing is left, the crawl is complete.
        return complete(state);
    }
    save(state, std::nullopt, true);
    return std::nullopt;
}

void CrawlService::release(const Walk& state) {
    // Only the walk's own registration: a crawl of the drive started after this one was
    // stopped has its own.
    const auto found = tasks_.find(state.drive.domainIdentifier);
    if (found != tasks_.end() && found->second.walk->generation == state.generation) {
        tasks_.erase(found);
    }
}

void CrawlService::setProgress(const QString& domain, const Progress& record) {
    const auto found = progress_.constFind(domain);
    if (found != progress_.cend() && *found == record) {
        return;
    }
    progress_.insert(domain, record);
    emit progressChanged();
}

}  // namespace zephrilon
