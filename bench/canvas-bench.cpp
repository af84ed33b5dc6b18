// The canvas of a main window with 50 drives, beside the same canvas with 1 drive, offscreen
// with Qt Quick's software renderer (which renders on the main thread). The drives have every
// health in turn; 10 of the 50 (and the one) are transferring, so their tiles' activity bars
// animate: stand-ins for their hosts answer the transfer monitor's progress subscription on
// their control sockets, as a host does while it downloads.
//
//   canvas-bench [rounds] [idle seconds]
//
// 1. First frame: from making the canvas (CanvasView over a model already holding its drives,
//    health, transfers and catalog) until its first frame has rendered. The rounds (default 10)
//    alternate 1 and 50 drives; the first of each is printed apart, then the medians.
// 2. A publish: every drive's health changed at once, 60 times, 100 ms apart. Each gives the
//    main thread's time in the publish (the tiles, the title bar and the strip worked out
//    again) and the frame after it (from the update request that starts it to
//    afterRendering); their sum is the one to hold within 16 ms. The catalog's statements are
//    traced, to count the disk-usage readings per publish (one is expected).
// 3. Idle: the process's processor time (every thread, user and system) over the given
//    seconds (default 10) with the 50-drive canvas showing and its 10 activity bars
//    animating, beside the same canvas with nothing transferring, and the model alone without
//    a window.
//
// Runs in a temporary HOME of its own; the stand-ins' sockets are closed at the end.

#include <sqlite3.h>
#include <sys/resource.h>
#include <QDir>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlEngine>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "App/Engine/DriveDomain.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "App/Shell/AppMenu.h"
#include "App/Shell/AppSettings.h"
#include "App/Shell/AppStartup.h"
#include "App/Shell/CanvasViewModel.h"
#include "App/Shell/Shell.h"
#include "App/Updates/UpdateService.h"
#include "CatalogBenchSupport.h"
#include "Platform/Core/Defaults.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "ViewBenchSupport.h"

using namespace zephrilon;
using namespace zephrilon::bench;

namespace {

constexpr int manyDrives = 50;
constexpr int transferringDrives = 10;
constexpr int publishes = 60;

// The catalog's reads of the bytes downloaded: one per disk-usage reading.
std::atomic<int> usageReadings{0};

int traced(unsigned, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql && std::strstr(sql, "SUM(size)") && std::strstr(sql, "materialized = 1")) {
        ++usageReadings;
    }
    return 0;
}

int traceStatements(sqlite3* database, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(database, SQLITE_TRACE_STMT, traced, nullptr);
    return SQLITE_OK;
}

// The catalog: 100 rows of each drive, a tenth of them downloaded.
void fillCatalog(const QList<RuntimeConfig::Drive>& drives) {
    QFile::remove(Catalog::defaultURL());
    Catalog catalog(Catalog::defaultURL());
    Generator generator(5);
    bulkInsert(catalog, drives.size() * 100, [&](qint64 index) {
        CatalogItem row = makeRow(generator, drives.at(index % drives.size()).domainIdentifier,
                                  QString(), QStringLiteral("file %1").arg(index), false, 1);
        row.materialized = index % 10 == 0;
        return row;
    });
}

// Every health in turn, starting at `shift`.
AppModel::HealthMap healthOf(const QList<RuntimeConfig::Drive>& drives, int shift) {
    const Health cases[] = {
        Health::ready(), Health::syncing(), Health::attention(QStringLiteral("Sign in again")),
        Health::offline(QStringLiteral("The provider does not answer")), Health::notRegistered()};
    AppModel::HealthMap health;
    for (qsizetype index = 0; index < drives.size(); ++index) {
        health.insert(drives.at(index).domainIdentifier, cases[(index + shift) % 5]);
    }
    return health;
}

// Stand-ins for the hosts of transferring drives: each listed in the registry, its control
// socket answering the progress subscription with one line of figures.
class TransferringHosts {
public:
    explicit TransferringHosts(const QList<RuntimeConfig::Drive>& drives) {
        QList<FileProviderRegistry::Entry> entries;
        for (const RuntimeConfig::Drive& drive : drives) {
            entries.append(
                {driveDomain(drive), FileProviderRegistry::mountPointFor(
                                         drive.domainIdentifier, drive.displayName, entries)});
        }
        FileProviderRegistry::write(entries);
        QDir().mkpath(
            QFileInfo(FileProviderRegistry::controlSocketPath(QStringLiteral("x"))).absolutePath());
        const QByteArray report =
            QJsonDocument(FileProviderHost::progressToJson({1 << 20, 1 << 30, 1, 0}, {}))
                .toJson(QJsonDocument::Compact) +
            '\n';
        for (const RuntimeConfig::Drive& drive : drives) {
            auto server = std::make_unique<QLocalServer>();
            const QString path = FileProviderRegistry::controlSocketPath(drive.domainIdentifier);
            QLocalServer::removeServer(path);
            if (!server->listen(path)) {
                throw std::runtime_error("cannot listen on a control socket");
            }
            QLocalServer* const listening = server.get();
            QObject::connect(listening, &QLocalServer::newConnection, listening,
                             [listening, report] {
                                 while (QLocalSocket* socket = listening->nextPendingConnection()) {
                                     QObject::connect(socket, &QLocalSocket::readyRead, socket,
                                                      [socket, report] {
                                                          socket->readAll();
                                                          socket->write(report);
                                                      });
                                 }
                             });
            servers_.push_back(std::move(server));
        }
    }
    ~TransferringHosts() {
        servers_.clear();
        FileProviderRegistry::write({});
    }

private:
    std::vector<std::unique_ptr<QLocalServer>> servers_;
};

// "Drive <first>" to "Drive <first + count - 1>", of a spread of backends.
QList<RuntimeConfig::Drive> numbered(int first, int count) {
    static const char* backends[] = {"drive", "s3", "dropbox", "crypt", "sftp", "onedrive"};
    QList<RuntimeConfig::Drive> drives;
    for (int index = first; index < first + count; ++index) {
        const QString name = QStringLiteral("drive%1").arg(index);
        drives.append({QStringLiteral("app.zephrilon.") + name,
                       QStringLiteral("Drive %1").arg(index), name + u':',
                       QString::fromLatin1(backends[index % 6])});
    }
    return drives;
}

// The drives of every canvas here: the catalog holds 60, whose first 10 are transferring.
struct Setting {
    Setting() { fillCatalog(numbered(0, manyDrives + transferringDrives)); }
    TransferringHosts hosts{numbered(0, transferringDrives)};
};

// A model with `count` drives from "Drive <first>" on, their health, and the transfers of those
// that have them.
struct Drives {
    Drives(int first, int count) {
        const QList<RuntimeConfig::Drive> drives = numbered(first, count);
        model.setDrives(drives);
        model.setHealth(healthOf(drives, 0));
        model.transfers().start(drives);
        const qsizetype transferring = std::max(0, std::min(count, transferringDrives - first));
        waitUntil([&] { return model.transfers().activities().size() == transferring; },
                  "the transfers");
    }
    ~Drives() { model.transfers().stop(); }

    AppModel model;
    AppSettings settings;
    AppStartup startup{model};
    UpdateService updates;
    AppMenu menu;
};

// One canvas of the model, shown in a window of its own.
struct Canvas {
    explicit Canvas(Drives& drives)
        : viewModel(drives.model, drives.settings, drives.startup, drives.updates) {
        Shell::install(engine);
        clock.start();
    }
    void show(Drives& drives) {
        showItem(engine, window, QStringLiteral("Zephrilon.Shell"), QStringLiteral("CanvasView"),
                 {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)},
                  {QStringLiteral("appMenu"), QVariant::fromValue(&drives.menu)}},
                 QSize(1040, 660));
    }

    QQmlEngine engine;
    CanvasViewModel viewModel;
    QQuickWindow window;
    QElapsedTimer clock;
    FrameLog frames{window, clock};
};

double firstFrame(Drives& drives) {
    Canvas canvas(drives);
    canvas.clock.restart();
    canvas.show(drives);
    waitUntil([&] { return !canvas.frames.frames().isEmpty(); }, "the first frame");
    return canvas.frames.frames().first().ended;
}

struct Publishes {
    QList<double> work;
    QList<double> frame;
    QList<double> sum;
    QList<double> latency;  // from the publish to the end of its frame, waiting included
    int readings = 0;
};

Publishes publish(Drives& drives) {
    Canvas canvas(drives);
    canvas.show(drives);
    waitUntil([&] { return !canvas.frames.frames().isEmpty(); }, "the first frame");
    idleFor(1000);
    Publishes result;
    const QList<RuntimeConfig::Drive> list = drives.model.drives();
    const int before = usageReadings;
    for (int round = 1; round <= publishes; ++round) {
        const double start = double(canvas.clock.nsecsElapsed()) / 1e6;
        drives.model.setHealth(healthOf(list, round));
        const double published = double(canvas.clock.nsecsElapsed()) / 1e6;
        const FrameLog::Frame frame = canvas.frames.awaitFrameAfter(published);
        result.work.append(published - start);
        result.frame.append(frame.ended - frame.began);
        result.sum.append(published - start + frame.ended - frame.began);
        result.latency.append(frame.ended - start);
        idleFor(100);
    }
    result.readings = usageReadings - before;
    return result;
}

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's processor time over `seconds` of idling, as a percentage of one core.
double idleShare(int seconds) {
    idleFor(2000);
    const double before = processorSeconds();
    idleFor(seconds * 1000);
    return 100 * (processorSeconds() - before) / seconds;
}

void idle(int seconds) {
    double animating = 0;
    double still = 0;
    qsizetype frames = 0;
    {
        Drives drives(0, manyDrives);
        Canvas canvas(drives);
        canvas.show(drives);
        animating = idleShare(seconds);
        frames = canvas.frames.frames().size();
    }
    double modelAlone = 0;
    {
        Drives drives(transferringDrives, manyDrives);
        {
            Canvas canvas(drives);
            canvas.show(drives);
            still = idleShare(seconds);
        }
        modelAlone = idleShare(seconds);
    }
    std::printf("idle for %d s, processor time as a share of one core:\n", seconds);
    std::printf("  50 drives, 10 activity bars animating: %.2f%% (%lld frames)\n", animating,
                qlonglong(frames));
    std::printf("  50 drives, nothing transferring:       %.2f%%\n", still);
    std::printf("  the model alone, no window:            %.2f%%\n", modelAlone);
}

void frames(int rounds) {
    Drives one(0, 1);
    Drives many(0, manyDrives);
    QList<double> small;
    QList<double> large;
    for (int round = 0; round < rounds; ++round) {
        small.append(firstFrame(one));
        large.append(firstFrame(many));
    }
    std::printf("first frame, first round: 1 drive %.1f ms, 50 drives %.1f ms\n", small.first(),
                large.first());
    const double smallMedian = median(small.mid(1));
    const double largeMedian = median(large.mid(1));
    std::printf(
        "first frame, later rounds (medians of %d): 1 drive %.1f ms, 50 drives %.1f ms, "
        "ratio %.2f\n",
        rounds - 1, smallMedian, largeMedian, largeMedian / smallMedian);

    for (auto [name, drives] : {std::pair{"1 drive", &one}, std::pair{"50 drives", &many}}) {
        const Publishes result = publish(*drives);
        std::printf(
            "publish of every health, %s (medians of %d): work %.2f ms, frame %.2f ms, sum %.2f "
            "ms (max %.2f), to the frame's end %.2f ms; disk-usage readings %d\n",
            name, publishes, median(result.work), median(result.frame), median(result.sum),
            *std::max_element(result.sum.cbegin(), result.sum.cend()), median(result.latency),
            result.readings);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Every catalog connection the process opens is traced.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceStatements));
    return runViewBench(argc, argv, [](const QStringList& arguments) {
        const int rounds = arguments.size() > 1 ? std::max(2, arguments.at(1).toInt()) : 10;
        const int seconds = arguments.size() > 2 ? std::max(1, arguments.at(2).toInt()) : 10;
        Defaults::setValue(AppSettings::onboardingKey, true);
        const Setting setting;
        frames(rounds);
        idle(seconds);
    });
}
