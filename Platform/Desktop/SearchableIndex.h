#pragma once

#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace zephrilon {

class SearchableIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop search index of the app's items: a SQLite file in the support folder
// ("searchable-index.sqlite", mode 0600 from its creation, in a folder of mode 0700), which
// the desktop's own search reads through DesktopSearchProvider. Dates are kept as milliseconds
// since 1970 (UTC). One object per operation; errors are SearchableIndexError.
class SearchableIndex {
public:
    struct Item {
        QString uniqueIdentifier;
        QString domainIdentifier;  // the group the item is removed with
        QString title;
        QString displayName;
        QString contentDescription;
        std::optional<QDateTime> contentModificationDate;
        std::optional<qint64> fileSize;
        QString contentType;

        bool operator==(const Item&) const = default;
    };

    // Opens the index at `path`, creating it (and its folder) when missing.
    explicit SearchableIndex(const QString& path = defaultPath());
    ~SearchableIndex();
    SearchableIndex(const SearchableIndex&) = delete;
    SearchableIndex& operator=(const SearchableIndex&) = delete;

    // ~/.local/share/Zephrilon/searchable-index.sqlite
    static QString defaultPath();

    // Adds the items, replacing those of the same unique identifier, in one transaction.
    void index(const QList<Item>& items);
    // Removes every item of these domain identifiers.
    void deleteDomainIdentifiers(const QStringList& domainIdentifiers);
    // Removes the items whose unique identifier sorts, by its UTF-8 bytes, from `from` up to,
    // not including, `to`.
    void deleteUniqueIdentifiers(const QString& from, const QString& to);
    void deleteAll();
    // Makes the items whose unique identifier sorts from `from` up to `to` (as above) exactly
    // `items`, which all sort there: adds or replaces those as index() does and removes the
    // others, in one transaction.
    void replaceUniqueIdentifiers(const QString& from, const QString& to, const QList<Item>& items);
    // Removes the items of these unique identifiers, then adds or replaces `items` as index()
    // does, in one transaction.
    void update(const QStringList& removed, const QList<Item>& items);
    // Items whose title contains `text` (ASCII letters of either case), by title.
    QList<Item> query(const QString& text, int limit) const;

    // Every item's search key (searchKey of its title) with its row, in result order: most
    // recently modified first, undated ones last, then by key and row. Desktop search matches
    // against a copy held in memory, since it asks on every keystroke and walking the file
    // costs a fifth of a microsecond an item.
    struct Keys {
        qint64 revision = -1;           // the index's revision they were read at
        std::string text;               // the keys in UTF-8, one after the other
        std::vector<std::size_t> ends;  // where each key ends in `text`
        std::vector<qint64> rows;

        // The rows of at most `limit` keys, in order, that hold every one of `terms` (keys
        // themselves, in UTF-8).
        std::vector<qint64> matching(const QByteArrayList& terms, int limit) const;
    };
    Keys keys() const;
    // Counts the changes to the items: it differs whenever an item was added, changed or
    // removed since the last reading, by any process.
    qint64 revision() const;
    // The identifiers of those rows that are here, in the order asked.
    QStringList identifiers(const std::vector<qint64>& rows) const;
    // The items of those identifiers that are here, in the order asked.
    QList<Item> items(const QStringList& identifiers) const;

    // A text as search compares it: composed (NFC) and case-folded.
    static QString searchKey(const QString& text);
    // Whether a key holds every one of the terms (keys in UTF-8).
    static bool holdsEvery(std::string_view key, const QByteArrayList& terms);

private:
    // Within the caller's transaction: index()'s writes, and the number of items they changed.
    int write(const QList<Item>& items);

    std::unique_ptr<SQLite::Database> database_;
};

}  // namespace zephrilon
