#include "App/Engine/CryptKeys.h"

#include <QDeadlineTimer>
#include <QSet>
#include <algorithm>
#include <optional>

#include "Platform/Core/Logging.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon::CryptKeys {

namespace {

// How long the search for a file to read may take, and how many folders it may list.
constexpr std::chrono::seconds searchLimit{30};
constexpr int folderLimit = 2000;

// How much of a file is compared.
constexpr RcloneClient::ByteRange firstBytes{0, 256};

// The items of the top folder; none for a folder that is not there.
QCoro::Task<QList<RcloneEntry>> topItems(const RcloneClient& client) {
    try {
        co_return co_await client.list(QString());
    } catch (const RcloneError& error) {
        if (error.kind() != RcloneError::Case::notFound) {
            throw;
        }
    }
    co_return QList<RcloneEntry>();
}

struct Search {
    enum class Outcome { found, none, cutShort };
    Outcome outcome = Outcome::none;
    RcloneEntry file;
};

// A file with content beneath the top folder, whose items are `top`, searched level by level.
QCoro::Task<Search> firstFile(const RcloneClient& client, QList<RcloneEntry> top) {
    const QDeadlineTimer deadline(searchLimit);
    QList<RcloneEntry> level = std::move(top);
    QStringList folders;
    int listed = 0;
    for (;;) {
        for (const RcloneEntry& entry : std::as_const(level)) {
            if (!entry.isDirectory && entry.size != 0) {
                co_return Search{Search::Outcome::found, entry};
            }
            if (entry.isDirectory) {
                folders.append(entry.path);
            }
        }
        if (folders.isEmpty()) {
            co_return Search{};
        }
        if (deadline.hasExpired() || ++listed > folderLimit) {
            co_return Search{Search::Outcome::cutShort, {}};
        }
        level = co_await client.list(folders.takeFirst());
    }
}

// The first bytes of the file through `client`; none when they do not read whole. (Content that
// does not decrypt may end the reply early without an error: only its length tells.)
QCoro::Task<std::optional<QByteArray>> firstBytesOf(const RcloneClient& client, RcloneEntry file) {
    try {
        const RcloneClient::ContentPart part = co_await client.download(file.path, firstBytes);
        const qint64 expected = std::min(file.size, firstBytes.upper);
        if (expected < 0 ? part.bytes.isEmpty() : part.bytes.size() != expected) {
            qCInfo(lcModel, "a file of an encrypted drive read %lld of %lld bytes",
                   qint64(part.bytes.size()), expected);
            co_return std::nullopt;
        }
        co_return part.bytes;
    } catch (const std::exception& error) {
        qCInfo(lcModel, "a file of an encrypted drive does not read: %s", error.what());
    }
    co_return std::nullopt;
}

QSet<QString> namesOf(const QList<RcloneEntry>& entries) {
    QSet<QString> names;
    for (const RcloneEntry& entry : entries) {
        names.insert(entry.name);
    }
    return names;
}

}  // namespace

QCoro::Task<bool> readsAlike(RcloneClient current, RcloneClient tried) {
    const QList<RcloneEntry> shown = co_await topItems(current);
    if (shown.isEmpty()) {
        co_return true;
    }
    const Search search = co_await firstFile(current, shown);
    if (search.outcome == Search::Outcome::cutShort) {
        qCInfo(lcModel, "no file found to try new encryption settings on in time");
        co_return false;
    }
    try {
        if (!namesOf(co_await tried.list(QString())).contains(namesOf(shown))) {
            co_return false;
        }
    } catch (const std::exception& error) {
        qCInfo(lcModel, "new encryption settings do not read the drive: %s", error.what());
        co_return false;
    }
    if (search.outcome == Search::Outcome::none) {
        co_return true;
    }
    // A drive whose own settings do not read the file (added with a mistyped password) may be
    // mended: the new settings must then read it at all.
    const std::optional<QByteArray> before = co_await firstBytesOf(current, search.file);
    const std::optional<QByteArray> after = co_await firstBytesOf(tried, search.file);
    co_return after && (!before || *after == *before);
}

QCoro::Task<bool> opensFolder(RcloneClient storage, RcloneClient tried) {
    const QList<RcloneEntry> held = co_await topItems(storage);
    if (held.isEmpty()) {
        co_return true;
    }
    Search search;
    try {
        // Each stored name that does not decrypt is left out of the listing.
        const QList<RcloneEntry> opened = co_await tried.list(QString());
        if (opened.size() < held.size()) {
            co_return false;
        }
        search = co_await firstFile(tried, opened);
    } catch (const std::exception& error) {
        qCInfo(lcModel, "the settings do not open the encrypted folder: %s", error.what());
        co_return false;
    }
    if (search.outcome == Search::Outcome::cutShort) {
        qCInfo(lcModel, "no file found to try an encrypted folder's settings on in time");
        co_return false;
    }
    co_return search.outcome == Search::Outcome::none ||
        (co_await firstBytesOf(tried, search.file)).has_value();
}

}  // namespace zephrilon::CryptKeys
