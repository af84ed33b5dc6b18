#include "support/ServedFolder.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>

#include "Platform/Core/FreePort.h"

namespace zephrilon::fixtures {

namespace {

const QString user = QStringLiteral("served");
const QString password = QStringLiteral("served-password");

}  // namespace

ServedFolder::ServedFolder(Protocol protocol, QString folder)
    : protocol_(protocol), folder_(std::move(folder)) {
    // A port taken between choosing and binding makes rclone exit; choose again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        if (start()) {
            return;
        }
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
    return {{"url", QStringLiteral("http://127.0.0.1:%1/").arg(port_)},
            {"vendor", "other"},
            {"user", user},
            {"pass", password}};
}

bool ServedFolder::start() {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start(QStringLiteral("rclone"),
                    {QStringLiteral("serve"), backend(), folder_, QStringLiteral("--addr"),
                     QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("--user"), user,
                     QStringLiteral("--pass"), password, QStringLiteral("--config"),
                     directory_.filePath(QStringLiteral("rclone.conf")),
                     QStringLiteral("--cache-dir"), directory_.filePath(QStringLiteral("cache")),
                     QStringLiteral("--log-level"), QStringLiteral("ERROR")});
    if (!process_->waitForStarted(10000)) {
        return false;
    }
    // The sftp server makes its host keys before it listens.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        if (process_->state() != QProcess::Running) {
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port_));
        if (probe.waitForConnected(1000)) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void ServedFolder::stop() {
    if (!process_) {
        return;
    }
    const qint64 processId = process_->processId();
    if (processId > 0 && process_->state() != QProcess::NotRunning) {
        ::kill(pid_t(processId), SIGTERM);
        if (!process_->waitForFinished(5000)) {
            ::kill(pid_t(processId), SIGKILL);
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

}  // namespace zephrilon::fixtures
