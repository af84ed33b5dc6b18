#include "Platform/FileProvider/FileProviderHost.h"

#include <qcoro/qcorosignal.h>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon::FileProviderHost {

namespace {

QString failurePath(const QString& identifier) {
    return Paths::join(FileProviderRegistry::domainFolder(identifier),
                       QStringLiteral("host-failure.json"));
}

}  // namespace

QString programPath() {
    return Paths::executableFolder() + QStringLiteral("/zephrilon-fileprovider");
}

void recordFailure(const QString& identifier, const Failure& failure) {
    const QJsonObject object{{QStringLiteral("errorDomain"), failure.errorDomain},
                             {QStringLiteral("code"), failure.code},
                             {QStringLiteral("reason"), failure.reason}};
    AtomicFile::writePrivate(failurePath(identifier), QJsonDocument(object).toJson());
}

std::optional<Failure> recordedFailure(const QString& identifier) {
    QFile file(failurePath(identifier));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    if (object.isEmpty()) {
        return std::nullopt;
    }
    return Failure{object.value(QStringLiteral("errorDomain")).toString(),
                   object.value(QStringLiteral("code")).toInt(),
                   object.value(QStringLiteral("reason")).toString()};
}

void clearFailure(const QString& identifier) {
    QFile::remove(failurePath(identifier));
}

QCoro::Task<std::optional<QJsonObject>> send(QString identifier, QJsonObject request,
                                             std::chrono::milliseconds timeout) {
    const QString path = FileProviderRegistry::controlSocketPath(identifier);
    if (path.isEmpty() || !QFile::exists(path)) {
        co_return std::nullopt;
    }
    // A socket left by a host that is gone refuses at once; only a busy host makes this wait.
    QElapsedTimer waited;
    waited.start();
    QLocalSocket socket;
    socket.connectToServer(path);
    while (socket.state() == QLocalSocket::ConnectingState && waited.elapsed() < timeout.count()) {
        co_await qCoro(&socket, &QLocalSocket::connected, std::chrono::milliseconds(100));
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        co_return std::nullopt;
    }
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // Waits for the reply line; a host that closes the connection (it refuses other users)
    // shows as a socket no longer connected.
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState || waited.elapsed() >= timeout.count()) {
            co_return std::nullopt;
        }
        co_await qCoro(&socket, &QLocalSocket::readyRead, std::chrono::milliseconds(100));
    }
    const QByteArray line = socket.readLine();
    const QJsonDocument reply = QJsonDocument::fromJson(line);
    if (!reply.isObject()) {
        co_return std::nullopt;
    }
    co_return reply.object();
}

}  // namespace zephrilon::FileProviderHost
