/*
 * Helpers shared by the host tests: they run commands, also as the user nobody through setpriv,
 * read and write files, and turn each system call on a path into the errno it leaves, or 0 when it
 * succeeds, so a test can compare a refusal directly. File times come from statx in nanoseconds
 * and are floored to milliseconds. waitUntil polls a condition every 10 ms for about a minute, and
 * reachThrough uses it to wait for the host log after moving the endpoint's port. MountTest maps
 * one relative path both into the service's local folder and onto the mount point.
 */
#include "HostTesting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>

#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::testing {

// When the program cannot start or runs past two minutes, it is killed and the result is returned
// as default-constructed, with no output and no errors.
CommandResult runCommand(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    CommandResult result;
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crashed or killed program counts as -1, never as a real exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

int shell(const QString& line) {
    const CommandResult result = runCommand(QStringLiteral("sh"), {QStringLiteral("-c"), line});
    EXPECT_EQ(result.exitCode, 0) << line.toStdString() << ": " << result.errors.toStdString();
    return result.exitCode;
}

// errno is read straight after the call, before any other call can overwrite it.
int errorOf(int result) {
    return result < 0 ? errno : 0;
}

qint64 nanoseconds(const QString& path) {
    struct statx status {};
    // AT_STATX_FORCE_SYNC asks the file system to bring its attributes up to date first, so a
    // mount reports the time it holds now.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_FORCE_SYNC, STATX_MTIME,
                &status) != 0) {
        return -1;
    }
    // For example, 2 s and 5 ns give 2000000005.
    return qint64(status.stx_mtime.tv_sec) * 1000000000 + status.stx_mtime.tv_nsec;
}

qint64 milliseconds(const QString& path) {
    const qint64 time = nanoseconds(path);
    if (time == -1) {
        return -1;
    }
    // Down, also before 1970.
    return time >= 0 ? time / 1000000 : -((-time + 999999) / 1000000);
}

bool reachThrough(const fixtures::MountedDrive& drive, int port) {
    // The port moves in the default runtime config, and success means the host log names a new
    // extension instance.
    RuntimeConfig config = *RuntimeConfig::read(*RuntimeConfig::defaultURL());
    config.endpoint.port = port;
    config.write(*RuntimeConfig::defaultURL());
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    return waitUntil([&log] { return readFile(log).contains("new extension instance"); });
}

bool waitUntil(const std::function<bool()>& condition) {
    // 6000 turns of 10 ms bound the wait at about a minute, and the condition is checked once more
    // after the last turn.
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (condition()) {
            return true;
        }
        runToCompletion(sleepFor(std::chrono::milliseconds(10), CancellationToken()));
    }
    return condition();
}

QByteArray countingBytes(qint64 offset, qint64 length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        // Each 8-byte aligned group holds its own start offset, little-endian, so any slice can be
        // checked against its position: offset 257 lies in the group of 256, shifted by 8 bits,
        // and gives the byte 1.
        const quint64 word = quint64((offset + i) / 8 * 8);
        bytes[i] = char(word >> (8 * ((offset + i) % 8)));
    }
    return bytes;
}

QStringList entriesBelow(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = QDir(root).relativeFilePath(it.next());
        // Both the trash folder and everything under it are left out.
        if (!entry.startsWith(QStringLiteral(".zephrilon-trash"))) {
            entries.append(entry);
        }
    }
    entries.sort();
    return entries;
}

fixtures::MountedDrive::Options servedDrive(const fixtures::RcloneService& service,
                                            const fixtures::ServedFolder& server) {
    runToCompletion(
        RcloneClient(service.baseURL(), QString(), service.user(), service.password())
            .createRemote(QStringLiteral("far"), server.backend(), server.remoteParameters()));
    fixtures::MountedDrive::Options options;
    options.remote = QStringLiteral("far:");
    options.backend = server.backend();
    return options;
}

QString MountTest::remote(const QString& path) const {
    // An empty path gives the local folder itself, with no trailing slash.
    return path.isEmpty() ? service.localFolder() : service.localFolder() + '/' + path;
}

QString MountTest::mounted(const QString& path) const {
    return mountPoint + '/' + path;
}

QByteArray MountTest::mountedPath(const QString& path) const {
    return QFile::encodeName(mounted(path));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Missing parent folders are made first, and any failure to open or write is silent.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
}

int statError(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? 0 : errno;
}

int statfsError(const QString& path) {
    struct statfs figures {};
    return ::statfs(QFile::encodeName(path).constData(), &figures) == 0 ? 0 : errno;
}

int readError(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (descriptor < 0) {
        return errno;
    }
    char buffer[4096];
    // One read shows whether the content can actually be read, not only opened.
    const ssize_t read = ::read(descriptor, buffer, sizeof buffer);
    const int error = read < 0 ? errno : 0;
    ::close(descriptor);
    return error;
}

namespace {

int writeError(const QString& path, const QByteArray& bytes, int flags) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags, 0644);
    if (descriptor < 0) {
        return errno;
    }
    const ssize_t written = ::write(descriptor, bytes.constData(), size_t(bytes.size()));
    int error = written < 0 ? errno : 0;
    // An error from close is kept only when the write had none, so a failure that is reported only
    // when the file is closed is still caught.
    if (::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

}  // namespace

int saveError(const QString& path, const QByteArray& bytes) {
    // O_CREAT is absent, so saving fails on a file that does not exist; createError makes the file
    // instead.
    return writeError(path, bytes, O_WRONLY | O_TRUNC);
}

int createError(const QString& path, const QByteArray& bytes) {
    return writeError(path, bytes, O_WRONLY | O_CREAT | O_TRUNC);
}

int listError(const QString& path) {
    DIR* folder = ::opendir(QFile::encodeName(path).constData());
    if (folder == nullptr) {
        return errno;
    }
    // readdir leaves errno untouched when it reaches the end, so clearing errno first means the
    // end reads as 0 and only a failure reads as its error.
    errno = 0;
    while (::readdir(folder) != nullptr) {
    }
    const int error = errno;
    ::closedir(folder);
    return error;
}

void moveModificationTime(const QString& path, int seconds) {
    QFile file(path);
    // The file is opened read-write so setFileTime has a handle; a negative number of seconds
    // moves the time into the past.
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(seconds),
                         QFileDevice::FileModificationTime);
    }
}

QStringList namesIn(const QString& path) {
    QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QJsonObject askHost(const QString& identifier, const QJsonObject& request) {
    using namespace std::chrono_literals;
    // When no reply comes within ten minutes, the result is an empty object.
    return runToCompletion(FileProviderHost::send(identifier, request, 10min))
        .value_or(QJsonObject());
}

CommandResult runAsNobody(const QString& program, const QStringList& arguments) {
    // The real and effective ids become nobody and nogroup, and the supplementary groups are
    // cleared, so the program's access is checked as that user's alone.
    return runCommand(
        QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), QStringLiteral("--")} +
            QStringList{program} + arguments);
}

}  // namespace zephrilon::testing
