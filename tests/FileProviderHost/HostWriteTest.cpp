// Writing to a drive through its mount: trees copied in, folders made, moved and removed, the
// save patterns of editors and shells, and files changed on the drive while they are written.
// Every case checks the bytes the drive holds, and that no temporary object is left on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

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

class HostWrite : public MountTest {
protected:
    // No upload left anything on the drive under a temporary name.
    void expectNoTemporaryObjects() {
        for (const QString& entry : entriesBelow(remote())) {
            EXPECT_FALSE(QFileInfo(entry).fileName().startsWith(".zephrilon-upload-"))
                << entry.toStdString();
        }
    }
};

}  // namespace

TEST_F(HostWrite, ATreeCopiedInArrivesWholeAndFolderChangesReachTheDriveAndTheCatalog) {
    ZEPHRILON_MOUNT();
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

// Names the kernel was just told are missing show at once when the mount makes them: a file, a
// folder, the target of a rename.
TEST_F(HostWrite, NamesMissingAMomentAgoShowAtOnceWhenTheMountMakesThem) {
    ZEPHRILON_MOUNT();
    for (const char* name : {"made.txt", "folder", "folder/inner.txt", "renamed.txt"}) {
        ASSERT_EQ(statError(mounted(name)), ENOENT) << name;
    }

    writeFile(mounted("made.txt"), "made\n");
    EXPECT_EQ(statError(mounted("made.txt")), 0);
    ASSERT_TRUE(QDir().mkdir(mounted("folder")));
    EXPECT_TRUE(QFileInfo(mounted("folder")).isDir());
    EXPECT_EQ(statError(mounted("folder/inner.txt")), ENOENT);
    writeFile(mounted("folder/inner.txt"), "inner\n");
    EXPECT_EQ(readFile(mounted("folder/inner.txt")), "inner\n");
    ASSERT_EQ(errorOf(::rename(QFile::encodeName(mounted("made.txt")).constData(),
                               QFile::encodeName(mounted("renamed.txt")).constData())),
              0);
    EXPECT_EQ(readFile(mounted("renamed.txt")), "made\n");
    EXPECT_EQ(statError(mounted("made.txt")), ENOENT);
    EXPECT_EQ(namesIn(mounted("")), (QStringList{".zephrilon-trash", "folder", "renamed.txt"}));
    EXPECT_EQ(entriesBelow(remote()), (QStringList{"folder", "folder/inner.txt", "renamed.txt"}));
}

TEST_F(HostWrite, EditorAndShellSavePatternsLeaveExactlyTheExpectedBytes) {
    constexpr qint64 mebibyte = 1 << 20;
    writeFile(remote("sed.txt"), "alpha\nbeta\n");
    writeFile(remote("atomic.txt"), "old atomic\n");
    writeFile(remote("backup.txt"), "old backup\n");
    writeFile(remote("shell.txt"), "old shell\n");
    writeFile(remote("large.bin"), countingBytes(0, 24 * mebibyte));
    ZEPHRILON_MOUNT();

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

TEST_F(HostWrite, TheTrashTakesFilesUnderTheirFormerPathsAndGivesThemBack) {
    writeFile(remote("a/b.txt"), "one");
    writeFile(remote("x.txt"), "x");
    writeFile(remote("Folder/inside.txt"), "inside");
    ZEPHRILON_MOUNT();
    const auto renamed = [&](const QString& from, const QString& to) {
        return errorOf(::rename(QFile::encodeName(mounted(from)).constData(),
                                QFile::encodeName(mounted(to)).constData()));
    };

    // Into the trash, under the whole former path, however it was named there.
    ASSERT_EQ(
        shell(QStringLiteral("mv '%1' '%2/'").arg(mounted("a/b.txt"), mounted(".zephrilon-trash"))),
        0);
    EXPECT_EQ(readFile(remote(".zephrilon-trash/a/b.txt")), "one");
    EXPECT_FALSE(QFileInfo::exists(remote("a/b.txt")));
    EXPECT_EQ(readFile(mounted(".zephrilon-trash/a/b.txt")), "one");
    EXPECT_EQ(statError(mounted(".zephrilon-trash/b.txt")), ENOENT);
    EXPECT_EQ(statError(mounted("a/b.txt")), ENOENT);

    // The same path trashed again: both are kept.
    writeFile(mounted("a/b.txt"), "two");
    EXPECT_EQ(renamed("a/b.txt", ".zephrilon-trash/b.txt"), 0);
    EXPECT_EQ(readFile(remote(".zephrilon-trash/a/b 2.txt")), "two");
    EXPECT_EQ(readFile(remote(".zephrilon-trash/a/b.txt")), "one");
    EXPECT_EQ(readFile(mounted(".zephrilon-trash/a/b 2.txt")), "two");

    // Back out with mv: to its former path, or anywhere else (restored, then moved).
    ASSERT_EQ(shell(QStringLiteral("mv '%1' '%2'")
                        .arg(mounted(".zephrilon-trash/a/b.txt"), mounted("a/b.txt"))),
              0);
    EXPECT_EQ(readFile(remote("a/b.txt")), "one");
    EXPECT_EQ(readFile(mounted("a/b.txt")), "one");
    EXPECT_FALSE(QFileInfo::exists(remote(".zephrilon-trash/a/b.txt")));
    EXPECT_EQ(renamed("x.txt", ".zephrilon-trash/x.txt"), 0);
    EXPECT_EQ(renamed(".zephrilon-trash/x.txt", "a/elsewhere.txt"), 0);
    EXPECT_EQ(readFile(remote("a/elsewhere.txt")), "x");
    EXPECT_EQ(readFile(mounted("a/elsewhere.txt")), "x");
    EXPECT_FALSE(QFileInfo::exists(remote("x.txt")));

    // A restore never replaces what took the former path meanwhile.
    writeFile(mounted("a/b 2.txt"), "three");
    EXPECT_EQ(renamed(".zephrilon-trash/a/b 2.txt", "a/b 2.txt"), EEXIST);
    EXPECT_EQ(readFile(remote("a/b 2.txt")), "three");
    EXPECT_EQ(readFile(remote(".zephrilon-trash/a/b 2.txt")), "two");

    // Nothing is written inside the trash, and folders are deleted, never trashed.
    const QByteArray inTrash = QFile::encodeName(mounted(".zephrilon-trash/a/new.txt"));
    EXPECT_EQ(errorOf(::open(inTrash.constData(), O_WRONLY | O_CREAT, 0644)), EPERM);
    EXPECT_EQ(
        errorOf(::mkdir(QFile::encodeName(mounted(".zephrilon-trash/a/dir")).constData(), 0755)),
        EPERM);
    const QByteArray trashed = QFile::encodeName(mounted(".zephrilon-trash/a/b 2.txt"));
    EXPECT_EQ(errorOf(::open(trashed.constData(), O_WRONLY)), EPERM);
    EXPECT_EQ(errorOf(::truncate(trashed.constData(), 0)), EPERM);
    EXPECT_EQ(renamed(".zephrilon-trash/a/b 2.txt", ".zephrilon-trash/a/c.txt"), EPERM);
    EXPECT_EQ(renamed("Folder", ".zephrilon-trash/Folder"), EPERM);
    EXPECT_EQ(readFile(remote(".zephrilon-trash/a/b 2.txt")), "two");
    EXPECT_EQ(readFile(remote("Folder/inside.txt")), "inside");

    // rm in the trash deletes for good.
    ASSERT_EQ(shell(QStringLiteral("rm '%1'").arg(mounted(".zephrilon-trash/a/b 2.txt"))), 0);
    EXPECT_FALSE(QFileInfo::exists(remote(".zephrilon-trash/a/b 2.txt")));
    EXPECT_EQ(statError(mounted(".zephrilon-trash/a/b 2.txt")), ENOENT);
    expectNoTemporaryObjects();
}

TEST_F(HostWrite, AFileChangedOnTheDriveWhileWrittenSavesTheEditAsAConflictCopy) {
    writeFile(remote("doc.txt"), "original\n");
    ZEPHRILON_MOUNT();
    ASSERT_EQ(readFile(mounted("doc.txt")), "original\n");

    const int descriptor =
        ::open(QFile::encodeName(mounted("doc.txt")).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(descriptor, 0) << errno;
    ASSERT_EQ(::write(descriptor, "local edit\n", 11), 11);
    writeFile(remote("doc.txt"), "the other edit, longer\n");
    EXPECT_EQ(errorOf(::close(descriptor)), 0);

    EXPECT_EQ(readFile(remote("doc.txt")), "the other edit, longer\n");
    const QStringList files = entriesBelow(remote());
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    EXPECT_TRUE(files[0].startsWith("doc (conflicted copy ")) << files[0].toStdString();
    EXPECT_EQ(readFile(remote(files[0])), "local edit\n");
    // The mount shows the drive's version again, and the copy beside it.
    EXPECT_EQ(readFile(mounted("doc.txt")), "the other edit, longer\n");
    EXPECT_EQ(readFile(mounted(files[0])), "local edit\n");

    // A new file whose name was taken on the drive since the folder was listed: the drive
    // keeps what is there, the new file goes to its conflict copy, and close says so.
    ASSERT_EQ(listError(mountPoint), 0);
    writeFile(remote("new.txt"), "theirs\n");
    const int created = ::open(QFile::encodeName(mounted("new.txt")).constData(),
                               O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(created, 0) << errno;
    ASSERT_EQ(::write(created, "mine\n", 5), 5);
    EXPECT_EQ(errorOf(::close(created)), EEXIST);
    EXPECT_EQ(readFile(remote("new.txt")), "theirs\n");
    EXPECT_EQ(readFile(mounted("new.txt")), "theirs\n");
    QStringList copies = entriesBelow(remote()).filter("new (conflicted copy ");
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(remote(copies[0])), "mine\n");
    expectNoTemporaryObjects();
}

TEST_F(HostWrite, RefusalsComeAsErrnoAndLeaveTheDriveAsItWas) {
    writeFile(remote("Folder/known.txt"), "known");
    writeFile(remote("a.txt"), "AAAA");
    writeFile(remote("b.txt"), "BBBB");
    // Equal size and time: rclone would take one for the other.
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile file(remote(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                                     QFileDevice::FileModificationTime));
    }
    ZEPHRILON_MOUNT();
    const auto path = [&](const QString& name) { return QFile::encodeName(mounted(name)); };
    ASSERT_EQ(listError(mounted("Folder")), 0);

    // A folder holding a file the mount has not listed yet is not removed.
    writeFile(remote("Folder/unlisted.txt"), "unlisted");
    EXPECT_EQ(errorOf(::unlink(path("Folder/known.txt").constData())), 0);
    EXPECT_EQ(errorOf(::rmdir(path("Folder").constData())), ENOTEMPTY);
    EXPECT_EQ(readFile(remote("Folder/unlisted.txt")), "unlisted");
    EXPECT_FALSE(QFileInfo::exists(remote("Folder/known.txt")));

    // A name with a line break reaches nothing.
    EXPECT_EQ(errorOf(::open(path("bad\nname").constData(), O_WRONLY | O_CREAT, 0644)), EINVAL);
    EXPECT_EQ(errorOf(::mkdir(path("bad\rname").constData(), 0755)), EINVAL);
    EXPECT_EQ(errorOf(::rename(path("a.txt").constData(), path("bad\nname").constData())), EINVAL);

    // Exchanges, links, special files and extended attributes are refused.
    EXPECT_EQ(errorOf(::renameat2(AT_FDCWD, path("a.txt").constData(), AT_FDCWD,
                                  path("b.txt").constData(), RENAME_EXCHANGE)),
              EINVAL);
    EXPECT_EQ(errorOf(::symlink("a.txt", path("link").constData())), EPERM);
    EXPECT_EQ(errorOf(::link(path("a.txt").constData(), path("hard").constData())), EPERM);
    EXPECT_EQ(errorOf(::mkfifo(path("fifo").constData(), 0644)), EPERM);
    EXPECT_EQ(errorOf(::setxattr(path("a.txt").constData(), "user.note", "x", 1, 0)), EOPNOTSUPP);
    // Times and modes are taken as set and change nothing.
    EXPECT_EQ(shell(QStringLiteral("touch '%1' && chmod 600 '%1'").arg(mounted("a.txt"))), 0);
    EXPECT_EQ(readFile(remote("a.txt")), "AAAA");

    // A name taken on the drive behind the mount is not replaced without asking...
    writeFile(remote("behind.txt"), "behind");
    EXPECT_EQ(errorOf(::renameat2(AT_FDCWD, path("a.txt").constData(), AT_FDCWD,
                                  path("behind.txt").constData(), RENAME_NOREPLACE)),
              EEXIST);
    EXPECT_EQ(readFile(remote("behind.txt")), "behind");
    // ...and a file moved over one of the same size and time replaces it with its own bytes.
    ASSERT_EQ(shell(QStringLiteral("mv '%1' '%2'").arg(mounted("a.txt"), mounted("b.txt"))), 0);
    EXPECT_EQ(readFile(remote("b.txt")), "AAAA");
    EXPECT_FALSE(QFileInfo::exists(remote("a.txt")));
    EXPECT_EQ(readFile(mounted("b.txt")), "AAAA");

    EXPECT_EQ(entriesBelow(remote()),
              QStringList({"Folder", "Folder/unlisted.txt", "b.txt", "behind.txt"}));
}

TEST_F(HostWrite, AnUploadCutShortByAKilledServiceLosesNothingAndIsRetried) {
    constexpr qint64 size = 200 << 20;
    writeFile(remote("big.bin"), "old content\n");
    ZEPHRILON_MOUNT();
    QTemporaryDir scratch;
    const QByteArray bytes = countingBytes(0, size);
    writeFile(scratch.filePath("big.bin"), bytes);

    const int descriptor =
        ::open(QFile::encodeName(mounted("big.bin")).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(descriptor, 0) << errno;
    for (qint64 done = 0; done < size;) {
        const ssize_t step = ::write(descriptor, bytes.constData() + done, size_t(size - done));
        ASSERT_GT(step, 0) << errno;
        done += step;
    }
    // close uploads; the service is frozen once part of it has arrived, then killed.
    int closed = 0;
    std::thread closing([&] { closed = errorOf(::close(descriptor)); });
    QString partial;
    for (int attempt = 0; attempt < 20000 && partial.isEmpty(); ++attempt) {
        for (const QString& entry : entriesBelow(remote())) {
            if (entry.startsWith(".zephrilon-upload-") && QFileInfo(remote(entry)).size() > 0) {
                ::kill(pid_t(service.pid()), SIGSTOP);
                partial = entry;
            }
        }
        QThread::usleep(500);
    }
    service.kill();
    closing.join();
    ASSERT_FALSE(partial.isEmpty()) << "the upload was never seen under way";
    EXPECT_LT(QFileInfo(remote(partial)).size(), size);
    // The content is kept for a retry: the close says the file is saved.
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(readFile(remote("big.bin")), "old content\n");
    EXPECT_TRUE(readFile(drive.domainFolder() + "/host.log").contains("upload of big.bin failed"));
    // The mount keeps showing what was written.
    EXPECT_EQ(QFileInfo(mounted("big.bin")).size(), size);

    // The service back on its port: a retry completes the upload over the old file, leaving
    // no temporary object and no conflict copy.
    service.restart();
    for (int attempt = 0; attempt < 600 && QFileInfo(remote("big.bin")).size() != size; ++attempt) {
        QThread::msleep(100);
    }
    EXPECT_TRUE(readFile(remote("big.bin")) == bytes);
    EXPECT_EQ(entriesBelow(remote()), QStringList({"big.bin"}));
}

// A service that takes longer to send a file on than the client waits in silence (here its
// bandwidth limited, the client's silence limit shortened): the upload runs as a job of the
// service, and ends once, with the bytes on the drive.
TEST_F(HostWrite, AnUploadTheServiceTakesLongToSendOnIsNeitherCutOffNorRepeated) {
    qputenv("ZEPHRILON_RC_TIMEOUT_MS", "2000");
    ZEPHRILON_MOUNT();
    qunsetenv("ZEPHRILON_RC_TIMEOUT_MS");
    service.call(QStringLiteral("core/bwlimit"), {{QStringLiteral("rate"), QStringLiteral("1M")}});
    QTemporaryDir scratch;
    const QByteArray bytes = countingBytes(0, 6 << 20);
    writeFile(scratch.filePath("slow.bin"), bytes);

    ASSERT_EQ(
        shell(
            QStringLiteral("cp '%1' '%2'").arg(scratch.filePath("slow.bin"), mounted("slow.bin"))),
        0);
    EXPECT_TRUE(readFile(remote("slow.bin")) == bytes);
    EXPECT_EQ(entriesBelow(remote()), QStringList({"slow.bin"}));
    const QString log = QString::fromUtf8(readFile(drive.domainFolder() + "/host.log"));
    EXPECT_FALSE(log.contains("upload of slow.bin failed")) << log.toStdString();
}

// A write that has to wait while its file is sent keeps its own bytes, whatever else the mount
// is asked to write meanwhile.
TEST_F(HostWrite, AWriteWaitingForItsFilesUploadKeepsItsOwnBytes) {
    ZEPHRILON_MOUNT();
    service.call(QStringLiteral("core/bwlimit"), {{QStringLiteral("rate"), QStringLiteral("1M")}});
    const QByteArray first = countingBytes(0, 3 << 20);
    const int writer = ::open(QFile::encodeName(mounted("waited.bin")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(writer, 0) << errno;
    ASSERT_EQ(::write(writer, first.constData(), size_t(first.size())), first.size());
    const int second = ::open(QFile::encodeName(mounted("waited.bin")).constData(), O_WRONLY);
    ASSERT_GE(second, 0) << errno;

    // The first writer's close sends the file, slowly.
    int closed = -1;
    std::thread closing([&] { closed = errorOf(::close(writer)); });
    bool sending = false;
    for (int attempt = 0; attempt < 20000 && !sending; ++attempt) {
        for (const QString& entry : entriesBelow(remote())) {
            sending = sending || entry.startsWith(".zephrilon-upload-");
        }
        QThread::usleep(500);
    }
    ASSERT_TRUE(sending) << "the upload was never seen under way";

    // The second writer's bytes wait for the upload to end; another file's are taken meanwhile.
    const QByteArray patch(4096, 'P');
    std::atomic<ssize_t> patched = -1;
    std::thread patching(
        [&] { patched = ::pwrite(second, patch.constData(), size_t(patch.size()), 4096); });
    QThread::msleep(200);
    const QByteArray other = countingBytes(12345, 1 << 20);
    writeFile(mounted("other.bin"), other);
    const bool waited = patched == -1;
    patching.join();
    closing.join();
    service.call(QStringLiteral("core/bwlimit"), {{QStringLiteral("rate"), QStringLiteral("off")}});
    EXPECT_TRUE(waited) << "the second write did not wait for the upload";
    EXPECT_EQ(patched, patch.size());
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(errorOf(::close(second)), 0);

    QByteArray expected = first;
    expected.replace(4096, patch.size(), patch);
    EXPECT_TRUE(readFile(remote("waited.bin")) == expected);
    EXPECT_TRUE(readFile(remote("other.bin")) == other);
    expectNoTemporaryObjects();
}

// The rows of files closed one after another are committed together a moment later. A host
// killed right after their closes (their rows, or some of them, not committed yet) has put each
// file on the drive once, under its name; the host that comes back lists them, once each, with
// their rows, and resumes nothing.
TEST_F(HostWrite, AHostKilledRightAfterClosesShowsEachClosedFileOnceWhenItComesBack) {
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    ZEPHRILON_MOUNT();
    ASSERT_TRUE(QDir().mkdir(mounted("batch")));
    QStringList names;
    for (int number = 0; number < 30; ++number) {
        names.append(QStringLiteral("file-%1.bin").arg(number, 2, 10, QLatin1Char('0')));
        writeFile(mounted("batch/" + names.last()), QByteArray(100 + number, char('a' + number)));
    }
    const qint64 host = drive.hostPid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
    // What the closes promised: every file on the drive, whole, and nothing else.
    EXPECT_EQ(entriesBelow(remote("batch")), names);
    for (int number = 0; number < names.size(); ++number) {
        EXPECT_EQ(readFile(remote("batch/" + names[number])),
                  QByteArray(100 + number, char('a' + number)))
            << names[number].toStdString();
    }

    ASSERT_FALSE(drive.add().has_value());
    ASSERT_NE(drive.hostPid(), host);
    EXPECT_EQ(entriesBelow(mounted("batch")), names);
    for (int number = 0; number < names.size(); ++number) {
        EXPECT_EQ(readFile(mounted("batch/" + names[number])),
                  QByteArray(100 + number, char('a' + number)))
            << names[number].toStdString();
    }
    QStringList paths;
    for (const QString& name : std::as_const(names)) {
        paths.append("batch/" + name);
    }
    EXPECT_EQ(cataloged("batch"), paths);
    // Nothing was sent again: no copy beside a file, no temporary object.
    QThread::msleep(300);
    EXPECT_EQ(entriesBelow(remote("batch")), names);
    expectNoTemporaryObjects();
}

TEST_F(HostWrite, AHostKilledWithAFailedUploadResumesItWhenItComesBack) {
    // The supervisor's restart throttle, shortened: the test waits for the restart.
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    writeFile(remote("edited.txt"), "before\n");
    ZEPHRILON_MOUNT();
    ASSERT_EQ(readFile(mounted("edited.txt")), "before\n");

    service.stop();
    const auto save = [&](const QString& name, const QByteArray& bytes) {
        const int descriptor = ::open(QFile::encodeName(mounted(name)).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(descriptor, 0) << errno;
        EXPECT_EQ(::write(descriptor, bytes.constData(), size_t(bytes.size())), bytes.size());
        return errorOf(::close(descriptor));
    };
    // Kept for a retry: the closes say the files are saved.
    EXPECT_EQ(save("new.txt", "new while away\n"), 0);
    EXPECT_EQ(save("edited.txt", "after\n"), 0);
    EXPECT_EQ(readFile(mounted("new.txt")), "new while away\n");
    EXPECT_EQ(readFile(mounted("edited.txt")), "after\n");
    // Still open for writing when the host goes: it may be partial, and is never uploaded.
    const int open =
        ::open(QFile::encodeName(mounted("open.txt")).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(open, 0) << errno;
    ASSERT_EQ(::write(open, "partial", 7), 7);

    const qint64 host = drive.hostPid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
    ::close(open);
    service.restart();
    ASSERT_FALSE(drive.add().has_value());
    ASSERT_NE(drive.hostPid(), host);

    for (int attempt = 0; attempt < 300 && (readFile(remote("new.txt")) != "new while away\n" ||
                                            readFile(remote("edited.txt")) != "after\n");
         ++attempt) {
        QThread::msleep(100);
    }
    EXPECT_EQ(readFile(remote("new.txt")), "new while away\n")
        << readFile(drive.domainFolder() + "/host.log").toStdString();
    EXPECT_EQ(readFile(remote("edited.txt")), "after\n");
    EXPECT_EQ(entriesBelow(remote()), QStringList({"edited.txt", "new.txt"}));
    EXPECT_EQ(readFile(mounted("new.txt")), "new while away\n");
    const QString log = QString::fromUtf8(readFile(drive.domainFolder() + "/host.log"));
    EXPECT_TRUE(log.contains("the content of open.txt was open for writing")) << log.toStdString();
    const QDir kept(FileProviderRegistry::stagingDirectory(domain) + "/partial");
    ASSERT_EQ(kept.entryList(QDir::Files).size(), 1);
    EXPECT_EQ(readFile(kept.filePath(kept.entryList(QDir::Files).first())), "partial");
}
