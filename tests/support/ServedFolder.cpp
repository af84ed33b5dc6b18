/*
 * Runs one rclone server process for a test and hands out the settings a client remote needs to
 * reach it. The constructor picks a loopback port and calls start(), which launches the server
 * with the shared user and password and a private configuration folder, then waits until a TCP
 * connect to the port succeeds. stop() ends the process and drops it, and restart() calls start()
 * again with port_ unchanged.
 */
#include "support/ServedFolder.h"

#include <gtest/gtest.h>
#include <QTcpSocket>

#include "Platform/Core/FreePort.h"
#include "support/RcloneProcess.h"

namespace zephrilon::fixtures {

namespace {

// The same credentials go to the server's --user and --pass and into remoteParameters(), so a
// remote built from those settings can log in.
const QString user = QStringLiteral("served");
const QString password = QStringLiteral("served-password");

}  // namespace

ServedFolder::ServedFolder(Protocol protocol, QString folder, QStringList arguments)
    : protocol_(protocol), folder_(std::move(folder)), arguments_(std::move(arguments)) {
    // A port taken between choosing and binding makes rclone exit; choose again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        if (start()) {
            return;
        }
        // Ends a process that started but never accepted connections before the next port is
        // tried.
        stop();
    }
    ADD_FAILURE() << "rclone serve " << backend().toStdString() << " did not start";
}

ServedFolder::~ServedFolder() {
    stop();
}

QString ServedFolder::backend() const {
    return protocol_ == Protocol::sftp ? QStringLiteral("sftp") : QStringLiteral("webdav");
}

QMap<QString, QString> ServedFolder::remoteParameters() const {
    if (protocol_ == Protocol::sftp) {
        return {{"host", "127.0.0.1"},
                {"port", QString::number(port_)},
                {"user", user},
                {"pass", password}};
    }
    // Any protocol other than sftp is webdav, reached by a URL on the same port with the generic
    // vendor setting.
    return {{"url", QStringLiteral("http://127.0.0.1:%1/").arg(port_)},
            {"vendor", "other"},
            {"user", user},
            {"pass", password}};
}

bool ServedFolder::start() {
    // The sftp server makes its host keys before it listens.
    StartedRclone started = startRclone(
        QStringList{QStringLiteral("serve"), backend(), folder_, QStringLiteral("--addr"),
                    QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("--user"), user,
                    QStringLiteral("--pass"), password, QStringLiteral("--config"),
                    directory_.filePath(QStringLiteral("rclone.conf")),
                    QStringLiteral("--cache-dir"), directory_.filePath(QStringLiteral("cache")),
                    QStringLiteral("--log-level"), QStringLiteral("ERROR")} +
            arguments_,
        QProcessEnvironment::systemEnvironment(), std::chrono::seconds(30), [this] {
            // Readiness probe that startRclone repeats for up to 30 seconds in all; each try waits
            // at most one second for the connection.
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port_));
            return probe.waitForConnected(1000);
        });
    // Kept even when the server never got ready, so that stop() can still end it.
    process_ = std::move(started.process);
    return started.ready;
}

bool ServedFolder::restart() {
    stop();
    return start();
}

void ServedFolder::stop() {
    if (process_) {
        stopProcess(*process_);
        process_.reset();
    }
}

}  // namespace zephrilon::fixtures
