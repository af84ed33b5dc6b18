/*
 * Checks how DriveItem turns either a catalog row or a named container (root or trash) into
 * file-provider properties: identifiers, parent, name, content type, capabilities, size, content
 * policy, dates and a two-part version. Rows under ".zephrilon-trash", matched as a whole first
 * component and in exact case, report the trash container as parent at any depth, whatever
 * container they were made with. The content version is the size, a dash and the modification time
 * in seconds written as the shortest exact decimal; the metadata version is the anchor, a dash and
 * the name. DriveSearchResult::from is checked against the same row fields.
 */
#include <gtest/gtest.h>
#include <charconv>

#include "Catalog/CatalogTesting.h"
#include "FileProvider/DriveItem.h"
#include "FileProvider/DriveSearchResult.h"

namespace zephrilon {
namespace {

using namespace fixtures;
namespace Id = FileProviderItemIdentifier;

// The parent path is everything before the last slash, and empty for a top-level name such as
// "README"; the anchor is always 7, so every metadata version below reads "7-" plus the name.
CatalogItem row(const QString& path, bool isDirectory, qint64 size,
                std::optional<QDateTime> modified) {
    CatalogItem item;
    item.id = QStringLiteral("ROW-") + path;
    item.domain = testDrive;
    item.path = path;
    item.parentPath = path.section(u'/', 0, -2);
    item.name = path.section(u'/', -1);
    item.isDirectory = isDirectory;
    item.size = size;
    item.modified = modified;
    item.anchor = 7;
    return item;
}

// Containers expect capabilities 3, files 63 and folders 47, which is 63 less the bit 16, whether
// pinned or not.
TEST(DriveItem, EveryPropertyComesFromTheRowOrTheContainer) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC);
    CatalogItem pinnedFile = row("Docs/report.pdf", false, 1234, time);
    pinnedFile.pinned = true;
    CatalogItem pinnedFolder = row("Docs/Holiday.jpg", true, -1, time);
    pinnedFolder.pinned = true;

    struct Case {
        const char* title;
        DriveItem item;
        QString identifier;
        QString parent;
        QString filename;
        QString type;
        quint32 capabilities;
        std::optional<qint64> size;
        FileProviderContentPolicy policy;
        std::optional<QDateTime> date;
        FileProviderItemVersion version;
    };
    using Policy = FileProviderContentPolicy;
    // Pinning changes the policy of a file to downloadEagerlyAndKeepDownloaded but leaves a folder
    // inherited; a size of -1 means no size and appears as "-1" in the content version, and a
    // missing date as "0.0".
    const QList<Case> cases{
        {"root",
         DriveItem(DriveItem::Container::root, "Local Files"),
         Id::rootContainer,
         Id::rootContainer,
         "Local Files",
         "inode/directory",
         3,
         std::nullopt,
         Policy::inherited,
         std::nullopt,
         {"root", "root"}},
        {"trash",
         DriveItem(DriveItem::Container::trash, "Trash"),
         Id::trashContainer,
         Id::rootContainer,
         "Trash",
         "inode/directory",
         3,
         std::nullopt,
         Policy::inherited,
         std::nullopt,
         {"root", "root"}},
        {"file",
         DriveItem(row("Docs/report.pdf", false, 1234, time), "DOCS"),
         "ROW-Docs/report.pdf",
         "DOCS",
         "report.pdf",
         "application/pdf",
         63,
         1234,
         Policy::downloadLazily,
         time,
         {"1234-1700000000.25", "7-report.pdf"}},
        {"pinned file",
         DriveItem(pinnedFile, "DOCS"),
         "ROW-Docs/report.pdf",
         "DOCS",
         "report.pdf",
         "application/pdf",
         63,
         1234,
         Policy::downloadEagerlyAndKeepDownloaded,
         time,
         {"1234-1700000000.25", "7-report.pdf"}},
        {"pinned folder named like an image",
         DriveItem(pinnedFolder, "DOCS"),
         "ROW-Docs/Holiday.jpg",
         "DOCS",
         "Holiday.jpg",
         "inode/directory",
         47,
         std::nullopt,
         Policy::inherited,
         time,
         {"-1-1700000000.25", "7-Holiday.jpg"}},
        {"file without size, date or extension",
         DriveItem(row("README", false, -1, {}), Id::rootContainer),
         "ROW-README",
         Id::rootContainer,
         "README",
         "application/octet-stream",
         63,
         std::nullopt,
         Policy::downloadLazily,
         std::nullopt,
         {"-1-0.0", "7-README"}},
        {"row deep in the trash",
         DriveItem(row(".zephrilon-trash/Reports/2024/q1.pdf", false, 5, {}), "ROW-2024"),
         "ROW-.zephrilon-trash/Reports/2024/q1.pdf",
         Id::trashContainer,
         "q1.pdf",
         "application/pdf",
         63,
         5,
         Policy::downloadLazily,
         std::nullopt,
         {"5-0.0", "7-q1.pdf"}},
        {"the trash folder's own row",
         DriveItem(row(".zephrilon-trash", true, -1, {}), Id::rootContainer),
         "ROW-.zephrilon-trash",
         Id::trashContainer,
         ".zephrilon-trash",
         "inode/directory",
         47,
         std::nullopt,
         Policy::inherited,
         std::nullopt,
         {"-1-0.0", "7-.zephrilon-trash"}},
        {"a name that only starts like the trash",
         DriveItem(row(".zephrilon-trashcan/a", false, 0, {}), "ROW-CAN"),
         "ROW-.zephrilon-trashcan/a",
         "ROW-CAN",
         "a",
         "application/octet-stream",
         63,
         0,
         Policy::downloadLazily,
         std::nullopt,
         {"0-0.0", "7-a"}},
        {"the trash in another case",
         DriveItem(row(".Zephrilon-Trash/a.txt", false, 0, {}), "ROW-CASE"),
         "ROW-.Zephrilon-Trash/a.txt",
         "ROW-CASE",
         "a.txt",
         "text/plain",
         63,
         0,
         Policy::downloadLazily,
         std::nullopt,
         {"0-0.0", "7-a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.item.itemIdentifier(), c.identifier);
        EXPECT_EQ(c.item.parentItemIdentifier(), c.parent);
        EXPECT_EQ(c.item.filename(), c.filename);
        EXPECT_EQ(c.item.contentType(), c.type);
        EXPECT_EQ(c.item.isFolder(), c.type == QStringLiteral("inode/directory"));
        EXPECT_EQ(quint32(c.item.capabilities().toInt()), c.capabilities);
        EXPECT_EQ(c.item.documentSize(), c.size);
        EXPECT_EQ(c.item.contentPolicy(), c.policy);
        EXPECT_EQ(c.item.contentModificationDate(), c.date);
        EXPECT_EQ(c.item.creationDate(), c.date);
        EXPECT_EQ(c.item.itemVersion().contentVersion.toStdString(),
                  c.version.contentVersion.toStdString());
        EXPECT_EQ(c.item.itemVersion().metadataVersion.toStdString(),
                  c.version.metadataVersion.toStdString());
        // Only row items carry a record; the check tells containers by their identifiers starting
        // with "NSFileProvider", which the "ROW-" identifiers never do.
        EXPECT_EQ(c.item.record().has_value(), !c.identifier.startsWith(u"NSFileProvider"));
    }
}

// The time part is the shortest decimal that reads back as the same double, always with a
// fractional part, and plain digits even where a shorter exponent form exists.
TEST(DriveItem, TheContentVersionWritesTheTimeAsTheShortestExactDecimal) {
    // A missing date writes like time 0; -1 ms gives "12--0.001", the separator dash followed by
    // the minus sign; 100'000'000'000'000'000 ms is 1e14 seconds, written out in digits.
    const struct {
        std::optional<qint64> milliseconds;
        const char* version;
    } cases[] = {
        {std::nullopt, "12-0.0"},
        {0, "12-0.0"},
        {5000, "12-5.0"},
        {1, "12-0.001"},
        {-1, "12--0.001"},
        {1'700'000'000'000, "12-1700000000.0"},  // not 1.7e+09
        {1'700'000'000'250, "12-1700000000.25"},
        {1'700'000'000'123, "12-1700000000.123"},
        {253'402'300'799'999, "12-253402300799.999"},       // the last millisecond of year 9999
        {100'000'000'000'000'000, "12-100000000000000.0"},  // not 1e+14
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        CatalogItem item = row("a", false, 12, std::nullopt);
        if (c.milliseconds) {
            item.modified = QDateTime::fromMSecsSinceEpoch(*c.milliseconds, Qt::UTC);
        }
        const QByteArray version = DriveItem::contentVersion(item);
        EXPECT_EQ(version.toStdString(), c.version);
        // The static contentVersion and the version of an item built from the row must agree.
        EXPECT_EQ(DriveItem(item, Id::rootContainer).itemVersion().contentVersion, version);

        // mid(3) drops the "12-" prefix; from_chars must consume every remaining character and
        // give exactly milliseconds / 1000.0, so the text reads back as the same double.
        const QByteArray seconds = version.mid(3);
        double parsed = 0;
        const auto result =
            std::from_chars(seconds.constData(), seconds.constData() + seconds.size(), parsed);
        EXPECT_EQ(result.ptr, seconds.constData() + seconds.size());
        EXPECT_EQ(parsed, double(c.milliseconds.value_or(0)) / 1000.0);
    }
}

// Sizes come through only for files with a non-negative size: -1 and any folder, even one with
// 4096 in its row, give none; both dates are the row's modified time, and lastUsedDate is absent
// in each case.
TEST(DriveSearchResult, AResultCarriesTheRowsIdentifierNameDatesSizeAndType) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC);
    const struct {
        CatalogItem record;
        std::optional<qint64> size;
        const char* type;
    } cases[] = {
        {row("Docs/report.pdf", false, 1234, time), 1234, "application/pdf"},
        {row("Docs/unknown size.txt", false, -1, time), std::nullopt, "text/plain"},
        {row("Docs/Photos.png", true, 4096, std::nullopt), std::nullopt, "inode/directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.path.toStdString());
        const FileProviderSearchResult result = DriveSearchResult::from(c.record);
        EXPECT_EQ(result.itemIdentifier, c.record.id);
        EXPECT_EQ(result.filename, c.record.name);
        EXPECT_EQ(result.creationDate, c.record.modified);
        EXPECT_EQ(result.contentModificationDate, c.record.modified);
        EXPECT_EQ(result.lastUsedDate, std::nullopt);
        EXPECT_EQ(result.documentSize, c.size);
        EXPECT_EQ(result.contentType.toStdString(), c.type);
    }
}

}  // namespace
}  // namespace zephrilon
