// The principal and its enumerators where no listing is needed: the rc client, when there is
// one, names a loopback port nobody listens on.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "Catalog/CatalogTesting.h"
#include "ExtensionTesting.h"
#include "FileProvider/DriveItem.h"
#include "FileProvider/FileProviderExtension.h"
#include "Platform/Core/FreePort.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {
namespace {

using namespace fixtures;
namespace Id = FileProviderItemIdentifier;

// These raw codes match the ones the error-mapping table expects for 401, 404 and a lost provider.
constexpr int notAuthenticated = -1000;
constexpr int noSuchItem = -1005;
constexpr int providerNotFound = -2001;

// Each test starts with no catalog file, a fresh runtime configuration for localDomain and the
// domain registered. Tests that need rows add them through seed.
class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removing the catalog first keeps rows from an earlier test out of this one.
        removeCatalog();
        writeRuntimeConfig(freeLoopbackPort(), "user", "token");
        registerDomain();
    }

    // Rows of the drive as listings left them; returns the id of each path.
    QHash<QString, QString> seed() {
        // Seed opens its own Catalog on the default file, so the rows are on disk before any
        // extension reads them.
        Catalog catalog(Catalog::defaultURL());
        // An empty parent path reconciles the root's children.
        catalog.reconcile(localDomain.identifier, QString(),
                          {folder("Docs", t1), file("top.txt", 3, t1), folder("Gone", t1),
                           folder(".zephrilon-trash", t1)});
        catalog.reconcile(localDomain.identifier, "Docs",
                          {file("a.txt", 1, t1), file("report.pdf", 2, t2), folder("Inner")});
        catalog.reconcile(localDomain.identifier, "Gone", {file("old.txt", 1, t1)});
        // "Orphan" gets children but no row of its own, because no root listing names it.
        // AnItemsParentIs… relies on this.
        catalog.reconcile(localDomain.identifier, "Orphan", {file("stray.txt", 1, t1)});
        catalog.reconcile(localDomain.identifier, ".zephrilon-trash", {folder("Docs")});
        catalog.reconcile(localDomain.identifier, ".zephrilon-trash/Docs", {file("b.txt", 1, t1)});
        // Ids are gathered before the tombstones are set, so the tombstoned paths still have ids
        // to look up. Seed makes eleven rows, well under the limit of 100.
        QHash<QString, QString> ids;
        for (const CatalogItem& item : catalog.allItems(localDomain.identifier, 100)) {
            ids.insert(item.path, item.id);
        }
        // The file is tombstoned before its folder.
        catalog.markDeleted(localDomain.identifier, "Gone/old.txt");
        catalog.markDeleted(localDomain.identifier, "Gone");
        return ids;
    }
};

// The root and the trash are served from the domain alone; everything else needs the catalog
// (providerNotFound without it) and enumeration also the client (notAuthenticated without it).
TEST_F(ExtensionTest, TheContainersNeedNeitherClientNorCatalog) {
    const QString rowID = seed().value("Docs/a.txt");
    const QString catalogPath = Catalog::defaultURL();
    const QString runtimePath = *RuntimeConfig::defaultURL();
    // Moving the catalog aside and creating a folder in its place makes the catalog impossible to
    // open. The original file is moved back after the case.
    const QString hiddenCatalog = catalogPath + ".aside";

    // Each expected value is the code a call fails with, and nullopt means the call succeeds.
    // Without both, item and fetch report providerNotFound but the enumerator reports
    // notAuthenticated. With only the catalog, item succeeds and the others report
    // notAuthenticated.
    const struct {
        const char* title;
        bool client;
        bool catalog;
        std::optional<int> item;
        std::optional<int> enumerator;
        std::optional<int> fetch;
    } cases[] = {
        {"neither", false, false, providerNotFound, notAuthenticated, providerNotFound},
        {"client only", true, false, providerNotFound, providerNotFound, providerNotFound},
        {"catalog only", false, true, std::nullopt, notAuthenticated, notAuthenticated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A catalog path taken by a folder cannot be opened; a configuration without this
        // domain's drive gives no client.
        if (!c.catalog) {
            ASSERT_TRUE(QFile::rename(catalogPath, hiddenCatalog));
            ASSERT_TRUE(QDir().mkdir(catalogPath));
        }
        if (!c.client) {
            // The configuration is rewritten first, then its one drive is pointed at another
            // domain identifier. No drive then matches localDomain, so there is no client.
            writeRuntimeConfig(freeLoopbackPort(), "user", "token");
            RuntimeConfig config = *RuntimeConfig::read(runtimePath);
            config.drives[0].domainIdentifier = "app.zephrilon.elsewhere";
            config.write(runtimePath);
        }
        // The extension is built only after the catalog and configuration are set for this case.
        FileProviderExtension extension(localDomain);

        // The root and the trash answer in every case, taken from the domain alone.
        const FileProviderItemPointer root = extension.item(Id::rootContainer);
        EXPECT_EQ(root->itemIdentifier(), Id::rootContainer);
        EXPECT_EQ(root->parentItemIdentifier(), Id::rootContainer);
        EXPECT_EQ(root->filename(), "Local Files");
        EXPECT_TRUE(root->isFolder());
        const FileProviderItemPointer trash = extension.item(Id::trashContainer);
        EXPECT_EQ(trash->itemIdentifier(), Id::trashContainer);
        EXPECT_EQ(trash->parentItemIdentifier(), Id::rootContainer);
        EXPECT_EQ(trash->filename(), "Trash");

        EXPECT_EQ(failureOf([&] { extension.item(rowID); }), c.item);
        EXPECT_EQ(failureOf([&] { extension.enumerator(Id::rootContainer); }), c.enumerator);
        EXPECT_EQ(failureOfTask(extension.fetchContents(rowID, std::nullopt, nullptr, {})),
                  c.fetch);
        EXPECT_EQ(failureOfTask(extension.fetchPartialContents(rowID, std::nullopt, {0, 1}, 4096,
                                                               nullptr, {})),
                  c.fetch);
        // Search reports no error in every case. It finds report.pdf, the only name containing
        // "report", only when the catalog can be opened.
        const SearchPage found = search(*extension.searchEnumerator("report"));
        EXPECT_EQ(found.error, std::nullopt);
        EXPECT_EQ(found.results.size(), c.catalog ? 1 : 0);

        if (!c.catalog) {
            ASSERT_TRUE(QDir().rmdir(catalogPath));
            ASSERT_TRUE(QFile::rename(hiddenCatalog, catalogPath));
        }
        // Rewriting the configuration after each case gives the next case and the later tests a
        // drive for this domain again.
        writeRuntimeConfig(freeLoopbackPort(), "user", "token");
    }
}

TEST_F(ExtensionTest, AnIdentifierWithoutALiveRowIsNoSuchItemEverywhere) {
    const QHash<QString, QString> ids = seed();
    FileProviderExtension extension(localDomain);
    const struct {
        const char* title;
        QString identifier;
    } cases[] = {
        {"tombstoned folder", ids.value("Gone")},
        {"tombstoned file", ids.value("Gone/old.txt")},
        {"never known", "00000000-0000-0000-0000-000000000000"},
        {"the working set", Id::workingSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The guard stops an unknown path in ids from turning a case into a test of the empty
        // identifier.
        ASSERT_FALSE(c.identifier.isEmpty());
        EXPECT_EQ(failureOf([&] { extension.item(c.identifier); }), noSuchItem);
        EXPECT_EQ(failureOfTask(extension.fetchContents(c.identifier, std::nullopt, nullptr, {})),
                  noSuchItem);
        EXPECT_EQ(failureOfTask(extension.fetchPartialContents(c.identifier, std::nullopt, {0, 1},
                                                               1, nullptr, {})),
                  noSuchItem);
        // The working set has its own enumerator, which succeeds with no items, so only its item
        // and fetch calls are checked here.
        if (c.identifier == Id::workingSet) {
            continue;
        }
        // An enumerator is made for any identifier and fails when it enumerates, before it
        // asks the service for anything.
        const std::unique_ptr<FileProviderEnumerator> enumerator =
            extension.enumerator(c.identifier);
        // The failure is reported exactly once, with no items.
        const ItemPage page = enumerateItems(*enumerator, FileProviderInitialPage::sortedByName);
        EXPECT_EQ(page.error, noSuchItem);
        EXPECT_EQ(page.finishes, 1);
        EXPECT_TRUE(page.items.isEmpty());
        // Listing changes from anchor "0" fails the same way and sends no update or delete batch
        // before it finishes.
        const ChangeReport changes = enumerateChanges(*enumerator, "0");
        EXPECT_EQ(changes.error, noSuchItem);
        EXPECT_EQ(changes.finishes, 1);
        EXPECT_EQ(changes.batches, 0);
    }
}

TEST_F(ExtensionTest, AnItemsParentIsItsFolderRowTheRootOrTheTrash) {
    const QHash<QString, QString> ids = seed();
    FileProviderExtension extension(localDomain);
    const struct {
        QString path;
        QString parent;
    } cases[] = {
        {"top.txt", Id::rootContainer},
        {"Docs", Id::rootContainer},
        {"Docs/a.txt", ids.value("Docs")},
        {"Orphan/stray.txt", Id::rootContainer},  // its folder has no row
        {".zephrilon-trash/Docs", Id::trashContainer},
        {".zephrilon-trash/Docs/b.txt", Id::trashContainer},  // not the row of the folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Each lookup goes by the id seed recorded for the path.
        const FileProviderItemPointer item = extension.item(ids.value(c.path));
        EXPECT_EQ(item->itemIdentifier(), ids.value(c.path));
        // A folder with no row, like "Orphan", falls back to the root. Anything under the trash
        // folder, however deep, has the trash container as its parent.
        EXPECT_EQ(item->parentItemIdentifier(), c.parent);
        // ASSERT_NE stops the case before record() is called on an item that is not a DriveItem.
        const auto* driveItem = dynamic_cast<const DriveItem*>(item.get());
        ASSERT_NE(driveItem, nullptr);
        EXPECT_EQ(driveItem->record()->path, c.path);
    }
}

// The working set finishes in one call, with no items and no next page.
TEST_F(ExtensionTest, TheWorkingSetHoldsNoItemsAndAnswersAtOnce) {
    FileProviderExtension extension(localDomain);
    const std::unique_ptr<FileProviderEnumerator> enumerator = extension.enumerator(Id::workingSet);
    const ItemPage page = enumerateItems(*enumerator, FileProviderInitialPage::sortedByName);
    EXPECT_EQ(page.finishes, 1);
    EXPECT_EQ(page.error, std::nullopt);
    EXPECT_EQ(page.nextPage, std::nullopt);
    EXPECT_TRUE(page.items.isEmpty());

    // The callback is expected to run before currentSyncAnchor returns, because the anchor is
    // checked right after.
    FileProviderSyncAnchor anchor;
    enumerator->currentSyncAnchor([&](const FileProviderSyncAnchor& current) { anchor = current; });
    EXPECT_EQ(anchor, "0");
    seed();
    enumerator->currentSyncAnchor([&](const FileProviderSyncAnchor& current) { anchor = current; });
    // The same enumerator reads the anchor again after seeding, so the anchor reflects the catalog
    // when asked. It moves from "0" to "8" across seed's six reconciles and two markDeleted calls.
    EXPECT_EQ(anchor, "8");
}

TEST_F(ExtensionTest, SearchFindsCatalogedNamesInOnePage) {
    seed();
    FileProviderExtension extension(localDomain);
    const auto namesOf = [](const SearchPage& page) {
        QStringList names;
        for (const FileProviderSearchResult& result : page.results) {
            names.append(result.filename);
        }
        return names;
    };
    // The spaces around the query are trimmed. "t" matches every live name containing it,
    // including the trash folder and the file inside it, but not the tombstoned old.txt.
    const auto enumerator = extension.searchEnumerator("  t  ");
    const SearchPage first = search(*enumerator);
    EXPECT_EQ(first.finishes, 1);
    EXPECT_EQ(first.error, std::nullopt);
    // Names starting with the query first, then folders first, then by name; tombstones never.
    EXPECT_EQ(namesOf(first), QStringList({"top.txt", ".zephrilon-trash", "a.txt", "b.txt",
                                           "report.pdf", "stray.txt"}));
    // A page token of "500" yields the same results, so search ignores the page it is given.
    EXPECT_EQ(namesOf(search(*enumerator, "500")), namesOf(first));
    // A page size of 2 keeps the first two results in the same order.
    EXPECT_EQ(namesOf(search(*enumerator, FileProviderInitialPage::sortedByName, 2)),
              QStringList({"top.txt", ".zephrilon-trash"}));

    // A query of only whitespace succeeds with no results instead of matching every name.
    const SearchPage blank = search(*extension.searchEnumerator(" \n "));
    EXPECT_EQ(blank.finishes, 1);
    EXPECT_EQ(blank.error, std::nullopt);
    EXPECT_TRUE(blank.results.isEmpty());
}

}  // namespace
}  // namespace zephrilon
