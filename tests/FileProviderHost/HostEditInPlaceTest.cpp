// Edits that keep a file's bytes (an append, a write into the middle) start from the content the
// mount holds: a file held whole is not fetched again, and is edited without the network; of a
// file held in part only the rest is fetched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <functional>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "support/CountingProxy.h"

using namespace zephrilon;
using namespace zephrilon::testing;

namespace {

constexpr qint64 mebibyte = 1 << 20;
constexpr qint64 fileSize = 16 * mebibyte;

// One edit that keeps what the file held, and the bytes the file holds after it.
struct Edit {
    const char* name;
    QString file;
    // Makes the edit through the mount; the errno of the first step that failed, else 0.
    std::function<int(const QString& path)> make;
    std::function<QByteArray(QByteArray)> expected;
};

// `>>` of a shell: open with O_APPEND, write, close.
int appendTo(const QString& path, const QByteArray& bytes) {
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    const bool wrote = ::write(descriptor, bytes.constData(), size_t(bytes.size())) == bytes.size();
    const int error = wrote ? 0 : errno;
    const int closed = errorOf(::close(descriptor));
    return error != 0 ? error : closed;
}

// fopen("r+") (O_RDWR), or dd conv=notrunc (O_WRONLY): open without truncating, write at an
// offset, close.
int writeInto(const QString& path, qint64 offset, const QByteArray& bytes, int access = O_RDWR) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), access | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    const bool wrote =
        ::pwrite(descriptor, bytes.constData(), size_t(bytes.size()), offset) == bytes.size();
    const int error = wrote ? 0 : errno;
    const int closed = errorOf(::close(descriptor));
    return error != 0 ? error : closed;
}

QList<Edit> edits() {
    const QByteArray tail("appended line\n");
    const QByteArray patch("PATCHED IN PLACE");
    const qint64 at = fileSize / 2 + 13;
    return {
        {"append", QStringLiteral("appended.bin"),
         [tail](const QString& path) { return appendTo(path, tail); },
         [tail](QByteArray bytes) { return bytes + tail; }},
        {"write in place", QStringLiteral("patched.bin"),
         [patch, at](const QString& path) { return writeInto(path, at, patch); },
         [patch, at](QByteArray bytes) { return bytes.replace(at, patch.size(), patch); }},
        {"write only, in place", QStringLiteral("overwritten.bin"),
         [patch](const QString& path) { return writeInto(path, 4099, patch, O_WRONLY); },
         [patch](QByteArray bytes) { return bytes.replace(4099, patch.size(), patch); }},
    };
}

class HostEditInPlace : public MountTest {
protected:
    // Each edit's file on the drive.
    void writeFiles() {
        for (const Edit& edit : edits()) {
            writeFile(remote(edit.file), countingBytes(0, fileSize));
        }
    }

    // Each file read whole through the mount: the mount holds all of it.
    void readFiles() {
        for (const Edit& edit : edits()) {
            ASSERT_TRUE(readFile(mounted(edit.file)) == countingBytes(0, fileSize));
        }
    }

    // Waits until the drive's file holds `bytes`, at most a minute.
    void expectOnDrive(const QString& file, const QByteArray& bytes) {
        EXPECT_TRUE(waitUntil([&] { return readFile(remote(file)) == bytes; }))
            << file.toStdString();
    }
};

}  // namespace

// The host reaches the service through a relay that counts what the service sends: an edit of
// a file held whole fetches nothing of it, and the drive gets the edited file.
TEST_F(HostEditInPlace, AnEditOfAFileHeldWholeFetchesNothing) {
    writeFiles();
    ZEPHRILON_MOUNT();
    ASSERT_NO_FATAL_FAILURE(readFiles());
    fixtures::CountingProxy relay(service.port());
    ASSERT_TRUE(reachThrough(drive, relay.port()));

    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        const qint64 before = relay.bytesFromService();
        EXPECT_EQ(edit.make(mounted(edit.file)), 0);
        const QByteArray expected = edit.expected(countingBytes(0, fileSize));
        EXPECT_TRUE(readFile(remote(edit.file)) == expected);
        EXPECT_TRUE(readFile(mounted(edit.file)) == expected);
        // The service's replies about the upload, and no range of the file's content.
        EXPECT_LT(relay.bytesFromService() - before, mebibyte);
    }
}

// Of a file only a part of which was read, an edit fetches the rest, no byte twice, and the drive
// gets the edited file with every other byte as it had it.
TEST_F(HostEditInPlace, AnEditOfAFileHeldInPartFetchesOnlyTheRest) {
    writeFiles();
    ZEPHRILON_MOUNT();
    fixtures::CountingProxy relay(service.port());
    ASSERT_TRUE(reachThrough(drive, relay.port()));
    const qint64 readFrom = 2 * mebibyte;

    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        const qint64 before = relay.bytesFromService();
        QFile reader(mounted(edit.file));
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ASSERT_TRUE(reader.seek(readFrom));
        ASSERT_TRUE(reader.read(4096) == countingBytes(readFrom, 4096));
        reader.close();
        const qint64 held = relay.bytesFromService() - before;
        // Only a part is held, or the edit would show nothing.
        ASSERT_LT(held, fileSize / 2);

        EXPECT_EQ(edit.make(mounted(edit.file)), 0);
        // The part held and the rest, each once; the service's replies about the upload are far
        // smaller than the part held.
        EXPECT_LT(relay.bytesFromService() - before, fileSize + held / 2);
        const QByteArray expected = edit.expected(countingBytes(0, fileSize));
        EXPECT_TRUE(readFile(remote(edit.file)) == expected);
        EXPECT_TRUE(readFile(mounted(edit.file)) == expected);
    }
}

// Offline, with the service stopped as well, both edits of a file held whole succeed and show
// in the mount; the drive gets them byte for byte once the drive is connected again. A folder
// cannot be made meanwhile: mkdir says the network is down.
TEST_F(HostEditInPlace, AnEditOfAFileHeldWholeWorksOfflineAndArrivesAfterReconnecting) {
    writeFiles();
    ZEPHRILON_MOUNT();
    ASSERT_NO_FATAL_FAILURE(readFiles());
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    runToCompletion(manager->disconnect(QStringLiteral("No network connection"),
                                        FileProviderManager::DisconnectionOption::temporary));
    service.stop();

    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        EXPECT_EQ(edit.make(mounted(edit.file)), 0);
        EXPECT_TRUE(readFile(mounted(edit.file)) == edit.expected(countingBytes(0, fileSize)));
        EXPECT_TRUE(readFile(remote(edit.file)) == countingBytes(0, fileSize));
    }
    EXPECT_EQ(errorOf(::mkdir(QFile::encodeName(mounted("made offline")).constData(), 0755)),
              ENETDOWN);

    service.restart();
    runToCompletion(manager->reconnect());
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        expectOnDrive(edit.file, edit.expected(countingBytes(0, fileSize)));
    }
    EXPECT_FALSE(QDir(remote("made offline")).exists());
    EXPECT_EQ(errorOf(::mkdir(QFile::encodeName(mounted("made online")).constData(), 0755)), 0);
    EXPECT_TRUE(QDir(remote("made online")).exists());
}
