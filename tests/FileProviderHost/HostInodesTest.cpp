// The files and folders the host keeps for the kernel: one deleted while open lives on for its
// descriptors, and those the kernel has forgotten go, so the host's memory does not grow with
// every file ever made.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QThread>
#include <chrono>

#include "HostTesting.h"
#include "Platform/FileProvider/FileProviderItem.h"

using namespace zephrilon;
using namespace zephrilon::testing;

namespace {

QByteArray preadAll(int descriptor, qint64 size) {
    QByteArray bytes(size, '\0');
    const ssize_t got = ::pread(descriptor, bytes.data(), size_t(size), 0);
    bytes.resize(got < 0 ? 0 : got);
    return bytes;
}

class HostInodes : public MountTest {
protected:
    // The host's count of the nodes it keeps.
    qint64 nodesKept() const {
        return askHost(drive.domain().identifier,
                       {{QStringLiteral("request"), QStringLiteral("status")}})
            .value(QStringLiteral("nodes"))
            .toInteger(-1);
    }
};

}  // namespace

TEST_F(HostInodes, AFileDeletedWhileOpenIsReadWrittenAndStatedThroughItsDescriptor) {
    constexpr qint64 size = 1 << 20;
    writeFile(remote("kept.bin"), countingBytes(0, size));
    writeFile(remote("edited.txt"), "old");
    ZEPHRILON_MOUNT();

    // Made, written, deleted, written on.
    const int made = ::open(mountedPath("scratch.txt").constData(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(made, 0);
    ASSERT_EQ(::write(made, "abc", 3), 3);
    ASSERT_EQ(errorOf(::unlink(mountedPath("scratch.txt").constData())), 0);
    EXPECT_EQ(statError(mounted("scratch.txt")), ENOENT);
    ASSERT_EQ(::write(made, "def", 3), 3);
    EXPECT_EQ(preadAll(made, 16), "abcdef");
    struct stat status {};
    ASSERT_EQ(errorOf(::fstat(made, &status)), 0);
    EXPECT_EQ(status.st_size, 6);
    EXPECT_EQ(status.st_nlink, 0u);
    EXPECT_EQ(errorOf(::close(made)), 0);

    // A file of the drive read in part, deleted, then read to its end.
    const int reader = ::open(mountedPath("kept.bin").constData(), O_RDONLY);
    ASSERT_GE(reader, 0);
    QByteArray read(4096, '\0');
    ASSERT_EQ(::read(reader, read.data(), 4096), 4096);
    ASSERT_EQ(errorOf(::unlink(mountedPath("kept.bin").constData())), 0);
    EXPECT_FALSE(QFile::exists(remote("kept.bin")));
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
        read.append(buffer, got);
    }
    EXPECT_EQ(read.size(), size);
    EXPECT_TRUE(read == countingBytes(0, size));
    ASSERT_EQ(errorOf(::fstat(reader, &status)), 0);
    EXPECT_EQ(status.st_size, size);
    EXPECT_EQ(errorOf(::close(reader)), 0);

    // A file of the drive changed, deleted and changed again: the change after the delete goes
    // nowhere but to its descriptor.
    const int editor = ::open(mountedPath("edited.txt").constData(), O_RDWR);
    ASSERT_GE(editor, 0);
    ASSERT_EQ(::pwrite(editor, "new", 3, 0), 3);
    ASSERT_EQ(errorOf(::unlink(mountedPath("edited.txt").constData())), 0);
    ASSERT_EQ(::pwrite(editor, "er", 2, 3), 2);
    EXPECT_EQ(preadAll(editor, 16), "newer");
    ASSERT_EQ(errorOf(::fstat(editor, &status)), 0);
    EXPECT_EQ(status.st_size, 5);
    EXPECT_EQ(errorOf(::close(editor)), 0);

    // Nothing of them is on the drive or in the mount, nor comes back with its changes.
    EXPECT_EQ(entriesBelow(remote()), QStringList());
    EXPECT_EQ(askHost(drive.domain().identifier,
                      {{QStringLiteral("request"), QStringLiteral("signal")},
                       {QStringLiteral("container"), FileProviderItemIdentifier::workingSet}})
                  .value(QStringLiteral("ok")),
              true);
    EXPECT_EQ(entriesBelow(mountPoint), QStringList());
    EXPECT_EQ(entriesBelow(remote()), QStringList());
}

TEST_F(HostInodes, NodesTheKernelForgotGoAndTheirNamesServeNewFiles) {
    ZEPHRILON_MOUNT();
    ASSERT_EQ(listError(mountPoint), 0);
    const qint64 before = nodesKept();
    ASSERT_GT(before, 0);

    for (int round = 0; round < 3; ++round) {
        for (int index = 0; index < 100; ++index) {
            const QString name = QStringLiteral("churn/f%1.txt").arg(index);
            if (index == 0) {
                ASSERT_EQ(errorOf(::mkdir(mountedPath("churn").constData(), 0755)), 0);
            }
            writeFile(mounted(name), QByteArray::number(round));
            ASSERT_EQ(errorOf(::unlink(mountedPath(name).constData())), 0);
        }
        ASSERT_EQ(errorOf(::rmdir(mountedPath("churn").constData())), 0);
    }
    // The kernel tells what it forgets as it gets round to it: waited for, never timed.
    qint64 kept = nodesKept();
    for (int wait = 0; wait < 300 && kept > before; ++wait) {
        QThread::msleep(100);
        kept = nodesKept();
    }
    EXPECT_EQ(kept, before);

    // The names stand for new files as any name does.
    writeFile(mounted("churn/f0.txt"), "again");
    EXPECT_EQ(readFile(mounted("churn/f0.txt")), "again");
    EXPECT_EQ(readFile(remote("churn/f0.txt")), "again");
    EXPECT_EQ(entriesBelow(mountPoint), QStringList({"churn", "churn/f0.txt"}));
}
