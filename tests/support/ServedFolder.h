#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace zephrilon::fixtures {

// A folder served over the network by a real `rclone serve sftp` or `rclone serve webdav`
// for one test: a free loopback port, a user and a password. The constructor returns once the
// port accepts connections; the destructor stops the server by its pid.
class ServedFolder {
public:
    enum class Protocol { sftp, webdav };

    // `arguments` go to the server besides its own (such as "--dir-cache-time", "0s", so that
    // what is written into the folder behind its back shows at once, as on a server without a
    // cache).
    ServedFolder(Protocol protocol, QString folder, QStringList arguments = {});
    ~ServedFolder();
    ServedFolder(const ServedFolder&) = delete;
    ServedFolder& operator=(const ServedFolder&) = delete;

    int port() const { return port_; }
    // The rclone backend that reaches it: "sftp" or "webdav".
    QString backend() const;
    // The settings of an rclone remote over it (the password in the clear, to be obscured by
    // "config/create").
    QMap<QString, QString> remoteParameters() const;

    // Stops the server by its pid: the port refuses connections.
    void stop();
    // Starts it again on the same port; returns once the port accepts connections.
    bool restart();

private:
    bool start();

    Protocol protocol_;
    QString folder_;
    QStringList arguments_;
    QTemporaryDir directory_;  // the server's configuration and keys
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

}  // namespace zephrilon::fixtures
