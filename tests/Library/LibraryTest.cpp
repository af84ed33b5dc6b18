/*
 * Exercises the app model's library features against a catalog on disk: search across drives, disk
 * usage of downloaded files, freeing space, the stored-item list with its protection checks, the
 * service endpoint description, settings links and revealing a drive. Every test uses the
 * LibraryTest fixture, whose SetUp removes the data and config folders. The test then fills the
 * default catalog through the static helpers and hands the model its drives with setDrives,
 * because per-drive results only cover domains in that list. Several tests unset HOME at the end
 * to check that home-dependent queries come back empty instead of failing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include "../Daemon/DaemonTestSupport.h"
#include "LibraryTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon {
namespace {

// Builds a drive from one letter. For "a", the domain identifier ends in ".a", the name is "A",
// the remote is "a:" and the type is "alias", so two drives made from the same letter compare
// equal.
RuntimeConfig::Drive drive(const char* letter) {
    const QString name = QString::fromLatin1(letter);
    return {QStringLiteral("app.zephrilon.") + name, name.toUpper(), name + QLatin1Char(':'),
            QStringLiteral("alias")};
}

// A top-level file row whose path and name are the same. The fixed modification time keeps rows
// identical from run to run.
RcloneEntry fileEntry(const QString& name, qint64 size) {
    RcloneEntry entry;
    entry.path = name;
    entry.name = name;
    entry.size = size;
    entry.modTime = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    return entry;
}

class LibraryTest : public testing::Test {
protected:
    // Clears what an earlier test in the same run left behind, so each test starts with no catalog
    // and no config.
    void SetUp() override {
        QDir(Paths::dataHome()).removeRecursively();
        QDir(Paths::configFolder()).removeRecursively();
    }

    // Catalogues files of these sizes at the top of the drive, named "<prefix>-<n>.txt".
    static void catalogue(const QString& domain, const QString& prefix,
                          const QList<qint64>& sizes) {
        QList<RcloneEntry> entries;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            entries.append(fileEntry(prefix + QStringLiteral("-%1.txt").arg(i + 1), sizes.at(i)));
        }
        // The empty parent path places the entries at the top of the drive. Each call opens its
        // own Catalog on the default file, the same file the model reads.
        Catalog(Catalog::defaultURL()).reconcile(domain, QString(), entries);
    }

    static void markDownloaded(const QString& domain, const QString& name) {
        Catalog catalog(Catalog::defaultURL());
        // Looks the row up by domain and name. The dereference assumes the file was catalogued
        // first.
        catalog.setMaterialized(true, catalog.item(domain, name)->id);
    }

    // Secrets go to the file store, as on a machine without a keyring.
    fixtures::ScopedVariable keychain_{"ZEPHRILON_KEYCHAIN_BACKEND", QByteArray("file")};
    // Declared after keychain_, so the model is built with the keychain variable already set.
    AppModel model_;
};

// Drives a and b each hold seven "report" files; c holds one but is not in the drive list. With a
// limit of 5, each listed drive gives at most 5 hits, so there are 5 + 5 = 10: a's five first,
// then b's, and none from c.
TEST_F(LibraryTest, SearchGivesEachDrivesHitsInDriveOrderUpToTheLimit) {
    catalogue(drive("a").domainIdentifier, QStringLiteral("report"), {1, 2, 3, 4, 5, 6, 7});
    catalogue(drive("b").domainIdentifier, QStringLiteral("report"), {1, 2, 3, 4, 5, 6, 7});
    catalogue(drive("c").domainIdentifier, QStringLiteral("report"), {1});
    model_.setDrives({drive("a"), drive("b")});

    const QList<AppModel::SearchHit> hits = model_.search(QStringLiteral("report"), 5);
    ASSERT_EQ(hits.size(), 10);
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const RuntimeConfig::Drive expected = i < 5 ? drive("a") : drive("b");
        EXPECT_EQ(hits.at(i).drive, expected) << i;
        EXPECT_EQ(hits.at(i).item.domain, expected.domainIdentifier) << i;
    }
    // A query of only whitespace and a query matching nothing both return no hits.
    EXPECT_TRUE(model_.search(QStringLiteral("  \n \t"), 5).isEmpty());
    EXPECT_TRUE(model_.search(QStringLiteral("nothing like it"), 5).isEmpty());

    // With HOME unset, the search finds nothing even though the catalog still holds matches.
    const fixtures::ScopedVariable noHome("HOME", std::nullopt);
    EXPECT_TRUE(model_.search(QStringLiteral("report"), 5).isEmpty());
}

// The total sums downloaded sizes over every domain: a-1 (100) + a-2 (200) + b-1 (50) + g-1 (1000)
// = 1350. The 400-byte a-3 is not downloaded, so it is left out. byDrive only names drives given
// to setDrives, so it is empty at first and later holds a = 300 and b = 50, while the gone domain
// counts only in the total.
TEST_F(LibraryTest, DiskUsageCountsDomainsNotInTheDriveListInTheTotalOnly) {
    catalogue(drive("a").domainIdentifier, QStringLiteral("a"), {100, 200, 400});
    catalogue(drive("b").domainIdentifier, QStringLiteral("b"), {50});
    catalogue(QStringLiteral("app.zephrilon.gone"), QStringLiteral("g"), {1000});
    markDownloaded(drive("a").domainIdentifier, QStringLiteral("a-1.txt"));
    markDownloaded(drive("a").domainIdentifier, QStringLiteral("a-2.txt"));
    markDownloaded(drive("b").domainIdentifier, QStringLiteral("b-1.txt"));
    markDownloaded(QStringLiteral("app.zephrilon.gone"), QStringLiteral("g-1.txt"));

    EXPECT_EQ(model_.diskUsage().total, 1350);
    EXPECT_TRUE(model_.diskUsage().byDrive.isEmpty());

    model_.setDrives({drive("a"), drive("b")});
    const AppModel::DiskUsage usage = model_.diskUsage();
    EXPECT_EQ(usage.total, 1350);
    EXPECT_EQ(usage.byDrive, (QHash<QString, qint64>{{drive("a").domainIdentifier, 300},
                                                     {drive("b").domainIdentifier, 50}}));

    // Only downloaded files of drive a appear, biggest first: a-2 (200) before a-1 (100). The
    // larger a-3 is absent because it was never downloaded.
    const QList<CatalogItem> largest = model_.largestDownloads(drive("a"), 5);
    ASSERT_EQ(largest.size(), 2);
    EXPECT_EQ(largest.at(0).name, QStringLiteral("a-2.txt"));
    EXPECT_EQ(largest.at(1).name, QStringLiteral("a-1.txt"));

    // Without HOME, the total, the per-drive sums and the largest downloads are all empty.
    const fixtures::ScopedVariable noHome("HOME", std::nullopt);
    EXPECT_EQ(model_.diskUsage().total, 0);
    EXPECT_TRUE(model_.diskUsage().byDrive.isEmpty());
    EXPECT_TRUE(model_.largestDownloads(drive("a"), 5).isEmpty());
}

// The drive has no registered domain in this environment, so freeUpSpace frees nothing. It only
// raises and lowers busy, and the 100 downloaded bytes still count.
TEST_F(LibraryTest, FreeingSpaceOnAnUnregisteredDriveOnlyTogglesBusy) {
    catalogue(drive("a").domainIdentifier, QStringLiteral("a"), {100});
    markDownloaded(drive("a").domainIdentifier, QStringLiteral("a-1.txt"));
    model_.setDrives({drive("a")});
    QList<bool> busy;
    // Records isBusy at every change, so the test sees the transitions in order, not just the
    // final state.
    QObject::connect(&model_, &AppModel::isBusyChanged, [&] { busy.append(model_.isBusy()); });
    runToCompletion(model_.freeUpSpace(drive("a")));
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_EQ(model_.diskUsage().total, 100);
}

// With nothing on disk there are four items, in order: the rclone config, the catalog, the service
// key and the downloaded files. The unencrypted config is neither protected nor revealable, while
// the downloads folder is both.
TEST_F(LibraryTest, StoredItemsFollowWhatIsOnDisk) {
    QList<AppModel::StoredItem> items = model_.storedItems();
    ASSERT_EQ(items.size(), 4);
    const QString config = DaemonPaths::rcloneConfigURL();
    EXPECT_EQ(items.at(0),
              (AppModel::StoredItem{
                  QStringLiteral("Your cloud passwords and sign-ins"),
                  QStringLiteral("Not yet encrypted \u2014 this happens when the first drive is "
                                 "added."),
                  config, QStringLiteral("Add a drive to encrypt"), false, false,
                  QUrl::fromLocalFile(config)}));
    // The catalog file does not exist yet, so there is nothing to reveal.
    EXPECT_EQ(items.at(1).path, Catalog::defaultURL());
    EXPECT_FALSE(items.at(1).canReveal);
    EXPECT_EQ(items.at(2).title, QStringLiteral("A key for the local transfer service"));
    EXPECT_EQ(items.at(2).detail,
              QStringLiteral("Lets Zephrilon talk to its own background service on this "
                             "computer. It grants nothing outside this machine."));
    EXPECT_EQ(items.at(3),
              (AppModel::StoredItem{
                  QStringLiteral("Downloaded files"),
                  QStringLiteral("Only the files you have opened, kept by the system so they open "
                                 "again instantly. \u201CFree up space\u201D turns them back into "
                                 "placeholders."),
                  QStringLiteral("~/CloudStorage"), QStringLiteral("This account only"), true, true,
                  QUrl::fromLocalFile(Paths::cloudStorage())}));

    // Encrypted, with the key in the file store; the catalog now exists.
    QDir().mkpath(DaemonPaths::supportFolder());
    // A config that opens with an encrypted marker, together with the file keychain backend, makes
    // the first item say its key is kept in a file.
    fixtures::writeFile(config, "# Encrypted\nRCLONE_ENCRYPT_V0:\nabc\n");
    { const Catalog created(Catalog::defaultURL()); }
    // The Catalog built in the block above creates the catalog file, which is why the catalog
    // becomes revealable with a file URL.
    items = model_.storedItems();
    EXPECT_EQ(items.at(0).detail,
              QStringLiteral("Encrypted. The key that opens this file is kept in a file only this "
                             "account can read."));
    EXPECT_EQ(items.at(0).protection, QStringLiteral("Encrypted"));
    EXPECT_TRUE(items.at(0).isProtected);
    EXPECT_TRUE(items.at(0).canReveal);
    EXPECT_TRUE(items.at(1).canReveal);
    EXPECT_EQ(items.at(1).url, QUrl::fromLocalFile(Catalog::defaultURL()));

    // Without HOME the catalog path cannot be resolved: it shows as an em dash, cannot be revealed
    // and has no URL.
    const fixtures::ScopedVariable noHome("HOME", std::nullopt);
    items = model_.storedItems();
    EXPECT_EQ(items.at(1).path, QStringLiteral("\u2014"));
    EXPECT_FALSE(items.at(1).canReveal);
    EXPECT_FALSE(items.at(1).url);
}

// Applies each mode row to both the catalog and the environment file, and to their folders. Only a
// 0600 file inside a 0700 folder counts as protected. Any group or other permission bit on the
// file or its folder turns items 1 and 2 into "readable by other accounts".
TEST_F(LibraryTest, TheCatalogAndTheServiceKeyAreProtectedOnlyByTheirModes) {
    const QString environment = DaemonPaths::environmentURL();
    const QString support = QFileInfo(environment).absolutePath();
    const QString catalog = Catalog::defaultURL();
    const QString container = QFileInfo(catalog).absolutePath();
    QDir().mkpath(support);
    // The environment file holds a password line, the secret this item stands for.
    fixtures::writeFile(environment, "ZEPHRILON_RC_PASS=secret\n");
    { const Catalog created(catalog); }
    // ASSERT_EQ inside the lambda returns only from the lambda, but the fatal failure is still
    // recorded against the test.
    const auto setMode = [](const QString& path, int mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    };
    const struct {
        const char* name;
        int fileMode;
        int folderMode;
        bool isProtected;
    } cases[] = {
        {"private file in a private folder", 0600, 0700, true},
        {"a file others can read", 0644, 0700, false},
        {"a file the group can write", 0620, 0700, false},
        {"a folder others can enter", 0600, 0711, false},
        {"a folder the group can list", 0600, 0750, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Both pairs get the row's modes before the model is asked, so both items are judged under
        // the same case.
        for (const auto& [file, folder] :
             {std::pair(catalog, container), std::pair(environment, support)}) {
            setMode(file, row.fileMode);
            setMode(folder, row.folderMode);
        }
        const QList<AppModel::StoredItem> items = model_.storedItems();
        for (const qsizetype index : {1, 2}) {
            EXPECT_EQ(items.at(index).isProtected, row.isProtected) << index;
            EXPECT_EQ(items.at(index).protection,
                      row.isProtected ? QStringLiteral("This account only")
                                      : QStringLiteral("Readable by other accounts on this "
                                                       "computer"))
                << index;
        }
    }
    // A missing file holds nothing to read; its folder still counts.
    QFile::remove(environment);
    // The last row left the support folder at 0750, so the item stays unprotected even with its
    // file gone. Setting only the folder to 0700 is enough to make it protected.
    EXPECT_FALSE(model_.storedItems().at(2).isProtected);
    setMode(support, 0700);
    EXPECT_TRUE(model_.storedItems().at(2).isProtected);
}

// With no runtime file there is no description. A written runtime gives only the loopback address
// and port, never the user or token, and unparsable JSON gives no description again.
TEST_F(LibraryTest, EndpointDescriptionIsTheLoopbackAddressAndPortOnly) {
    EXPECT_FALSE(model_.daemonEndpointDescription());
    fixtures::writeRuntime(54321, QStringLiteral("someone"), QStringLiteral("secret-token"));
    EXPECT_EQ(model_.daemonEndpointDescription(), QStringLiteral("127.0.0.1:54321"));
    fixtures::writeFile(*RuntimeConfig::defaultURL(), "{not json");
    EXPECT_FALSE(model_.daemonEndpointDescription());
}

// The extension link tries two panes and logs one line for each: login-items-extensions first,
// then extensions. The login items link adds a third line equal to the first.
TEST_F(LibraryTest, SettingsLinksSayThereIsNoPageAndTheExtensionLinkTriesItsSecondPane) {
    fixtures::CategoryLog log("app.zephrilon.model");
    model_.openExtensionSettings();
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral("no settings page for login-items-extensions on this "
                                          "desktop"),
                           QStringLiteral("no settings page for extensions on this desktop")}));
    model_.openLoginItemsSettings();
    EXPECT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines().last(), log.lines().first());
}

// revealInFinder opens its URL asynchronously, so the test pumps events until something opens.
// Drive a has no folder here, so the folder of all drives opens instead.
TEST_F(LibraryTest, RevealingADriveWithoutAFolderOpensTheFolderOfAllDrives) {
    fixtures::OpenedURLs opened;
    model_.revealInFinder(drive("a"));
    EXPECT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return !opened.urls.isEmpty();
    }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(Paths::cloudStorage())});
}

}  // namespace
}  // namespace zephrilon
