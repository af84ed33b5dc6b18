// Writes through a mount while the drive changes behind it: a request acts on the file it named
// and no other, an edit of a file the drive lost is kept, concurrent writers in one folder each
// keep their own file, a read never joins two versions of a file, and a reader's close sends
// nothing of a writer's half-written file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <algorithm>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"

using namespace zephrilon;
using namespace zephrilon::testing;

namespace {

constexpr qint64 mebibyte = 1 << 20;

class HostWriteSafety : public MountTest {
protected:
    // Gives the drive's file a modification time `seconds` after 2023-11-14 22:13:20 UTC.
    void setTime(const QString& path, int seconds) {
        QFile file(remote(path));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC),
                                     QFileDevice::FileModificationTime));
    }

    // Lists the folder through the service and merges the listing into the catalog, as the app
    // does when it lists a folder for an assistant: the catalog moves on, the mount does not.
    void listBehindTheMount(const QString& folder) {
        const RcloneClient client(service.baseURL(), service.localRemote(), service.user(),
                                  service.password());
        const QList<RcloneEntry> entries = runToCompletion(client.list(folder));
        Catalog(Catalog::defaultURL()).reconcile(drive.domain().identifier, folder, entries);
    }

    void signalWorkingSet() {
        const auto manager = FileProviderManager::manager(drive.domain());
        ASSERT_TRUE(manager.has_value());
        runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
    }

    // Opens the mounted file for writing (O_TRUNC) and writes `bytes`; -1 on failure.
    int openAndWrite(const QString& path, const QByteArray& bytes) {
        const int descriptor =
            ::open(QFile::encodeName(mounted(path)).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        EXPECT_GE(descriptor, 0) << path.toStdString() << ": " << errno;
        if (descriptor >= 0) {
            EXPECT_EQ(::write(descriptor, bytes.constData(), size_t(bytes.size())), bytes.size());
        }
        return descriptor;
    }
};

}  // namespace

// The drive deletes x.txt and makes y.txt of the same size and time behind the mount, which
// still shows x.txt: each request for x.txt leaves y.txt alone. A save makes x.txt anew, a
// delete of the gone file succeeds, a rename fails; with or without a listing of the folder
// (by the app) in between, which gives the catalog's row of x.txt to y.txt.
TEST_F(HostWriteSafety, ARequestActsOnlyOnTheFileItNamedAfterTheDriveSwappedIt) {
    struct Case {
        const char* request;
        QString command;  // %1: the mounted x.txt, %2: the mounted folder
        bool listed;
        int exitCode;
        QByteArray x;  // what the drive then holds at x.txt ("" for nothing)
    };
    const QList<Case> cases{
        {"save", "printf USER-EDIT > '%1'", false, 0, "USER-EDIT"},
        {"save after a listing", "printf USER-EDIT > '%1'", true, 0, "USER-EDIT"},
        {"rm", "rm '%1'", false, 0, ""},
        {"rm after a listing", "rm '%1'", true, 0, ""},
        {"mv", "mv '%1' '%2/w.txt'", false, 1, ""},
        {"mv after a listing", "mv '%1' '%2/w.txt'", true, 1, ""},
    };
    for (qsizetype index = 0; index < cases.size(); ++index) {
        const QString folder = QStringLiteral("case%1").arg(index);
        // A size and time of each case's own: a listing never pairs files of two cases.
        writeFile(remote(folder + "/x.txt"), QByteArray(5 + index, 'x'));
        setTime(folder + "/x.txt", int(index));
    }
    ZEPHRILON_MOUNT();
    for (qsizetype index = 0; index < cases.size(); ++index) {
        ASSERT_EQ(namesIn(mounted(QStringLiteral("case%1").arg(index))), QStringList{"x.txt"});
    }

    for (qsizetype index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.request);
        const QString folder = QStringLiteral("case%1").arg(index);
        const QByteArray theirs(5 + index, 'y');
        QFile::remove(remote(folder + "/x.txt"));
        writeFile(remote(folder + "/y.txt"), theirs);
        setTime(folder + "/y.txt", int(index));
        if (c.listed) {
            listBehindTheMount(folder);
        }

        const CommandResult result = runCommand(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), c.command.arg(mounted(folder + "/x.txt"), mounted(folder))});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors.toStdString();
        EXPECT_EQ(readFile(remote(folder + "/y.txt")), theirs);
        const QStringList expected =
            c.x.isEmpty() ? QStringList{"y.txt"} : QStringList{"x.txt", "y.txt"};
        EXPECT_EQ(entriesBelow(remote(folder)).join(' ').toStdString(),
                  expected.join(' ').toStdString());
        if (!c.x.isEmpty()) {
            EXPECT_EQ(readFile(remote(folder + "/x.txt")), c.x);
        }
    }
}

// A writer holds a file open while the drive deletes it and the mount learns so: at its close
// the edit lands at the file's place, or beside what took the name meanwhile, and close says
// it was saved.
TEST_F(HostWriteSafety, AnEditOfAFileTheDriveDeletedWhileOpenIsSavedAnew) {
    writeFile(remote("e.txt"), "original\n");
    writeFile(remote("taken.txt"), "original\n");
    ZEPHRILON_MOUNT();
    ASSERT_EQ(readFile(mounted("e.txt")), "original\n");
    ASSERT_EQ(readFile(mounted("taken.txt")), "original\n");

    const int edited = openAndWrite("e.txt", "edited while deleted\n");
    const int retaken = openAndWrite("taken.txt", "mine\n");
    ASSERT_GE(edited, 0);
    ASSERT_GE(retaken, 0);
    QFile::remove(remote("e.txt"));
    QFile::remove(remote("taken.txt"));
    signalWorkingSet();
    writeFile(remote("taken.txt"), "theirs\n");

    EXPECT_EQ(errorOf(::close(edited)), 0);
    EXPECT_EQ(errorOf(::close(retaken)), 0);
    EXPECT_EQ(readFile(remote("e.txt")), "edited while deleted\n");
    EXPECT_EQ(readFile(mounted("e.txt")), "edited while deleted\n");
    EXPECT_EQ(readFile(remote("taken.txt")), "theirs\n");
    const QStringList copies = entriesBelow(remote()).filter("taken (conflicted copy ");
    ASSERT_EQ(copies.size(), 1) << entriesBelow(remote()).join(", ").toStdString();
    EXPECT_EQ(readFile(remote(copies[0])), "mine\n");
}

// Four writers make a hundred new files each in one folder while a fifth process deletes the
// folder's old files and the mount is told of changes again and again: every new file holds its
// own bytes under its own name, nothing went to a conflict copy, and nobody saw an error.
TEST_F(HostWriteSafety, WritersAndADeleterInOneFolderEachKeepTheirOwnFiles) {
    constexpr int writers = 4;
    constexpr int files = 100;
    for (int file = 1; file <= files; ++file) {
        writeFile(remote(QStringLiteral("busy/old-%1.txt").arg(file)), "old\n");
    }
    ZEPHRILON_MOUNT();
    ASSERT_EQ(namesIn(mounted("busy")).size(), files);

    const QString folder = mounted("busy");
    QList<std::shared_ptr<QProcess>> loops;
    const auto start = [&](const QString& line) {
        auto process = std::make_shared<QProcess>();
        process->start(QStringLiteral("sh"), {QStringLiteral("-c"), line});
        ASSERT_TRUE(process->waitForStarted());
        loops.append(process);
    };
    for (int writer = 1; writer <= writers; ++writer) {
        start(QStringLiteral("cd '%1' && for i in $(seq 1 %2); do "
                             "printf 'writer %3 file %s\\n' $i > w%3-$i.txt || exit 1; done")
                  .arg(folder)
                  .arg(files)
                  .arg(writer));
    }
    start(QStringLiteral("cd '%1' && for i in $(seq 1 %2); do rm old-$i.txt || exit 1; done")
              .arg(folder)
              .arg(files));
    const auto running = [&] {
        return std::any_of(loops.begin(), loops.end(),
                           [](const auto& loop) { return loop->state() != QProcess::NotRunning; });
    };
    while (running()) {
        signalWorkingSet();
        QThread::msleep(50);
    }
    for (const auto& loop : loops) {
        loop->waitForFinished();
        EXPECT_EQ(loop->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(loop->exitCode(), 0) << loop->readAllStandardError().toStdString();
    }

    QStringList expected;
    for (int writer = 1; writer <= writers; ++writer) {
        for (int file = 1; file <= files; ++file) {
            const QString name = QStringLiteral("w%1-%2.txt").arg(writer).arg(file);
            expected.append(name);
            EXPECT_EQ(readFile(remote("busy/" + name)).toStdString(),
                      QStringLiteral("writer %1 file %2\n").arg(writer).arg(file).toStdString())
                << name.toStdString();
        }
    }
    expected.sort();
    EXPECT_EQ(entriesBelow(remote("busy")).join(' ').toStdString(),
              expected.join(' ').toStdString());
    EXPECT_EQ(namesIn(folder).join(' ').toStdString(), expected.join(' ').toStdString());
}

// A file read in part (the mount holds its first tens of MiB), then replaced on the drive by
// another of the same size, then read whole: all of one version or all of the other.
TEST_F(HostWriteSafety, AReadAfterTheDriveReplacedAFileGivesOneVersionWhole) {
    constexpr qint64 size = 64 * mebibyte;
    const QByteArray before = countingBytes(0, size);
    QByteArray after = before;
    for (qint64 word = 0; word < size; word += 8) {
        after[word] = char(~after[word]);  // every word differs
    }
    writeFile(remote("big.bin"), before);
    ZEPHRILON_MOUNT();
    QFile reader(mounted("big.bin"));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_EQ(reader.read(mebibyte), before.left(mebibyte));
    reader.close();

    writeFile(remote("big.bin.new"), after);
    ASSERT_EQ(::rename(QFile::encodeName(remote("big.bin.new")).constData(),
                       QFile::encodeName(remote("big.bin")).constData()),
              0);
    moveModificationTime(remote("big.bin"), 60);

    const QByteArray read = readFile(mounted("big.bin"));
    ASSERT_EQ(read.size(), size);
    EXPECT_TRUE(read == before || read == after)
        << "the first differing byte from the old version is at "
        << std::mismatch(read.begin(), read.end(), before.begin()).first - read.begin()
        << ", from the new one at "
        << std::mismatch(read.begin(), read.end(), after.begin()).first - read.begin();
}

// While a writer holds a file open, another process opens, reads and closes it: the drive keeps
// its old bytes until the writer closes, and then has all of the writer's.
TEST_F(HostWriteSafety, AReadersCloseSendsNothingOfAFileAWriterHolds) {
    writeFile(remote("f.txt"), "old\n");
    ZEPHRILON_MOUNT();
    ASSERT_EQ(readFile(mounted("f.txt")), "old\n");

    // The writer is a process of its own, which writes what comes on its input to the file
    // through the one descriptor it opened. (A descriptor of this process would go to the
    // reader started from here, and a shell's redirections open and close descriptors of their
    // own: each close is one for the mount.)
    QProcess writer;
    writer.start(QStringLiteral("dd"),
                 {"of=" + mounted("f.txt"), QStringLiteral("bs=1"), QStringLiteral("status=none")});
    ASSERT_TRUE(writer.waitForStarted());
    writer.write("first half, ");
    ASSERT_TRUE(writer.waitForBytesWritten());
    for (int attempt = 0; attempt < 600 && QFileInfo(mounted("f.txt")).size() != 12; ++attempt) {
        QThread::msleep(50);
    }
    ASSERT_EQ(QFileInfo(mounted("f.txt")).size(), 12);

    const CommandResult reader = runCommand(QStringLiteral("cat"), {mounted("f.txt")});
    EXPECT_EQ(reader.exitCode, 0);
    EXPECT_EQ(reader.output, "first half, ");
    EXPECT_EQ(readFile(remote("f.txt")), "old\n");

    writer.write("second half\n");
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(60000));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(remote("f.txt")), "first half, second half\n");
}

// The drive renames a folder behind the mount while a reader and a writer hold files in it
// open: the reader reads on to the end from the file's new place and the writer's save lands
// there too, whether the mount learned of the rename before they went on or not; the old
// folder does not come back.
TEST_F(HostWriteSafety, FilesOpenInAFolderTheDriveRenamedFollowItThere) {
    struct Case {
        const char* name;
        QString from;
        QString to;
        bool signalled;  // the mount is told of the change before the reader and writer go on
    };
    const QList<Case> cases{
        {"told", QStringLiteral("p3"), QStringLiteral("p4"), true},
        {"not told yet", QStringLiteral("q3"), QStringLiteral("q4"), false},
    };
    constexpr qint64 size = 32 * mebibyte;
    const QByteArray content = countingBytes(0, size);
    const QByteArray edit("edited while the folder moved\n");
    for (const Case& c : cases) {
        writeFile(remote(c.from + "/r.txt"), content);
        writeFile(remote(c.from + "/doc.txt"), "original\n");
    }
    ZEPHRILON_MOUNT();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(namesIn(mounted(c.from)), (QStringList{"doc.txt", "r.txt"}));
        QFile reader(mounted(c.from + "/r.txt"));
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QByteArray read = reader.read(4096);
        ASSERT_EQ(read.size(), 4096);
        const int writer = openAndWrite(c.from + "/doc.txt", edit);
        ASSERT_GE(writer, 0);

        ASSERT_EQ(::rename(QFile::encodeName(remote(c.from)).constData(),
                           QFile::encodeName(remote(c.to)).constData()),
                  0);
        if (c.signalled) {
            signalWorkingSet();
        }
        while (read.size() < size) {
            const QByteArray more = reader.read(mebibyte);
            ASSERT_FALSE(more.isEmpty()) << "the read stopped at " << read.size() << ": "
                                         << reader.errorString().toStdString();
            read += more;
        }
        EXPECT_TRUE(read == content);
        reader.close();
        EXPECT_EQ(errorOf(::close(writer)), 0);
        signalWorkingSet();

        EXPECT_EQ(entriesBelow(remote(c.to)), (QStringList{"doc.txt", "r.txt"}));
        EXPECT_EQ(readFile(remote(c.to + "/doc.txt")), edit);
        EXPECT_FALSE(QFileInfo::exists(remote(c.from)));
        const QStringList shown = namesIn(mounted(""));
        EXPECT_TRUE(shown.contains(c.to) && !shown.contains(c.from))
            << shown.join(' ').toStdString();
        EXPECT_EQ(readFile(mounted(c.to + "/doc.txt")), edit);
    }
}
