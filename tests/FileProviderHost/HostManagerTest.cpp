// The File Provider manager's calls that go through a domain's host: search, and every call from
// a process other than the one that added the domain.

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "support/ChildProcess.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

// Only the identifier and display name are set, so every manager call below finds the domain by
// its identifier.
FileProviderDomain domainNamed(const QString& identifier) {
    FileProviderDomain domain;
    domain.identifier = identifier;
    domain.displayName = QStringLiteral("Local");
    return domain;
}

// Blocks until the manager's search completes; a failure such as an unregistered domain comes back
// as a thrown FileProviderManagerError.
QList<FileProviderSearchResult> search(const QString& identifier, const QString& query, int limit) {
    return runToCompletion(FileProviderManager::search(domainNamed(identifier), query, limit));
}

// An entry of the folder "docs", which the mount never lists.
RcloneEntry entryOf(const QString& name, bool isDirectory, qint64 size) {
    // Every entry gets the same modification time, 07:08:09.120 UTC, so the search test can check
    // that it comes back exactly, milliseconds included. A size of -1 stands for a size the drive
    // does not give.
    RcloneEntry entry;
    entry.path = QStringLiteral("docs/") + name;
    entry.name = name;
    entry.isDirectory = isDirectory;
    entry.size = size;
    entry.modTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 120), Qt::UTC);
    return entry;
}

// Run in a second process: signals, evicts an item and searches the domain named by the first
// argument, printing what the search found.
int useManagerAsChild(const QStringList& arguments) {
    // Exit codes: 2 when no manager is found for the domain, 1 when any call throws (its
    // description and code go to stderr), 0 otherwise.
    const auto manager = FileProviderManager::manager(domainNamed(arguments.value(0)));
    if (!manager) {
        return 2;
    }
    try {
        // The signal comes before the search so that a file added behind the mount's back reaches
        // the catalog in time to be found.
        runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
        runToCompletion(manager->evictItem(arguments.value(1)));
        for (const FileProviderSearchResult& result :
             search(arguments.value(0), QStringLiteral("report"), 10)) {
            // One name a line; the parent compares this output byte for byte, so the order is the
            // search's own.
            std::printf("%s\n", qUtf8Printable(result.filename));
        }
    } catch (const FileProviderManagerError& error) {
        std::fprintf(stderr, "%s (%d)\n", qUtf8Printable(error.description()), error.code());
        return 1;
    }
    return 0;
}
// Registers the function under "useManager", the name the test passes to startChild to run it in a
// second process.
ZEPHRILON_CHILD_ENTRY(useManager, useManagerAsChild);

}  // namespace

TEST(HostManager, SearchAnswersFromTheCatalogInItsOrder) {
    RcloneService service;
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString identifier = drive.domain().identifier;
    {
        Catalog catalog(Catalog::defaultURL());
        // Five entries go straight into the catalog under "docs", which the mount never lists, so
        // only the catalog can answer for them.
        catalog.reconcile(identifier, QStringLiteral("docs"),
                          {entryOf(QStringLiteral("reports"), true, -1),
                           entryOf(QStringLiteral("report.txt"), false, 1234),
                           entryOf(QStringLiteral("old report.bin"), false, -1),
                           entryOf(QStringLiteral("Reported.pdf"), false, 0),
                           entryOf(QStringLiteral("unrelated.txt"), false, 5)});
    }

    // Four names contain "report" regardless of case (reports, report.txt, old report.bin,
    // Reported.pdf); unrelated.txt does not.
    const QList<FileProviderSearchResult> found = search(identifier, QStringLiteral("report"), 50);

    QStringList names;
    for (const FileProviderSearchResult& result : found) {
        names.append(result.filename);
    }
    QStringList expected;
    // The expected order comes from the catalog's own search, so the test checks that the host
    // keeps it rather than fixing one order.
    for (const CatalogItem& row :
         Catalog(Catalog::defaultURL()).search(identifier, QStringLiteral("report"), 50)) {
        expected.append(row.name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.size(), 4);
    for (const FileProviderSearchResult& result : found) {
        SCOPED_TRACE(result.filename.toStdString());
        EXPECT_FALSE(result.itemIdentifier.isEmpty());
        EXPECT_EQ(result.contentModificationDate,
                  QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 120), Qt::UTC));
        EXPECT_FALSE(result.lastUsedDate.has_value());
        if (result.filename == QStringLiteral("report.txt")) {
            EXPECT_EQ(result.documentSize, 1234);
            EXPECT_EQ(result.contentType, QStringLiteral("text/plain"));
        } else if (result.filename == QStringLiteral("Reported.pdf")) {
            EXPECT_EQ(result.documentSize, 0);
        } else {
            // A folder, and a file whose size the drive does not give.
            EXPECT_FALSE(result.documentSize.has_value());
        }
    }
    // The limit cuts the four matches down to the first two.
    EXPECT_EQ(search(identifier, QStringLiteral("report"), 2).size(), 2);

    // A query of only whitespace finds nothing, not every item.
    EXPECT_TRUE(search(identifier, QStringLiteral("   \n "), 50).isEmpty());
    try {
        search(QStringLiteral("app.zephrilon.unknown"), QStringLiteral("report"), 50);
        ADD_FAILURE() << "a domain that is not registered has no search";
    } catch (const FileProviderManagerError& error) {
        EXPECT_EQ(error.code(), int(FileProviderError::Code::providerNotFound));
    }
}

TEST(HostManager, ADomainWithoutACatalogFindsNothing) {
    RcloneService service;
    // A folder where the catalog's file belongs: no catalog can be opened.
    ASSERT_TRUE(QDir().mkpath(Catalog::defaultURL()));
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);

    EXPECT_TRUE(search(drive.domain().identifier, QStringLiteral("report"), 50).isEmpty());
}

TEST(HostManager, AnotherProcessSignalsEvictsAndSearchesADomainThisOneAdded) {
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/report.txt"), "report\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mount = drive.mountPoint();
    ASSERT_EQ(readFile(mount + QStringLiteral("/report.txt")), QByteArray("report\n"));
    const auto row = Catalog(Catalog::defaultURL())
                         .item(drive.domain().identifier, QStringLiteral("report.txt"));
    ASSERT_TRUE(row.has_value());
    // The cached content is named by the first 32 hex digits of the SHA-256 of the item's
    // identifier, inside the domain's cache folder.
    const QString cacheFile =
        drive.domainFolder() + QStringLiteral("/cache/") +
        QString::fromLatin1(QCryptographicHash::hash(row->id.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(32));
    ASSERT_TRUE(QFileInfo::exists(cacheFile));
    // Written into the backing folder after the mount has listed it, so the mount learns of it
    // only through the child's signal.
    writeFile(service.localFolder() + QStringLiteral("/second report.txt"), "second\n");

    auto child =
        fixtures::startChild(QStringLiteral("useManager"), {drive.domain().identifier, row->id},
                             QProcess::SeparateChannels);
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();

    // The signal brought the new file in, the eviction dropped the cached one.
    EXPECT_EQ(child->readAllStandardOutput(), QByteArray("report.txt\nsecond report.txt\n"));
    EXPECT_EQ(readFile(mount + QStringLiteral("/second report.txt")), QByteArray("second\n"));
    // Evicting the item by its identifier removed its cached bytes from this process's domain
    // folder.
    EXPECT_FALSE(QFileInfo::exists(cacheFile));
}
