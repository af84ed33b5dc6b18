// Writing to a drive through its mount: trees copied in, folders made, moved and removed, the
// save patterns of editors and shells, and files changed on the drive while they are written.
// Every case checks the bytes the drive holds, and that no temporary object is left on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "HostTesting.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "support/FileTree.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

const QString domain = QStringLiteral("app.zephrilon.local");

// Bytes whose every 8-byte word holds its own offset: any misplaced byte shows.
QByteArray countingBytes(qint64 offset, qint64 length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        const quint64 word = quint64((offset + i) / 8 * 8);
        bytes[i] = char(word >> (8 * ((offset + i) % 8)));
    }
    return bytes;
}

// Every file and folder below `root`, relative and sorted; the trash folder left out.
QStringList entriesBelow(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = QDir(root).relativeFilePath(it.next());
        if (!entry.startsWith(QStringLiteral(".zephrilon-trash"))) {
            entries.append(entry);
        }
    }
    entries.sort();
    return entries;
}

// Runs a shell command line; returns its exit code.
int shell(const QString& line) {
    const CommandResult result = runCommand(QStringLiteral("sh"), {QStringLiteral("-c"), line});
    EXPECT_EQ(result.exitCode, 0) << line.toStdString() << ": " << result.errors.toStdString();
    return result.exitCode;
}

// The errno of a call that returns -1 on failure; 0 on success.
int errorOf(int result) {
    return result < 0 ? errno : 0;
}

// The catalog's live paths beneath `folder` ("" for all), sorted.
QStringList cataloged(const QString& folder = QString()) {
    Catalog catalog(Catalog::defaultURL());
    QStringList paths;
    for (const CatalogItem& item : catalog.allItems(domain, 100000)) {
        if (folder.isEmpty() || item.path.startsWith(folder + '/')) {
            paths.append(item.path);
        }
    }
    paths.sort();
    return paths;
}

class HostWrite : public ::testing::Test {
protected:
    QString remote(const QString& path = QString()) const {
        return path.isEmpty() ? service.localFolder() : service.localFolder() + '/' + path;
    }
    QString mounted(const QString& path) const { return mountPoint + '/' + path; }

    // No upload left anything on the drive under a temporary name.
    void expectNoTemporaryObjects() {
        for (const QString& entry : entriesBelow(remote())) {
            EXPECT_FALSE(QFileInfo(entry).fileName().startsWith(".zephrilon-upload-"))
                << entry.toStdString();
        }
    }

    RcloneService service;
    MountedDrive drive{service};
    QString mountPoint;
};

#define MOUNT()                          \
    do {                                 \
        ZEPHRILON_MOUNT_OR_SKIP(drive);  \
        mountPoint = drive.mountPoint(); \
    } while (false)

}  // namespace

TEST_F(HostWrite, ATreeCopiedInArrivesWholeAndFolderChangesReachTheDriveAndTheCatalog) {
    MOUNT();
    QTemporaryDir source;
    ASSERT_TRUE(fixtures::makeFileTree(source.path(), 7, {12, 60, 3, 20000}));

    ASSERT_EQ(shell(QStringLiteral("cp -r '%1' '%2'").arg(source.path(), mounted("Tree"))), 0);
    const CommandResult difference =
        runCommand(QStringLiteral("diff"), {QStringLiteral("-r"), source.path(), remote("Tree")});
    EXPECT_EQ(difference.exitCode, 0) << difference.output.toStdString();
    EXPECT_EQ(entriesBelow(mounted("Tree")), entriesBelow(source.path()));
    EXPECT_EQ(cataloged("Tree"), [&] {
        QStringList paths;
        for (const QString& entry : entriesBelow(source.path())) {
            paths.append("Tree/" + entry);
        }
        return paths;
    }());
    expectNoTemporaryObjects();

    // mkdir -p, then moves within a folder and across folders.
    ASSERT_EQ(shell(QStringLiteral("mkdir -p '%1'").arg(mounted("Made/deeper/deepest"))), 0);
    EXPECT_TRUE(QFileInfo(remote("Made/deeper/deepest")).isDir());
    writeFile(mounted("Made/note.txt"), "note\n");
    ASSERT_EQ(shell(QStringLiteral("mv '%1' '%2'")
                        .arg(mounted("Made/note.txt"), mounted("Made/renamed.txt"))),
              0);
    ASSERT_EQ(shell(QStringLiteral("mv '%1' '%2'")
                        .arg(mounted("Made/renamed.txt"), mounted("Made/deeper/deepest/"))),
              0);
    EXPECT_EQ(readFile(remote("Made/deeper/deepest/renamed.txt")), "note\n");
    EXPECT_FALSE(QFileInfo::exists(remote("Made/note.txt")));
    EXPECT_FALSE(QFileInfo::exists(remote("Made/renamed.txt")));
    EXPECT_EQ(readFile(mounted("Made/deeper/deepest/renamed.txt")), "note\n");
    EXPECT_EQ(cataloged("Made"), QStringList({"Made/deeper", "Made/deeper/deepest",
                                              "Made/deeper/deepest/renamed.txt"}));

    // A folder renamed with its nested tree: every file reads through its new path, and the
    // catalog keeps no row at the old one.
    ASSERT_EQ(shell(QStringLiteral("mv '%1' '%2'").arg(mounted("Tree"), mounted("Made/Moved"))), 0);
    EXPECT_FALSE(QFileInfo::exists(remote("Tree")));
    EXPECT_EQ(runCommand(QStringLiteral("diff"),
                         {QStringLiteral("-r"), source.path(), mounted("Made/Moved")})
                  .exitCode,
              0);
    EXPECT_EQ(runCommand(QStringLiteral("diff"),
                         {QStringLiteral("-r"), source.path(), remote("Made/Moved")})
                  .exitCode,
              0);
    EXPECT_TRUE(cataloged("Tree").isEmpty());
    Catalog catalog(Catalog::defaultURL());
    for (const QString& entry : entriesBelow(source.path())) {
        const QString name = QFileInfo(entry).fileName();
        for (const CatalogItem& found : catalog.search(domain, name, 100)) {
            EXPECT_FALSE(found.path.startsWith("Tree/")) << found.path.toStdString();
        }
        EXPECT_TRUE(catalog.item(domain, "Made/Moved/" + entry)) << entry.toStdString();
    }

    // rm -r takes it all, on the drive and in the catalog.
    ASSERT_EQ(shell(QStringLiteral("rm -r '%1'").arg(mounted("Made"))), 0);
    EXPECT_FALSE(QFileInfo::exists(remote("Made")));
    EXPECT_FALSE(QFileInfo::exists(mounted("Made")));
    EXPECT_TRUE(cataloged("Made").isEmpty());
    expectNoTemporaryObjects();
}

TEST_F(HostWrite, EditorAndShellSavePatternsLeaveExactlyTheExpectedBytes) {
    constexpr qint64 mebibyte = 1 << 20;
    writeFile(remote("sed.txt"), "alpha\nbeta\n");
    writeFile(remote("atomic.txt"), "old atomic\n");
    writeFile(remote("backup.txt"), "old backup\n");
    writeFile(remote("shell.txt"), "old shell\n");
    writeFile(remote("large.bin"), countingBytes(0, 24 * mebibyte));
    MOUNT();

    // sed -i: a temporary file of its own beside the original, renamed over it.
    ASSERT_EQ(shell(QStringLiteral("sed -i s/beta/gamma/ '%1'").arg(mounted("sed.txt"))), 0);
    EXPECT_EQ(readFile(remote("sed.txt")), "alpha\ngamma\n");

    // Write a temporary file, fsync it, rename it over the original.
    const QByteArray temporary = QFile::encodeName(mounted(".atomic.txt.swp"));
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(descriptor, 0) << errno;
    ASSERT_EQ(::write(descriptor, "new atomic\n", 11), 11);
    EXPECT_EQ(errorOf(::fsync(descriptor)), 0);
    EXPECT_EQ(errorOf(::close(descriptor)), 0);
    EXPECT_EQ(errorOf(::rename(temporary.constData(),
                               QFile::encodeName(mounted("atomic.txt")).constData())),
              0);
    EXPECT_EQ(readFile(remote("atomic.txt")), "new atomic\n");
    EXPECT_EQ(readFile(mounted("atomic.txt")), "new atomic\n");

    // Rename the original to a backup, write the file anew, unlink the backup.
    EXPECT_EQ(errorOf(::rename(QFile::encodeName(mounted("backup.txt")).constData(),
                               QFile::encodeName(mounted("backup.txt~")).constData())),
              0);
    writeFile(mounted("backup.txt"), "new backup\n");
    EXPECT_EQ(errorOf(::unlink(QFile::encodeName(mounted("backup.txt~")).constData())), 0);
    EXPECT_EQ(readFile(remote("backup.txt")), "new backup\n");

    // The shell's > and >>.
    ASSERT_EQ(
        shell(QStringLiteral("echo first > '%1' && echo second >> '%1'").arg(mounted("shell.txt"))),
        0);
    EXPECT_EQ(readFile(remote("shell.txt")), "first\nsecond\n");

    // dd into the middle of a large file nothing has read yet, leaving the rest as it was.
    QTemporaryDir scratch;
    const QByteArray patch(5000, 'P');
    writeFile(scratch.filePath("patch"), patch);
    const qint64 at = 10 * mebibyte + 5;
    ASSERT_EQ(shell(QStringLiteral("dd if='%1' of='%2' bs=4096 seek=%3 oflag=seek_bytes "
                                   "conv=notrunc status=none")
                        .arg(scratch.filePath("patch"), mounted("large.bin"))
                        .arg(at)),
              0);
    QByteArray expected = countingBytes(0, 24 * mebibyte);
    expected.replace(at, patch.size(), patch);
    const QByteArray written = readFile(remote("large.bin"));
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);

    EXPECT_EQ(entriesBelow(remote()),
              QStringList({"atomic.txt", "backup.txt", "large.bin", "sed.txt", "shell.txt"}));
}
