/*
 * These helpers record what an enumerator tells its observer and prepare the files that an
 * extension reads. enumerateItems and enumerateChanges each make a shared observer, hand it to the
 * enumerator, then spin waitUntil until the observer counts a finish, and return a copy of what it
 * recorded. Finishes are counted, not flagged, so tests can check that exactly one finish came.
 * search does not wait: it returns what the observer holds as soon as the call returns.
 * writeRuntimeConfig, removeCatalog and registerDomain set up the runtime configuration, catalog
 * and registry that the fixtures call them to prepare.
 */
#include "ExtensionTesting.h"

#include <QFile>

#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon::fixtures {

namespace {

class ChangeObserver : public FileProviderChangeObserver {
public:
    // Each didUpdate or didDeleteItems call counts as one batch, whatever the number of items in
    // it.
    void didUpdate(const QList<FileProviderItemPointer>& items) override {
        report.updated += items;
        ++report.batches;
    }
    void didDeleteItems(const QList<QString>& identifiers) override {
        report.deleted += identifiers;
        ++report.batches;
    }
    void finishEnumeratingChanges(const FileProviderSyncAnchor& anchor, bool moreComing) override {
        report.anchor = anchor;
        report.moreComing = moreComing;
        ++report.finishes;
    }
    void finishEnumeratingWithError(const FileProviderError& error) override {
        // Only the raw code is kept, so tests compare plain ints.
        report.error = error.rawCode();
        ++report.finishes;
    }

    ChangeReport report;
};

class SearchObserver : public FileProviderSearchObserver {
public:
    explicit SearchObserver(int pageSize) : pageSize_(pageSize) {}

    void didEnumerate(const QList<FileProviderSearchResult>& found) override {
        page.results += found;
    }
    void finishEnumerating(const std::optional<FileProviderPage>& nextPage) override {
        // Search results always come in one page, so any next-page token fails the test.
        EXPECT_EQ(nextPage, std::nullopt);  // there is always exactly one page
        ++page.finishes;
    }
    void finishEnumeratingWithError(const FileProviderError& failure) override {
        page.error = failure.rawCode();
        ++page.finishes;
    }
    // The page size is passed in here, so the enumerator can cap the results, as the page-size-2
    // search shows.
    int maximumNumberOfResultsPerPage() const override { return pageSize_; }

    SearchPage page;

private:
    int pageSize_;
};

}  // namespace

void ItemObserver::didEnumerate(const QList<FileProviderItemPointer>& items) {
    page.items += items;
}

void ItemObserver::finishEnumerating(const std::optional<FileProviderPage>& nextPage) {
    page.nextPage = nextPage;
    ++page.finishes;
}

void ItemObserver::finishEnumeratingWithError(const FileProviderError& error) {
    page.error = error.rawCode();
    ++page.finishes;
}

void writeRuntimeConfig(int port, const QString& user, const QString& token,
                        const QString& remote) {
    RuntimeConfig config;
    config.endpoint = {port, user, token};
    // The drive is tied to localDomain's identifier. A configuration whose drive names another
    // identifier gives the extension no client, as ExtensionTest shows.
    config.drives = {
        {localDomain.identifier, localDomain.displayName, remote, QStringLiteral("alias")}};
    config.write(*RuntimeConfig::defaultURL());
}

void removeCatalog() {
    // The SQLite WAL and shared-memory files are removed with the database, so a leftover journal
    // cannot bring rows back. Files that are absent are ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(Catalog::defaultURL() + QLatin1String(suffix));
    }
}

void registerDomain(const FileProviderDomain& domain) {
    // The registry is overwritten with this domain alone, its folder named after the domain's
    // display name under the cloud-storage folder.
    FileProviderRegistry::write(
        {{domain, Paths::cloudStorage() + QStringLiteral("/Zephrilon-") + domain.displayName}});
}

QString temporaryDirectory(const FileProviderDomain& domain) {
    return FileProviderRegistry::temporaryDirectory(domain.identifier);
}

QStringList ItemPage::names() const {
    QStringList names;
    for (const FileProviderItemPointer& item : items) {
        names.append(item->filename());
    }
    return names;
}

ItemPage enumerateItems(FileProviderEnumerator& enumerator, const FileProviderPage& page) {
    // The observer is shared so the enumerator can keep it for as long as it needs.
    auto observer = std::make_shared<ItemObserver>();
    enumerator.enumerateItems(observer, page);
    waitUntil([&] { return observer->page.finishes > 0; });
    return observer->page;
}

ChangeReport enumerateChanges(FileProviderEnumerator& enumerator,
                              const FileProviderSyncAnchor& anchor) {
    auto observer = std::make_shared<ChangeObserver>();
    enumerator.enumerateChanges(observer, anchor);
    waitUntil([&] { return observer->report.finishes > 0; });
    return observer->report;
}

SearchPage search(FileProviderSearchEnumerator& enumerator, const FileProviderPage& page,
                  int pageSize) {
    auto observer = std::make_shared<SearchObserver>(pageSize);
    enumerator.enumerateSearchResults(observer, page);
    // The page is returned without waiting, so the search must finish before
    // enumerateSearchResults returns.
    return observer->page;
}

}  // namespace zephrilon::fixtures
