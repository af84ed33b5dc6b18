// Reading a drive through its mount: a generated tree against its source, ranged fetches of a
// large file, downloads cut short, a file that shrank behind the mount, trashed items under the
// trash folder, and files changed behind the mount in ways that keep their size and time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "support/CountingProxy.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

constexpr qint64 mebibyte = 1 << 20;

timespec modificationTime(const QString& path) {
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mtim;
}

QStringList relativeEntries(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.append(QDir(root).relativeFilePath(it.next()));
    }
    entries.sort();
    return entries;
}

// `length` bytes at `offset` of the file, read with one pread; empty when it failed.
QByteArray readAt(const QString& path, qint64 offset, qint64 length) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return {};
    }
    QByteArray bytes(length, Qt::Uninitialized);
    const ssize_t read = ::pread(descriptor, bytes.data(), size_t(length), offset);
    ::close(descriptor);
    return read < 0 ? QByteArray() : bytes.left(read);
}

}  // namespace

TEST(HostRead, AGeneratedTreeReadsAsItsSource) {
    RcloneService service;
    const QString source = service.localFolder();
    writeFile(source + QStringLiteral("/Nested/deeper/deepest/leaf.txt"), "leaf\n");
    writeFile(source + QStringLiteral("/with space/file name.txt"), "spaced\n");
    writeFile(source + QStringLiteral("/Ünïcödé/ファイル.txt"), "unicode\n");
    writeFile(source + QStringLiteral("/a+b/c+d.txt"), "plus\n");
    writeFile(source + QStringLiteral("/empty.txt"), QByteArray());
    writeFile(source + QStringLiteral("/several MiB.bin"), countingBytes(0, 5 * mebibyte + 123));
    for (int i = 0; i < 1200; ++i) {
        writeFile(source + QStringLiteral("/many/entry-%1.txt").arg(i, 4, 10, QChar('0')),
                  QByteArray::number(i) + '\n');
    }
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();

    // The trash folder shows at the root; everything else is the source's.
    const CommandResult difference = runCommand(
        QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-x"),
                                 QStringLiteral(".zephrilon-trash"), mountPoint, source});
    EXPECT_EQ(difference.exitCode, 0)
        << difference.output.toStdString() << difference.errors.toStdString();
    QStringList shown = relativeEntries(mountPoint);
    shown.removeAll(QStringLiteral(".zephrilon-trash"));
    EXPECT_EQ(shown, relativeEntries(source));
    EXPECT_EQ(QDir(mountPoint + QStringLiteral("/many")).entryList(QDir::Files).size(), 1200);

    const CommandResult listing =
        runCommand(QStringLiteral("ls"), {QStringLiteral("-R"), mountPoint});
    EXPECT_EQ(listing.exitCode, 0) << listing.errors.toStdString();
    EXPECT_TRUE(listing.output.contains("ファイル.txt"));
    EXPECT_EQ(
        runCommand(QStringLiteral("cat"), {mountPoint + QStringLiteral("/a+b/c+d.txt")}).output,
        QByteArray("plus\n"));

    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    const CommandResult copied =
        runCommand(QStringLiteral("cp"),
                   {QStringLiteral("-r"), mountPoint, copy.path() + QStringLiteral("/out")});
    EXPECT_EQ(copied.exitCode, 0) << copied.errors.toStdString();
    EXPECT_EQ(runCommand(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-x"),
                                                  QStringLiteral(".zephrilon-trash"),
                                                  copy.path() + QStringLiteral("/out"), source})
                  .exitCode,
              0);

    // Sizes and modification times are the listing's, to the millisecond.
    for (const QString& entry : relativeEntries(source)) {
        const QFileInfo original(source + '/' + entry);
        if (original.isDir()) {
            continue;
        }
        const QString shownPath = mountPoint + '/' + entry;
        EXPECT_EQ(QFileInfo(shownPath).size(), original.size()) << entry.toStdString();
        const timespec expected = modificationTime(original.filePath());
        const timespec actual = modificationTime(shownPath);
        EXPECT_EQ(actual.tv_sec, expected.tv_sec) << entry.toStdString();
        EXPECT_EQ(actual.tv_nsec, expected.tv_nsec / 1000000 * 1000000) << entry.toStdString();
    }
}

TEST(HostRead, TheMiddleOfALargeFileFetchesOnlyAlignedRanges) {
    RcloneService service;
    const qint64 size = 256 * mebibyte;
    {
        QFile file(service.localFolder() + QStringLiteral("/large.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (qint64 offset = 0; offset < size; offset += 8 * mebibyte) {
            file.write(countingBytes(offset, 8 * mebibyte));
        }
    }
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);

    // Three blocks of 4 KiB from the middle, not on a MiB boundary.
    const qint64 block = 4096;
    const qint64 first = size / 2 / block + 5;
    const QString out = QDir::home().filePath(QStringLiteral("dd.out"));
    const CommandResult dd =
        runCommand(QStringLiteral("dd"),
                   {QStringLiteral("if=") + drive.mountPoint() + QStringLiteral("/large.bin"),
                    QStringLiteral("of=") + out, QStringLiteral("bs=4096"),
                    QStringLiteral("skip=%1").arg(first), QStringLiteral("count=3"),
                    QStringLiteral("status=none")});
    ASSERT_EQ(dd.exitCode, 0) << dd.errors.toStdString();
    QFile read(out);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), countingBytes(first * block, 3 * block));
    read.remove();

    // The record of the ranges held (written a moment after they came): whole MiBs around
    // what was read, a small part of the file.
    const QDir cache(drive.domainFolder() + QStringLiteral("/cache"));
    QStringList records;
    for (int attempt = 0; attempt < 200 && records.isEmpty(); ++attempt) {
        QThread::msleep(50);
        records = cache.entryList({QStringLiteral("*.ranges")}, QDir::Files);
    }
    ASSERT_EQ(records.size(), 1);
    QFile recordFile(cache.filePath(records.first()));
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(recordFile.readAll()).object();
    EXPECT_EQ(record.value(QStringLiteral("size")).toInteger(), size);
    qint64 held = 0;
    bool coversRead = false;
    for (const QJsonValue& value : record.value(QStringLiteral("ranges")).toArray()) {
        const qint64 begin = value.toArray().at(0).toInteger();
        const qint64 end = value.toArray().at(1).toInteger();
        EXPECT_EQ(begin % mebibyte, 0) << begin;
        EXPECT_EQ(end % mebibyte, 0) << end;
        held += end - begin;
        coversRead = coversRead || (begin <= first * block && end >= (first + 3) * block);
    }
    EXPECT_TRUE(coversRead);
    EXPECT_GE(held, mebibyte);
    EXPECT_LE(held, 16 * mebibyte);

    // The cache file is sparse: only the held ranges take room on disk.
    const QString content = cache.filePath(records.first().chopped(int(qstrlen(".ranges"))));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(content).constData(), &status), 0);
    EXPECT_GE(qint64(status.st_blocks) * 512, held);
    EXPECT_LE(qint64(status.st_blocks) * 512, held + mebibyte);
}

// The relay between host and service cuts a download in the middle of its MiB: a read whose
// bytes came before the cut is answered, a read past the cut fetches the rest, and the record of
// held ranges a later host trusts names only bytes that arrived.
TEST(HostRead, ADownloadCutShortKeepsWhatArrivedAndFetchesTheRestLater) {
    RcloneService service;
    fixtures::CountingProxy relay(service.port());
    // Large enough that reading ahead of the first two reads never reaches the last one's MiB.
    const qint64 size = 40 * mebibyte;
    writeFile(service.localFolder() + QStringLiteral("/cut.bin"), countingBytes(0, size));
    MountedDrive::Options options;
    options.port = relay.port();
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString shown = drive.mountPoint() + QStringLiteral("/cut.bin");
    ASSERT_EQ(QFileInfo(shown).size(), size);

    const QDir cache(drive.domainFolder() + QStringLiteral("/cache"));
    // The bytes of the MiB from `from` that the cache's record names as held (-1 when there is
    // no one record yet), once written (a moment later).
    const auto heldIn = [&cache](qint64 from) -> qint64 {
        const QStringList records = cache.entryList({QStringLiteral("*.ranges")}, QDir::Files);
        if (records.size() != 1) {
            return -1;
        }
        QFile file(cache.filePath(records.first()));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        qint64 held = 0;
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll())
                                           .object()
                                           .value(QStringLiteral("ranges"))
                                           .toArray()) {
            const qint64 begin = std::max(value.toArray().at(0).toInteger(), from);
            const qint64 end = std::min(value.toArray().at(1).toInteger(), from + mebibyte);
            held += std::max<qint64>(end - begin, 0);
        }
        return held;
    };

    // The cut comes 384 KiB into the reply; the kernel reads up to 128 KiB ahead of a read,
    // which keeps the reads' own ahead of the cut, the second past it and both in their MiB.
    const qint64 block = 4096;
    const qint64 cut = 384 * 1024;
    const qint64 pastCut = 640 * 1024;
    for (const qint64 start : {qint64(0), 2 * mebibyte}) {
        SCOPED_TRACE(start);
        relay.cutAfter(cut);
        EXPECT_EQ(readAt(shown, start + 8 * block, block), countingBytes(start + 8 * block, block));
        EXPECT_EQ(readAt(shown, start + pastCut, block), countingBytes(start + pastCut, block));
        // The part before the second read comes behind it; the next cut is for the next fetch.
        ASSERT_TRUE(waitUntil([&] { return heldIn(start) >= mebibyte; })) << heldIn(start);
        ASSERT_EQ(heldIn(start), mebibyte);
    }

    // Cut once more and let nothing through after it (a read-ahead the kernel sends behind the
    // read would otherwise fetch the rest), then the host goes.
    relay.cutAndHold(cut);
    const qint64 last = 36 * mebibyte;
    EXPECT_EQ(readAt(shown, last, block), countingBytes(last, block));
    EXPECT_TRUE(waitUntil([&] { return heldIn(last) > 0; }));
    const qint64 held = heldIn(last);
    EXPECT_LT(held, cut);

    const qint64 host = drive.hostPid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
    relay.release();
    ASSERT_FALSE(drive.add().has_value());
    ASSERT_NE(drive.hostPid(), host);
    EXPECT_TRUE(readFile(shown) == countingBytes(0, size))
        << "the file does not read as its source";
}

TEST(HostRead, AFileThatShrankBehindTheMountReadsItsNewBytes) {
    RcloneService service;
    const QString source = service.localFolder() + QStringLiteral("/shrinking.bin");
    writeFile(source, countingBytes(0, 3 * mebibyte));
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString shown = drive.mountPoint() + QStringLiteral("/shrinking.bin");
    ASSERT_EQ(QFileInfo(shown).size(), 3 * mebibyte);

    writeFile(source, "only this is left\n");

    EXPECT_EQ(runCommand(QStringLiteral("cat"), {shown}).output, QByteArray("only this is left\n"));
    QFile again(shown);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("only this is left\n"));
}

TEST(HostRead, ANewVersionOnTheDriveReplacesTheCachedContent) {
    RcloneService service;
    const QString source = service.localFolder() + QStringLiteral("/notes.txt");
    writeFile(source, "first version\n");
    MountedDrive::Options options;
    options.folderCacheSeconds = 0;
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString shown = drive.mountPoint() + QStringLiteral("/notes.txt");
    ASSERT_EQ(readFile(shown), QByteArray("first version\n"));
    ASSERT_EQ(readFile(shown), QByteArray("first version\n"));  // from the cache now

    // Same size, new bytes and a new time: a new content version.
    writeFile(source, "later version\n");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                 QFileDevice::FileModificationTime));
    file.close();

    EXPECT_EQ(readFile(shown), QByteArray("later version\n"));
}

TEST(HostRead, TrashedItemsShowOnlyUnderTheTrashFolderByTheirPath) {
    RcloneService service;
    const QString source = service.localFolder();
    writeFile(source + QStringLiteral("/a/b/trashed.txt"), "in the trash\n");
    writeFile(source + QStringLiteral("/a/b/kept.txt"), "kept\n");
    writeFile(source + QStringLiteral("/.zephrilon-trash/old/earlier.txt"), "earlier\n");
    // Every access lists again, so each one goes through a change enumeration.
    MountedDrive::Options options;
    options.folderCacheSeconds = 0;
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    const QString trash = mountPoint + QStringLiteral("/.zephrilon-trash");
    ASSERT_EQ(relativeEntries(mountPoint + QStringLiteral("/a/b")),
              (QStringList{QStringLiteral("kept.txt"), QStringLiteral("trashed.txt")}));
    ASSERT_EQ(relativeEntries(trash),
              (QStringList{QStringLiteral("old"), QStringLiteral("old/earlier.txt")}));

    // Trashing moves an item into the trash folder under its whole former path.
    QDir().mkpath(source + QStringLiteral("/.zephrilon-trash/a/b"));
    ASSERT_TRUE(QFile::rename(source + QStringLiteral("/a/b/trashed.txt"),
                              source + QStringLiteral("/.zephrilon-trash/a/b/trashed.txt")));

    const QStringList expectedTrash{QStringLiteral("a"), QStringLiteral("a/b"),
                                    QStringLiteral("a/b/trashed.txt"), QStringLiteral("old"),
                                    QStringLiteral("old/earlier.txt")};
    // Twice: the second time every folder on the way comes through a change enumeration that
    // reports the trash's rows with the trash as their parent.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(relativeEntries(mountPoint + QStringLiteral("/a/b")),
                  QStringList{QStringLiteral("kept.txt")});
        EXPECT_EQ(relativeEntries(trash), expectedTrash);
        const QStringList root =
            QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(root, (QStringList{QStringLiteral(".zephrilon-trash"), QStringLiteral("a")}));
        EXPECT_EQ(
            runCommand(QStringLiteral("cat"), {trash + QStringLiteral("/a/b/trashed.txt")}).output,
            QByteArray("in the trash\n"));
    }
}

namespace {

// The time every file of the next test has: nothing but its bytes tells two of them apart.
QDateTime sharedTime() {
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
}

// Writes `bytes` to `path` with the shared time.
void writeTimed(const QString& path, const QByteArray& bytes) {
    writeFile(path, bytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(sharedTime(), QFileDevice::FileModificationTime));
}

}  // namespace

TEST(HostRead, ChangesBehindTheMountThatKeepSizeAndTimeReadAsTheDriveHasThem) {
    RcloneService service;
    fixtures::CountingProxy relay(service.port());
    // The memory remote keeps an MD5 of every file, which its listings give; the local folder
    // gives none (it would read each file to make one), so size and time are all it shows.
    MountedDrive::Options hashedOptions;
    hashedOptions.identifier = QStringLiteral("app.zephrilon.mem");
    hashedOptions.displayName = QStringLiteral("Memory");
    hashedOptions.inMemory = true;
    hashedOptions.port = relay.port();
    MountedDrive hashed(service, hashedOptions);
    MountedDrive::Options plainOptions;
    plainOptions.port = relay.port();
    MountedDrive plain(service, plainOptions);
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());

    enum class Change { rename, deleteAndCreate, rewrite };
    struct Case {
        const char* title;
        bool inMemory;
        Change change;
        const char* before;  // the file read, and so cached, before the change
        const char* after;   // the file read after it
        bool fetchedAgain;
    };
    const QList<Case> cases{
        {"a rename the hashes show", true, Change::rename, "a1.bin", "b1.bin", false},
        {"a delete and a create of the same size and time", true, Change::deleteAndCreate, "a2.bin",
         "b2.bin", true},
        {"a rewrite of the same size and time", true, Change::rewrite, "a3.bin", "a3.bin", true},
        {"a delete and a create of the same size and time without hashes", false,
         Change::deleteAndCreate, "a4.bin", "b4.bin", true},
    };
    const qint64 size = 256 * 1024;
    const auto oldBytes = [&](int index) { return countingBytes(index * size, size); };
    const auto newBytes = [&](int index) { return countingBytes((index + 100) * size, size); };
    // Every file is in one folder: the memory remote keeps none at its top.
    const auto onDrive = [](const QString& name) { return QStringLiteral("box/") + name; };
    // Puts the bytes at `name` on the case's drive, with the shared time.
    const auto put = [&](const Case& c, const QString& name, const QByteArray& bytes) {
        if (!c.inMemory) {
            writeTimed(service.localFolder() + u'/' + onDrive(name), bytes);
            return;
        }
        writeTimed(sources.filePath(name), bytes);
        service.call(QStringLiteral("operations/copyfile"),
                     {{QStringLiteral("srcFs"), sources.path()},
                      {QStringLiteral("srcRemote"), name},
                      {QStringLiteral("dstFs"), service.memoryRemote()},
                      {QStringLiteral("dstRemote"), onDrive(name)}});
    };
    const auto remove = [&](const Case& c, const QString& name) {
        service.call(
            QStringLiteral("operations/deletefile"),
            {{QStringLiteral("fs"), c.inMemory ? service.memoryRemote() : service.localRemote()},
             {QStringLiteral("remote"), onDrive(name)}});
    };
    for (int index = 0; index < cases.size(); ++index) {
        put(cases[index], QLatin1String(cases[index].before), oldBytes(index));
    }
    ZEPHRILON_MOUNT_OR_SKIP(hashed);
    ZEPHRILON_MOUNT_OR_SKIP(plain);
    const auto shown = [&](const Case& c, const char* name) {
        return (c.inMemory ? hashed : plain).mountPoint() + u'/' + onDrive(QLatin1String(name));
    };
    for (int index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].title);
        ASSERT_EQ(readFile(shown(cases[index], cases[index].before)), oldBytes(index));
        statError(shown(cases[index], cases[index].after));  // a miss the kernel may keep
    }

    for (int index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        const QString before = QLatin1String(c.before);
        const QString after = QLatin1String(c.after);
        switch (c.change) {
            case Change::rename:
                ASSERT_TRUE(c.inMemory);
                service.call(QStringLiteral("operations/movefile"),
                             {{QStringLiteral("srcFs"), service.memoryRemote()},
                              {QStringLiteral("srcRemote"), onDrive(before)},
                              {QStringLiteral("dstFs"), service.memoryRemote()},
                              {QStringLiteral("dstRemote"), onDrive(after)}});
                break;
            case Change::deleteAndCreate:
                remove(c, before);
                put(c, after, newBytes(index));
                break;
            case Change::rewrite:
                // A copy onto a file of the same size and time would be skipped as the same.
                remove(c, before);
                put(c, after, newBytes(index));
                break;
        }
    }
    for (const MountedDrive* drive : {&hashed, &plain}) {
        const auto manager = FileProviderManager::manager(drive->domain());
        ASSERT_TRUE(manager.has_value());
        runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
    }

    for (int index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.title);
        const qint64 fetchedBefore = relay.bytesFromService();
        const QByteArray expected = c.change == Change::rename ? oldBytes(index) : newBytes(index);
        EXPECT_EQ(runCommand(QStringLiteral("cat"), {shown(c, c.after)}).output, expected);
        EXPECT_EQ(relay.bytesFromService() - fetchedBefore >= size, c.fetchedAgain);
    }
}
