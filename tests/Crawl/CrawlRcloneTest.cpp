// Crawls through a real rclone service into a real catalog file.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <thread>

#include "CrawlTesting.h"
#include "Platform/Core/AtomicFile.h"
#include "support/AnotherUser.h"
#include "support/FileMode.h"
#include "support/FileTree.h"
#include "support/HttpStub.h"
#include "support/RcloneService.h"
#include "support/SmallDisk.h"

namespace zephrilon {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;
using Saved = CrawlService::Saved;
using Progress = CrawlService::Progress;

const QString domain = localDrive.domainIdentifier;

// Makes the files (path → size) and the folders their paths need below `root`.
void makeFiles(const QString& root, const QMap<QString, qint64>& files) {
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = root + QLatin1Char('/') + file.key();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(file.value(), 'x'));
    }
}

// Whether a request waits unread in a socket of the service's port (a frozen service does
// not read it).
bool requestWaiting(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    table.readLine();  // the header
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 5 || fields[3] != "01") {  // ESTABLISHED
            continue;
        }
        const QList<QByteArray> local = fields[1].split(':');
        const QList<QByteArray> queues = fields[4].split(':');
        if (local.size() == 2 && queues.size() == 2 && local[1].toInt(nullptr, 16) == port &&
            queues[1].toLongLong(nullptr, 16) > 0) {
            return true;
        }
    }
    return false;
}

// Returns once every thread of the process is stopped.
void waitUntilStopped(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool stopped = true;
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + u'/' + task + QStringLiteral("/stat"));
            stopped = stopped && stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") T ");
        }
        if (stopped) {
            return;
        }
        QThread::msleep(5);
    }
}

// Kills the process and returns once it is gone (or only a zombie).
void killAndWait(qint64 pid) {
    ::kill(pid_t(pid), SIGKILL);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ")) {
            return;
        }
        QThread::msleep(5);
    }
    ADD_FAILURE() << "the service did not die";
}

// Starts the crawl again, from a place of `resumedAt` handled folders, and checks that it
// completes having listed each remaining folder once, with the whole tree in `catalog`.
void resumeToTheEnd(CrawlService& restarted, const RcloneService& service,
                    const std::shared_ptr<Catalog>& catalog, qint64 resumedAt,
                    const std::vector<std::string>& expected) {
    restarted.setPause(0ms);
    // Each folder handled raises the count by one.
    qint64 listed = 0;
    qint64 lastVisited = resumedAt;
    QObject::connect(&restarted, &CrawlService::progressChanged, [&] {
        const Progress now = restarted.progress().value(domain);
        if (now.isRunning && now.visited != lastVisited && now.visited > resumedAt) {
            ++listed;
            lastVisited = now.visited;
        }
    });
    restarted.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(
        waitFor(restarted, [&] { return restarted.progress().value(domain).isComplete(); }));
    const Progress done = restarted.progress().value(domain);
    EXPECT_EQ(done.visited, folderCount(expected) + 1);
    EXPECT_EQ(done.files, fileCount(expected));
    EXPECT_EQ(listed, done.visited - resumedAt);
    EXPECT_EQ(catalogTree(*catalog, domain), expected);
}

TEST(CrawlRclone, CrawlsAGeneratedTreeIntoOneLiveRowPerListedEntry) {
    RcloneService service;
    ASSERT_TRUE(makeFileTree(service.localFolder(), 13, {40, 300, 4, 100'000}));
    const std::vector<std::string> expected = listedTree(service, service.localRemote());
    ASSERT_EQ(folderCount(expected), 40);
    ASSERT_EQ(fileCount(expected), 300);

    CrawlLog log;
    CrawlService crawler;
    crawler.setPause(0ms);
    const auto catalog = openCatalog();
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));

    const Progress done = crawler.progress().value(domain);
    EXPECT_EQ(done.visited, 41);  // the folders and the root
    EXPECT_EQ(done.queued, 0);
    EXPECT_EQ(done.files, 300);
    EXPECT_FALSE(done.isRunning);
    EXPECT_TRUE(crawler.tasks().isEmpty());
    EXPECT_EQ(catalogTree(*catalog, domain), expected);

    const auto saved = readState(domain);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->frontier.isEmpty());
    EXPECT_EQ(QSet<QString>(saved->visited.cbegin(), saved->visited.cend()).size(), 41);
    EXPECT_EQ(saved->files, 300);
    EXPECT_EQ(saved->finished, done.finished);
    EXPECT_EQ(fileMode(statePath(domain)), 0600);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: crawled Local: 300 file(s)")));

    // What a later start of the app shows.
    CrawlService restarted;
    restarted.restore({localDrive});
    EXPECT_EQ(restarted.progress().value(domain), done);
}

// The folders a crawl asked the service to list, in the order asked.
QStringList listedFolders(const HttpStub& proxy) {
    QStringList folders;
    for (const HttpStub::Request& request : proxy.requests()) {
        if (request.target.endsWith("/operations/list")) {
            folders.append(
                QJsonDocument::fromJson(request.body).object().value("remote").toString());
        }
    }
    return folders;
}

// With the next listing on its way while a folder is reconciled, the catalog must still take
// each folder once, in the order listed, each update counting one more.
TEST(CrawlRclone, ReconcilesEachFolderOnceInTheOrderListed) {
    RcloneService service;
    ASSERT_TRUE(makeFileTree(service.localFolder(), 17, {60, 400, 4, 1'000}));
    const std::vector<std::string> expected = listedTree(service, service.localRemote());
    HttpStub proxy;
    proxy.forward(service.baseURL(), [](const HttpStub::Request&) { return false; });
    CrawlService crawler;
    crawler.setPause(0ms);
    QList<qint64> updates;
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        const Progress now = crawler.progress().value(domain);
        if (now.isRunning && now.visited > 0 &&
            (updates.isEmpty() || updates.last() != now.visited)) {
            updates.append(now.visited);
        }
    });
    const auto catalog = openCatalog();
    crawler.start(
        localDrive,
        RcloneClient(proxy.baseURL(), localDrive.remote, service.user(), service.password()),
        catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    EXPECT_EQ(catalogTree(*catalog, domain), expected);

    const QStringList listed = listedFolders(proxy);
    ASSERT_EQ(listed.size(), folderCount(expected) + 1);
    EXPECT_EQ(QSet<QString>(listed.cbegin(), listed.cend()).size(), listed.size());
    QList<qint64> counted;
    for (qint64 visited = 1; visited <= listed.size(); ++visited) {
        counted.append(visited);
    }
    EXPECT_EQ(updates, counted);
    // Breadth first, and each folder's files carry the anchor of its own reconciliation:
    // rising in the order the folders were listed.
    qint64 depth = 0;
    qint64 lastAnchor = 0;
    for (const QString& folder : listed) {
        SCOPED_TRACE(folder.toStdString());
        const qint64 folderDepth = folder.isEmpty() ? 0 : folder.count(u'/') + 1;
        EXPECT_GE(folderDepth, depth);
        depth = folderDepth;
        std::optional<qint64> anchor;
        for (const CatalogItem& row : catalog->children(domain, folder, 1000, 0)) {
            if (!row.isDirectory) {
                anchor = std::min(anchor.value_or(row.anchor), row.anchor);
            }
        }
        if (anchor) {
            EXPECT_GT(*anchor, lastAnchor);
            lastAnchor = *anchor;
        }
    }
}

TEST(CrawlRclone, AStopDuringThePauseResumesWithTheNextFolder) {
    RcloneService service;
    makeFiles(service.localFolder(),
              {{"r1", 1}, {"r2", 2}, {"a/x", 3}, {"a/sub/y", 4}, {"b/z", 5}, {"c/w", 6}});
    CrawlService crawler;
    crawler.setPause(1h);
    const auto catalog = openCatalog();
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).visited == 1; }));
    crawler.stop(domain);

    EXPECT_EQ(crawler.progress().value(domain), (Progress{1, 3, 2, false, {}, {}}));
    EXPECT_TRUE(crawler.tasks().isEmpty());
    const auto saved = readState(domain);
    ASSERT_TRUE(saved);
    QStringList queued = saved->frontier;
    queued.sort();
    EXPECT_EQ(queued, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(saved->visited, QStringList{QString()});
    EXPECT_EQ(saved->files, 2);
    EXPECT_FALSE(saved->finished);

    // The first listing of the resumed crawl is the folder that was next.
    const QString next = saved->frontier.first();
    QStringList listedFirst;
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        if (crawler.progress().value(domain).visited == 2 && listedFirst.isEmpty()) {
            for (const QString& folder : saved->frontier) {
                if (!catalog->children(domain, folder, 10, 0).isEmpty()) {
                    listedFirst.append(folder);
                }
            }
        }
    });
    crawler.setPause(0ms);
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    EXPECT_EQ(listedFirst, QStringList{next});
    EXPECT_EQ(crawler.progress().value(domain).visited, 5);
    EXPECT_EQ(crawler.progress().value(domain).files, 6);
    EXPECT_EQ(catalogTree(*catalog, domain), listedTree(service, service.localRemote()));
}

TEST(CrawlRclone, ACompletedCrawlStartsOverAndAStopAfterTheLastFolderCompletesIt) {
    RcloneService service;
    makeFiles(service.localFolder(), {{"r1", 1}, {"r2", 2}, {"r3", 3}, {"x/1", 4}, {"x/2", 5}});
    CrawlLog log;
    CrawlService crawler;
    crawler.setPause(0ms);
    const auto catalog = openCatalog();
    const RcloneClient client = clientFor(service, localDrive);
    crawler.start(localDrive, client, catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    const Progress first = crawler.progress().value(domain);
    EXPECT_EQ(first.files, 5);

    // Started again: until its first listing the record still shows the finished crawl.
    crawler.setPause(1h);
    crawler.start(localDrive, client, catalog);
    EXPECT_EQ(crawler.progress().value(domain),
              (Progress{2, 0, 5, true, first.finished, std::nullopt}));
    EXPECT_TRUE(crawler.progress().value(domain).isComplete());
    ASSERT_TRUE(waitFor(crawler, [&] { return !crawler.progress().value(domain).finished; }));
    // From the root with the count at 0: the root's three files, the folder queued.
    EXPECT_EQ(crawler.progress().value(domain), (Progress{1, 1, 3, true, {}, {}}));
    crawler.stop(domain);
    EXPECT_EQ(readState(domain), (Saved{{"x"}, {""}, 3, {}}));

    // Resumed, it lists the last folder and is stopped in the pause after it: nothing is
    // left, so the crawl completes.
    crawler.start(localDrive, client, catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).visited == 2; }));
    crawler.stop(domain);
    const Progress stopped = crawler.progress().value(domain);
    EXPECT_TRUE(stopped.isComplete());
    EXPECT_FALSE(stopped.isRunning);
    EXPECT_EQ(stopped.files, 5);
    EXPECT_GE(*stopped.finished, *first.finished);
    const auto saved = readState(domain);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->frontier.isEmpty());
    EXPECT_EQ(saved->finished, stopped.finished);
    EXPECT_EQ(log.lines().count(QStringLiteral("info: crawled Local: 5 file(s)")), 2);
}

TEST(CrawlRclone, AListingCutShortByStopIsTheFirstListingOfTheNextStart) {
    RcloneService service;
    makeFiles(service.localFolder(), {{"a/1", 1}, {"b/2", 2}, {"c/3", 3}});
    CrawlService crawler;
    // With no pause the next listing would be on its way while the root's is recorded, and
    // could reach the service before the freeze below.
    crawler.setPause(1ms);
    const auto catalog = openCatalog();
    // Once the root is listed the service is frozen: the next listing waits for an answer.
    bool frozen = false;
    const auto connection = QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        if (!frozen && crawler.progress().value(domain).visited == 1) {
            frozen = ::kill(pid_t(service.pid()), SIGSTOP) == 0;
            waitUntilStopped(service.pid());
        }
    });
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return frozen; }));
    for (int attempt = 0; attempt < 3000 && !requestWaiting(service.port()); ++attempt) {
        spin(10ms);
    }
    ASSERT_TRUE(requestWaiting(service.port()));
    crawler.stop(domain);
    ::kill(pid_t(service.pid()), SIGCONT);
    QObject::disconnect(connection);

    // The folder in flight is back at the front and not visited.
    const auto saved = readState(domain);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->frontier.size(), 3);
    EXPECT_EQ(saved->visited, QStringList{QString()});
    EXPECT_EQ(crawler.progress().value(domain), (Progress{1, 3, 0, false, {}, {}}));

    const QString cutShort = saved->frontier.first();
    QStringList listedFirst;
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        if (crawler.progress().value(domain).visited == 2 && listedFirst.isEmpty()) {
            for (const QString& folder : saved->frontier) {
                if (!catalog->children(domain, folder, 10, 0).isEmpty()) {
                    listedFirst.append(folder);
                }
            }
        }
    });
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    EXPECT_EQ(listedFirst, QStringList{cutShort});
    EXPECT_EQ(crawler.progress().value(domain).visited, 4);
    EXPECT_EQ(crawler.progress().value(domain).files, 3);
    EXPECT_EQ(catalogTree(*catalog, domain), listedTree(service, service.localRemote()));
}

TEST(CrawlRclone, ACrawlThatLostTheServiceResumesOnceItIsBackAndCompletes) {
    RcloneService service;
    ASSERT_TRUE(makeFileTree(service.localFolder(), 21, {30, 120, 3, 10'000}));
    CrawlService crawler;
    // With no pause the next listing would be on its way while the third is recorded, and
    // could be answered before the service is killed below.
    crawler.setPause(1ms);
    const auto catalog = openCatalog();
    const RcloneClient client = clientFor(service, localDrive);
    bool killed = false;
    const auto connection = QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        if (!killed && crawler.progress().value(domain).visited == 3) {
            killed = true;
            killAndWait(service.pid());
        }
    });
    crawler.start(localDrive, client, catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return !crawler.progress().value(domain).isRunning; }));
    QObject::disconnect(connection);

    const Progress failed = crawler.progress().value(domain);
    EXPECT_EQ(failed.failure, CrawlService::lostContact);
    EXPECT_EQ(failed.visited, 3);
    EXPECT_TRUE(crawler.tasks().isEmpty());
    // The folder whose listing failed waits first in line, not counted as visited.
    const auto saved = readState(domain);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->visited.size(), 3);
    ASSERT_FALSE(saved->frontier.isEmpty());
    EXPECT_FALSE(saved->visited.contains(saved->frontier.first()));

    const int port = service.port();
    service.restart();
    ASSERT_EQ(service.port(), port);
    crawler.start(localDrive, client, catalog);
    // The failure is cleared at once; the counts stay until the first listing.
    EXPECT_EQ(crawler.progress().value(domain),
              (Progress{3, failed.queued, failed.files, true, {}, {}}));
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    const std::vector<std::string> expected = listedTree(service, service.localRemote());
    EXPECT_EQ(crawler.progress().value(domain).visited, folderCount(expected) + 1);
    EXPECT_EQ(crawler.progress().value(domain).files, fileCount(expected));
    EXPECT_EQ(catalogTree(*catalog, domain), expected);
}

TEST(CrawlRclone, OneWalkPerDriveAlsoWhenStoppedAndStartedAtOnce) {
    RcloneService service;
    QMap<QString, qint64> files;
    for (int number = 0; number < 12; ++number) {
        files.insert(QStringLiteral("folder %1/file").arg(number), number);
    }
    makeFiles(service.localFolder(), files);
    CrawlService crawler;
    crawler.setPause(1h);
    const auto catalog = openCatalog();
    const RcloneClient client = clientFor(service, localDrive);
    crawler.start(localDrive, client, catalog);

    // A second start while the crawl is registered changes nothing (its client would fail).
    const Progress started = crawler.progress().value(domain);
    crawler.start(localDrive, deadClient(localDrive), catalog);
    EXPECT_EQ(crawler.progress().value(domain), started);
    EXPECT_EQ(crawler.tasks(), QList<QString>{domain});
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).visited == 1; }));
    EXPECT_FALSE(crawler.progress().value(domain).failure);

    // Stopped and started again at once, then stopped after the new walk's first listing:
    // the walk that was stopped first must not take the new one's registration with it.
    crawler.setPause(0ms);
    bool stoppedAgain = false;
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        const Progress now = crawler.progress().value(domain);
        if (!stoppedAgain && now.isRunning && now.visited == 2) {
            stoppedAgain = true;
            crawler.stop(domain);
        }
    });
    crawler.stop(domain);
    crawler.start(localDrive, client, catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return stoppedAgain; }));

    const Progress stopped = crawler.progress().value(domain);
    const qint64 anchor = catalog->currentAnchor(domain);
    const auto saved = readState(domain);
    spin(500ms);
    EXPECT_TRUE(crawler.tasks().isEmpty());
    EXPECT_EQ(stopped, (Progress{2, 11, 1, false, {}, {}}));
    EXPECT_EQ(crawler.progress().value(domain), stopped);
    EXPECT_EQ(catalog->currentAnchor(domain), anchor);
    EXPECT_EQ(readState(domain), saved);
}

TEST(CrawlRclone, SavesAfterEveryTwentyFiveHandledFolders) {
    RcloneService service;
    for (int number = 0; number < 60; ++number) {
        ASSERT_TRUE(QDir(service.localFolder()).mkdir(QStringLiteral("f%1").arg(number)));
    }
    CrawlService crawler;
    crawler.setPause(0ms);
    int updates = 0;
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        const Progress now = crawler.progress().value(domain);
        if (!now.isRunning || now.visited == 0) {
            return;
        }
        // Each update comes before the save of its folder: the file holds the last multiple
        // of 25 below the count, and nothing before the 26th update.
        ++updates;
        SCOPED_TRACE(now.visited);
        const qint64 lastSave = (now.visited - 1) / 25 * 25;
        const auto saved = readState(domain);
        if (lastSave == 0) {
            EXPECT_FALSE(QFile::exists(statePath(domain)));
        } else {
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->visited.size(), lastSave);
            EXPECT_EQ(saved->frontier.size() + saved->visited.size(), 61);
            EXPECT_EQ(fileMode(statePath(domain)), 0600);
        }
    });
    crawler.start(localDrive, clientFor(service, localDrive), openCatalog());
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    EXPECT_EQ(updates, 61);
    const auto saved = readState(domain);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->visited.size(), 61);
    EXPECT_TRUE(saved->finished);
}

// What a crash leaves of the crawl's place: its state file and journal as they were.
struct AtCrash {
    QByteArray state;
    QByteArray journal;
};

// Crawls `service`'s "local:" remote into `catalog` without a pause, calling `onHandled` with
// each count of handled folders, and takes the state file and journal when `crashAt` folders
// are handled (before that folder's save), then stops the crawl.
AtCrash crawlUntilCrash(const RcloneService& service, const std::shared_ptr<Catalog>& catalog,
                        qint64 crashAt, const std::function<void(qint64)>& onHandled = {}) {
    const QString journalPath = CrawlService::journalURL(domain).value_or(QString());
    CrawlService crawler;
    crawler.setPause(0ms);
    AtCrash atCrash;
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        const qint64 visited = crawler.progress().value(domain).visited;
        if (!atCrash.state.isEmpty()) {
            return;
        }
        if (onHandled) {
            onHandled(visited);
        }
        if (visited == crashAt) {
            QFile state(statePath(domain));
            QFile journal(journalPath);
            EXPECT_TRUE(state.open(QIODevice::ReadOnly) && journal.open(QIODevice::ReadOnly));
            EXPECT_EQ(fileMode(journalPath), 0600);
            atCrash = {state.readAll(), journal.readAll()};
            crawler.stop(domain);
        }
    });
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    EXPECT_TRUE(waitFor(crawler, [&] { return !crawler.progress().value(domain).isRunning; }));
    EXPECT_FALSE(atCrash.state.isEmpty());
    return atCrash;
}

// Saves after the first append to a journal beside the state file; a crash leaves both as they
// were after the last save, perhaps with part of a line more.
TEST(CrawlRclone, AfterACrashTheCrawlResumesFromItsLastSaveAndCountsEveryFolderOnce) {
    RcloneService service;
    ASSERT_TRUE(makeFileTree(service.localFolder(), 41, {90, 250, 3, 1'000}));
    const std::vector<std::string> expected = listedTree(service, service.localRemote());
    const QString journalPath = CrawlService::journalURL(domain).value_or(QString());
    const auto catalog = openCatalog();
    const AtCrash atCrash = crawlUntilCrash(service, catalog, 60);
    ASSERT_FALSE(atCrash.state.isEmpty());

    AtomicFile::writePrivate(statePath(domain), atCrash.state);
    AtomicFile::writePrivate(journalPath, atCrash.journal + R"({"taken":3,"queued":["x)");
    // The save at 50 folders added to the journal; the state file holds the first 25.
    EXPECT_EQ(Saved::decode(atCrash.state).visited.size(), 25);
    CrawlService restarted;
    restarted.restore({localDrive});
    EXPECT_EQ(restarted.progress().value(domain).visited, 50);
    resumeToTheEnd(restarted, service, catalog, 50, expected);
    EXPECT_FALSE(QFile::exists(journalPath));
}

// The disk that holds the catalog and the crawl's place fills up partway through a crawl: the
// crawl walks on, its saves fail and leave the place it saved last whole (never an emptied state
// file or journal), and once there is room again the crawl goes on from that place, not from
// the top, listing each folder after it once, to every row.
TEST(CrawlRclone, OnADiskThatFillsUpTheCrawlKeepsItsPlaceAndGoesOnOnceThereIsRoom) {
    SmallDisk disk(32 * 1024 * 1024);
    ZEPHRILON_SKIP_WITHOUT_SMALL_DISK(disk);
    RcloneService service;
    ASSERT_TRUE(makeFileTree(service.localFolder(), 29, {150, 1'500, 4, 1'000}));
    const std::vector<std::string> expected = listedTree(service, service.localRemote());
    // The app's files on the small disk, the drive's elsewhere.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(disk.path()));
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });

    const auto catalog = openCatalog();
    {
        CrawlLog log;
        CrawlService crawler;
        crawler.setPause(0ms);
        bool filled = false;
        QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
            // Past the saves at 25 and 50 folders.
            if (!filled && crawler.progress().value(domain).visited == 60) {
                filled = true;
                EXPECT_TRUE(disk.fill());
            }
        });
        crawler.start(localDrive, clientFor(service, localDrive), catalog);
        ASSERT_TRUE(waitFor(crawler, [&] { return !crawler.progress().value(domain).isRunning; }));
        ASSERT_TRUE(filled);
        EXPECT_FALSE(crawler.progress().value(domain).isComplete());
        EXPECT_FALSE(log.lines().filter(QStringLiteral("No space left on device")).isEmpty())
            << log.lines().join('\n').toStdString();
    }
    // The place reads: the state file written whole at 25 folders, and the journal's lines
    // after it as far as the catalog kept the rows they count.
    const auto place = readState(domain);
    ASSERT_TRUE(place) << "the state file does not read: " << QFile(statePath(domain)).size()
                       << " bytes";
    EXPECT_FALSE(place->finished);
    EXPECT_GE(place->visited.size(), 25);

    disk.release();
    CrawlService restarted;
    restarted.setPause(0ms);
    // The place it goes on from, and the folders it lists from there.
    std::optional<qint64> resumedAt;
    qint64 listed = 0;
    QObject::connect(&restarted, &CrawlService::progressChanged, [&] {
        const Progress now = restarted.progress().value(domain);
        if (now.isRunning && now.visited > 0) {
            resumedAt = resumedAt.value_or(now.visited - 1);
            ++listed;
        }
    });
    restarted.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(
        waitFor(restarted, [&] { return restarted.progress().value(domain).isComplete(); }));
    ASSERT_TRUE(resumedAt);
    EXPECT_GE(*resumedAt, 25);
    const Progress done = restarted.progress().value(domain);
    EXPECT_EQ(done.visited, folderCount(expected) + 1);
    EXPECT_EQ(done.files, fileCount(expected));
    EXPECT_EQ(listed, done.visited - *resumedAt);
    EXPECT_EQ(catalogTree(*catalog, domain), expected);
}

// The journal and the crawl's catalog commits reach the disk in their own time: after a system
// crash the journal may name folders whose rows the catalog lost, and other writers may have
// written to the drive since. The lines the catalog lost are not applied, and the crawl lists
// those folders again.
TEST(CrawlRclone, AfterASystemCrashTheJournalLinesWhoseRowsTheCatalogLostAreListedAgain) {
    struct Case {
        qint64 keptAt;     // the folder up to which the disk kept the catalog
        qint64 resumedAt;  // the place the crawl goes on from
    };
    // Saves at 25 (the state file), 50 and 75 (journal lines); the crash comes at 80.
    const Case cases[] = {{30, 25}, {60, 50}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.keptAt);
        RcloneService service;
        ASSERT_TRUE(makeFileTree(service.localFolder(), 41, {90, 250, 3, 1'000}));
        const std::vector<std::string> expected = listedTree(service, service.localRemote());
        const QString keptPath = statePath(domain) + QStringLiteral(".kept.sqlite");
        // Each case begins without a catalog, state file or journal.
        for (const QString& path :
             {Catalog::defaultURL(), Catalog::defaultURL() + "-wal", Catalog::defaultURL() + "-shm",
              statePath(domain), *CrawlService::journalURL(domain), keptPath}) {
            QFile::remove(path);
        }
        const auto catalog = openCatalog();
        const AtCrash atCrash = crawlUntilCrash(service, catalog, 80, [&](qint64 visited) {
            if (visited == testCase.keptAt) {
                // What the disk kept of the catalog: at most what was committed by then, as
                // another connection reads it.
                SQLite::Database(Catalog::defaultURL().toStdString(), SQLite::OPEN_READONLY)
                    .exec("VACUUM INTO '" + keptPath.toStdString() + "'");
            }
        });
        ASSERT_FALSE(atCrash.state.isEmpty());
        ASSERT_TRUE(QFile::exists(keptPath));

        AtomicFile::writePrivate(statePath(domain), atCrash.state);
        AtomicFile::writePrivate(*CrawlService::journalURL(domain), atCrash.journal);
        // Read without the catalog, the place holds the journal's two lines.
        EXPECT_EQ(readState(domain)->visited.size(), 75);
        {
            // After the crash the drive's host wrote to the catalog until the drive's anchor
            // passed every one the crawl had reached.
            SQLite::Database host(keptPath.toStdString(), SQLite::OPEN_READWRITE);
            SQLite::Statement raise(host, "UPDATE domainState SET anchor = ? WHERE domain = ?");
            raise.bind(1, int64_t(catalog->currentAnchor(domain) + 1));
            raise.bind(2, domain.toStdString());
            ASSERT_EQ(raise.exec(), 1);
        }
        const auto kept = std::make_shared<Catalog>(keptPath);
        CrawlService restarted;
        resumeToTheEnd(restarted, service, kept, testCase.resumedAt, expected);
    }
}

TEST(CrawlRclone, ResumesFromTheStateFileAndListsAFolderQueuedTwiceOnce) {
    RcloneService service;
    makeFiles(service.localFolder(), {{"a/1", 1}, {"a/2", 2}, {"b/3", 3}, {"b/4", 4}, {"b/5", 5}});
    AtomicFile::writePrivate(statePath(domain), Saved{{"a", "a", "b"}, {""}, 1, {}}.encode());
    CrawlService crawler;
    crawler.setPause(0ms);
    const auto catalog = openCatalog();
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    // The saved count and the two folders, "a" counted once; the root is not listed again.
    EXPECT_EQ(crawler.progress().value(domain),
              (Progress{3, 0, 6, false, crawler.progress().value(domain).finished, std::nullopt}));
    EXPECT_TRUE(catalog->children(domain, QString(), 10, 0).isEmpty());
    EXPECT_EQ(catalog->children(domain, "a", 10, 0).size(), 2);
}

TEST(CrawlRclone, SkipsAFolderRemovedBeforeItsListingAndCompletes) {
    RcloneService service;
    makeFiles(service.localFolder(), {{"r", 1}, {"a/1", 1}, {"b/2", 2}, {"b/3", 3}, {"c/4", 4}});
    CrawlLog log;
    CrawlService crawler;
    crawler.setPause(0ms);
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        if (crawler.progress().value(domain).visited == 1) {
            QDir(service.localFolder() + QStringLiteral("/b")).removeRecursively();
        }
    });
    crawler.start(localDrive, clientFor(service, localDrive), openCatalog());
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    const Progress done = crawler.progress().value(domain);
    EXPECT_EQ(done.visited, 4);
    EXPECT_EQ(done.files, 3);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("debug: skipped b")));
    EXPECT_EQ(log.lines().filter(QStringLiteral("skipped")).size(), 1);
}

TEST(CrawlRclone, ACrawlThatSkippedAFolderIsNotCompleteAndTheNextStartListsIt) {
    RcloneService service;
    makeFiles(service.localFolder(),
              {{"r", 1}, {"a/1", 1}, {"b/2", 2}, {"b/deep/3", 3}, {"c/4", 4}});
    // Between the crawl and the service: the listing of "b" fails with a server error.
    HttpStub proxy;
    proxy.answer(500, R"({"error":"listing failed","status":500})");
    proxy.forward(service.baseURL(), [](const HttpStub::Request& request) {
        return request.target.endsWith("/operations/list") &&
               QJsonDocument::fromJson(request.body).object().value("remote") == "b";
    });
    CrawlLog log;
    CrawlService crawler;
    crawler.setPause(0ms);
    const auto catalog = openCatalog();
    crawler.start(
        localDrive,
        RcloneClient(proxy.baseURL(), localDrive.remote, service.user(), service.password()),
        catalog);
    ASSERT_TRUE(waitFor(crawler, [&] {
        const Progress now = crawler.progress().value(domain);
        return !now.isRunning && now.visited == 4;
    }));

    // Walked to the end, but not complete, and it says what it left out.
    const Progress walked = crawler.progress().value(domain);
    EXPECT_EQ(walked, (Progress{4, 0, 3, false, {}, {}, 1}));
    EXPECT_FALSE(walked.isComplete());
    EXPECT_TRUE(crawler.tasks().isEmpty());
    const auto state = readState(domain);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->frontier.isEmpty());
    EXPECT_EQ(state->skipped, QStringList{"b"});
    EXPECT_EQ(state->files, 3);
    EXPECT_FALSE(state->finished);
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("info: crawled Local: 3 file(s), 1 folder(s) skipped")));
    CrawlService restarted;
    restarted.restore({localDrive});
    EXPECT_EQ(restarted.progress().value(domain), walked);

    // Started again without the failing proxy: it lists what it skipped, and completes.
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    const Progress done = crawler.progress().value(domain);
    EXPECT_EQ(done.visited, 5);
    EXPECT_EQ(done.files, 5);
    EXPECT_EQ(done.skipped, 0);
    EXPECT_EQ(catalogTree(*catalog, domain), listedTree(service, service.localRemote()));
    const auto saved = readState(domain);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->skipped.isEmpty());
    EXPECT_TRUE(saved->finished);
}

// A folder the service may not read is no empty one: the crawl skips it and is not complete.
// Run by AsAnotherUser below, as another user than root over a folder of root's.
TEST(CrawlRclone, AFolderThisUserMayNotReadIsSkippedNotTakenAsEmpty) {
    const std::optional<QString> folder = FolderOfRoot::given();
    if (!folder) {
        GTEST_SKIP() << "run by CrawlRclone.AsAnotherUser, as the user nobody";
    }
    RcloneService service;
    service.call(
        QStringLiteral("config/update"),
        {{QStringLiteral("name"), QStringLiteral("local")},
         {QStringLiteral("parameters"), QJsonObject{{QStringLiteral("remote"), *folder}}}});
    CrawlService crawler;
    crawler.setPause(0ms);
    const auto catalog = openCatalog();
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] {
        const Progress now = crawler.progress().value(domain);
        return !now.isRunning && now.visited == 3;
    }));
    const Progress walked = crawler.progress().value(domain);
    EXPECT_EQ(walked, (Progress{3, 0, 1, false, {}, {}, 1}));
    EXPECT_FALSE(walked.isComplete());
    const auto state = readState(domain);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->skipped, QStringList{"locked"});
}

TEST(CrawlRclone, AsAnotherUser) {
    FolderOfRoot folder;
    folder.add(QStringLiteral("open/1"), "1", 0644);
    folder.add(QStringLiteral("locked/2"), "2", 0644);
    folder.add(QStringLiteral("locked"), std::nullopt, 0);
    expectPassingAsNobody(
        QStringLiteral("CrawlRclone.AFolderThisUserMayNotReadIsSkippedNotTakenAsEmpty"), &folder);
}

// Another connection holds the catalog's write lock longer than a crawl's write waits for it:
// the folder whose rows could not be written is skipped, with a warning, so the crawl is not
// complete and the next start lists it again, ending with every row.
TEST(CrawlRclone, AFolderWhoseRowsCouldNotBeWrittenIsSkippedAndListedAgain) {
    RcloneService service;
    makeFiles(service.localFolder(), {{"r", 1}, {"a/1", 1}, {"a/2", 2}, {"b/3", 3}});
    const auto catalog = openCatalog();
    // The writer takes the lock once the crawl has written its first folder, and lets it go
    // once the crawl has given up on its next one.
    std::atomic<bool> take = false;
    std::atomic<bool> holding = false;
    std::atomic<bool> release = false;
    std::thread writer([&] {
        SQLite::Database db(Catalog::defaultURL().toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(60'000);
        while (!take && !release) {
            std::this_thread::sleep_for(5ms);
        }
        if (release) {
            return;
        }
        db.exec("BEGIN IMMEDIATE");
        holding = true;
        for (int waited = 0; !release && waited < 60'000; waited += 5) {
            std::this_thread::sleep_for(5ms);
        }
        db.exec("COMMIT");
    });
    const auto stopWriter = qScopeGuard([&] {
        release = true;
        writer.join();
    });

    CrawlLog log;
    CrawlService crawler;
    // A pause after each folder, in which the writer takes the lock; no listing is awaited
    // meanwhile, so each folder commits on its own.
    crawler.setPause(200ms);
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        const Progress now = crawler.progress().value(domain);
        if (now.visited == 1 && !take) {
            take = true;
            while (!holding) {
                std::this_thread::sleep_for(1ms);
            }
        }
        if (now.skipped > 0) {
            release = true;
        }
    });
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return !crawler.progress().value(domain).isRunning; }));

    const Progress walked = crawler.progress().value(domain);
    // The files of the folder whose rows were not kept are counted when it is listed again.
    EXPECT_EQ(walked, (Progress{3, 0, 2, false, {}, {}, 1}));
    EXPECT_FALSE(walked.isComplete());
    const auto state = readState(domain);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->skipped, QStringList{"a"});
    EXPECT_FALSE(state->finished);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("warning: cannot record a: ")).size() == 1)
        << log.lines().join('\n').toStdString();
    EXPECT_NE(catalogTree(*catalog, domain), listedTree(service, service.localRemote()));

    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    ASSERT_TRUE(waitFor(crawler, [&] { return crawler.progress().value(domain).isComplete(); }));
    const Progress done = crawler.progress().value(domain);
    EXPECT_EQ(done.skipped, 0);
    EXPECT_EQ(done.files, 4);  // the skipped folder's files counted once
    EXPECT_EQ(catalogTree(*catalog, domain), listedTree(service, service.localRemote()));
}

// Both crawls and the app's own catalog writes share one thread, each on a connection of its
// own: none of them waits for a commit that only that thread could make.
TEST(CrawlRclone, CrawlsTwoDrivesAtOnceEachWithItsOwnCounts) {
    RcloneService service;
    QTemporaryDir secondFolder;
    ASSERT_TRUE(makeFileTree(service.localFolder(), 31, {25, 150, 3, 1'000}));
    ASSERT_TRUE(makeFileTree(secondFolder.path(), 32, {12, 40, 2, 1'000}));
    service.call(QStringLiteral("config/create"),
                 QJsonObject{{"name", "second"},
                             {"type", "alias"},
                             {"parameters", QJsonObject{{"remote", secondFolder.path()}}}});
    const RuntimeConfig::Drive second{QStringLiteral("app.zephrilon.second"),
                                      QStringLiteral("Second"), QStringLiteral("second:"),
                                      QStringLiteral("alias")};

    CrawlLog log;
    CrawlService crawler;
    crawler.setPause(0ms);
    const auto catalog = openCatalog();
    crawler.start(localDrive, clientFor(service, localDrive), catalog);
    crawler.start(second, clientFor(service, second), openCatalog());
    EXPECT_EQ(crawler.tasks().size(), 2);
    // A few writes of the app's while both crawls run, between a folder and the next.
    int appWrites = 0;
    QObject::connect(&crawler, &CrawlService::progressChanged, [&] {
        if (crawler.tasks().size() == 2 && appWrites < 5) {
            ++appWrites;
            EXPECT_NO_THROW(openCatalog()->setMaterialized(false, QStringLiteral("no such row")));
        }
    });
    ASSERT_TRUE(waitFor(crawler, [&] {
        return crawler.progress().value(domain).isComplete() &&
               crawler.progress().value(second.domainIdentifier).isComplete();
    }));
    EXPECT_EQ(appWrites, 5);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("cannot record")).isEmpty());

    for (const RuntimeConfig::Drive& drive : {localDrive, second}) {
        SCOPED_TRACE(drive.displayName.toStdString());
        const std::vector<std::string> expected = listedTree(service, drive.remote);
        const Progress done = crawler.progress().value(drive.domainIdentifier);
        EXPECT_EQ(done.visited, folderCount(expected) + 1);
        EXPECT_EQ(done.files, fileCount(expected));
        EXPECT_EQ(catalogTree(*catalog, drive.domainIdentifier), expected);
    }
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: crawled Local: 150 file(s)")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: crawled Second: 40 file(s)")));
}

}  // namespace
}  // namespace zephrilon
