// The duplicate service without a running rclone service: scans of a real catalog, and the
// failures that come before any rc request.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "App/Engine/DriveClient.h"
#include "App/Engine/DuplicateService.h"
#include "App/Model/AppError.h"
#include "Platform/Core/Async.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {
namespace {

// The braces fill RuntimeConfig::Drive in declaration order, so drive("a", "Alpha") gives
// "app.zephrilon.a", "Alpha", "a:" and "alias", and the fixture reads the first of these back as
// domainIdentifier.
RuntimeConfig::Drive drive(const QString& name, const QString& displayName) {
    return {"app.zephrilon." + name, displayName, name + ':', QStringLiteral("alias")};
}

// Every entry gets the same fixed UTC modification time and a path equal to its name, so copies on
// the two drives differ only in drive and name case; the scan test rebuilds an entry just to read
// this time back.
RcloneEntry file(const QString& name, qint64 size) {
    RcloneEntry entry;
    entry.name = name;
    entry.path = name;
    entry.size = size;
    entry.modTime = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    return entry;
}

// Gives an optional status as a std::string so a failed check prints the text, with "(none)" where
// there is no status.
std::string textOf(const std::optional<QString>& text) {
    return text ? text->toStdString() : "(none)";
}

// A catalog with three likely duplicates between drives "a" and "b" (and one
// file too small to count), and no "runtime.json": the drives' clients cannot be made.
class DuplicateServiceTest : public testing::Test {
protected:
    // The runtime file at the default location is removed before each test, so no leftover file on
    // the machine can decide whether clients exist.
    void SetUp() override {
        if (const auto runtime = RuntimeConfig::defaultURL()) {
            QFile::remove(*runtime);
        }
        // Drive b lists "ONE.bin" in capitals; the single group left once b's two.bin and
        // three.bin are deleted can only be one.bin with ONE.bin, so the grouping ignores name
        // case.
        Catalog catalog(catalogPath);
        catalog.reconcile(a.domainIdentifier, QString(),
                          {file("one.bin", 70'000), file("two.bin", 80'000),
                           file("three.bin", 90'000), file("small.bin", 65'535)});
        catalog.reconcile(b.domainIdentifier, QString(),
                          {file("ONE.bin", 70'000), file("two.bin", 80'000),
                           file("three.bin", 90'000), file("small.bin", 65'535)});
    }

    // The path is a parameter so a test can hand the service an empty path or a catalog that
    // cannot be opened.
    std::unique_ptr<DuplicateService> makeService(QList<RuntimeConfig::Drive> drives,
                                                  const QString& path) {
        return std::make_unique<DuplicateService>(std::move(drives), driveClient, path);
    }

    // Members initialize in declaration order, so the directory exists before catalogPath asks it
    // for a file path; the catalog goes when the fixture does.
    QTemporaryDir directory;
    const QString catalogPath = directory.filePath(QStringLiteral("catalog.sqlite"));
    const RuntimeConfig::Drive a = drive("a", "Alpha");
    const RuntimeConfig::Drive b = drive("b", "Beta");
};

TEST_F(DuplicateServiceTest, ScanSaysHowManyGroupsItFound) {
    // With b's two.bin and three.bin deleted, two drives share one pair; one drive alone, or none,
    // can pair nothing.
    Catalog(catalogPath).markDeleted(b.domainIdentifier, "two.bin");
    Catalog(catalogPath).markDeleted(b.domainIdentifier, "three.bin");
    struct Case {
        const char* title;
        QList<RuntimeConfig::Drive> drives;
        qsizetype groups;
        QString status;
    };
    const QList<Case> cases{
        {"no drives", {}, 0, "No duplicates among the folders you have opened."},
        {"one drive", {a}, 0, "No duplicates among the folders you have opened."},
        {"two drives", {a, b}, 1, "1 possible duplicate in folders you have opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto service = makeService(c.drives, catalogPath);
        QStringList seen;
        // The slot records each status and whether a scan was running when it came; the expected
        // text shows two signals, both during the scan, and none when scanning ends.
        QObject::connect(service.get(), &DuplicateService::statusChanged, [&] {
            seen.append(*service->status() + (service->isScanning() ? " (scanning)" : ""));
        });
        // The scan completes before scan() returns, since isScanning is already false on the next
        // line.
        service->scan();
        EXPECT_FALSE(service->isScanning());
        EXPECT_EQ(service->groups().size(), c.groups);
        EXPECT_EQ(seen.join('\n').toStdString(),
                  ("Looking through what is already catalogued\u2026 (scanning)\n" + c.status +
                   " (scanning)")
                      .toStdString());
    }

    // Reconciling b with its full listing again brings two.bin and three.bin back, so three groups
    // form.
    Catalog(catalogPath)
        .reconcile(b.domainIdentifier, QString(),
                   {file("ONE.bin", 70'000), file("two.bin", 80'000), file("three.bin", 90'000),
                    file("small.bin", 65'535)});
    const auto service = makeService({a, b}, catalogPath);
    service->scan();
    EXPECT_EQ(textOf(service->status()), "3 possible duplicates in folders you have opened.");
    ASSERT_EQ(service->groups().size(), 3);
    // three.bin, the largest, is expected first, with Alpha's copy before Beta's; no hash is set,
    // as the scan works only from the catalog.
    const DuplicateGroup& first = service->groups().first();
    EXPECT_EQ(first.name, "three.bin");
    EXPECT_EQ(first.copies[0].driveName, "Alpha");
    EXPECT_EQ(first.copies[1].driveName, "Beta");
    EXPECT_EQ(first.copies[0].modified, file("x", 0).modTime);
    EXPECT_FALSE(first.copies[0].hash);
}

// The status speaks of what the catalog holds: opened folders, some drives whole, or all.
TEST_F(DuplicateServiceTest, TheStatusSpeaksOfHowMuchOfTheDrivesIsIndexed) {
    // A progress with finished set counts as a complete crawl only without a failure: a stopped
    // crawl leaves coverage at opened folders, one complete drive of two gives partly, and both
    // give everything.
    CrawlService::Progress complete;
    complete.finished = QDateTime::currentDateTimeUtc();
    CrawlService::Progress stopped = complete;
    stopped.failure = QStringLiteral("Lost contact with the service.");
    using Coverage = DuplicateService::Coverage;
    EXPECT_EQ(DuplicateService::coverageOf({a, b}, {}), Coverage::openedFolders);
    EXPECT_EQ(DuplicateService::coverageOf({a, b}, {{a.domainIdentifier, stopped}}),
              Coverage::openedFolders);
    EXPECT_EQ(DuplicateService::coverageOf({a, b}, {{a.domainIdentifier, complete}}),
              Coverage::partly);
    EXPECT_EQ(DuplicateService::coverageOf(
                  {a, b}, {{a.domainIdentifier, complete}, {b.domainIdentifier, complete}}),
              Coverage::everything);
    EXPECT_EQ(DuplicateService::coverageOf({}, {}), Coverage::openedFolders);

    const auto service = makeService({a, b}, catalogPath);
    // Setting coverage before any scan leaves the status empty; afterwards each setCoverage
    // rewrites it from the count the scan found.
    service->setCoverage(Coverage::everything);  // before a scan: nothing to say yet
    EXPECT_EQ(service->status(), std::nullopt);
    service->scan();
    EXPECT_EQ(textOf(service->status()), "3 possible duplicates on your drives.");
    service->setCoverage(Coverage::partly);
    EXPECT_EQ(textOf(service->status()),
              "3 possible duplicates in the indexed drives and the folders you have opened.");
    service->setCoverage(Coverage::openedFolders);
    EXPECT_EQ(textOf(service->status()), "3 possible duplicates in folders you have opened.");

    // With only drive a nothing can pair, which gives the empty wording for each coverage.
    const auto empty = makeService({a}, catalogPath);
    empty->scan();
    for (const auto& [coverage, status] :
         {std::pair(Coverage::everything, "No duplicates on your drives."),
          std::pair(Coverage::partly,
                    "No duplicates in the indexed drives or the folders you have opened."),
          std::pair(Coverage::openedFolders, "No duplicates among the folders you have opened.")}) {
        empty->setCoverage(coverage);
        EXPECT_EQ(textOf(empty->status()), status);
    }
}

TEST_F(DuplicateServiceTest, ACatalogThatCannotOpenIsNotReadyAndKeepsTheGroups) {
    EXPECT_EQ(textOf([&] {
                  // An empty catalog path cannot be opened, so the scan reports that the app is
                  // not ready.
                  const auto service = makeService({a, b}, QString());
                  service->scan();
                  return service->status();
              }()),
              "Zephrilon is not ready.");

    const auto service = makeService({a, b}, catalogPath);
    service->scan();
    ASSERT_EQ(service->groups().size(), 3);
    // The SQLite file and its "-wal" and "-shm" companions go, then a folder takes the path, so
    // the next open fails however SQLite would look for them.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(catalogPath + suffix);
    }
    ASSERT_TRUE(QDir().mkdir(catalogPath));  // a folder where the file was
    service->scan();
    EXPECT_EQ(textOf(service->status()), "Zephrilon is not ready.");
    EXPECT_FALSE(service->isScanning());
    // A failed scan keeps the groups of the last good one and still ends scanning.
    EXPECT_EQ(service->groups().size(), 3);
}

TEST_F(DuplicateServiceTest, WithoutRuntimeConfigurationNothingIsHashedOrDeleted) {
    const auto service = makeService({a, b}, catalogPath);
    service->scan();
    ASSERT_EQ(service->groups().size(), 3);
    const DuplicateGroup group = service->groups().first();

    // Without a client, confirming gives the group back unchanged and unconfirmed rather than
    // failing.
    const DuplicateGroup confirmed = runToCompletion(service->confirm(group));
    EXPECT_EQ(confirmed, group);
    EXPECT_FALSE(confirmed.isHashConfirmed());

    // Neither a drive without a client nor one the service does not know can be deleted from.
    DuplicateCandidate unknown = group.copies.first();
    // A domain that matches none of the service's drives takes the second path to the same error.
    unknown.domain = QStringLiteral("app.zephrilon.gone");
    for (const DuplicateCandidate& copy : {group.copies.first(), unknown}) {
        try {
            runToCompletion(service->deleteCopy(copy));
            ADD_FAILURE() << "deleted without a client";
        } catch (const AppError& error) {
            EXPECT_EQ(error.description(), "That drive is no longer connected.");
        }
    }
    EXPECT_EQ(service->groups().size(), 3);
    // The failed deletes touch neither the groups nor the catalog row of the copy.
    EXPECT_TRUE(Catalog(catalogPath).item(a.domainIdentifier, group.copies.first().path));
}

}  // namespace
}  // namespace zephrilon
