#include "FileProvider/Host/ControlServer.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>

#include "FileProvider/Host/DomainHost.h"
#include "FileProvider/Host/FuseSession.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"

namespace zephrilon {

namespace {

// A request line longer than this is no request of ours.
constexpr qint64 longestRequest = 64 * 1024;

bool fromOwnUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &length) == 0 &&
           credentials.uid == ::getuid();
}

QJsonObject failure(FileProviderError::Code code) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("code"), int(code)}};
}

}  // namespace

ControlServer::ControlServer(DomainHost& host, const FuseSession& session)
    : host_(host), session_(session) {
    connect(&server_, &QLocalServer::newConnection, this, &ControlServer::accept);
}

ControlServer::~ControlServer() {
    server_.close();
}

std::optional<QString> ControlServer::listen(const QString& path) {
    if (path.isEmpty() || !Paths::ensurePrivateFolder(QFileInfo(path).absolutePath())) {
        return QStringLiteral("the control socket's folder cannot be made");
    }
    // A socket left by a host that was killed would refuse the new one.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        return QStringLiteral("the control socket cannot listen: %1").arg(server_.errorString());
    }
    return std::nullopt;
}

void ControlServer::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromOwnUser(*socket)) {
            qCWarning(lcHost, "refused a control connection of another user");
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        serve(socket);
    }
}

void ControlServer::serve(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(longestRequest + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QJsonObject reply = document.isObject()
                                      ? answer(document.object())
                                      : failure(FileProviderError::Code::cannotSynchronize);
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    }
    if (socket->bytesAvailable() > longestRequest) {
        socket->abort();
    }
}

QJsonObject ControlServer::answer(const QJsonObject& request) {
    const QString name = request.value(QStringLiteral("request")).toString();
    if (name == QLatin1String(FileProviderHost::Request::status)) {
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("mounted"), session_.answers()},
                {QStringLiteral("mountPoint"), host_.options().mountPoint},
                {QStringLiteral("pid"), qint64(::getpid())}};
    }
    if (name == QLatin1String(FileProviderHost::Request::path)) {
        try {
            return {{QStringLiteral("ok"), true},
                    {QStringLiteral("path"),
                     host_.visiblePath(request.value(QStringLiteral("identifier")).toString())}};
        } catch (const FileProviderError& error) {
            return failure(error.code());
        } catch (const std::exception& error) {
            qCWarning(lcHost, "cannot find an item's path: %s", error.what());
            return failure(FileProviderError::Code::serverUnreachable);
        }
    }
    return failure(FileProviderError::Code::cannotSynchronize);
}

}  // namespace zephrilon
