// The extension's writes against a real rclone service: creating, renaming, moving, trashing,
// restoring, writing contents and deleting, each checked on the drive's folder and in the
// catalog. Whatever stands at a target must survive every write that was not meant to replace it.

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QTemporaryDir>

#include "ExtensionRcloneTesting.h"
#include "FileProvider/DriveItem.h"

namespace zephrilon {
namespace {

using namespace fixtures;
namespace Id = FileProviderItemIdentifier;
using Field = FileProviderItemField;
using Option = FileProviderModifyItemOption;
using Code = FileProviderError::Code;

class ExtensionWritesRclone : public ExtensionRcloneTest {
protected:
    // A local file holding `bytes`, as a host hands contents over.
    QString contents(const QByteArray& bytes) {
        const QString path = scratch.filePath(QString::number(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QByteArray onDrive(const QString& path) const {
        QFile file(local(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    bool existsOnDrive(const QString& path) const { return QFileInfo::exists(local(path)); }

    // Every file on the drive, by path.
    QStringList driveFiles() const {
        QStringList paths;
        QDirIterator it(service.localFolder(), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            paths.append(QDir(service.localFolder()).relativeFilePath(it.next()));
        }
        paths.sort();
        return paths;
    }

    // Gives the files one modification time, so that only their bytes tell them apart.
    void sameTime(const QStringList& paths) {
        for (const QString& path : paths) {
            QFile file(local(path));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                                         QFileDevice::FileModificationTime));
        }
    }

    static FileProviderItemPointer describe(const QString& identifier, const QString& parent,
                                            const QString& name, bool folder = false) {
        return std::make_shared<FileProviderItemTemplate>(
            identifier, parent, name,
            folder ? FileProviderContentType::folder : FileProviderContentType::data);
    }

    FileProviderReplicatedExtension::WriteResult create(
        const QString& parent, const QString& name, std::optional<QString> bytes = std::nullopt) {
        return runToCompletion(extension->createItem(describe(QString(), parent, name, !bytes),
                                                     bytes, {}, nullptr, CancellationToken()));
    }

    QCoro::Task<FileProviderReplicatedExtension::WriteResult> modify(
        const QString& identifier, const QString& parent, const QString& name,
        FileProviderItemFields fields, FileProviderModifyItemOptions options = {},
        std::optional<QString> bytes = std::nullopt, QByteArray baseVersion = {}) {
        return extension->modifyItem(describe(identifier, parent, name), {baseVersion, {}}, fields,
                                     bytes, options, nullptr, CancellationToken());
    }

    // Moves or renames the item at `path` to `parent` (a folder path) and `name`.
    QCoro::Task<FileProviderReplicatedExtension::WriteResult> moveTo(
        const QString& path, const QString& parent, const QString& name,
        FileProviderModifyItemOptions options = {}) {
        const QString parentId = parent.isEmpty() ? Id::rootContainer : idOf(parent);
        return modify(idOf(path), parentId, name, {Field::filename, Field::parentItemIdentifier},
                      options);
    }

    QTemporaryDir scratch;
    int files = 0;
};

TEST_F(ExtensionWritesRclone, CreatesFoldersAndFilesAndNeverOverwritesWhatIsThere) {
    open();
    const auto docs = create(Id::rootContainer, "Docs");
    EXPECT_TRUE(docs.item->isFolder());
    EXPECT_EQ(docs.item->itemIdentifier(), idOf("Docs"));
    EXPECT_TRUE(QFileInfo(local("Docs")).isDir());
    EXPECT_EQ(failureOfTask(extension->createItem(describe({}, Id::rootContainer, "Docs", true),
                                                  std::nullopt, {}, nullptr, {})),
              int(Code::filenameCollision));

    const auto file = create(docs.item->itemIdentifier(), "a.txt", contents("hello"));
    EXPECT_EQ(file.item->filename(), "a.txt");
    EXPECT_EQ(file.item->itemIdentifier(), idOf("Docs/a.txt"));
    EXPECT_EQ(file.item->parentItemIdentifier(), docs.item->itemIdentifier());
    EXPECT_EQ(file.item->documentSize(), 5);
    EXPECT_FALSE(file.shouldFetchContent);
    EXPECT_EQ(onDrive("Docs/a.txt"), "hello");
    // Made from content held here, the file counts as downloaded; a folder never does.
    EXPECT_TRUE(catalog->item(file.item->itemIdentifier())->materialized);
    EXPECT_FALSE(catalog->item(docs.item->itemIdentifier())->materialized);
    EXPECT_EQ(create(Id::rootContainer, "empty.txt", contents({})).item->documentSize(), 0);
    EXPECT_EQ(onDrive("empty.txt"), "");

    // Refused before anything is sent: no contents, or the trash as the folder.
    EXPECT_EQ(failureOfTask(extension->createItem(describe({}, Id::rootContainer, "none.txt"),
                                                  std::nullopt, {}, nullptr, {})),
              int(Code::noSuchItem));
    EXPECT_EQ(failureOfTask(extension->createItem(describe({}, Id::trashContainer, "t.txt"),
                                                  contents("t"), {}, nullptr, {})),
              int(Code::noSuchItem));
    EXPECT_FALSE(existsOnDrive("none.txt"));
    EXPECT_FALSE(existsOnDrive(".zephrilon-trash"));

    // A name taken on the drive since the folder was listed keeps what is there; the new file
    // goes to its conflict copy.
    put("Docs/taken.txt", "theirs");
    const auto taken = create(docs.item->itemIdentifier(), "taken.txt", contents("mine"));
    EXPECT_TRUE(taken.item->filename().startsWith("taken (conflicted copy "))
        << taken.item->filename().toStdString();
    EXPECT_TRUE(taken.item->filename().endsWith(").txt"));
    EXPECT_EQ(onDrive("Docs/taken.txt"), "theirs");
    EXPECT_EQ(onDrive("Docs/" + taken.item->filename()), "mine");
    // A folder of that name too.
    ASSERT_TRUE(QDir().mkpath(local("Docs/folder.txt")));
    const auto besideFolder = create(docs.item->itemIdentifier(), "folder.txt", contents("file"));
    EXPECT_TRUE(besideFolder.item->filename().startsWith("folder (conflicted copy "));
    EXPECT_EQ(onDrive("Docs/" + besideFolder.item->filename()), "file");
    EXPECT_TRUE(QFileInfo(local("Docs/folder.txt")).isDir());

    EXPECT_EQ(driveFiles(),
              QStringList({"Docs/a.txt", "Docs/" + besideFolder.item->filename(),
                           "Docs/" + taken.item->filename(), "Docs/taken.txt", "empty.txt"}));
}

TEST_F(ExtensionWritesRclone, RenamesAndMovesReplaceWhatIsThereOnlyOnPurpose) {
    put("Docs/a.txt", "AAAA");
    put("Docs/b.txt", "BBBB");
    put("Docs/Full/inside.txt");
    put("Other/keep.txt");
    sameTime({"Docs/a.txt", "Docs/b.txt"});
    open("Docs");
    open("Other");

    // A taken name is refused unless the caller replaces it; a file replaced by one of the same
    // size and time still takes the moved bytes.
    EXPECT_EQ(failureOfTask(moveTo("Docs/a.txt", "Docs", "b.txt")), int(Code::filenameCollision));
    EXPECT_EQ(onDrive("Docs/a.txt"), "AAAA");
    EXPECT_EQ(onDrive("Docs/b.txt"), "BBBB");
    const QString replacedId = idOf("Docs/b.txt");
    const auto replaced =
        runToCompletion(moveTo("Docs/a.txt", "Docs", "b.txt", Option::replacesExistingItem));
    EXPECT_EQ(onDrive("Docs/b.txt"), "AAAA");
    EXPECT_FALSE(existsOnDrive("Docs/a.txt"));
    EXPECT_EQ(replaced.item->itemIdentifier(), idOf("Docs/b.txt"));
    EXPECT_EQ(replaced.item->itemIdentifier(), replacedId);
    EXPECT_EQ(idOf("Docs/a.txt"), QString());

    // A rename in its folder keeps the row; a move to another folder lands there.
    const auto renamed = runToCompletion(moveTo("Docs/b.txt", "Docs", "c.txt"));
    EXPECT_EQ(renamed.item->itemIdentifier(), replacedId);
    const auto moved = runToCompletion(moveTo("Docs/c.txt", "Other", "c.txt"));
    EXPECT_EQ(moved.item->itemIdentifier(), idOf("Other/c.txt"));
    EXPECT_EQ(moved.item->parentItemIdentifier(), idOf("Other"));
    EXPECT_EQ(onDrive("Other/c.txt"), "AAAA");

    // A folder replaces only an empty folder, and nothing replaces across kinds.
    open("Docs/Full");
    EXPECT_EQ(failureOfTask(moveTo("Other", "Docs", "Full", Option::replacesExistingItem)),
              int(Code::directoryNotEmpty));
    EXPECT_EQ(failureOfTask(moveTo("Other/c.txt", "Docs", "Full", Option::replacesExistingItem)),
              int(Code::filenameCollision));
    EXPECT_EQ(onDrive("Docs/Full/inside.txt"), "x");
    EXPECT_EQ(onDrive("Other/c.txt"), "AAAA");
}

TEST_F(ExtensionWritesRclone, AFolderMovesWithEverythingInItAndItsRowsFollow) {
    put("Tree/x.txt", "x");
    put("Tree/Deep/y.txt", "y");
    put("Tree/Deep/Deeper/z.txt", "z");
    QDir().mkpath(local("Dest/Empty"));
    open("Tree/Deep/Deeper");
    open("Dest/Empty");
    const QString y = idOf("Tree/Deep/y.txt");
    const QString z = idOf("Tree/Deep/Deeper/z.txt");
    const QString deep = idOf("Tree/Deep");

    const auto moved = runToCompletion(moveTo("Tree", "Dest", "Moved"));
    EXPECT_EQ(moved.item->filename(), "Moved");
    EXPECT_FALSE(existsOnDrive("Tree"));
    EXPECT_EQ(onDrive("Dest/Moved/Deep/Deeper/z.txt"), "z");
    // The rows beneath keep their ids at their new paths, and nothing is found at the old ones.
    EXPECT_EQ(idOf("Dest/Moved/Deep"), deep);
    EXPECT_EQ(idOf("Dest/Moved/Deep/y.txt"), y);
    EXPECT_EQ(idOf("Dest/Moved/Deep/Deeper/z.txt"), z);
    for (const char* name : {"x.txt", "y.txt", "z.txt", "Deep"}) {
        for (const CatalogItem& found : catalog->search(localDomain.identifier, name, 10)) {
            EXPECT_TRUE(found.path.startsWith("Dest/Moved/")) << found.path.toStdString();
        }
    }

    // Into an empty folder, replacing it on purpose.
    runToCompletion(moveTo("Dest/Moved", "Dest", "Empty", Option::replacesExistingItem));
    EXPECT_EQ(onDrive("Dest/Empty/Deep/Deeper/z.txt"), "z");
    EXPECT_FALSE(existsOnDrive("Dest/Moved"));
    EXPECT_EQ(idOf("Dest/Empty/Deep/Deeper/z.txt"), z);
}

TEST_F(ExtensionWritesRclone, TrashKeepsEveryItemUnderItsFormerPathAndRestoreNeverReplaces) {
    put("a/b.txt", "one");
    open("a");
    const auto trashed = runToCompletion(
        modify(idOf("a/b.txt"), Id::trashContainer, "b.txt", Field::parentItemIdentifier));
    EXPECT_EQ(trashed.item->parentItemIdentifier(), Id::trashContainer);
    EXPECT_EQ(trashed.item->itemIdentifier(), idOf(".zephrilon-trash/a/b.txt"));
    EXPECT_EQ(onDrive(".zephrilon-trash/a/b.txt"), "one");
    EXPECT_FALSE(existsOnDrive("a/b.txt"));

    // The same path trashed again takes the next free name; both stay.
    put("a/b.txt", "two");
    open("a");
    runToCompletion(
        modify(idOf("a/b.txt"), Id::trashContainer, "b.txt", Field::parentItemIdentifier));
    EXPECT_EQ(onDrive(".zephrilon-trash/a/b 2.txt"), "two");
    EXPECT_EQ(onDrive(".zephrilon-trash/a/b.txt"), "one");

    // Back at its former path, whatever parent was asked for.
    const auto restored = runToCompletion(modify(trashed.item->itemIdentifier(), Id::rootContainer,
                                                 "b.txt", Field::parentItemIdentifier));
    EXPECT_EQ(onDrive("a/b.txt"), "one");
    EXPECT_EQ(restored.item->itemIdentifier(), idOf("a/b.txt"));
    EXPECT_EQ(restored.item->parentItemIdentifier(), idOf("a"));

    // A taken former path is refused, even when the caller would replace.
    runToCompletion(
        modify(idOf("a/b.txt"), Id::trashContainer, "b.txt", Field::parentItemIdentifier));
    put("a/b.txt", "three");
    EXPECT_EQ(failureOfTask(modify(idOf(".zephrilon-trash/a/b.txt"), Id::rootContainer, "b.txt",
                                   Field::parentItemIdentifier, Option::replacesExistingItem)),
              int(Code::filenameCollision));
    EXPECT_EQ(onDrive("a/b.txt"), "three");
    EXPECT_EQ(onDrive(".zephrilon-trash/a/b.txt"), "one");
}

TEST_F(ExtensionWritesRclone, ContentsReplaceAFileOnlyOverTheVersionTheEditStartedFrom) {
    put("f.txt", "old");
    open();
    const QString id = idOf("f.txt");
    const QByteArray base = extension->item(id)->itemVersion().contentVersion;

    const auto written = runToCompletion(
        modify(id, Id::rootContainer, "f.txt", Field::contents, {}, contents("new"), base));
    EXPECT_EQ(onDrive("f.txt"), "new");
    EXPECT_EQ(written.item->itemIdentifier(), id);
    EXPECT_EQ(written.item->documentSize(), 3);
    EXPECT_FALSE(written.shouldFetchContent);
    EXPECT_TRUE(catalog->item(id)->materialized);

    // The drive moved on from the version the edit started from: the edit goes to a copy.
    const auto conflicted = runToCompletion(
        modify(id, Id::rootContainer, "f.txt", Field::contents, {}, contents("mine"), base));
    EXPECT_TRUE(conflicted.shouldFetchContent);
    EXPECT_EQ(conflicted.item->itemIdentifier(), id);
    EXPECT_EQ(onDrive("f.txt"), "new");
    const QStringList files = driveFiles();
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    EXPECT_TRUE(files[0].startsWith("f (conflicted copy ")) << files[0].toStdString();
    EXPECT_EQ(onDrive(files[0]), "mine");
}

// A write that may have landed already (its reply was lost) takes a file at its place that
// holds its bytes as its own; any other file there is left alone as ever, and the write goes to
// its conflict copy.
TEST_F(ExtensionWritesRclone, AWriteThatMayHaveLandedTakesOnlyTheFileThatHoldsItsBytes) {
    put("edited.txt", "before");
    open();
    const QString id = idOf("edited.txt");
    const QByteArray base = extension->item(id)->itemVersion().contentVersion;
    const QString edit = contents("after the edit");
    // The landed bytes: the drive's file is written after the local one, as a copy of it is.
    put("edited.txt", "after the edit");
    put("same.txt", "landed");
    put("shorter.txt", "other");
    put("older.txt", "landed");
    sameTime({"older.txt"});  // written long before, by another device
    const QString landed = contents("landed");
    // The local files' times: before the drive's, but after older.txt's.
    for (const QString& path : {edit, landed}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60),
                                     QFileDevice::FileModificationTime));
    }

    const auto written = runToCompletion(modify(
        id, Id::rootContainer, "edited.txt", Field::contents, Option::mayAlreadyExist, edit, base));
    EXPECT_FALSE(written.shouldFetchContent);
    EXPECT_EQ(written.item->itemIdentifier(), id);
    EXPECT_EQ(written.item->documentSize(), 14);
    const struct {
        const char* name;
        bool taken;
    } cases[] = {{"same.txt", true}, {"shorter.txt", false}, {"older.txt", false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const QByteArray before = onDrive(each.name);
        const auto made = runToCompletion(
            extension->createItem(describe({}, Id::rootContainer, each.name), landed,
                                  FileProviderCreateItemOption::mayAlreadyExist, nullptr, {}));
        EXPECT_EQ(made.item->filename() == each.name, each.taken)
            << made.item->filename().toStdString();
        EXPECT_EQ(onDrive(each.name), before);
    }
    const QStringList files = driveFiles();
    ASSERT_EQ(files.size(), 6) << files.join(", ").toStdString();
    EXPECT_TRUE(files[1].startsWith("older (conflicted copy ")) << files[1].toStdString();
    EXPECT_TRUE(files[4].startsWith("shorter (conflicted copy ")) << files[4].toStdString();
}

// The drive deleted x.txt and made y.txt of the same size and time, and a listing gave x.txt's
// row to y.txt: requests for the item where its caller saw it (x.txt) never touch y.txt.
TEST_F(ExtensionWritesRclone, AWriteActsOnlyOnTheItemWhereItsCallerSawIt) {
    put("x.txt", "xxxxx");
    sameTime({"x.txt"});
    open();
    const QString id = idOf("x.txt");
    const FileProviderItemVersion seen = extension->item(id)->itemVersion();
    QFile::remove(local("x.txt"));
    put("y.txt", "yyyyy");
    sameTime({"y.txt"});
    open();
    ASSERT_EQ(idOf("y.txt"), id);

    // Contents for x.txt, a rename of it and a move to the trash: the item is gone.
    EXPECT_EQ(failureOfTask(extension->modifyItem(describe(id, Id::rootContainer, "x.txt"),
                                                  {seen.contentVersion, {}}, Field::contents,
                                                  contents("mine"), {}, nullptr, {})),
              int(Code::noSuchItem));
    EXPECT_EQ(failureOfTask(extension->modifyItem(describe(id, Id::rootContainer, "w.txt"), seen,
                                                  Field::filename, std::nullopt, {}, nullptr, {})),
              int(Code::noSuchItem));
    EXPECT_EQ(failureOfTask(extension->modifyItem(describe(id, Id::trashContainer, "x.txt"), seen,
                                                  Field::parentItemIdentifier, std::nullopt, {},
                                                  nullptr, {})),
              int(Code::noSuchItem));
    // Its delete deletes nothing, and succeeds.
    runToCompletion(extension->deleteItem(id, seen, {}, {}));
    EXPECT_EQ(driveFiles(), QStringList({"y.txt"}));
    EXPECT_EQ(onDrive("y.txt"), "yyyyy");

    // Contents for a file deleted on the drive since it was listed: gone too.
    put("z.txt", "zz");
    open();
    const QString z = idOf("z.txt");
    const QByteArray base = extension->item(z)->itemVersion().contentVersion;
    QFile::remove(local("z.txt"));
    EXPECT_EQ(failureOfTask(modify(z, Id::rootContainer, "z.txt", Field::contents, {},
                                   contents("new"), base)),
              int(Code::noSuchItem));
    EXPECT_FALSE(existsOnDrive("z.txt"));
    EXPECT_EQ(idOf("z.txt"), QString());
}

// A file copied in keeps the time of the local file it came from; a time set later reaches the
// drive, and the item given back shows it.
TEST_F(ExtensionWritesRclone, FilesKeepTheTimesTheyAreGiven) {
    open();
    const QString source = contents("with a time");
    const QDateTime made = QDateTime::fromMSecsSinceEpoch(1500000000123, Qt::UTC);
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(made, QFileDevice::FileModificationTime));
    }
    const auto created = create(Id::rootContainer, "timed.txt", source);
    EXPECT_EQ(created.item->contentModificationDate(), made);
    EXPECT_EQ(QFileInfo(local("timed.txt")).lastModified().toUTC(), made);

    const QDateTime set = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    const auto changed = runToCompletion(extension->modifyItem(
        std::make_shared<FileProviderItemTemplate>(created.item->itemIdentifier(),
                                                   Id::rootContainer, "timed.txt",
                                                   FileProviderContentType::data, set),
        created.item->itemVersion(), Field::contentModificationDate, std::nullopt, {}, nullptr,
        {}));
    EXPECT_EQ(changed.item->contentModificationDate(), set);
    EXPECT_EQ(QFileInfo(local("timed.txt")).lastModified().toUTC(), set);
    EXPECT_EQ(onDrive("timed.txt"), "with a time");
    EXPECT_EQ(catalog->item(created.item->itemIdentifier())->modified, set);
}

// A time set on a file another device rewrote at another size since it was listed reaches the
// drive with the newer bytes, which stay as they are.
TEST_F(ExtensionWritesRclone, ATimeSetOnAFileRewrittenOnTheDriveReachesItsNewBytes) {
    open();
    const auto created = create(Id::rootContainer, "shared.txt", contents("first"));
    {
        QFile file(local("shared.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write("rewritten elsewhere, longer"), 27);
    }
    const QDateTime set = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    const auto changed = runToCompletion(extension->modifyItem(
        std::make_shared<FileProviderItemTemplate>(created.item->itemIdentifier(),
                                                   Id::rootContainer, "shared.txt",
                                                   FileProviderContentType::data, set),
        created.item->itemVersion(), Field::contentModificationDate, std::nullopt, {}, nullptr,
        {}));
    EXPECT_EQ(onDrive("shared.txt"), "rewritten elsewhere, longer");
    EXPECT_EQ(QFileInfo(local("shared.txt")).lastModified().toUTC(), set);
    EXPECT_EQ(changed.item->contentModificationDate(), set);
    EXPECT_EQ(catalog->item(created.item->itemIdentifier())->size, 27);
}

TEST_F(ExtensionWritesRclone, AFolderGoesOnlyWhenItHoldsNothingUnlessTheDeleteIsRecursive) {
    put("Full/known.txt");
    put("Full/Sub/deep.txt");
    QDir().mkpath(local("Empty"));
    put("file.txt");
    open("Full/Sub");
    open("Empty");
    put("Full/unlisted.txt");

    EXPECT_EQ(failureOfTask(extension->deleteItem(idOf("Full"), {}, {}, {})),
              int(Code::directoryNotEmpty));
    EXPECT_EQ(onDrive("Full/unlisted.txt"), "x");
    EXPECT_TRUE(catalog->item(localDomain.identifier, "Full/Sub/deep.txt"));

    runToCompletion(extension->deleteItem(idOf("Empty"), {}, {}, {}));
    EXPECT_FALSE(existsOnDrive("Empty"));
    EXPECT_EQ(idOf("Empty"), QString());
    runToCompletion(extension->deleteItem(idOf("file.txt"), {}, {}, {}));
    EXPECT_FALSE(existsOnDrive("file.txt"));
    EXPECT_EQ(idOf("file.txt"), QString());

    // Recursive: everything goes, and no row beneath stays live.
    const QString deep = idOf("Full/Sub/deep.txt");
    runToCompletion(
        extension->deleteItem(idOf("Full"), {}, FileProviderDeleteItemOption::recursive, {}));
    EXPECT_FALSE(existsOnDrive("Full"));
    EXPECT_FALSE(catalog->item(deep));
    EXPECT_TRUE(catalog->search(localDomain.identifier, "deep", 10).isEmpty());

    // What the catalog does not know counts as deleted.
    runToCompletion(extension->deleteItem("no-such-row", {}, {}, {}));
}

}  // namespace
}  // namespace zephrilon
