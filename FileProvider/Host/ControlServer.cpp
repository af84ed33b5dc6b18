/*
 * Serves a local control socket for the host. Each connection from the same user sends JSON
 * requests one per line and gets one compact JSON reply line for each, in order. accept() checks
 * the peer's uid, records a Connection and drives serve(), which reads whole lines while no
 * request is under way and hands each object to answer(). answer() dispatches by the "request"
 * name to DomainHost and turns exceptions into failure codes. A "progress" request makes the
 * connection a subscriber: its requests are no longer read, and transfer changes start a
 * single-shot timer, so subscribers get the figures at most every 100 ms.
 */
#include "FileProvider/Host/ControlServer.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

#include "FileProvider/Host/DomainHost.h"
#include "FileProvider/Host/FuseSession.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// A request line longer than this is no request of ours.
constexpr qint64 longestRequest = 64 * 1024;
// Subscribers hear of the transfers at most this often.
constexpr auto publishInterval = 100ms;

// Reads the peer's credentials from the Unix socket (SO_PEERCRED). A failing getsockopt counts as
// another user, so that connection is refused.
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

QJsonObject success() {
    return {{QStringLiteral("ok"), true}};
}

QJsonObject statusReply(bool mounted, const DomainHost& host) {
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("mounted"), mounted},
            {QStringLiteral("mountPoint"), host.options().mountPoint},
            {QStringLiteral("pid"), qint64(::getpid())},
            {QStringLiteral("nodes"), host.nodeCount()}};
}

QJsonObject pathReply(const QString& path) {
    return {{QStringLiteral("ok"), true}, {QStringLiteral("path"), path}};
}

QJsonObject signalReply(const DomainHost::SignalOutcome& outcome) {
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("anchor"), QString::fromUtf8(outcome.anchor)},
            {QStringLiteral("updated"), outcome.updated},
            {QStringLiteral("deleted"), outcome.deleted}};
}

QJsonObject searchReply(const QList<FileProviderSearchResult>& found) {
    QJsonArray results;
    for (const FileProviderSearchResult& result : found) {
        results.append(FileProviderHost::searchResultToJson(result));
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("results"), results}};
}

// An absent "request" gives an empty name, which matches no request, so answer returns its default
// cannotSynchronize failure.
bool isRequest(const QString& name, const char* request) {
    return name == QLatin1String(request);
}

// Compact JSON holds no newline, so the appended '\n' ends exactly one reply per line, matching
// how serve reads one request per line.
void writeLine(QLocalSocket& socket, const QJsonObject& object) {
    socket.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

}  // namespace

ControlServer::ControlServer(DomainHost& host, const FuseSession& session)
    : host_(host), session_(session) {
    connect(&server_, &QLocalServer::newConnection, this, &ControlServer::accept);
    publish_.setSingleShot(true);
    publish_.setInterval(publishInterval);
    connect(&publish_, &QTimer::timeout, this, &ControlServer::publishTransfers);
    // The timer starts only when it is idle, so a burst of changes within 100 ms yields a single
    // publish. With no subscribers, nothing is scheduled.
    host_.extension().transfers().onChange([this] {
        if (!subscribers_.isEmpty() && !publish_.isActive()) {
            publish_.start();
        }
    });
}

ControlServer::~ControlServer() {
    // Clears the callback so that the transfers object never calls into this server once it is
    // destroyed.
    host_.extension().transfers().onChange(nullptr);
    server_.close();
}

std::optional<QString> ControlServer::listen(const QString& path) {
    if (path.isEmpty() || !Paths::ensurePrivateFolder(QFileInfo(path).absolutePath())) {
        return QStringLiteral("the control socket's folder cannot be made");
    }
    // A socket left by a host that was killed would refuse the new one.
    QLocalServer::removeServer(path);
    // Limits access to the socket file to its owner; fromOwnUser checks each connection again.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        return QStringLiteral("the control socket cannot listen: %1").arg(server_.errorString());
    }
    return std::nullopt;
}

void ControlServer::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Deletion on disconnect is tied to the socket itself, so refused sockets aborted below
        // are freed too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromOwnUser(*socket)) {
            qCWarning(lcHost, "refused a control connection of another user");
            socket->abort();
            continue;
        }
        connections_.insert(socket, Connection{});
        // Destroying the socket nulls its QPointer in subscribers_, and removeAll(nullptr) then
        // drops it; the Connection flags keyed by the pointer go with it.
        connect(socket, &QObject::destroyed, this, [this, socket] {
            connections_.remove(socket);
            subscribers_.removeAll(nullptr);
        });
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket] { serve(QPointer<QLocalSocket>(socket)); });
        serve(QPointer<QLocalSocket>(socket));
    }
}

QCoro::Task<void> ControlServer::serve(QPointer<QLocalSocket> socket) {
    // Only one serve runs per connection. A readyRead during an awaited answer returns here, and
    // the running loop picks up the new lines through canReadLine. A subscribed connection's input
    // is never read.
    if (!socket || connections_.value(socket).busy || connections_.value(socket).subscribed) {
        co_return;  // the request under way reads on when it is answered
    }
    connections_[socket].busy = true;
    while (socket && socket->canReadLine() && !connections_.value(socket).subscribed) {
        // Reads at most longestRequest + 1 bytes. A longer line is cut, and its first part does
        // not parse as an object, so it gets a failure reply.
        const QByteArray line = socket->readLine(longestRequest + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Awaited on a statement of its own: g++ 12 miscompiles a co_await inside a
        // conditional expression.
        QJsonObject reply = failure(FileProviderError::Code::cannotSynchronize);
        // Anything that is not a JSON object, such as an array or broken text, is answered with
        // cannotSynchronize.
        if (document.isObject()) {
            reply = co_await answer(document.object(), socket);
        }
        // The socket may have gone during the awaited answer; the reply is then dropped.
        if (socket) {
            writeLine(*socket, reply);
        }
    }
    if (!socket) {
        co_return;
    }
    connections_[socket].busy = false;
    // No complete line is buffered at this point. More than 64 KiB waiting without a newline
    // cannot be a request, so the connection is aborted rather than buffering on.
    if (socket->bytesAvailable() > longestRequest && !connections_.value(socket).subscribed) {
        socket->abort();
    }
}

QCoro::Task<QJsonObject> ControlServer::answer(QJsonObject request, QPointer<QLocalSocket> socket) {
    const QString name = request.value(QStringLiteral("request")).toString();
    const QString identifier = request.value(QStringLiteral("identifier")).toString();
    // Replies are made by plain functions and co_returned as variables: g++ 12 mishandles
    // braced lists in coroutines.
    QJsonObject reply = failure(FileProviderError::Code::cannotSynchronize);
    try {
        if (isRequest(name, FileProviderHost::Request::status)) {
            reply = statusReply(session_.answers(), host_);
        } else if (isRequest(name, FileProviderHost::Request::path)) {
            reply = pathReply(host_.visiblePath(identifier));
        } else if (isRequest(name, FileProviderHost::Request::signal)) {
            const QString container = request.value(QStringLiteral("container")).toString();
            const DomainHost::SignalOutcome outcome = co_await host_.signal(container);
            reply = signalReply(outcome);
        } else if (isRequest(name, FileProviderHost::Request::evict)) {
            co_await host_.evict(identifier);
            reply = success();
        } else if (isRequest(name, FileProviderHost::Request::disconnect)) {
            host_.disconnect(request.value(QStringLiteral("reason")).toString(),
                             request.value(QStringLiteral("temporary")).toBool());
            reply = success();
        } else if (isRequest(name, FileProviderHost::Request::reconnect)) {
            host_.reconnect();
            reply = success();
        } else if (isRequest(name, FileProviderHost::Request::search)) {
            reply = searchReply(host_.search(request.value(QStringLiteral("query")).toString(),
                                             request.value(QStringLiteral("limit")).toInt()));
        } else if (isRequest(name, FileProviderHost::Request::progress) && socket) {
            connections_[socket].subscribed = true;
            subscribers_.append(socket);
            reply = transferFigures();
        }
    } catch (const FileProviderError& error) {
        reply = failure(error.code());
    } catch (const AtomicFileError& error) {
        qCWarning(lcHost, "cannot keep the host's state: %s", error.what());
        reply = failure(FileProviderError::Code::cannotSynchronize);
    } catch (const std::exception& error) {
        qCWarning(lcHost, "a control request failed: %s", error.what());
        reply = failure(FileProviderError::Code::serverUnreachable);
    }
    co_return reply;
}

QJsonObject ControlServer::transferFigures() const {
    const TransferActivity& transfers = host_.extension().transfers();
    return FileProviderHost::progressToJson(transfers.figures(TransferActivity::Kind::downloading),
                                            transfers.figures(TransferActivity::Kind::uploading));
}

void ControlServer::publishTransfers() {
    const QJsonObject figures = transferFigures();
    // Sockets destroyed since the last publish are removed first, so every pointer left is
    // non-null when it is written to.
    subscribers_.removeAll(nullptr);
    for (const QPointer<QLocalSocket>& socket : std::as_const(subscribers_)) {
        writeLine(*socket, figures);
    }
}

}  // namespace zephrilon
