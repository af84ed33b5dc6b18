// A catalog damaged or replaced, before the app starts or while it runs, with the real app
// (this process), service, hosts and mounts: the drives it held are indexed again and the
// window says so, or the window names the catalog; while rows are missing nothing claims the
// drive is completely indexed or ready.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"
#include "support/CatalogFiles.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;
// The catalog's log copied into the file and emptied, so that the damage below reaches every
// row: through SQLite, on a connection of its own.
void checkpoint(const QString& path) {
    SQLite::Database database(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE);
    database.setBusyTimeout(5000);
    database.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Each way a catalog is damaged, applied without opening or closing a descriptor of the file
// in this process (the app here holds a connection to it).
struct Damage {
    const char* name;
    std::function<void(const QString& path)> apply;
};

const Damage damages[] = {
    {"cutToHalf",
     [](const QString& path) {
         checkpoint(path);
         ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2), 0);
     }},
    {"zeroPage", [](const QString& path) { fixtures::zeroRootPage(path, QStringLiteral("item")); }},
    {"flippedBytes",
     [](const QString& path) {
         checkpoint(path);
         // 200 bytes of noise over the start of the file: its header and first pages.
         QProcess dd;
         dd.start(QStringLiteral("dd"),
                  {QStringLiteral("if=/dev/urandom"), QStringLiteral("of=") + path,
                   QStringLiteral("bs=1"), QStringLiteral("seek=16"), QStringLiteral("count=200"),
                   QStringLiteral("conv=notrunc")});
         ASSERT_TRUE(dd.waitForFinished());
         ASSERT_EQ(dd.exitCode(), 0);
     }},
    {"folderInItsPlace",
     [](const QString& path) {
         ASSERT_EQ(::rename(QFile::encodeName(path).constData(),
                            QFile::encodeName(path + QStringLiteral(".gone")).constData()),
                   0);
         ASSERT_TRUE(QDir().mkpath(path));
     }},
};

struct Case {
    Damage damage;
    bool whileRunning;
};

QStringList found(const AppModel& model, const QString& query) {
    QStringList names;
    for (const AppModel::SearchHit& hit : model.search(query, 10)) {
        names.append(hit.item.name);
    }
    return names;
}

bool crawlEnded(const AppModel& app, const QString& domain) {
    const auto record = app.crawler().progress().constFind(domain);
    return record != app.crawler().progress().cend() && !record->isRunning;
}

class CatalogRebuildFuse : public fixtures::InstalledDriveTest,
                           public testing::WithParamInterface<Case> {};

TEST_P(CatalogRebuildFuse, SearchComesBackOrTheCatalogIsNamedAndNothingClaimsMissingRows) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const QString domain = drive_.domainIdentifier;
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_EQ(app_->daemon().state().kind, DaemonController::State::Case::running);
    app_->startCrawl(drive_);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return crawlEnded(*app_, domain); }, 120));
    ASSERT_TRUE(app_->crawler().progress().value(domain).isComplete());
    ASSERT_EQ(found(*app_, "notes"), QStringList{"notes.txt"});

    if (GetParam().whileRunning) {
        ASSERT_NO_FATAL_FAILURE(GetParam().damage.apply(Catalog::defaultURL()));
    } else {
        app_.reset();
        ASSERT_NO_FATAL_FAILURE(GetParam().damage.apply(Catalog::defaultURL()));
        ASSERT_NO_FATAL_FAILURE(launch());
    }

    // Polled as a user would look: search, then what the window, the tray and the assistant
    // say. A look that found nothing after two that found nothing too (the search that met the
    // damage has been answered, and the app has acted on it) may claim nothing of the missing
    // rows.
    int misses = 0;
    QStringList claims;
    const bool settled = fixtures::processEventsUntil(
        [&] {
            const bool finds = found(*app_, "notes") == QStringList{"notes.txt"};
            const QString notices = app_->notices().join(u'\n');
            misses = finds ? 0 : misses + 1;
            if (misses > 2) {
                if (app_->crawler().progress().value(domain).isComplete()) {
                    claims.append(QStringLiteral("the index reads complete"));
                }
                if (app_->coverageNote({drive_}).contains(QStringLiteral("fully indexed"))) {
                    claims.append(QStringLiteral("the assistant's note says fully indexed"));
                }
                if (app_->health().value(domain) == Health::ready()) {
                    claims.append(QStringLiteral("the drive reads Ready"));
                }
            }
            return finds || notices.contains(QStringLiteral("file list"));
        },
        120);
    EXPECT_TRUE(settled) << app_->notices().join(u'\n').toStdString();
    EXPECT_TRUE(claims.isEmpty()) << claims.join(u'\n').toStdString();

    // Where the catalog could be made anew, the drive is indexed again whole, and the notice
    // goes once that ends.
    if (QFileInfo(Catalog::defaultURL()).isFile()) {
        EXPECT_TRUE(fixtures::processEventsUntil(
            [&] {
                return found(*app_, "notes") == QStringList{"notes.txt"} &&
                       app_->crawler().progress().value(domain).isComplete() &&
                       !app_->notices().join(u'\n').contains(QStringLiteral("rebuilt"));
            },
            120))
            << app_->notices().join(u'\n').toStdString();
    } else {
        // Neither the app nor a host can open a folder: the window names it, and the drive
        // needs attention.
        EXPECT_TRUE(fixtures::processEventsUntil(
            [&] {
                return app_->notices().join(u'\n').contains(
                           QStringLiteral("Zephrilon cannot open its file list")) &&
                       app_->health().value(domain) ==
                           Health::attention(QStringLiteral("Cannot open the file list"));
            },
            60))
            << app_->notices().join(u'\n').toStdString();
    }
}

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    for (const Damage& damage : damages) {
        cases.push_back({damage, false});
        cases.push_back({damage, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, CatalogRebuildFuse, testing::ValuesIn(everyCase()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.damage.name) +
                                    (info.param.whileRunning ? "WhileRunning" : "BeforeStart");
                         });

}  // namespace
}  // namespace zephrilon
