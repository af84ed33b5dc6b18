// The host's content cache as the manager drives it: evicting items, the cache's size limit and
// the global progress of the transfers that fill it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <functional>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

using namespace std::chrono_literals;

constexpr qint64 mebibyte = 1 << 20;

QString identifierOf(const MountedDrive& drive, const QString& path) {
    Catalog catalog(Catalog::defaultURL());
    const auto row = catalog.item(drive.domain().identifier, path);
    return row ? row->id : QString();
}

// The item's cache file: named by the first 32 hex digits of the SHA-256 of its identifier.
QString cacheFileOf(const MountedDrive& drive, const QString& identifier) {
    return drive.domainFolder() + QStringLiteral("/cache/") +
           QString::fromLatin1(
               QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(32));
}

qint64 bytesOnDisk(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0
               ? qint64(status.st_blocks) * 512
               : 0;
}

// What the cache folder's files take on disk.
qint64 cacheBytes(const MountedDrive& drive) {
    qint64 bytes = 0;
    const QDir cache(drive.domainFolder() + QStringLiteral("/cache"));
    for (const QString& name : cache.entryList(QDir::Files)) {
        bytes += bytesOnDisk(cache.filePath(name));
    }
    return bytes;
}

QByteArray patterned(char seed, qint64 length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        bytes[i] = char(seed + i % 251);
    }
    return bytes;
}

// Drops the kernel's cached pages of a file read through the mount.
void dropKernelPages(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << path.toStdString();
    EXPECT_EQ(::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(descriptor);
}

void pump(std::chrono::milliseconds duration) {
    runToCompletion(sleepFor(duration, CancellationToken()));
}

}  // namespace

TEST(HostCache, AnEvictedItemLosesItsCacheAndIsFetchedAgain) {
    RcloneService service;
    const QString source = service.localFolder() + QStringLiteral("/notes.txt");
    writeFile(source, "first bytes\n");
    writeFile(service.localFolder() + QStringLiteral("/other.txt"), "other\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString shown = drive.mountPoint() + QStringLiteral("/notes.txt");
    ASSERT_EQ(readFile(shown), QByteArray("first bytes\n"));
    ASSERT_EQ(readFile(shown), QByteArray("first bytes\n"));  // the kernel keeps its pages
    ASSERT_EQ(readFile(drive.mountPoint() + QStringLiteral("/other.txt")), QByteArray("other\n"));
    const QString identifier = identifierOf(drive, QStringLiteral("notes.txt"));
    const QString other = identifierOf(drive, QStringLiteral("other.txt"));
    ASSERT_TRUE(QFileInfo::exists(cacheFileOf(drive, identifier)));
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());

    // New bytes of the same size and time: the same version, so only a new fetch shows them.
    const QDateTime modified = QFileInfo(source).lastModified();
    writeFile(source, "later bytes\n");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    runToCompletion(manager->evictItem(identifier));

    EXPECT_FALSE(QFileInfo::exists(cacheFileOf(drive, identifier)));
    EXPECT_FALSE(QFileInfo::exists(cacheFileOf(drive, identifier) + QStringLiteral(".ranges")));
    EXPECT_TRUE(QFileInfo::exists(cacheFileOf(drive, other)));
    EXPECT_EQ(readFile(shown), QByteArray("later bytes\n"));

    // A file open for writing keeps its content.
    {
        QFile writer(shown);
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly | QIODevice::Append));
        try {
            runToCompletion(manager->evictItem(identifier));
            ADD_FAILURE() << "a file open for writing is not evicted";
        } catch (const FileProviderManagerError& error) {
            EXPECT_EQ(error.code(), int(FileProviderError::Code::nonEvictable));
        }
    }
    EXPECT_EQ(readFile(source), QByteArray("later bytes\n"));

    // A folder and the containers hold nothing to drop; an unknown item is noSuchItem.
    runToCompletion(manager->evictItem(FileProviderItemIdentifier::rootContainer));
    try {
        runToCompletion(manager->evictItem(QStringLiteral("NO-SUCH-ITEM")));
        ADD_FAILURE() << "an unknown item cannot be evicted";
    } catch (const FileProviderManagerError& error) {
        EXPECT_EQ(error.domain(), FileProviderManagerError::fileProviderErrorDomain);
        EXPECT_EQ(error.code(), int(FileProviderError::Code::noSuchItem));
    }
    EXPECT_TRUE(QFileInfo::exists(cacheFileOf(drive, other)));
}

TEST(HostCache, ReadingMoreThanTheLimitKeepsTheCacheUnderIt) {
    RcloneService service;
    const qint64 limit = 4 * mebibyte;
    const qint64 size = 3 * mebibyte / 2;
    for (char seed = 'a'; seed < 'g'; ++seed) {
        writeFile(service.localFolder() + QStringLiteral("/file-%1.bin").arg(QLatin1Char(seed)),
                  patterned(seed, size));
    }
    MountedDrive::Options options;
    options.cacheLimitBytes = limit;
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);

    for (int pass = 0; pass < 2; ++pass) {
        for (char seed = 'a'; seed < 'g'; ++seed) {
            const QString name = QStringLiteral("file-%1.bin").arg(QLatin1Char(seed));
            // The kernel may still hold pages of the file from the first pass and answer from
            // them, and then the host does not see the read: every read here is to reach it.
            dropKernelPages(drive.mountPoint() + '/' + name);
            EXPECT_EQ(runCommand(QStringLiteral("cat"), {drive.mountPoint() + '/' + name}).output,
                      patterned(seed, size))
                << name.toStdString();
            EXPECT_LE(cacheBytes(drive), limit) << name.toStdString();
        }
    }
    // The most recently read stay. (The others may still have a file, empty: the kernel keeps
    // pages of them, which are still right, and an open makes their entry again.)
    const auto held = [&](char seed) {
        return bytesOnDisk(cacheFileOf(
            drive, identifierOf(drive, QStringLiteral("file-%1.bin").arg(QLatin1Char(seed)))));
    };
    EXPECT_GE(held('f'), size);
    EXPECT_EQ(held('a'), 0);
}

namespace {

// Follows a kind of the manager's global progress while `program` runs: every value of its
// completed bytes while it shows a transfer, checking that it is one file of `size` bytes.
QList<qint64> followProgress(const std::shared_ptr<const Progress>& progress, QProcess& program,
                             qint64 size) {
    QList<qint64> seen;
    while (program.state() != QProcess::NotRunning) {
        pump(20ms);
        if (progress->fileTotalCount() > 0) {
            EXPECT_EQ(progress->fileTotalCount(), 1);
            EXPECT_EQ(progress->totalUnitCount(), size);
            EXPECT_FALSE(progress->isFinished());
            if (seen.isEmpty() || seen.last() != progress->completedUnitCount()) {
                seen.append(progress->completedUnitCount());
            }
        }
    }
    return seen;
}

void expectIdle(const std::shared_ptr<const Progress>& progress) {
    for (int attempt = 0; attempt < 100 && progress->fileTotalCount() != 0; ++attempt) {
        pump(50ms);
    }
    EXPECT_EQ(progress->fileTotalCount(), 0);
    EXPECT_EQ(progress->completedUnitCount(), 0);
    EXPECT_EQ(progress->totalUnitCount(), 0);
    EXPECT_TRUE(progress->isFinished());
}

}  // namespace

TEST(HostCache, AnUncachedReadAndACopyInShowAsOneTransferEachThatGrowsAndEnds) {
    RcloneService service;
    const qint64 size = qint64(1) << 30;
    const auto sparseFile = [size](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));  // reads as zeros, fast
    };
    sparseFile(service.localFolder() + QStringLiteral("/large.bin"));
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    const auto downloading = manager->globalProgress(ProgressFileOperationKind::downloading);
    const auto uploading = manager->globalProgress(ProgressFileOperationKind::uploading);
    ASSERT_TRUE(downloading && uploading);
    EXPECT_EQ(downloading, manager->globalProgress(ProgressFileOperationKind::downloading));
    EXPECT_EQ(manager->globalProgress(QStringLiteral("copying")), nullptr);
    pump(300ms);  // subscribed
    EXPECT_EQ(downloading->totalUnitCount(), 0);
    EXPECT_TRUE(downloading->isFinished());

    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.start(QStringLiteral("cat"), {drive.mountPoint() + QStringLiteral("/large.bin")});
    ASSERT_TRUE(reader.waitForStarted());
    const QList<qint64> read = followProgress(downloading, reader, size);
    ASSERT_EQ(reader.exitCode(), 0);
    EXPECT_GE(read.size(), 2) << "the download was seen growing";
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
    expectIdle(downloading);
    EXPECT_EQ(uploading->totalUnitCount(), 0);

    const QString source = drive.domainFolder() + QStringLiteral("/../copied.bin");
    sparseFile(source);
    QProcess copier;
    copier.start(QStringLiteral("cp"),
                 {source, drive.mountPoint() + QStringLiteral("/copied.bin")});
    ASSERT_TRUE(copier.waitForStarted());
    const QList<qint64> sent = followProgress(uploading, copier, size);
    ASSERT_EQ(copier.exitCode(), 0) << copier.readAllStandardError().toStdString();
    EXPECT_GE(sent.size(), 2) << "the upload was seen growing";
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    expectIdle(uploading);
    EXPECT_EQ(QFileInfo(service.localFolder() + QStringLiteral("/copied.bin")).size(), size);
    QFile::remove(source);
}

TEST(HostCache, TheDownloadedFlagFollowsWhatTheCacheHolds) {
    RcloneService service;
    // Larger than the biggest range the host fetches at once, so no single fetch covers a file.
    const qint64 size = 7 * mebibyte;
    for (char seed = 'a'; seed < 'c'; ++seed) {
        writeFile(service.localFolder() + QStringLiteral("/%1.bin").arg(QLatin1Char(seed)),
                  patterned(seed, size));
    }
    MountedDrive::Options options;
    options.cacheLimitBytes = 10 * mebibyte;  // room for one of them
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    Catalog catalog(Catalog::defaultURL());
    const auto downloaded = [&](const char* name) {
        const auto row = catalog.item(drive.domain().identifier, QLatin1String(name));
        return row && row->materialized;
    };

    ASSERT_EQ(readFile(drive.mountPoint() + QStringLiteral("/a.bin")), patterned('a', size));
    EXPECT_TRUE(downloaded("a.bin"));
    EXPECT_FALSE(downloaded("b.bin"));

    // Reading the other file trims the first from the cache.
    ASSERT_EQ(readFile(drive.mountPoint() + QStringLiteral("/b.bin")), patterned('b', size));
    EXPECT_TRUE(downloaded("b.bin"));
    EXPECT_EQ(bytesOnDisk(cacheFileOf(drive, identifierOf(drive, QStringLiteral("a.bin")))), 0);
    EXPECT_FALSE(downloaded("a.bin"));

    // A new version on the drive: what was held of the old one goes.
    const QString source = service.localFolder() + QStringLiteral("/b.bin");
    writeFile(source, patterned('c', size));
    moveModificationTime(source, 60);
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
    EXPECT_FALSE(downloaded("b.bin"));
    EXPECT_EQ(readFile(drive.mountPoint() + QStringLiteral("/b.bin")), patterned('c', size));
    EXPECT_TRUE(downloaded("b.bin"));
}

// A file written through the mount is taken into the cache whole, its record written straight
// into place. A later host serves the cached bytes by that record; a record cut short by a crash
// (empty, half of it, all but its last byte) names nothing, and the bytes come from the drive.
// The cached content is overwritten before each start, so what is served tells which it trusted.
TEST(HostCache, ARecordCutShortIsNotTrustedByTheNextHost) {
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QByteArray bytes = patterned('k', 20000);
    writeFile(drive.mountPoint() + QStringLiteral("/kept.bin"), bytes);
    QString identifier;
    for (int attempt = 0; attempt < 100 && identifier.isEmpty(); ++attempt) {
        QThread::msleep(20);
        identifier = identifierOf(drive, QStringLiteral("kept.bin"));
    }
    ASSERT_FALSE(identifier.isEmpty());
    const QString content = cacheFileOf(drive, identifier);
    const QString recordPath = content + QStringLiteral(".ranges");
    QByteArray record;
    for (int attempt = 0; attempt < 100 && record.isEmpty(); ++attempt) {
        QThread::msleep(20);
        record = readFile(recordPath);
    }
    ASSERT_EQ(QJsonDocument::fromJson(record).object().value(QStringLiteral("identifier")),
              identifier);
    ASSERT_EQ(readFile(content), bytes);

    const QByteArray stale(bytes.size(), 'X');
    struct Case {
        const char* title;
        qsizetype kept;  // bytes of the record left
        QByteArray served;
    };
    const QList<Case> cases{{"empty", 0, bytes},
                            {"half", record.size() / 2, bytes},
                            {"all but the last byte", record.size() - 1, bytes},
                            {"whole", record.size(), stale}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const qint64 host = drive.hostPid();
        ASSERT_GT(host, 0);
        ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
        for (int attempt = 0; attempt < 100 && ::kill(pid_t(host), 0) == 0; ++attempt) {
            QThread::msleep(20);
        }
        writeFile(content, stale);
        writeFile(recordPath, record.left(c.kept));
        ASSERT_FALSE(drive.add().has_value());
        ASSERT_NE(drive.hostPid(), host);
        EXPECT_EQ(readFile(drive.mountPoint() + QStringLiteral("/kept.bin")), c.served);
    }
}

namespace {

// HOME on a tmpfs of its own, small, for one test: everything the product keeps (the cache, the
// staged writes, the catalog, the mount point) lands on it; the drive's own folder (the
// service's) does not. Unmounted, and HOME given back, on destruction: declared before the
// service and the drive, it outlives them.
class SmallHome {
public:
    explicit SmallHome(qint64 bytes)
        : folder_(QDir::tempPath() + QStringLiteral("/zephrilon-small-home-XXXXXX")),
          previous_(qgetenv("HOME")) {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", path().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            error_ = errno;
            return;
        }
        mounted_ = true;
        qputenv("HOME", path());
    }
    ~SmallHome() {
        if (!mounted_) {
            return;
        }
        qputenv("HOME", previous_);
        if (::umount2(path().constData(), 0) != 0) {
            ADD_FAILURE() << "the small HOME stays mounted: " << std::strerror(errno);
            ::umount2(path().constData(), MNT_DETACH);
        }
    }
    SmallHome(const SmallHome&) = delete;
    SmallHome& operator=(const SmallHome&) = delete;

    // Why it could not be mounted; none when it is.
    std::optional<std::string> failure() const {
        if (mounted_) {
            return std::nullopt;
        }
        return std::string("cannot mount a tmpfs for HOME: ") + std::strerror(error_);
    }
    QByteArray path() const { return QFile::encodeName(folder_.path()); }

    // What programs other than the superuser may still write on it, and its whole size.
    qint64 freeBytes() const { return figures().f_bavail * qint64(figures().f_frsize); }
    // The part of the disk the cache leaves free: a tenth of it (at most 1 GiB).
    qint64 reserve() const {
        return std::min<qint64>(figures().f_blocks * qint64(figures().f_frsize) / 10, qint64(1)
                                                                                          << 30);
    }

private:
    struct statvfs figures() const {
        struct statvfs disk {};
        ::statvfs(path().constData(), &disk);
        return disk;
    }

    QTemporaryDir folder_;
    QByteArray previous_;
    bool mounted_ = false;
    int error_ = 0;
};

#define ZEPHRILON_SMALL_HOME(home, bytes)        \
    SmallHome home(bytes);                       \
    if (const auto failure = (home).failure()) { \
        GTEST_SKIP() << *failure;                \
    }

// Waits up to `seconds` for the condition, pumping this thread's events.
bool within(int seconds, const std::function<bool()>& condition) {
    for (int tick = 0; tick < seconds * 10; ++tick) {
        if (condition()) {
            return true;
        }
        pump(100ms);
    }
    return condition();
}

}  // namespace

// A file larger than the disk the cache lives on: read through, the cache gives back what the
// reader has read as it goes, never takes the disk's reserve, and after it the disk works for
// everything else (a copy onto the drive, another read).
TEST(HostCache, AReadLargerThanTheDiskLeavesItsReserveFree) {
    ZEPHRILON_SMALL_HOME(home, 64 * mebibyte);
    RcloneService service;
    const QString large = service.localFolder() + QStringLiteral("/large.bin");
    writeFile(large, patterned('l', 80 * mebibyte));
    writeFile(service.localFolder() + QStringLiteral("/small.bin"), patterned('s', mebibyte));
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);

    // The read ends, with the right bytes.
    const CommandResult compared = runCommand(
        QStringLiteral("cmp"), {drive.mountPoint() + QStringLiteral("/large.bin"), large});
    EXPECT_EQ(compared.exitCode, 0)
        << compared.output.toStdString() << compared.errors.toStdString();
    EXPECT_TRUE(within(20, [&] { return home.freeBytes() >= home.reserve(); }))
        << home.freeBytes() << " bytes free of a reserve of " << home.reserve();
    EXPECT_FALSE(FileProviderHost::diskTooFullToCache(drive.domain().identifier));

    // Everything else still works, with no restart.
    EXPECT_EQ(readFile(drive.mountPoint() + QStringLiteral("/small.bin")),
              patterned('s', mebibyte));
    EXPECT_EQ(
        createError(drive.mountPoint() + QStringLiteral("/copied.bin"), patterned('c', mebibyte)),
        0);
    EXPECT_EQ(readFile(service.localFolder() + QStringLiteral("/copied.bin")),
              patterned('c', mebibyte));
    EXPECT_EQ(createError(QString::fromLocal8Bit(home.path()) + QStringLiteral("/elsewhere.bin"),
                          patterned('e', mebibyte)),
              0);
}

// Room on the disk goes first from content nobody has open, the least recently read first: a
// file open with its content cached keeps it, also when it was read before the others.
TEST(HostCache, AnOpenCachedFileKeepsItsContentWhileAnotherReadMakesRoom) {
    ZEPHRILON_SMALL_HOME(home, 64 * mebibyte);
    RcloneService service;
    const qint64 size = 8 * mebibyte;
    writeFile(service.localFolder() + QStringLiteral("/open.bin"), patterned('o', size));
    writeFile(service.localFolder() + QStringLiteral("/closed.bin"), patterned('c', size));
    const QString large = service.localFolder() + QStringLiteral("/large.bin");
    writeFile(large, patterned('l', 48 * mebibyte));
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);

    QFile open(drive.mountPoint() + QStringLiteral("/open.bin"));
    ASSERT_TRUE(open.open(QIODevice::ReadOnly));
    ASSERT_EQ(open.readAll(), patterned('o', size));
    ASSERT_EQ(readFile(drive.mountPoint() + QStringLiteral("/closed.bin")), patterned('c', size));
    const QString openCache = cacheFileOf(drive, identifierOf(drive, QStringLiteral("open.bin")));
    const QString closedCache =
        cacheFileOf(drive, identifierOf(drive, QStringLiteral("closed.bin")));
    ASSERT_GE(bytesOnDisk(openCache), size);
    ASSERT_GE(bytesOnDisk(closedCache), size);

    const CommandResult compared = runCommand(
        QStringLiteral("cmp"), {drive.mountPoint() + QStringLiteral("/large.bin"), large});
    EXPECT_EQ(compared.exitCode, 0)
        << compared.output.toStdString() << compared.errors.toStdString();
    EXPECT_GE(bytesOnDisk(openCache), size);
    EXPECT_EQ(bytesOnDisk(closedCache), 0);
    dropKernelPages(open.fileName());
    ASSERT_TRUE(open.seek(0));
    EXPECT_EQ(open.readAll(), patterned('o', size));
    EXPECT_TRUE(within(20, [&] { return home.freeBytes() >= home.reserve(); }));
}

// With the disk's reserve taken by another program, a read fails at once with a clear error,
// keeps nothing, and the drive's health says why; once the disk has room again, the same read
// works with no restart.
TEST(HostCache, ADiskTooFullFailsTheReadClearlyUntilItHasRoomAgain) {
    ZEPHRILON_SMALL_HOME(home, 64 * mebibyte);
    RcloneService service;
    const qint64 size = 16 * mebibyte;
    writeFile(service.localFolder() + QStringLiteral("/wanted.bin"), patterned('w', size));
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString wanted = drive.mountPoint() + QStringLiteral("/wanted.bin");
    const QString identifier = drive.domain().identifier;
    ASSERT_EQ(statError(wanted), 0);

    // Half the reserve left free.
    const QString filler = QString::fromLocal8Bit(home.path()) + QStringLiteral("/filler.bin");
    ASSERT_EQ(createError(filler, QByteArray(home.freeBytes() - home.reserve() / 2, 'f')), 0);
    EXPECT_EQ(readError(wanted), ENOSPC);
    const QString cache = cacheFileOf(drive, identifierOf(drive, QStringLiteral("wanted.bin")));
    EXPECT_EQ(bytesOnDisk(cache), 0);
    EXPECT_TRUE(FileProviderHost::diskTooFullToCache(identifier));
    EXPECT_GE(home.freeBytes(), home.reserve() / 2 - mebibyte);

    ASSERT_TRUE(QFile::remove(filler));
    EXPECT_TRUE(within(20, [&] { return !FileProviderHost::diskTooFullToCache(identifier); }));
    EXPECT_EQ(readFile(wanted), patterned('w', size));
}

// Content nobody has open gives way to what else needs the disk: the reserve another program
// took is given back within seconds, and a file written onto the drive takes the room before
// that content does, so the write does not fail for lack of it.
TEST(HostCache, ContentNobodyUsesGivesWayToAnotherProgramAndToAWrite) {
    ZEPHRILON_SMALL_HOME(home, 64 * mebibyte);
    RcloneService service;
    const qint64 size = 8 * mebibyte;
    writeFile(service.localFolder() + QStringLiteral("/read.bin"), patterned('r', size));
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString read = drive.mountPoint() + QStringLiteral("/read.bin");
    const QString filler = QString::fromLocal8Bit(home.path()) + QStringLiteral("/filler.bin");
    // Read through the drive, not from the kernel's pages of an earlier read.
    const auto cacheRead = [&] {
        dropKernelPages(read);
        EXPECT_EQ(readFile(read), patterned('r', size));
        return cacheFileOf(drive, identifierOf(drive, QStringLiteral("read.bin")));
    };

    // Another program leaves half the reserve free.
    QString cache = cacheRead();
    ASSERT_GE(bytesOnDisk(cache), size);
    ASSERT_EQ(createError(filler, QByteArray(home.freeBytes() - home.reserve() / 2, 'f')), 0);
    EXPECT_TRUE(within(20, [&] { return bytesOnDisk(cache) == 0; }));
    // Its blocks are free once the last descriptor of it is closed too.
    EXPECT_TRUE(within(20, [&] { return home.freeBytes() >= home.reserve(); }))
        << home.freeBytes() << " free, reserve " << home.reserve();
    ASSERT_TRUE(QFile::remove(filler));

    // A write larger than what is free beside the cached content.
    cache = cacheRead();
    ASSERT_GE(bytesOnDisk(cache), size);
    ASSERT_EQ(
        createError(filler, QByteArray(home.freeBytes() - home.reserve() - 4 * mebibyte, 'f')), 0);
    const QByteArray written = patterned('w', 10 * mebibyte);
    EXPECT_EQ(createError(drive.mountPoint() + QStringLiteral("/written.bin"), written), 0);
    EXPECT_EQ(readFile(service.localFolder() + QStringLiteral("/written.bin")), written);
    EXPECT_EQ(bytesOnDisk(cache), 0);
}

namespace {

// What a program writing `length` bytes in steps of a mebibyte got: how many were written before
// the first failure, and its errno (0 when every step succeeded). The file stays open in
// `descriptor` for the caller.
struct Written {
    qint64 bytes = 0;
    int error = 0;
};
Written writeInSteps(int descriptor, const QByteArray& content) {
    Written written;
    while (written.bytes < content.size()) {
        const qint64 step = std::min<qint64>(mebibyte, content.size() - written.bytes);
        const ssize_t done = ::write(descriptor, content.constData() + written.bytes, size_t(step));
        if (done < 0) {
            written.error = errno;
            break;
        }
        written.bytes += done;
    }
    return written;
}

}  // namespace

// Writes onto the drive keep the disk's reserve as reads do: once staging what is written would
// take it, after the content nobody uses has gone, the write fails with ENOSPC while the reserve
// is still free. What was written before stays and reaches the drive at the close, and the app
// can still write its catalog.
TEST(HostCache, AWriteThatWouldTakeTheDisksReserveFailsWithENOSPC) {
    struct Case {
        const char* name;
        // Appended to a file the drive has, else a new file.
        bool append;
        // Another file's content is cached first, and must give way before the write fails.
        bool anotherCached;
    };
    const Case cases[] = {
        {"a new file", false, false},
        {"an append", true, false},
        {"a new file while another is cached", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPHRILON_SMALL_HOME(home, 64 * mebibyte);
        RcloneService service;
        const QByteArray before = patterned('b', mebibyte);
        writeFile(service.localFolder() + QStringLiteral("/log.bin"), before);
        writeFile(service.localFolder() + QStringLiteral("/read.bin"),
                  patterned('r', 8 * mebibyte));
        MountedDrive drive(service);
        ZEPHRILON_MOUNT_OR_SKIP(drive);
        QString cache;
        if (c.anotherCached) {
            ASSERT_EQ(readFile(drive.mountPoint() + QStringLiteral("/read.bin")),
                      patterned('r', 8 * mebibyte));
            cache = cacheFileOf(drive, identifierOf(drive, QStringLiteral("read.bin")));
            ASSERT_GE(bytesOnDisk(cache), 8 * mebibyte);
        }

        const QString name = c.append ? QStringLiteral("log.bin") : QStringLiteral("new.bin");
        const int descriptor =
            ::open(QFile::encodeName(drive.mountPoint() + '/' + name).constData(),
                   c.append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0) << std::strerror(errno);
        const qint64 room = home.freeBytes() - home.reserve();
        const QByteArray content = patterned('w', room + 16 * mebibyte);
        const Written written = writeInSteps(descriptor, content);
        EXPECT_EQ(written.error, ENOSPC);
        EXPECT_GE(home.freeBytes(), home.reserve())
            << home.freeBytes() << " bytes free of a reserve of " << home.reserve();
        if (c.anotherCached) {
            // The cached content went first: more was written than had room beside it.
            EXPECT_EQ(bytesOnDisk(cache), 0);
            EXPECT_GT(written.bytes, room);
        }
        // The app's own files can still be written.
        EXPECT_NO_THROW(Catalog(Catalog::defaultURL())
                            .setCrawlMark(drive.domain().identifier,
                                          {QStringLiteral("after-the-full-write"), 1}));

        EXPECT_EQ(::close(descriptor), 0) << std::strerror(errno);
        const QByteArray kept = (c.append ? before : QByteArray()) + content.left(written.bytes);
        EXPECT_TRUE(readFile(service.localFolder() + '/' + name) == kept)
            << readFile(service.localFolder() + '/' + name).size() << " bytes on the drive, "
            << kept.size() << " written";
    }
}
