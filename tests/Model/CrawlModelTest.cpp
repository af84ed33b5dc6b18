// Crawls started through the model, and their progress after the model is made anew.

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <limits>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"
#include "support/FileTree.h"

namespace zephrilon {
namespace {

using fixtures::CategoryLog;
using fixtures::writeFile;

const QString notReady = QStringLiteral("Zephrilon is not ready.");

// Runs the event loop until the drive's crawl is no longer running; false after two minutes.
bool crawlEnds(CrawlService& crawler, const QString& domain) {
    const auto ended = [&] {
        const auto record = crawler.progress().constFind(domain);
        return record != crawler.progress().cend() && !record->isRunning;
    };
    QEventLoop loop;
    QObject::connect(&crawler, &CrawlService::progressChanged, &loop, [&] {
        if (ended()) {
            loop.quit();
        }
    });
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    if (!ended()) {
        loop.exec();
    }
    return ended();
}

// Crawls through the model that start nothing: whatever the model needs is missing. No rclone
// runs; a crawl that does start finds nothing listening.
TEST(CrawlModel, WithoutTheDriveListOrTheCatalogNothingStarts) {
    const RuntimeConfig::Drive drive = fixtures::localDrive("Local");
    const RuntimeConfig deadService{
        1, {freeLoopbackPort(), QStringLiteral("zephrilon"), QStringLiteral("token")}, {drive}};
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const QList<Case> cases{
        {"no runtime.json", [] {}},
        {"runtime.json that does not decode",
         [] { writeFile(*RuntimeConfig::defaultURL(), "{\"version\": 1, \"endpoint\""); }},
        {"a catalog that does not open",
         [&] {
             deadService.write(*RuntimeConfig::defaultURL());
             ASSERT_TRUE(QDir().mkpath(Catalog::defaultURL()));
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QDir(Paths::appGroupContainer()).removeRecursively();
        ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::appGroupContainer()));
        row.arrange();
        CategoryLog log("app.zephrilon.model");
        AppModel model;
        model.startCrawl(drive);
        EXPECT_EQ(model.lastError(), notReady);
        EXPECT_TRUE(model.crawler().tasks().isEmpty());
        EXPECT_TRUE(model.crawler().progress().isEmpty());
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    }

    // With both in place the crawl starts, through the service "runtime.json" names.
    QDir(Paths::appGroupContainer()).removeRecursively();
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::appGroupContainer()));
    deadService.write(*RuntimeConfig::defaultURL());
    AppModel model;
    model.startCrawl(drive);
    EXPECT_FALSE(model.lastError());
    EXPECT_EQ(model.crawler().tasks(), QList{drive.domainIdentifier});
    ASSERT_TRUE(crawlEnds(model.crawler(), drive.domainIdentifier));
    EXPECT_EQ(model.crawler().progress().value(drive.domainIdentifier).failure,
              CrawlService::lostContact);
}

// A crawl through the service the model's own controller installed; the model made anew shows
// its progress once started up. Starting up registers the drive's domain, hence a mount.
using CrawlModelFuse = fixtures::DomainTest;

TEST_F(CrawlModelFuse, ACrawlThroughTheInstalledServiceShowsAgainAfterStartUp) {
    QTemporaryDir folder;
    ASSERT_TRUE(fixtures::makeFileTree(folder.path(), 7, {30, 200, 3, 10'000}));
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    writeFile(DaemonPaths::rcloneConfigURL(),
              QStringLiteral("[local]\ntype = alias\nremote = %1\n").arg(folder.path()).toUtf8());
    const RuntimeConfig::Drive drive = fixtures::localDrive("Local");

    CrawlService::Progress crawled;
    {
        AppModel model;
        model.daemon().setProbeSchedule(75, std::chrono::milliseconds(200));
        runToCompletion(model.daemon().install({drive}));
        ASSERT_EQ(model.daemon().state().kind, DaemonController::State::Case::running);
        model.crawler().setPause(std::chrono::milliseconds(0));
        model.startCrawl(drive);
        ASSERT_TRUE(crawlEnds(model.crawler(), drive.domainIdentifier));
        EXPECT_FALSE(model.lastError());
        crawled = model.crawler().progress().value(drive.domainIdentifier);
        model.poller().noteChecked(drive.domainIdentifier);
    }
    EXPECT_TRUE(crawled.isComplete());
    EXPECT_EQ(crawled.visited, 31);  // the folders and the root
    EXPECT_EQ(crawled.files, 200);
    EXPECT_EQ(crawled.queued, 0);
    Catalog catalog(Catalog::defaultURL());
    EXPECT_EQ(catalog.allItems(drive.domainIdentifier, std::numeric_limits<int>::max()).size(),
              230);

    // What the last run left shows as soon as the drive list is read, before the service is
    // asked anything: how far the drive was indexed, and when it was last checked.
    AppModel model;
    std::optional<CrawlService::Progress> early;
    bool checkedEarly = false;
    QObject::connect(&model, &AppModel::spotlightCurrent, &model, [&] {
        if (!early) {
            early = model.crawler().progress().value(drive.domainIdentifier);
            checkedEarly = model.poller().lastPolled().contains(drive.domainIdentifier);
        }
    });
    runToCompletion(model.bootstrap());
    EXPECT_EQ(early, crawled);
    EXPECT_TRUE(checkedEarly);
    EXPECT_EQ(model.drives(), QList{drive});
    EXPECT_EQ(model.crawler().progress().value(drive.domainIdentifier), crawled);
    EXPECT_TRUE(model.crawler().tasks().isEmpty());
    EXPECT_TRUE(model.transfers().activities().isEmpty());
}

}  // namespace
}  // namespace zephrilon
