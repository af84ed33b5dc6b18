#pragma once

// Helpers of the extension tests: a drive configured the way the app leaves it (its entry in
// "runtime.json" and its registered domain), and observers that collect what an enumeration
// reports.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <optional>

#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderDomain.h"
#include "Platform/FileProvider/FileProviderEnumerator.h"
#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon::fixtures {

inline const FileProviderDomain localDomain{QStringLiteral("app.zephrilon.local"),
                                            QStringLiteral("Local Files")};

// Writes the container's "runtime.json" with the endpoint and one drive for `localDomain` over
// `remote`.
void writeRuntimeConfig(int port, const QString& user, const QString& token,
                        const QString& remote = QStringLiteral("local:"));
// Removes the shared catalog, so a test starts from an empty one also when several tests run
// in one process.
void removeCatalog();
// Registers the domain, which gives it a File Provider manager and a temporary directory.
void registerDomain(const FileProviderDomain& domain = localDomain);
// The domain's temporary directory.
QString temporaryDirectory(const FileProviderDomain& domain = localDomain);

// What one item enumeration reported. `finishes` counts both kinds of finish.
struct ItemPage {
    QList<FileProviderItemPointer> items;
    std::optional<FileProviderPage> nextPage;
    std::optional<int> error;
    int finishes = 0;

    QStringList names() const;
};

// Collects one item enumeration.
class ItemObserver : public FileProviderEnumerationObserver {
public:
    void didEnumerate(const QList<FileProviderItemPointer>& items) override;
    void finishEnumerating(const std::optional<FileProviderPage>& nextPage) override;
    void finishEnumeratingWithError(const FileProviderError& error) override;

    ItemPage page;
};

// Runs this thread's event loop until `done` holds; enumerations end through network replies.
template <typename Done>
void waitUntil(Done&& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// What one change enumeration reported.
struct ChangeReport {
    QList<FileProviderItemPointer> updated;
    QList<QString> deleted;
    std::optional<FileProviderSyncAnchor> anchor;
    bool moreComing = false;
    std::optional<int> error;
    int finishes = 0;
    int batches = 0;  // calls of didUpdate and didDeleteItems
};

// Runs one enumeration on this thread's event loop until it finishes.
ItemPage enumerateItems(FileProviderEnumerator& enumerator, const FileProviderPage& page);
ChangeReport enumerateChanges(FileProviderEnumerator& enumerator,
                              const FileProviderSyncAnchor& anchor);
// What one search reported; a search answers before it returns.
struct SearchPage {
    QList<FileProviderSearchResult> results;
    std::optional<int> error;
    int finishes = 0;
};

SearchPage search(FileProviderSearchEnumerator& enumerator,
                  const FileProviderPage& page = FileProviderInitialPage::sortedByName,
                  int pageSize = 100);

// The File Provider code a call failed with, or none when it succeeded.
template <typename Call>
std::optional<int> failureOf(Call&& call) {
    try {
        call();
    } catch (const FileProviderError& error) {
        return error.rawCode();
    }
    return std::nullopt;
}

// The same for a request coroutine, run to its end.
template <typename T>
std::optional<int> failureOfTask(QCoro::Task<T> task) {
    return failureOf([&] { runToCompletion(std::move(task)); });
}

}  // namespace zephrilon::fixtures
