#include "Platform/Desktop/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <cerrno>
#include <optional>

#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {

namespace {

// A hand-over is a few hundred bytes; a peer that sends more than this without a line break is
// not a launch of ours.
constexpr qint64 maximumLine = 64 * 1024;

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
    if (lock_ >= 0) {
        ::close(lock_);
    }
}

QString SingleInstance::lockPath() {
    return Paths::join(Paths::supportFolder(), QStringLiteral("app.lock"));
}

bool SingleInstance::lockSupportFolder() {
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
    int result = 0;
    while ((result = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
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
    if (running.waitForConnected(5000)) {
        qCInfo(lcModel, "zephrilon is already running: handing this launch over");
        running.write(encode(launch));
        running.waitForBytesWritten(5000);
        running.disconnectFromServer();
        return false;
    }
    if (running.error() != QLocalSocket::ServerNotFoundError &&
        running.error() != QLocalSocket::ConnectionRefusedError) {
        qCWarning(lcModel, "the running zephrilon does not answer: %s",
                  qUtf8Printable(running.errorString()));
        return false;
    }
    // An app that found no runtime folder, or another one, may run all the same.
    if (!lockSupportFolder()) {
        return false;
    }
    // Whatever is left there belongs to an app that has ended.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
        qCWarning(lcModel, "cannot listen for later launches: %s",
                  qUtf8Printable(server_.errorString()));
    }
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* connection = server_.nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
            while (connection->canReadLine()) {
                const QByteArray line = connection->readLine(maximumLine);
                if (const auto launch = decode(line)) {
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
