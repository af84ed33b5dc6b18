#include "support/PrivateKeyring.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUuid>

#include "support/TestApplication.h"
#include "support/TestHome.h"

namespace zephrilon::fixtures {

namespace {

const QString collection = QStringLiteral("/org/freedesktop/secrets/collection/login");

// Runs `program`, its output discarded, and waits for it within a bound far above what it
// takes; true when it exits 0.
bool succeeds(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
    for (const char* tool : {"gnome-keyring-daemon", "gdbus"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            failure_ = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return;
        }
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        failure_ = QStringLiteral("no session bus: %1")
                       .arg(qEnvironmentVariable("ZEPHRILON_TEST_NO_BUS", "not started"));
        return;
    }
    // Its sockets go to a runtime folder of the test's own; without a display, an unlock it
    // would ask the user for fails at once instead of waiting.
    // A keyring of its own: one an earlier keyring of the process left opens with its own
    // password only.
    QDir(TestHome::path() + QStringLiteral("/.local/share/keyrings")).removeRecursively();
    const QString runtime = TestHome::path() + QStringLiteral("/keyring-runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(environment);
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_->setStandardOutputFile(QProcess::nullDevice());
    daemon_->start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
    if (!daemon_->waitForStarted()) {
        failure_ = QStringLiteral("gnome-keyring-daemon did not start");
        return;
    }
    daemon_->write(QUuid::createUuid().toByteArray(QUuid::Id128));
    daemon_->closeWriteChannel();
    // Up once it owns the Secret Service's name and its login collection is there. The name is
    // waited for, never called first: a call would have the bus start a keyring of its own
    // (the Secret Service is activatable) that holds no login collection.
    const bool up = processEventsUntil(
        [this] {
            return daemon_->state() != QProcess::Running ||
                   (succeeds(QStringLiteral("gdbus"),
                             {QStringLiteral("wait"), QStringLiteral("--session"),
                              QStringLiteral("--timeout"), QStringLiteral("1"),
                              QStringLiteral("org.freedesktop.secrets")}) &&
                    succeeds(
                        QStringLiteral("gdbus"),
                        {QStringLiteral("call"), QStringLiteral("--session"),
                         QStringLiteral("--dest"), QStringLiteral("org.freedesktop.secrets"),
                         QStringLiteral("--object-path"), collection, QStringLiteral("--method"),
                         QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                         QStringLiteral("org.freedesktop.Secret.Collection"),
                         QStringLiteral("Locked")}));
        },
        60);
    if (!up || daemon_->state() != QProcess::Running) {
        failure_ = QStringLiteral("gnome-keyring-daemon did not come up on the session bus");
    }
}

PrivateKeyring::~PrivateKeyring() {
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(10'000)) {
            daemon_->kill();
            daemon_->waitForFinished();
        }
    }
}

bool PrivateKeyring::lock() const {
    return succeeds(QStringLiteral("gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                     QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                     QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                     QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                     QStringLiteral("['%1']").arg(collection)});
}

}  // namespace zephrilon::fixtures
