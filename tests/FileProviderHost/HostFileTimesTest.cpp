// File times set through the mount reach the drive without showing what the drive holds to the
// computer's other users: no process's command line or environment (which every user may read
// in /proc) names the drive's remotes, a folder of it or a file's name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/CountingProxy.h"
#include "support/ServedFolder.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;
using fixtures::ServedFolder;

namespace {

// Reads every process's command line and environment over and over until stopped, noting
// each one that holds any of the words.
class ProcessWatch {
public:
    explicit ProcessWatch(QStringList words) : words_(std::move(words)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                look();
                ++rounds_;
            }
        });
    }
    ~ProcessWatch() { stop(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int rounds() const { return rounds_; }
    QStringList seen() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void look() {
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            if (pid.isEmpty() || !pid[0].isDigit()) {
                continue;
            }
            for (const char* part : {"cmdline", "environ"}) {
                QFile file(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
                if (!file.open(QIODevice::ReadOnly)) {
                    continue;
                }
                const QByteArray text = file.readAll();
                for (const QString& word : words_) {
                    if (text.contains(word.toUtf8())) {
                        QByteArray shown = text;
                        shown.replace('\0', ' ');
                        const std::lock_guard<std::mutex> lock(mutex_);
                        seen_.append(
                            QStringLiteral("%1 %2: %3")
                                .arg(pid, QLatin1String(part), QString::fromUtf8(shown.left(300))));
                    }
                }
            }
        }
    }

    const QStringList words_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    mutable std::mutex mutex_;
    QStringList seen_;
    std::thread thread_;
};

}  // namespace

// An encrypted drive over a served sftp folder, its files put there before it was mounted (so
// none is staged): touch -d style time changes, past and future, reach the drive, the bytes
// stay, and meanwhile no process shows the remotes' names, the folder or the files' names.
TEST(HostFileTimes, TimesReachAnEncryptedDriveWithNoNameOnAnyCommandLine) {
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString vault = QStringLiteral("vault%1").arg(tag);
    const QString far = QStringLiteral("far%1").arg(tag);
    const QString folder = QStringLiteral("Plans%1").arg(tag);
    QStringList names;
    for (int number = 0; number < 6; ++number) {
        names.append(QStringLiteral("Merger-%1-%2.txt").arg(tag).arg(number));
    }

    QTemporaryDir storage;
    ServedFolder sftp(ServedFolder::Protocol::sftp, storage.path());
    RcloneService service;
    const RcloneClient admin(service.baseURL(), QString(), service.user(), service.password());
    runToCompletion(admin.createRemote(far, sftp.backend(), sftp.remoteParameters()));
    runToCompletion(admin.createRemote(
        vault, QStringLiteral("crypt"),
        {{QStringLiteral("remote"), far + u':'}, {QStringLiteral("password"), tag}}));
    const RcloneClient drive(service.baseURL(), vault + u':', service.user(), service.password());
    QTemporaryDir sources;
    for (const QString& name : names) {
        const QString source = sources.filePath(name);
        writeFile(source, name.toUtf8().repeated(names.indexOf(name) * 100 + 1));
        runToCompletion(
            drive.copyLocalFile(source, folder + u'/' + name, RcloneClient::Wait::reply));
    }

    MountedDrive::Options options;
    // As the app names a drive's domain: after its remote.
    options.identifier = QStringLiteral("app.zephrilon.") + vault;
    options.remote = vault + u':';
    options.backend = QStringLiteral("crypt");
    MountedDrive mounted(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(mounted);
    const QString place = mounted.mountPoint() + u'/' + folder;
    ASSERT_EQ(namesIn(place), names);

    // Whole seconds: sftp keeps no finer time. Every other one before 1970 is not asked for:
    // sftp keeps unsigned seconds.
    const auto timeOf = [](int number) {
        return qint64(number % 2 == 0 ? 631152000 : 2240524800) + number * 86400;
    };
    ProcessWatch watch(QStringList{vault, far, folder} + names);
    for (int number = 0; number < names.size(); ++number) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {timeOf(number), 0}};
        EXPECT_EQ(
            errorOf(::utimensat(
                AT_FDCWD, QFile::encodeName(place + u'/' + names[number]).constData(), times, 0)),
            0)
            << names[number].toStdString();
    }
    // The mount shows each time at once; the drive gets it a moment later, which the watch
    // covers too.
    for (int number = 0; number < names.size(); ++number) {
        SCOPED_TRACE(names[number].toStdString());
        const QString path = folder + u'/' + names[number];
        const auto timeOnDrive = [&] {
            const std::optional<RcloneEntry> entry = runToCompletion(drive.stat(path));
            return entry && entry->modTime ? entry->modTime->toSecsSinceEpoch() : qint64(-1);
        };
        EXPECT_TRUE(waitUntil([&] { return timeOnDrive() == timeOf(number); })) << timeOnDrive();
    }
    watch.stop();
    EXPECT_GT(watch.rounds(), 0);
    EXPECT_EQ(watch.seen().join(u'\n').toStdString(), "");

    for (int number = 0; number < names.size(); ++number) {
        SCOPED_TRACE(names[number].toStdString());
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(place + u'/' + names[number]).constData(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec, timeOf(number));
        EXPECT_EQ(readFile(place + u'/' + names[number]),
                  names[number].toUtf8().repeated(number * 100 + 1));
    }
    // The server holds the files' encrypted names alone.
    EXPECT_EQ(entriesBelow(storage.path()).filter(tag), QStringList());
}

namespace {

constexpr qint64 mebibyte = 1 << 20;

// futimens(2) of `descriptor` to `milliseconds` since 1970 (before it too).
int setTimeOf(int descriptor, qint64 milliseconds) {
    const qint64 seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {time_t(seconds), long((milliseconds - seconds * 1000) * 1000000)}};
    return errorOf(::futimens(descriptor, times));
}

// A way to set a file's time through a writer that changes nothing; the errno of the first step
// that failed, else 0. `sent`: once the step that must wait for the drive returned.
struct TimeSetting {
    const char* name;
    qint64 milliseconds;
    std::function<int(const QString& path, qint64 milliseconds, const std::function<void()>& sent)>
        make;
};

QList<TimeSetting> timeSettings() {
    return {
        {"touch -d", qint64(1600000000) * 1000,
         [](const QString& path, qint64 milliseconds, const std::function<void()>&) {
             return shell(QStringLiteral("touch -d @%1 '%2'").arg(milliseconds / 1000).arg(path)) ==
                            0
                        ? 0
                        : EIO;
         }},
        {"open for writing, futimens, close, before 1970", -qint64(86400) * 400 * 1000 + 250,
         [](const QString& path, qint64 milliseconds, const std::function<void()>&) {
             const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY);
             if (descriptor < 0) {
                 return errno;
             }
             const int set = setTimeOf(descriptor, milliseconds);
             const int closed = errorOf(::close(descriptor));
             return set != 0 ? set : closed;
         }},
        {"two writers, futimens, fsync: the drive has it when fsync returns",
         qint64(4102444800) * 1000 + 123,
         [](const QString& path, qint64 milliseconds, const std::function<void()>& sent) {
             const int first = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND);
             const int second = ::open(QFile::encodeName(path).constData(), O_WRONLY);
             if (first < 0 || second < 0) {
                 return errno;
             }
             int error = setTimeOf(second, milliseconds);
             error = error != 0 ? error : errorOf(::fsync(second));
             if (error == 0) {
                 sent();
             }
             const int closedFirst = errorOf(::close(first));
             const int closedSecond = errorOf(::close(second));
             return error != 0 ? error : (closedFirst != 0 ? closedFirst : closedSecond);
         }},
    };
}

using HostTimesThroughWriters = MountTest;

}  // namespace

// Setting a time as touch does (open for writing, futimens, close) on large files the drive
// held before the mount: nothing of their content is fetched, the mount shows the time as soon
// as the call returns, and the drive gets it once the writers let go of the file (an fsync sends
// it before it returns), with its bytes as they were.
TEST_F(HostTimesThroughWriters, ATimeSetThroughAWriterFetchesNothingAndReachesTheDrive) {
    const qint64 size = 16 * mebibyte;
    const QList<TimeSetting> settings = timeSettings();
    for (int index = 0; index < settings.size(); ++index) {
        writeFile(remote(QStringLiteral("file-%1.bin").arg(index)), countingBytes(0, size));
    }
    ZEPHRILON_MOUNT();
    fixtures::CountingProxy relay(service.port());
    ASSERT_TRUE(reachThrough(drive, relay.port()));

    for (int index = 0; index < settings.size(); ++index) {
        const TimeSetting& setting = settings[index];
        SCOPED_TRACE(setting.name);
        const QString file = QStringLiteral("file-%1.bin").arg(index);
        const qint64 before = relay.bytesFromService();
        bool checkedWhenSent = false;
        EXPECT_EQ(setting.make(mounted(file), setting.milliseconds,
                               [&] {
                                   EXPECT_EQ(milliseconds(remote(file)), setting.milliseconds);
                                   checkedWhenSent = true;
                               }),
                  0);
        EXPECT_EQ(milliseconds(mounted(file)), setting.milliseconds);
        EXPECT_TRUE(waitUntil([&] { return milliseconds(remote(file)) == setting.milliseconds; }))
            << milliseconds(remote(file));
        // The service's replies about the listing and the time, and nothing of the content.
        EXPECT_LT(relay.bytesFromService() - before, mebibyte);
        EXPECT_TRUE(readFile(remote(file)) == countingBytes(0, size));
        EXPECT_EQ(checkedWhenSent, QString::fromLatin1(setting.name).contains("fsync"));
    }
}

// Offline, with the service stopped as well, times set on files the mount never read (by touch
// -d, and by path as rsync sets them) succeed and show; the drive gets them once it is connected
// again.
TEST_F(HostTimesThroughWriters, TimesSetWhileDisconnectedReachTheDriveOnceConnected) {
    const QStringList files{QStringLiteral("touched.txt"), QStringLiteral("by-path.txt")};
    const qint64 wanted = qint64(1300000000) * 1000;
    QList<qint64> before;
    for (const QString& file : files) {
        writeFile(remote(file), file.toUtf8());
        before.append(milliseconds(remote(file)));
    }
    ZEPHRILON_MOUNT();
    ASSERT_EQ(milliseconds(mounted(files[0])), before[0]);
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    runToCompletion(manager->disconnect(QStringLiteral("No network connection"),
                                        FileProviderManager::DisconnectionOption::temporary));
    service.stop();

    ASSERT_EQ(shell(QStringLiteral("touch -d @%1 '%2'").arg(wanted / 1000).arg(mounted(files[0]))),
              0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(wanted / 1000), 0}};
    ASSERT_EQ(errorOf(::utimensat(AT_FDCWD, mountedPath(files[1]).constData(), times, 0)), 0);
    for (int index = 0; index < files.size(); ++index) {
        EXPECT_EQ(milliseconds(mounted(files[index])), wanted) << files[index].toStdString();
        EXPECT_EQ(milliseconds(remote(files[index])), before[index]) << files[index].toStdString();
    }

    service.restart();
    runToCompletion(manager->reconnect());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(waitUntil([&] { return milliseconds(remote(file)) == wanted; }))
            << milliseconds(remote(file));
        EXPECT_EQ(milliseconds(mounted(file)), wanted);
        EXPECT_EQ(readFile(remote(file)), file.toUtf8());
    }
}

// A time set on a closed file by its path, as rsync and tar set times (then rename the file or
// set it again): the mount shows it at once, and the drive gets the last one set at the file's
// place, also when the file was renamed meanwhile or the mount ended right after; a file deleted
// meanwhile is not made again.
TEST_F(HostTimesThroughWriters, ATimeSetByPathReachesTheFileWhereverItWentAndBeforeTheMountEnds) {
    const QStringList files{QStringLiteral("renamed.txt"), QStringLiteral("deleted.txt"),
                            QStringLiteral("set-twice.txt"), QStringLiteral("last.txt")};
    for (const QString& file : files) {
        writeFile(remote(file), file.toUtf8());
    }
    ZEPHRILON_MOUNT();
    const auto setTime = [this](const QString& file, qint64 seconds) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
        return errorOf(::utimensat(AT_FDCWD, mountedPath(file).constData(), times, 0));
    };

    ASSERT_EQ(setTime("renamed.txt", 1100000000), 0);
    ASSERT_EQ(errorOf(::rename(mountedPath("renamed.txt").constData(),
                               mountedPath("moved.txt").constData())),
              0);
    ASSERT_EQ(setTime("deleted.txt", 1200000000), 0);
    ASSERT_EQ(errorOf(::unlink(mountedPath("deleted.txt").constData())), 0);
    ASSERT_EQ(setTime("set-twice.txt", 1300000000), 0);
    ASSERT_EQ(setTime("set-twice.txt", 1400000000), 0);
    EXPECT_EQ(milliseconds(mounted("moved.txt")), qint64(1100000000) * 1000);
    EXPECT_EQ(milliseconds(mounted("set-twice.txt")), qint64(1400000000) * 1000);

    EXPECT_TRUE(waitUntil([this] {
        return milliseconds(remote("moved.txt")) == qint64(1100000000) * 1000 &&
               milliseconds(remote("set-twice.txt")) == qint64(1400000000) * 1000;
    })) << milliseconds(remote("moved.txt"))
        << " " << milliseconds(remote("set-twice.txt"));
    EXPECT_EQ(readFile(remote("moved.txt")), "renamed.txt");
    EXPECT_EQ(namesIn(remote()), (QStringList{"last.txt", "moved.txt", "set-twice.txt"}));

    // The mount ends right after: the time goes first.
    ASSERT_EQ(setTime("last.txt", 1500000000), 0);
    drive.remove();
    EXPECT_EQ(milliseconds(remote("last.txt")), qint64(1500000000) * 1000);
    EXPECT_EQ(readFile(remote("last.txt")), "last.txt");
}

// The service ends right after a time is set by path (before the mount sends it) and starts
// again later: the time is kept, shown, and reaches the drive once the service answers again.
TEST_F(HostTimesThroughWriters, ATimeSetAsTheServiceEndsReachesTheDriveOnceItIsBack) {
    writeFile(remote("kept.txt"), "kept\n");
    const qint64 wanted = qint64(1234567890) * 1000;
    ZEPHRILON_MOUNT();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(wanted / 1000), 0}};
    ASSERT_EQ(errorOf(::utimensat(AT_FDCWD, mountedPath("kept.txt").constData(), times, 0)), 0);
    service.stop();
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    EXPECT_TRUE(waitUntil([&] { return readFile(log).contains("is kept to be sent again"); }));
    EXPECT_EQ(milliseconds(mounted("kept.txt")), wanted);

    service.restart();
    EXPECT_TRUE(waitUntil([&] { return milliseconds(remote("kept.txt")) == wanted; }))
        << milliseconds(remote("kept.txt"));
    EXPECT_EQ(readFile(remote("kept.txt")), "kept\n");
}

// touch -d of many files the mount never read, and the drive removed as soon as touch returns;
// one more file's time set through a writer (appending to it, say) that still holds it open as
// the mount ends: the host sends every time before it goes, with each file's bytes as they were.
TEST_F(HostTimesThroughWriters, TimesSetJustBeforeTheHostStopsReachTheDrive) {
    constexpr int files = 40;
    for (int index = 0; index < files; ++index) {
        writeFile(remote(QStringLiteral("stop-%1.txt").arg(index)), QByteArray::number(index));
    }
    writeFile(remote("open.txt"), "still open\n");
    const qint64 wanted = qint64(1400000000) * 1000;
    ZEPHRILON_MOUNT();

    const int writer = ::open(mountedPath("open.txt").constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0) << errno;
    EXPECT_EQ(setTimeOf(writer, wanted), 0);
    ASSERT_EQ(shell(QStringLiteral("cd '%1' && touch -d @%2 stop-*.txt")
                        .arg(mountPoint)
                        .arg(wanted / 1000)),
              0);
    drive.remove();
    ::close(writer);  // the mount is gone under it

    for (int index = 0; index < files; ++index) {
        const QString file = remote(QStringLiteral("stop-%1.txt").arg(index));
        EXPECT_EQ(milliseconds(file), wanted) << file.toStdString();
        EXPECT_EQ(readFile(file), QByteArray::number(index));
    }
    EXPECT_EQ(milliseconds(remote("open.txt")), wanted);
    EXPECT_EQ(readFile(remote("open.txt")), "still open\n");
}

// The same with the service frozen (SIGSTOP) once touch returns: the host waits for the drive a
// few seconds, then stops as it always does (unmounting), before the manager would kill it.
TEST_F(HostTimesThroughWriters, AHostWhoseDriveDoesNotAnswerTheTimesStillStops) {
    for (int index = 0; index < 5; ++index) {
        writeFile(remote(QStringLiteral("frozen-%1.txt").arg(index)), "frozen\n");
    }
    ZEPHRILON_MOUNT();
    ASSERT_EQ(shell(QStringLiteral("cd '%1' && touch -d @1400000000 frozen-*.txt").arg(mountPoint)),
              0);
    ASSERT_EQ(::kill(pid_t(service.pid()), SIGSTOP), 0);
    drive.remove();
    ::kill(pid_t(service.pid()), SIGCONT);

    const QString log = QString::fromUtf8(readFile(drive.domainFolder() + "/host.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("unmounted %1").arg(mountPoint))) << log.toStdString();
}
