#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace zephrilon::fixtures {

// A real `rclone rcd` for one test: a free loopback port, Basic auth given through
// RCLONE_RC_USER/RCLONE_RC_PASS (never on the command line), --rc-serve, and a temporary
// configuration with two remotes:
//   "local:" an alias over a temporary folder (localFolder()),
//   "mem:"   a memory-backed remote.
// The constructor returns once "core/version" answers; the destructor stops it by its pid.
class RcloneService {
public:
    RcloneService();
    ~RcloneService();
    RcloneService(const RcloneService&) = delete;
    RcloneService& operator=(const RcloneService&) = delete;

    int port() const { return port_; }
    QUrl baseURL() const;
    QString user() const { return QStringLiteral("zephrilon-test"); }
    QString password() const { return password_; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }

    QString localRemote() const { return QStringLiteral("local:"); }
    QString memoryRemote() const { return QStringLiteral("mem:"); }
    // The local folder again, through a remote that keeps no file times (a copy gets the time it
    // was written, and setting a time succeeds and changes nothing); made on first use.
    QString timelessRemote() const;
    // The folder the "local:" alias stands for.
    QString localFolder() const;
    QString configPath() const;

    // Sends one rc command and waits for the reply body; for fixtures and assertions only
    // (the product talks through RcloneClient). Fails the test on a non-2xx status.
    QJsonObject call(const QString& command, const QJsonObject& body = {}) const;
    // GET of the content URL "/[remote]/path"; returns the body, or a null array on failure.
    QByteArray download(const QString& remote, const QString& path) const;

    // Stops the process by its pid, also one that was frozen (SIGSTOP) or killed.
    void stop();
    // Ends the process at once with SIGKILL, as a crash would, and waits for it to go.
    // restart() starts it again.
    void kill();
    // Stops the service and starts it again on the same port, with the same configuration and
    // credentials; returns once it answers.
    void restart();

private:
    bool start();
    bool answers() const;

    QTemporaryDir directory_;
    QString password_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

}  // namespace zephrilon::fixtures
