#include "App/Engine/CrawlService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    std::shared_ptr<Catalog> catalog;  // opened for this crawl alone
    quint64 generation = 0;
    QStringList frontier;  // first in, first out: the walk is breadth first
    QSet<QString> visited;
    QStringList skipped;  // listed again at the next start
    qint64 files = 0;
    std::optional<QString> listing;  // the folder whose listing is awaited
    // Set by stop() and the destructor, which save the place themselves. A stopped walk
    // touches neither the service nor the state file again.
    bool stopped = false;

    Progress running() const {
        return Progress{qint64(visited.size()), qint64(frontier.size()), files, true, {}, {},
                        qint64(skipped.size())};
    }
};

QByteArray CrawlService::Saved::encode() const {
    QJsonObject object{
        {QStringLiteral("frontier"), QJsonArray::fromStringList(frontier)},
        {QStringLiteral("visited"), QJsonArray::fromStringList(visited)},
        {QStringLiteral("files"), files},
    };
    if (finished) {
        object.insert(QStringLiteral("finished"),
                      double(finished->toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0);
    }
    if (!skipped.isEmpty()) {
        object.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(skipped));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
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
        if (const auto saved = read(drive.domainIdentifier)) {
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
        // Each folder is one small commit; waiting for the disk at every one of them would
        // take most of the crawl. save() makes the rows durable before the place it records.
        state->catalog->deferDurability();
    } catch (const std::exception& error) {
        qCDebug(lcCrawl, "commits wait for the disk: %s", error.what());
    }
    state->generation = ++generations_;
    // Only an unfinished crawl with folders left (or skipped) is resumed, the skipped folders
    // queued again after the rest; anything else starts afresh.
    const auto saved = read(domain);
    if (saved && !saved->finished && !(saved->frontier.isEmpty() && saved->skipped.isEmpty())) {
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
    if (const auto path = stateURL(domain)) {
        QFile::remove(*path);
    }
}

std::optional<QString> CrawlService::stateURL(const QString& domain) {
    const auto container = AppGroup::containerURL();
    if (!container) {
        return std::nullopt;
    }
    return *container + QStringLiteral("/crawl-") + Paths::fileNameFor(domain) +
           QStringLiteral(".json");
}

std::optional<CrawlService::Saved> CrawlService::read(const QString& domain) {
    const auto path = stateURL(domain);
    if (!path) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    try {
        return Saved::decode(file.readAll());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void CrawlService::save(const Walk& walk, const std::optional<QDateTime>& finished) {
    const auto path = stateURL(walk.drive.domainIdentifier);
    if (!path) {
        return;
    }
    const Saved saved{walk.frontier, walk.visited.values(), walk.files, finished, walk.skipped};
    try {
        // The rows of every folder the file calls visited are on disk before it is.
        walk.catalog->makeDurable();
        AtomicFile::writePrivate(*path, saved.encode());
    } catch (const std::exception& error) {
        // The crawl goes on; a later resume starts from the last file that was written.
        qCDebug(lcCrawl, "cannot save the crawl state: %s", error.what());
    }
}

QCoro::Task<void> CrawlService::walk(std::shared_ptr<Walk> state, RcloneClient client,
                                     CancellationToken token) {
    // The walk begins on the next turn of the event loop, once start() has returned. From
    // here on `this` is used only while the walk is not stopped: the service stops every walk
    // before it goes away.
    co_await sleepFor(std::chrono::milliseconds(0), token);
    const QString domain = state->drive.domainIdentifier;
    while (!state->stopped) {
        if (state->frontier.isEmpty()) {
            const Progress record = complete(*state);
            release(*state);
            setProgress(domain, record);
            co_return;
        }
        const QString path = state->frontier.takeFirst();
        if (state->visited.contains(path)) {
            continue;  // queued twice: listed once
        }
        state->visited.insert(path);
        state->listing = path;

        std::optional<QList<RcloneEntry>> entries;
        bool unreachable = false;
        bool gone = false;
        try {
            entries = co_await client.list(path, token);
        } catch (const RcloneError& error) {
            unreachable = error.kind() == RcloneError::Case::unreachable;
            gone = error.kind() == RcloneError::Case::notFound;
        } catch (...) {
        }
        if (state->stopped) {
            co_return;  // stop() put the folder back and saved the place
        }
        state->listing.reset();

        if (unreachable) {
            // The folder was never listed: it goes back to the front, to be listed first when
            // the crawl is started again.
            state->frontier.prepend(path);
            state->visited.remove(path);
            save(*state, std::nullopt);
            release(*state);
            if (const auto record = progress_.constFind(domain); record != progress_.cend()) {
                Progress failed = *record;
                failed.failure = lostContact;
                failed.isRunning = false;
                setProgress(domain, failed);
            }
            co_return;
        }
        if (entries) {
            takeListing(*state, path, *entries);
        } else {
            // A folder removed since its parent was listed has nothing left to find; any
            // other failure leaves the crawl incomplete until a later start lists it.
            qCDebug(lcCrawl, "skipped %s", qUtf8Printable(path));
            if (!gone) {
                state->skipped.append(path);
            }
        }
        setProgress(domain, state->running());
        if (state->stopped) {
            co_return;  // stopped by a receiver of that update
        }
        if (state->visited.size() % 25 == 0) {
            save(*state, std::nullopt);
        }
        co_await sleepFor(pause_, token);
    }
}

void CrawlService::takeListing(Walk& state, const QString& path,
                               const QList<RcloneEntry>& entries) {
    try {
        state.catalog->reconcile(state.drive.domainIdentifier, path, entries);
    } catch (const std::exception& error) {
        // The folders found are still queued and the files counted.
        qCDebug(lcCrawl, "cannot record %s: %s", qUtf8Printable(path), error.what());
    }
    for (const RcloneEntry& entry : entries) {
        if (!entry.isDirectory) {
            ++state.files;
            continue;
        }
        // A folder already on the frontier may be queued again; it is listed once.
        QString child = Catalog::join(path, entry.name);
        if (!state.visited.contains(child)) {
            state.frontier.append(std::move(child));
        }
    }
}

CrawlService::Progress CrawlService::complete(Walk& state) {
    const qint64 skipped = state.skipped.size();
    if (skipped > 0) {
        // Walked to the end, but not complete: the next start lists the skipped folders.
        save(state, std::nullopt);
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
    if (state.listing) {
        // The cancelled listing never happened: that folder is the first to list next time.
        state.frontier.prepend(*state.listing);
        state.visited.remove(*state.listing);
        state.listing.reset();
    }
    if (state.frontier.isEmpty()) {
        // Stopped in the pause after the last folder: nothing is left, the crawl is complete.
        return complete(state);
    }
    save(state, std::nullopt);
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
