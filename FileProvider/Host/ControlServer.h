#pragma once

#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <optional>

namespace zephrilon {

class DomainHost;
class FuseSession;

// The host's control socket: a Unix socket in a 0700 folder that serves only the processes of
// the user the host runs as (checked by the peer's credentials). One JSON request per line,
// one reply per line (FileProviderHost.h). Loop thread.
class ControlServer : public QObject {
public:
    ControlServer(DomainHost& host, const FuseSession& session);
    ~ControlServer() override;

    // Listens at `path`; the reason when that failed.
    std::optional<QString> listen(const QString& path);

private:
    void accept();
    void serve(class QLocalSocket* socket);
    QJsonObject answer(const QJsonObject& request);

    DomainHost& host_;
    const FuseSession& session_;
    QLocalServer server_;
};

}  // namespace zephrilon
