// The extension's reads against a real rclone service: fetches, enumerations and changes.

#include <gtest/gtest.h>
#include <QSet>

#include "Catalog/CatalogTesting.h"
#include "ExtensionRcloneTesting.h"
#include "FileProvider/DriveItem.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon {
namespace {

using namespace fixtures;
namespace Id = FileProviderItemIdentifier;

QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index) {
        bytes[index] = char((index * 7 + 3) % 251);
    }
    return bytes;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

const DriveItem& driveItem(const FileProviderItemPointer& item) {
    return dynamic_cast<const DriveItem&>(*item);
}

QSet<QString> identifiersOf(const QList<FileProviderItemPointer>& items) {
    QSet<QString> identifiers;
    for (const FileProviderItemPointer& item : items) {
        identifiers.insert(item->itemIdentifier());
    }
    return identifiers;
}

using ExtensionRclone = ExtensionRcloneTest;

TEST_F(ExtensionRclone, AFetchDownloadsTheWholeFileIntoTheTemporaryDirectoryAndMarksItsRow) {
    const QByteArray bytes = pattern(200'000);
    put("Docs/report.pdf", bytes);
    open("Docs");
    const QString id = idOf("Docs/report.pdf");

    auto progress = std::make_shared<Progress>();
    const auto first = runToCompletion(extension->fetchContents(id, std::nullopt, progress, {}));
    EXPECT_EQ(QFileInfo(first.path).absolutePath(), QDir(temporaryDirectory()).absolutePath());
    EXPECT_EQ(contentsOf(first.path), bytes);
    EXPECT_EQ(progress->totalUnitCount(), 100);
    EXPECT_EQ(progress->completedUnitCount(), 100);
    EXPECT_TRUE(catalog->item(id)->materialized);
    // The item shows the row as it was before this fetch.
    EXPECT_FALSE(driveItem(first.item).record()->materialized);
    EXPECT_EQ(first.item->itemIdentifier(), id);
    EXPECT_EQ(first.item->parentItemIdentifier(), idOf("Docs"));

    // Every fetch gets a file of its own.
    const auto second = runToCompletion(extension->fetchContents(id, std::nullopt, nullptr, {}));
    EXPECT_NE(second.path, first.path);
    EXPECT_EQ(contentsOf(second.path), bytes);
    EXPECT_EQ(contentsOf(first.path), bytes);

    // Gone from the drive: noSuchItem. A domain no longer registered has no temporary
    // directory: providerNotFound.
    ASSERT_TRUE(QFile::remove(local("Docs/report.pdf")));
    EXPECT_EQ(failureOfTask(extension->fetchContents(id, std::nullopt, nullptr, {})), -1005);
    FileProviderRegistry::write({});
    EXPECT_EQ(failureOfTask(extension->fetchContents(id, std::nullopt, nullptr, {})), -2001);
}

TEST_F(ExtensionRclone, APartialFetchWritesTheRangeAtItsOffsetAndReportsTheBytesThatCame) {
    const QByteArray bytes = pattern(10'000);
    put("big.bin", bytes);
    put("shrinks.bin", bytes);
    put("empty.bin", QByteArray());
    open();
    const auto fetch = [&](const QString& path, FileProviderRange range, qint64 alignment,
                           std::shared_ptr<Progress> progress = nullptr) {
        return runToCompletion(extension->fetchPartialContents(idOf(path), std::nullopt, range,
                                                               alignment, progress, {}));
    };
    const auto materialized = [&](const QString& path) {
        return catalog->item(localDomain.identifier, path)->materialized;
    };

    // Widened to the alignment, at its offset; the bytes before it are a hole.
    auto progress = std::make_shared<Progress>();
    const auto middle = fetch("big.bin", {5000, 100}, 4096, progress);
    EXPECT_EQ(middle.range, (FileProviderRange{4096, 4096}));
    EXPECT_EQ(contentsOf(middle.path), QByteArray(4096, '\0') + bytes.mid(4096, 4096));
    EXPECT_EQ(QFileInfo(middle.path).absolutePath(), QDir(temporaryDirectory()).absolutePath());
    EXPECT_EQ(progress->completedUnitCount(), 100);
    EXPECT_EQ(progress->totalUnitCount(), 100);
    EXPECT_EQ(middle.item->itemIdentifier(), idOf("big.bin"));
    EXPECT_FALSE(materialized("big.bin"));

    // The last block stops at the end of the file; the file is not whole yet.
    const auto last = fetch("big.bin", {9000, 4096}, 4096);
    EXPECT_EQ(last.range, (FileProviderRange{8192, 1808}));
    EXPECT_EQ(contentsOf(last.path).mid(8192), bytes.mid(8192));
    EXPECT_FALSE(materialized("big.bin"));

    // An alignment of 0 means single bytes; from the start to the end is the whole file.
    const auto whole = fetch("big.bin", {0, 20'000}, 0);
    EXPECT_EQ(whole.range, (FileProviderRange{0, 10'000}));
    EXPECT_EQ(contentsOf(whole.path), bytes);
    EXPECT_TRUE(materialized("big.bin"));

    // A file that shrank behind the catalog's back: the range reports the bytes that came, not
    // zeros for the rest, and the row is not marked downloaded.
    ASSERT_TRUE(QFile::resize(local("shrinks.bin"), 3000));
    const auto shortRead = fetch("shrinks.bin", {0, 100}, 4096);
    EXPECT_EQ(shortRead.range, (FileProviderRange{0, 3000}));
    EXPECT_EQ(contentsOf(shortRead.path), bytes.left(3000));
    const auto pastTheEnd = fetch("shrinks.bin", {5000, 10}, 4096);
    EXPECT_EQ(pastTheEnd.range, (FileProviderRange{4096, 0}));
    const auto allThatIsLeft = fetch("shrinks.bin", {0, 10'000}, 1);
    EXPECT_EQ(allThatIsLeft.range, (FileProviderRange{0, 3000}));
    EXPECT_FALSE(materialized("shrinks.bin"));

    // An empty file gives the empty range and is whole.
    const auto empty = fetch("empty.bin", {0, 10}, 4096);
    EXPECT_EQ(empty.range, (FileProviderRange{0, 0}));
    EXPECT_EQ(contentsOf(empty.path), QByteArray());
    EXPECT_TRUE(materialized("empty.bin"));
}

// A fetch for the version the caller holds never hands out bytes of another: when the drive has
// a new one (its size tells), the fetch fails and the catalog learns it; the item's current
// version, asked of the service, is the new one too.
TEST_F(ExtensionRclone, AFetchOfAVersionTheDriveNoLongerHasGivesNoBytesOfAnother) {
    put("doc.bin", pattern(10'000));
    open();
    const QString id = idOf("doc.bin");
    const FileProviderItemVersion held = extension->item(id)->itemVersion();
    const auto fetch = [&](const FileProviderItemVersion& version) {
        return extension->fetchPartialContents(id, version, {0, 100}, 4096, nullptr, {});
    };
    EXPECT_EQ(runToCompletion(fetch(held)).range, (FileProviderRange{0, 4096}));

    put("doc.bin", pattern(20'000));
    EXPECT_EQ(failureOfTask(fetch(held)), int(FileProviderError::Code::versionNoLongerAvailable));
    const FileProviderItemPointer learned = extension->item(id);
    EXPECT_EQ(learned->documentSize(), 20'000);
    EXPECT_EQ(runToCompletion(fetch(learned->itemVersion())).range, (FileProviderRange{0, 4096}));

    // Replaced by one of the same size: the service says so when asked.
    put("doc.bin", pattern(20'000).replace(0, 5, "other"));
    QFile touched(local("doc.bin"));
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                    QFileDevice::FileModificationTime));
    const FileProviderItemPointer current = runToCompletion(extension->currentItem(id, {}));
    EXPECT_NE(current->itemVersion().contentVersion, learned->itemVersion().contentVersion);
    EXPECT_EQ(extension->item(id)->itemVersion(), current->itemVersion());

    // Gone from the drive: no such item, and its row goes.
    QFile::remove(local("doc.bin"));
    EXPECT_EQ(failureOfTask(extension->currentItem(id, {})),
              int(FileProviderError::Code::noSuchItem));
    EXPECT_EQ(idOf("doc.bin"), QString());
}

TEST_F(ExtensionRclone, AFolderComesInPagesOfFiveHundredFromOneListing) {
    put("Many/0000.txt");
    for (int number = 1; number < 999; ++number) {
        put(QStringLiteral("Many/%1.txt").arg(number, 4, 10, QLatin1Char('0')));
    }
    put("Many/zz Folder/inside.txt");
    open("Many");
    const QString many = idOf("Many");
    const auto enumerator = extension->enumerator(many);

    const struct {
        FileProviderPage page;
        int count;
        std::optional<FileProviderPage> next;
    } pages[] = {
        {FileProviderInitialPage::sortedByName, 500, "500"},
        {"500", 500, "1000"},
        {"1000", 0, std::nullopt},
    };
    QSet<QString> seen;
    for (const auto& page : pages) {
        SCOPED_TRACE(page.page.toStdString());
        const ItemPage result = enumerateItems(*enumerator, page.page);
        EXPECT_EQ(result.error, std::nullopt);
        EXPECT_EQ(result.items.size(), page.count);
        EXPECT_EQ(result.nextPage, page.next);
        for (const FileProviderItemPointer& item : result.items) {
            EXPECT_EQ(item->parentItemIdentifier(), many);
            seen.insert(item->filename());
        }
        if (page.count > 0 && page.page == FileProviderInitialPage::sortedByName) {
            EXPECT_EQ(result.items[0]->filename(), "zz Folder");  // folders first
        }
    }
    EXPECT_EQ(seen.size(), 1000);

    // Only the first page lists the folder; a token that is not a number is the first page.
    put("Many/late.txt");
    EXPECT_EQ(enumerateItems(*enumerator, "500").items.size(), 500);
    EXPECT_EQ(idOf("Many/late.txt"), QString());
    const ItemPage relisted = enumerateItems(*enumerator, "next please");
    EXPECT_EQ(relisted.nextPage, FileProviderPage("500"));
    EXPECT_NE(idOf("Many/late.txt"), QString());
}

TEST_F(ExtensionRclone, TheTrashIsAContainerOfItsOwnAndListsEmptyWhileItIsMissing) {
    put("Docs/a.txt");
    const ItemPage missing = list(Id::trashContainer);
    EXPECT_EQ(missing.error, std::nullopt);
    EXPECT_TRUE(missing.items.isEmpty());

    put(".zephrilon-trash/Reports/2024/q1.pdf");
    put(".zephrilon-trash/top.txt");
    EXPECT_EQ(list(Id::rootContainer).names(), QStringList({"Docs"}));
    const ItemPage trash = list(Id::trashContainer);
    EXPECT_EQ(trash.names(), QStringList({"Reports", "top.txt"}));
    ASSERT_EQ(list(idOf(".zephrilon-trash/Reports")).names(), QStringList({"2024"}));
    const ItemPage year = list(idOf(".zephrilon-trash/Reports/2024"));
    ASSERT_EQ(year.items.size(), 1);
    // However deep it lies, an item in the trash shows in the trash container.
    for (const FileProviderItemPointer& item : trash.items + year.items) {
        EXPECT_EQ(item->parentItemIdentifier(), Id::trashContainer);
    }

    // Emptied on the drive: the listing fails, the rows go, the enumeration still succeeds.
    removeFromDrive(".zephrilon-trash");
    const ItemPage emptied = list(Id::trashContainer);
    EXPECT_EQ(emptied.error, std::nullopt);
    EXPECT_TRUE(emptied.items.isEmpty());
    EXPECT_EQ(idOf(".zephrilon-trash/Reports/2024/q1.pdf"), QString());
    EXPECT_NE(idOf("Docs"), QString());
}

TEST_F(ExtensionRclone, WorkingSetChangesRelistKnownFoldersAndReportTheWholeDrive) {
    put("Docs/a.txt");
    put("Docs/Deep/d.txt");
    put("Docs/Deep/Deeper/x.txt");
    put("Other/o.txt");
    put(".zephrilon-trash/old.txt");
    open("Docs/Deep/Deeper");
    open("Other");
    const QSet<QString> deepRows{idOf("Docs/Deep"), idOf("Docs/Deep/d.txt"),
                                 idOf("Docs/Deep/Deeper"), idOf("Docs/Deep/Deeper/x.txt")};
    const auto workingSet = extension->enumerator(Id::workingSet);
    FileProviderSyncAnchor before;
    workingSet->currentSyncAnchor([&](const FileProviderSyncAnchor& anchor) { before = anchor; });

    // On the drive: a file added in a known folder, and a deep folder removed with everything
    // in it. Its known folders now list as "directory not found".
    put("Docs/new.txt");
    removeFromDrive("Docs/Deep");
    const ChangeReport changes = enumerateChanges(*workingSet, before);
    EXPECT_EQ(changes.error, std::nullopt);
    EXPECT_EQ(changes.finishes, 1);
    EXPECT_FALSE(changes.moreComing);
    EXPECT_EQ(changes.batches, 2);
    EXPECT_EQ(QSet<QString>(changes.deleted.begin(), changes.deleted.end()), deepRows);
    QHash<QString, QString> parents;
    for (const FileProviderItemPointer& item : changes.updated) {
        parents.insert(driveItem(item).record()->path, item->parentItemIdentifier());
    }
    EXPECT_EQ(parents.value("Docs/new.txt"), idOf("Docs"));
    // The root is refreshed as listed, trash folder included.
    EXPECT_EQ(parents.value(".zephrilon-trash"), Id::trashContainer);
    EXPECT_FALSE(parents.contains("Other/o.txt"));
    FileProviderSyncAnchor current;
    workingSet->currentSyncAnchor([&](const FileProviderSyncAnchor& anchor) { current = anchor; });
    EXPECT_EQ(changes.anchor, current);

    // A change after that anchor is reported from it; nothing is deleted since.
    put("Other/later.txt");
    const ChangeReport later = enumerateChanges(*workingSet, *changes.anchor);
    EXPECT_EQ(later.error, std::nullopt);
    EXPECT_TRUE(identifiersOf(later.updated).contains(idOf("Other/later.txt")));
    EXPECT_TRUE(later.deleted.isEmpty());

    // From 0, or from a token that is not a number, every row of the drive.
    QSet<QString> live;
    for (const CatalogItem& item : catalog->allItems(localDomain.identifier, 100)) {
        live.insert(item.id);
    }
    for (const FileProviderSyncAnchor& anchor :
         {FileProviderSyncAnchor("0"), FileProviderSyncAnchor("yesterday")}) {
        SCOPED_TRACE(anchor.toStdString());
        const ChangeReport all = enumerateChanges(*workingSet, anchor);
        EXPECT_EQ(all.error, std::nullopt);
        EXPECT_EQ(identifiersOf(all.updated), live);
        EXPECT_EQ(QSet<QString>(all.deleted.begin(), all.deleted.end()), deepRows);
    }

    // Any container's changes are the whole drive's, not only its own folder's.
    const ChangeReport fromDocs = enumerateChanges(*extension->enumerator(idOf("Docs")), before);
    EXPECT_EQ(fromDocs.error, std::nullopt);
    EXPECT_TRUE(identifiersOf(fromDocs.updated).contains(idOf("Other/later.txt")));
    EXPECT_EQ(QSet<QString>(fromDocs.deleted.begin(), fromDocs.deleted.end()), deepRows);
}

TEST_F(ExtensionRclone, AFolderGoneFromTheDriveEndsItsEnumerationWithNoSuchItemAndLosesItsRows) {
    put("Gone/inner/f.txt");
    put("Stays/s.txt");
    open("Gone/inner");
    open("Stays");
    const auto enumerator = extension->enumerator(idOf("Gone"));
    removeFromDrive("Gone");

    const ItemPage page = enumerateItems(*enumerator, FileProviderInitialPage::sortedByName);
    EXPECT_EQ(page.error, -1005);
    EXPECT_EQ(page.finishes, 1);
    for (const char* path : {"Gone", "Gone/inner", "Gone/inner/f.txt"}) {
        EXPECT_EQ(idOf(path), QString()) << path;
    }
    EXPECT_NE(idOf("Stays/s.txt"), QString());
}

TEST_F(ExtensionRclone, InvalidatingOrReleasingAnEnumeratorCancelsOnlyItsLatestEnumeration) {
    put("Docs/a.txt");
    auto enumerator = extension->enumerator(Id::rootContainer);
    const auto replaced = std::make_shared<ItemObserver>();
    const auto latest = std::make_shared<ItemObserver>();
    enumerator->enumerateItems(replaced, FileProviderInitialPage::sortedByName);
    enumerator->enumerateItems(latest, FileProviderInitialPage::sortedByName);
    enumerator->invalidate();
    waitUntil([&] { return replaced->page.finishes > 0 && latest->page.finishes > 0; });
    EXPECT_EQ(replaced->page.error, std::nullopt);
    EXPECT_EQ(replaced->page.names(), QStringList({"Docs"}));
    EXPECT_EQ(latest->page.error, -1004);

    const auto released = std::make_shared<ItemObserver>();
    enumerator->enumerateItems(released, FileProviderInitialPage::sortedByName);
    enumerator.reset();
    waitUntil([&] { return released->page.finishes > 0; });
    EXPECT_EQ(released->page.error, -1004);
    EXPECT_EQ(released->page.finishes, 1);
}

}  // namespace
}  // namespace zephrilon
