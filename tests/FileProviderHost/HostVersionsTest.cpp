// Another device changes a file while this computer sends or reads it: an upload never replaces
// what another device saved meanwhile, and an open reader gets bytes of the version it opened
// alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <functional>
#include <thread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"

using namespace zephrilon;
using namespace zephrilon::testing;

namespace {

constexpr qint64 mebibyte = 1 << 20;

class HostVersions : public MountTest {
protected:
    void limitBandwidth(const QString& rate) {
        service.call(QStringLiteral("core/bwlimit"), {{QStringLiteral("rate"), rate}});
    }

    // Waits until the drive holds an upload under way, beside its file.
    bool uploadUnderWay() const {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            for (const QString& entry : entriesBelow(remote())) {
                if (QFileInfo(entry).fileName().startsWith(".zephrilon-upload-")) {
                    return true;
                }
            }
            QThread::usleep(500);
        }
        return false;
    }

    // Another device puts `bytes` at the drive's `path` in one step, as a sync client does.
    void replaceOnTheDrive(const QString& path, const QByteArray& bytes) {
        writeFile(remote(path + ".other-device"), bytes);
        ASSERT_EQ(::rename(QFile::encodeName(remote(path + ".other-device")).constData(),
                           QFile::encodeName(remote(path)).constData()),
                  0);
    }
};

// Bytes of the same length as countingBytes(0, length), every 8-byte word of them different.
QByteArray otherBytes(qint64 length) {
    QByteArray bytes = countingBytes(0, length);
    for (qint64 word = 0; word < length; word += 8) {
        bytes[word] = char(~bytes[word]);
    }
    return bytes;
}

}  // namespace

// While a file written in the mount is on its way to the drive (slowed by the service's bandwidth
// limit), another device saves a file of that name there: the other device's file keeps the name
// and this computer's goes beside it as a conflicted copy, for a new file (whose close says so)
// as for an edit of a file the mount showed (which then shows the other device's version).
TEST_F(HostVersions, AFileAnotherDeviceSavesWhileAnUploadRunsKeepsItsNameAndTheUploadGoesBeside) {
    writeFile(remote("edited.bin"), "the version the edit starts from\n");
    ZEPHRILON_MOUNT();
    ASSERT_EQ(readFile(mounted("edited.bin")), "the version the edit starts from\n");

    struct Case {
        QString name;
        int flags;
        int closed;  // what the writer's close gives
    };
    const Case cases[] = {{"new.bin", O_CREAT | O_EXCL, EEXIST}, {"edited.bin", O_TRUNC, 0}};
    const QByteArray mine = countingBytes(0, 4 * mebibyte);
    const QByteArray theirs = "saved by another device while the upload ran\n";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        const int writer =
            ::open(QFile::encodeName(mounted(test.name)).constData(), O_WRONLY | test.flags, 0644);
        ASSERT_GE(writer, 0) << errno;
        ASSERT_EQ(::write(writer, mine.constData(), size_t(mine.size())), mine.size());
        limitBandwidth(QStringLiteral("2M"));
        int closed = -1;
        std::thread closing([&] { closed = errorOf(::close(writer)); });
        const bool underWay = uploadUnderWay();
        if (underWay) {
            replaceOnTheDrive(test.name, theirs);
        }
        closing.join();
        limitBandwidth(QStringLiteral("off"));
        ASSERT_TRUE(underWay) << "the upload was never seen under way";

        EXPECT_EQ(closed, test.closed);
        EXPECT_EQ(readFile(remote(test.name)), theirs);
        const QString stem = QFileInfo(test.name).completeBaseName();
        const QStringList copies = entriesBelow(remote()).filter(stem + " (conflicted copy ");
        ASSERT_EQ(copies.size(), 1) << entriesBelow(remote()).join(", ").toStdString();
        EXPECT_TRUE(readFile(remote(copies[0])) == mine);
        EXPECT_EQ(readFile(mounted(test.name)), theirs);
        EXPECT_TRUE(readFile(mounted(copies[0])) == mine);
    }
    for (const QString& entry : entriesBelow(remote())) {
        EXPECT_FALSE(QFileInfo(entry).fileName().startsWith(".zephrilon-upload-"))
            << entry.toStdString();
    }
}

// A reader holds a 64 MiB file open and has read its first MiB (the mount has fetched some tens
// of MiB ahead) when another device replaces it on the drive by a file of the same size, a larger
// or a smaller one: the rest the reader gets is the old file's, up to an error (EIO) once the old
// version is no longer to be had, never a byte of the new one; the next reader gets the new file
// whole.
TEST_F(HostVersions, AnOpenReaderGetsTheVersionItOpenedAndTheNextReaderTheNewOne) {
    constexpr qint64 size = 64 * mebibyte;
    const QByteArray before = countingBytes(0, size);
    struct Case {
        QString name;
        qint64 newSize;
    };
    const Case cases[] = {
        {"same.bin", size}, {"larger.bin", size + 3 * mebibyte + 5}, {"smaller.bin", size / 2}};
    for (const Case& test : cases) {
        writeFile(remote(test.name), before);
        moveModificationTime(remote(test.name), -3600);
    }
    ZEPHRILON_MOUNT();

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        const int reader = ::open(QFile::encodeName(mounted(test.name)).constData(), O_RDONLY);
        ASSERT_GE(reader, 0) << errno;
        QByteArray read(size + 8 * mebibyte, Qt::Uninitialized);
        qint64 got = 0;
        while (got < mebibyte) {
            const ssize_t n = ::read(reader, read.data() + got, size_t(mebibyte - got));
            ASSERT_GT(n, 0) << errno;
            got += n;
        }
        const QByteArray after = otherBytes(test.newSize);
        replaceOnTheDrive(test.name, after);

        int error = 0;
        for (;;) {
            const ssize_t n = ::read(reader, read.data() + got, size_t(read.size() - got));
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            got += n;
        }
        ::close(reader);
        read.truncate(got);
        EXPECT_TRUE(error == 0 || error == EIO) << error;
        EXPECT_LE(got, size);
        EXPECT_TRUE(read == before.left(got))
            << "the reader's bytes leave the old version at "
            << std::mismatch(read.begin(), read.end(), before.begin(), before.end()).first -
                   read.begin()
            << " of " << got;

        const QByteArray again = readFile(mounted(test.name));
        EXPECT_EQ(again.size(), after.size());
        EXPECT_TRUE(again == after)
            << "the next reader's bytes leave the new version at "
            << std::mismatch(again.begin(), again.end(), after.begin(), after.end()).first -
                   again.begin();
    }
}

// A writer opens a file (one that cannot read it: `>>`, dd conv=notrunc, truncate; or one that
// reads it first); before its first change another device saves the file anew and the host
// learns of it; the writer may set the file's time before it changes it. The other device's
// file keeps its name, whole, and the edit goes beside it as a conflicted copy.
TEST_F(HostVersions, AFileAnotherDeviceSavesAfterAWriterOpenedItKeepsItsNameAndTheEditGoesBeside) {
    struct Case {
        QString name;
        int flags;
        bool timeFirst;  // futimens through the writer after the other device saved the file
        std::function<bool(int descriptor)> edit;
        std::function<bool(const QByteArray& copy)> holdsEdit;
    };
    const QByteArray patch = "written by this computer";
    const auto append = [&](int descriptor) {
        return ::write(descriptor, patch.constData(), size_t(patch.size())) == patch.size();
    };
    const auto appended = [&](const QByteArray& copy) { return copy.endsWith(patch); };
    const auto writeAt3 = [&](int descriptor) {
        return ::pwrite(descriptor, patch.constData(), size_t(patch.size()), 3) == patch.size();
    };
    const auto writtenAt3 = [&](const QByteArray& copy) {
        return copy.mid(3, patch.size()) == patch;
    };
    const Case cases[] = {
        {"appended.txt", O_WRONLY | O_APPEND, false, append, appended},
        {"patched.txt", O_WRONLY, false, writeAt3, writtenAt3},
        {"truncated.txt", O_WRONLY, false,
         [](int descriptor) { return ::ftruncate(descriptor, 5) == 0; },
         [](const QByteArray& copy) { return copy.size() == 5; }},
        {"touched-then-appended.txt", O_WRONLY | O_APPEND, true, append, appended},
        {"read-touched-then-patched.txt", O_RDWR, true, writeAt3, writtenAt3},
    };
    const QByteArray theirs = "saved anew by another device after the open, longer than before\n";
    for (const Case& test : cases) {
        writeFile(remote(test.name), "the version opened\n");
    }
    ZEPHRILON_MOUNT();
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        const int writer = ::open(QFile::encodeName(mounted(test.name)).constData(), test.flags);
        ASSERT_GE(writer, 0) << errno;
        if ((test.flags & O_ACCMODE) == O_RDWR) {
            char first[8];
            ASSERT_EQ(::pread(writer, first, sizeof first, 0), ssize_t(sizeof first)) << errno;
        }
        replaceOnTheDrive(test.name, theirs);
        moveModificationTime(remote(test.name), 60);
        runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
        if (test.timeFirst) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
            EXPECT_EQ(errorOf(::futimens(writer, times)), 0);
        }
        EXPECT_TRUE(test.edit(writer)) << errno;
        EXPECT_EQ(errorOf(::close(writer)), 0);

        // The close has sent the edit.
        const QString stem = QFileInfo(test.name).completeBaseName();
        const QStringList copies = entriesBelow(remote()).filter(stem + " (conflicted copy ");
        EXPECT_EQ(readFile(remote(test.name)), theirs);
        ASSERT_EQ(copies.size(), 1) << entriesBelow(remote()).join(", ").toStdString();
        EXPECT_TRUE(test.holdsEdit(readFile(remote(copies[0]))))
            << readFile(remote(copies[0])).toStdString();
        EXPECT_EQ(readFile(mounted(test.name)), theirs);
    }
}
