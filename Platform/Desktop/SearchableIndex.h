#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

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
// desktop search and later consumers read. Dates are kept as milliseconds since 1970 (UTC).
// One object per operation; errors are SearchableIndexError.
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
    // Items whose title contains `text` (ASCII letters of either case), by title.
    QList<Item> query(const QString& text, int limit) const;

private:
    std::unique_ptr<SQLite::Database> database_;
};

}  // namespace zephrilon
