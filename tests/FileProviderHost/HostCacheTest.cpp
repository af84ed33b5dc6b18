// The host's content cache as the manager drives it: evicting items, the cache's size limit and
// the global progress of the transfers that fill it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderError.h"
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
