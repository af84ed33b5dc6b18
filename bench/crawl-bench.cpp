// The crawler's side of bench/crawl.sh.
//
//   crawl-bench tree <folder> <seed> <folders> <files> <depth> <max file size>
//       fills the existing <folder> with a generated tree (the tests' generator)
//   crawl-bench crawl <port> <remote> <pause ms> [--saves] [--catalog] [--visited <count>]
//       crawls <remote> through the service on 127.0.0.1:<port> (credentials from
//       RCLONE_RC_USER and RCLONE_RC_PASS) into a fresh catalog under $HOME, and prints the time
//       from start() to completion. With --saves it also prints the time the crawl spent
//       saving its state (every 25 folders; the final save on completion is not counted) and
//       per save, and with --catalog the time the same folders take to reconcile into a new
//       catalog. With --visited the crawl resumes from a state file that already holds <count>
//       made-up visited folders besides the remote's root still to list, so that every state
//       it saves is as large as a crawl of that many folders would save.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "App/Engine/CrawlService.h"
#include "Platform/Core/AtomicFile.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/FileTree.h"

using namespace zephrilon;

namespace {

// The time from a progress update to the next turn of the event loop, summed separately over
// the updates after which the walk saves its state (every 25th folder) and over the others.
// With no pause, what runs in between is the rest of the walk's step: the save, or nothing.
struct StepTimes {
    qint64 savingNanoseconds = 0;
    qint64 saves = 0;
    std::vector<qint64> savingSteps;  // each, for the median
    qint64 otherNanoseconds = 0;
    qint64 others = 0;
    std::vector<qint64> otherSteps;
};

qint64 medianOf(std::vector<qint64>& values) {
    const auto middle = values.begin() + qsizetype(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

int makeTree(const QStringList& arguments) {
    if (arguments.size() != 8) {
        std::fprintf(stderr,
                     "usage: crawl-bench tree <folder> <seed> <folders> <files> <depth> "
                     "<max file size>\n");
        return 2;
    }
    const fixtures::FileTreeShape shape{arguments[4].toLongLong(), arguments[5].toLongLong(),
                                        arguments[6].toInt(), arguments[7].toLongLong()};
    if (!fixtures::makeFileTree(arguments[2], arguments[3].toULongLong(), shape)) {
        std::fprintf(stderr, "cannot make the tree in %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}

// Reconciles the crawled drive's folders again, from the catalog's rows, into a new catalog
// beside it, on a connection set up as the crawl's, in batches cut by its window as a crawl
// without a pause writes them (the event loop turns after each folder, as in the crawl), and
// returns the time it took: the catalog's part of the crawl.
double reconcileAgain(Catalog& crawled, const QString& domain) {
    QHash<QString, QList<RcloneEntry>> folders;
    folders.insert(QString(), {});
    for (const CatalogItem& item : crawled.allItems(domain, std::numeric_limits<int>::max())) {
        RcloneEntry entry;
        entry.path = item.path;
        entry.name = item.name;
        entry.size = item.size;
        entry.modTime = item.modified;
        entry.isDirectory = item.isDirectory;
        folders[item.parentPath].append(entry);
        if (item.isDirectory) {
            folders[item.path];
        }
    }
    Catalog fresh(Catalog::defaultURL() + QStringLiteral(".again"));
    CrawlService::prepareCatalog(fresh);
    QElapsedTimer clock;
    clock.start();
    {
        // As while the crawl's next listing is on its way.
        const Catalog::AwaitedListing awaited = fresh.awaitListing();
        for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder) {
            fresh.reconcile(domain, folder.key(), folder.value());
            QCoreApplication::processEvents();
        }
    }
    fresh.commitBatch();
    return double(clock.nsecsElapsed()) / 1e9;
}

int crawl(const QStringList& arguments) {
    if (arguments.size() < 5) {
        std::fprintf(stderr,
                     "usage: crawl-bench crawl <port> <remote> <pause ms> [--saves] [--catalog]\n");
        return 2;
    }
    const RuntimeConfig::Drive drive{QStringLiteral("app.zephrilon.bench"), QStringLiteral("Bench"),
                                     arguments[3], QStringLiteral("alias")};
    const RcloneClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(arguments[2])),
                              drive.remote, qEnvironmentVariable("RCLONE_RC_USER"),
                              qEnvironmentVariable("RCLONE_RC_PASS"));
    const qsizetype visitedIndex = arguments.indexOf(QStringLiteral("--visited"));
    if (visitedIndex > 0) {
        CrawlService::Saved saved{{QString()}, {}, 0, std::nullopt};
        for (qint64 folder = arguments.value(visitedIndex + 1).toLongLong(); folder > 0; --folder) {
            saved.visited.append(QStringLiteral("made-up/folder %1").arg(folder));
        }
        AtomicFile::writePrivate(CrawlService::stateURL(drive.domainIdentifier).value(),
                                 saved.encode());
    }
    CrawlService crawler;
    crawler.setPause(std::chrono::milliseconds(arguments[4].toLongLong()));
    auto catalog = std::make_shared<Catalog>(Catalog::defaultURL());

    StepTimes steps;
    const bool measureSaves = arguments.contains(QStringLiteral("--saves"));
    QEventLoop loop;
    QObject::connect(&crawler, &CrawlService::progressChanged, &loop, [&] {
        const CrawlService::Progress progress = crawler.progress().value(drive.domainIdentifier);
        if (!progress.isRunning) {
            loop.quit();
        } else if (measureSaves && progress.visited > 0) {
            const bool saving = progress.visited % 25 == 0;
            auto step = std::make_shared<QElapsedTimer>();
            step->start();
            QTimer::singleShot(0, &loop, [&steps, saving, step] {
                (saving ? steps.savingNanoseconds : steps.otherNanoseconds) += step->nsecsElapsed();
                ++(saving ? steps.saves : steps.others);
                (saving ? steps.savingSteps : steps.otherSteps).push_back(step->nsecsElapsed());
            });
        }
    });
    QElapsedTimer clock;
    clock.start();
    crawler.start(drive, client, catalog);
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    const CrawlService::Progress done = crawler.progress().value(drive.domainIdentifier);
    if (!done.isComplete()) {
        std::fprintf(stderr, "the crawl failed: %s\n",
                     qPrintable(done.failure.value_or(QStringLiteral("stopped"))));
        return 1;
    }
    std::printf("crawl: %.3f s, %lld folders, %lld files\n", seconds, qlonglong(done.visited),
                qlonglong(done.files));
    if (arguments.contains(QStringLiteral("--catalog"))) {
        std::printf("the same folders reconciled again into a new catalog: %.3f s\n",
                    reconcileAgain(*catalog, drive.domainIdentifier));
    }
    if (measureSaves && steps.saves > 0 && steps.others > 0) {
        // The other steps' mean is what a step costs without a save.
        const double baseline = double(steps.otherNanoseconds) / double(steps.others);
        const double saving =
            (double(steps.savingNanoseconds) - baseline * double(steps.saves)) / 1e9;
        // A save step's median against the other steps' median: the mean of the others carries
        // their rare long steps, which could make the difference negative.
        const double median = double(medianOf(steps.savingSteps) - medianOf(steps.otherSteps));
        std::printf(
            "state saves: %lld, %.3f s (%.1f%% of the crawl), %.2f ms per save (median %.2f ms)\n",
            qlonglong(steps.saves), saving, 100.0 * saving / seconds,
            1000.0 * saving / double(steps.saves), median / 1e6);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == QStringLiteral("tree")) {
        return makeTree(arguments);
    }
    if (mode == QStringLiteral("crawl")) {
        return crawl(arguments);
    }
    std::fprintf(stderr, "usage: crawl-bench tree|crawl ...\n");
    return 2;
}
