#include "Platform/Desktop/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <optional>

#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {

namespace {

// A hand-over is a few hundred bytes; a peer that sends more than this without a line break is
// not a launch of ours.
constexpr qint64 maximumLine = 64 * 1024;
// What the running app answers once it has taken a launch.
constexpr char taken[] = "taken\n";
// How long a later launch waits for the running app's answer: its event loop may be busy.
constexpr int answerMilliseconds = 30000;
// How long a later launch waits for an app that refused it, because it is quitting, to end; and
// for the lock of an app it found no socket of, which may be one that has just closed its
// socket on its way out (or one that never had one, which then runs on).
constexpr int quitMilliseconds = 60000;
constexpr int lockMilliseconds = 2000;

QByteArray encode(const SingleInstance::Launch& launch) {
    const QJsonObject message{
        {QStringLiteral("arguments"), QJsonArray::fromStringList(launch.arguments)},
        {QStringLiteral("activationToken"), launch.activationToken},
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<SingleInstance::Launch> decode(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonValue arguments = document.object().value(QStringLiteral("arguments"));
    const QJsonValue token = document.object().value(QStringLiteral("activationToken"));
    if (!document.isObject() || !arguments.isArray() ||
        !(token.isString() || token.isUndefined())) {
        return std::nullopt;
    }
    SingleInstance::Launch launch;
    for (const QJsonValue& argument : arguments.toArray()) {
        if (!argument.isString()) {
            return std::nullopt;
        }
        launch.arguments.append(argument.toString());
    }
    launch.activationToken = token.toString();
    return launch;
}

// A folder of ours, not a link, that nobody else can enter.
bool isPrivateFolder(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid() && (status.st_mode & 07777) == 0700;
}

QString runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = QDir::isAbsolutePath(runtime)
                               ? QDir::cleanPath(runtime) + QStringLiteral("/zephrilon")
                               : QStringLiteral("/tmp/zephrilon-%1").arg(::getuid());
    if (!Paths::ensurePrivateFolder(folder) || !isPrivateFolder(folder)) {
        return {};
    }
    return folder;
}

// Holds an exclusive lock on the runtime folder for its lifetime: a lock on the folder itself
// leaves no lock file behind.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
        : descriptor_(
              ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool isHeld() const { return descriptor_ >= 0; }

private:
    int descriptor_;
};

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock: a launch that takes the lock next makes a socket of its
    // own at the same place, which closing this one afterwards would remove.
    server_.close();
    if (lock_ >= 0) {
        ::close(lock_);
    }
}

void SingleInstance::refuseLaunches() {
    refusing_ = true;
}

QString SingleInstance::lockPath() {
    return Paths::join(Paths::supportFolder(), QStringLiteral("app.lock"));
}

bool SingleInstance::lockSupportFolder(int waitMilliseconds) {
    const QString path = lockPath();
    // Not inherited by what the app starts, which may outlive it.
    const int descriptor =
        path.isEmpty() || !Paths::ensurePrivateFolder(QFileInfo(path).path())
            ? -1
            : ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        qCWarning(lcModel, "cannot make the app's lock: another launch may run beside this one");
        return true;
    }
    QElapsedTimer waited;
    waited.start();
    int result = 0;
    while ((result = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 &&
           (errno == EINTR || (errno == EWOULDBLOCK && waited.elapsed() < waitMilliseconds))) {
        if (errno == EWOULDBLOCK) {
            QThread::msleep(20);
        }
    }
    const int error = errno;
    if (result == 0) {
        lock_ = descriptor;
        return true;
    }
    ::close(descriptor);
    if (error == EWOULDBLOCK) {
        qCInfo(lcModel,
               "zephrilon is already running, and this launch cannot be handed over to it");
        return false;
    }
    qCWarning(lcModel, "cannot take the app's lock: another launch may run beside this one");
    return true;
}

QString SingleInstance::socketPath() {
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        return {};
    }
    const QByteArray home =
        QCryptographicHash::hash(QFile::encodeName(Paths::home()), QCryptographicHash::Sha256);
    return QStringLiteral("%1/zephrilon-%2-%3")
        .arg(folder)
        .arg(::getuid())
        .arg(QString::fromLatin1(home.toHex().left(16)));
}

QString SingleInstance::activationTokenOfThisLaunch() {
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

bool SingleInstance::claim(const Launch& launch) {
    const QString path = socketPath();
    if (path.isEmpty()) {
        qCWarning(lcModel, "no private runtime folder: other launches are not handed over");
        return lockSupportFolder();
    }
    const FolderLock lock(QFileInfo(path).path());
    if (!lock.isHeld()) {
        qCWarning(lcModel,
                  "cannot lock the runtime folder: other launches are not "
                  "handed over");
        return lockSupportFolder();
    }

    QLocalSocket running;
    running.connectToServer(path);
    int lockWait = lockMilliseconds;
    if (running.waitForConnected(5000)) {
        running.write(encode(launch));
        running.waitForBytesWritten(5000);
        // The running app answers once it has the launch. One that has begun to quit closes the
        // connection unanswered, or ends without reading it: this launch then takes its place.
        QElapsedTimer waited;
        waited.start();
        while (!running.canReadLine() && running.state() == QLocalSocket::ConnectedState &&
               waited.elapsed() < answerMilliseconds) {
            running.waitForReadyRead(int(answerMilliseconds - waited.elapsed()));
        }
        if (running.canReadLine() && running.readLine(maximumLine) == taken) {
            qCInfo(lcModel, "zephrilon is already running: this launch was handed over");
            running.disconnectFromServer();
            return false;
        }
        if (running.state() == QLocalSocket::ConnectedState) {
            qCWarning(lcModel, "the running zephrilon does not answer");
            running.abort();
            return false;
        }
        qCInfo(lcModel, "the running zephrilon is quitting: this launch starts once it has ended");
        lockWait = quitMilliseconds;
    } else if (running.error() != QLocalSocket::ServerNotFoundError &&
               running.error() != QLocalSocket::ConnectionRefusedError) {
        qCWarning(lcModel, "the running zephrilon does not answer: %s",
                  qUtf8Printable(running.errorString()));
        return false;
    }
    // An app that found no runtime folder, or another one, may run all the same; one that is
    // ending lets its lock go in a moment.
    if (!lockSupportFolder(lockWait)) {
        return false;
    }
    // Whatever is left there belongs to an app that has ended.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
        qCWarning(lcModel, "cannot listen for later launches: %s",
                  qUtf8Printable(server_.errorString()));
    }
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &SingleInstance::refuseLaunches);
    }
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* connection = server_.nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (refusing_) {
            // Unanswered: the later launch starts once this app has ended.
            connection->abort();
            continue;
        }
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
            while (connection->canReadLine()) {
                const QByteArray line = connection->readLine(maximumLine);
                if (refusing_) {
                    connection->abort();
                    return;
                }
                if (const auto launch = decode(line)) {
                    connection->write(taken);
                    connection->flush();
                    emit launched(*launch);
                } else {
                    qCWarning(lcModel, "ignored a hand-over that does not decode");
                }
            }
            if (connection->bytesAvailable() > maximumLine) {
                qCWarning(lcModel, "dropped a hand-over connection that sends no line");
                connection->abort();
            }
        });
    }
}

}  // namespace zephrilon
