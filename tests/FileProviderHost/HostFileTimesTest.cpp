// File times set through the mount reach the drive without showing what the drive holds to the
// computer's other users: no process's command line or environment (which every user may read
// in /proc) names the drive's remotes, a folder of it or a file's name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <mutex>
#include <thread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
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
    watch.stop();
    EXPECT_GT(watch.rounds(), 0);
    EXPECT_EQ(watch.seen().join(u'\n').toStdString(), "");

    for (int number = 0; number < names.size(); ++number) {
        SCOPED_TRACE(names[number].toStdString());
        const std::optional<RcloneEntry> entry =
            runToCompletion(drive.stat(folder + u'/' + names[number]));
        ASSERT_TRUE(entry);
        ASSERT_TRUE(entry->modTime);
        EXPECT_EQ(entry->modTime->toSecsSinceEpoch(), timeOf(number));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(place + u'/' + names[number]).constData(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec, timeOf(number));
        EXPECT_EQ(readFile(place + u'/' + names[number]),
                  names[number].toUtf8().repeated(number * 100 + 1));
    }
    // The server holds the files' encrypted names alone.
    EXPECT_EQ(entriesBelow(storage.path()).filter(tag), QStringList());
}
