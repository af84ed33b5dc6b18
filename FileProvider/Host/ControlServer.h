#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

class QLocalSocket;

namespace zephrilon {

class DomainHost;
class FuseSession;

// The host's control socket: a Unix socket in a 0700 folder that serves only the processes of
// the user the host runs as (checked by the peer's credentials). One JSON request per line,
// one reply per line, in order on each connection (FileProviderHost.h); a request that waits
// for the service holds up only its own connection. A connection subscribed to the transfers
// gets a line whenever they change, at most every tenth of a second. Loop thread.
class ControlServer : public QObject {
public:
    ControlServer(DomainHost& host, const FuseSession& session);
    ~ControlServer() override;

    // Listens at `path`; the reason when that failed.
    std::optional<QString> listen(const QString& path);

private:
    struct Connection {
        bool busy = false;        // a request of it is being answered
        bool subscribed = false;  // it receives the transfers' figures
    };

    void accept();
    // Answers the connection's waiting requests one after another.
    QCoro::Task<void> serve(QPointer<QLocalSocket> socket);
    QCoro::Task<QJsonObject> answer(QJsonObject request, QPointer<QLocalSocket> socket);
    QJsonObject transferFigures() const;
    void publishTransfers();

    DomainHost& host_;
    const FuseSession& session_;
    QHash<QLocalSocket*, Connection> connections_;
    QList<QPointer<QLocalSocket>> subscribers_;
    QTimer publish_;
    // Last, so that it goes first: its connections, gone with it, still find the records above.
    QLocalServer server_;
};

}  // namespace zephrilon
