#include "App/Engine/DaemonController.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DaemonError.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Secrets/Secrets.h"

namespace zephrilon {

namespace {

// The sentence the user sees for a failed step.
QString describe(const std::exception& error) {
    if (const auto* daemon = dynamic_cast<const DaemonError*>(&error)) {
        return daemon->description();
    }
    if (const auto* secrets = dynamic_cast<const SecretsError*>(&error)) {
        return secrets->description();
    }
    return QString::fromUtf8(error.what());
}

QByteArray environmentFile(const RuntimeConfig::Endpoint& endpoint) {
    // The token's alphabet (letters, digits, "-", "_") never holds a quote: nothing to escape.
    return QStringLiteral("ZEPHRILON_RC_PORT=%1\nZEPHRILON_RC_USER=%2\nZEPHRILON_RC_PASS='%3'")
        .arg(endpoint.port)
        .arg(endpoint.user, endpoint.token)
        .toUtf8();
}

// The service checks each request's password against this line rather than against the
// password itself: rclone hashes a password given to it with a thousand rounds of MD5 at every
// request, a password file's "{SHA}" entry with one SHA-1. The token is random, so its SHA-1
// gives nothing away.
QByteArray passwordFile(const RuntimeConfig::Endpoint& endpoint) {
    return endpoint.user.toUtf8() + ":{SHA}" +
           QCryptographicHash::hash(endpoint.token.toUtf8(), QCryptographicHash::Sha1).toBase64() +
           '\n';
}

// The port "service.env" gives the service when it names `user` and `token` too, as the last
// install wrote it; none otherwise.
std::optional<int> environmentPort(const QString& user, const QString& token) {
    QFile file(DaemonPaths::environmentURL());
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) {
            values.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    bool valid = false;
    const int port = values.value("ZEPHRILON_RC_PORT").toInt(&valid);
    if (!valid || port <= 0 || port > 65535 || values.value("ZEPHRILON_RC_USER") != user.toUtf8() ||
        values.value("ZEPHRILON_RC_PASS") != '\'' + token.toUtf8() + '\'') {
        return std::nullopt;
    }
    return port;
}

}  // namespace

DaemonController::DaemonController(QObject* parent) : QObject(parent) {}

void DaemonController::setProbeSchedule(int attempts, std::chrono::milliseconds delay) {
    attempts_ = std::max(attempts, 1);
    delay_ = delay;
}

void DaemonController::setState(State state) {
    if (state == state_) {
        return;
    }
    state_ = std::move(state);
    emit stateChanged();
}

QCoro::Task<void> DaemonController::install(QList<RuntimeConfig::Drive> drives) {
    RuntimeConfig::Endpoint endpoint;
    try {
        endpoint = prepareEndpoint();
        writeConfiguration(endpoint, drives);
        co_await registerAgent();
    } catch (const std::exception& error) {
        const QString text = describe(error);
        qCCritical(lcDaemon, "install failed: %s", qUtf8Printable(text));
        setState(State::registeredButUnreachable(text));
        co_return;
    }
    // Moving off a port held by another process rewrites the files and restarts the agent;
    // those steps can fail like the ones above.
    State result;
    try {
        result = co_await waitUntilReachable(endpoint, drives);
    } catch (const std::exception& error) {
        const QString text = describe(error);
        qCCritical(lcDaemon, "install failed: %s", qUtf8Printable(text));
        result = State::registeredButUnreachable(text);
    }
    setState(std::move(result));
}

QCoro::Task<void> DaemonController::restart(QList<RuntimeConfig::Drive> drives) {
    const std::optional<RuntimeConfig> stored = RuntimeConfig::readDefault();
    if (environmentDigest_.isEmpty() || !stored ||
        LaunchAgent(plistName).status() != LaunchAgent::Status::enabled) {
        co_return;
    }
    qCInfo(lcDaemon, "restarting the background service");
    State result;
    try {
        co_await restartAgent();
        result = co_await waitUntilReachable(stored->endpoint, std::move(drives));
    } catch (const std::exception& error) {
        const QString text = describe(error);
        qCCritical(lcDaemon, "restart failed: %s", qUtf8Printable(text));
        result = State::registeredButUnreachable(text);
    }
    setState(std::move(result));
}

RuntimeConfig::Endpoint DaemonController::prepareEndpoint() {
    auto token = Secrets::read(Secrets::Key::serviceToken);
    if (!token) {
        token = Secrets::randomToken(32);
        Secrets::write(Secrets::Key::serviceToken, *token);
    }
    // The service keeps its port across launches while the token matches; without a drive
    // list that reads, the service's own settings still name the port it runs on.
    const auto stored = RuntimeConfig::readDefault();
    if (stored && stored->endpoint.token == *token) {
        return stored->endpoint;
    }
    const QString user = QStringLiteral("zephrilon");
    const std::optional<int> running = environmentPort(user, *token);
    return {running ? *running : freePort(), user, *token};
}

int DaemonController::freePort() {
    const int port = freeLoopbackPort();
    if (port == 0) {
        throw DaemonError(DaemonError::Case::noPort);
    }
    return port;
}

void DaemonController::writeConfiguration(const RuntimeConfig::Endpoint& endpoint,
                                          const QList<RuntimeConfig::Drive>& drives) {
    // Looking the container up creates it (mode 0700) when it is missing.
    const auto container = AppGroup::containerURL();
    if (!container) {
        throw DaemonError(DaemonError::Case::noContainer);
    }
    const QString support = DaemonPaths::supportFolder();
    if (!Paths::ensurePrivateFolder(support)) {
        throw AtomicFileError(QStringLiteral("cannot create %1: %2")
                                  .arg(support, QString::fromLocal8Bit(std::strerror(errno)))
                                  .toStdString());
    }
    // A file that holds its bytes already is left as it is: a start on a full disk finds the
    // service as it was and goes on.
    const auto keep = [](const QString& path, const QByteArray& bytes) {
        if (!AtomicFile::holds(path, bytes)) {
            AtomicFile::writePrivate(path, bytes);
        }
    };
    keep(*container + QStringLiteral("/runtime.json"), RuntimeConfig{1, endpoint, drives}.encode());

    // The service reads the configuration password through its password command; make sure
    // there is one. An encrypted configuration without its password must not get a new one:
    // that would lock every drive out for good.
    if (!Secrets::read(Secrets::Key::configPassword)) {
        if (ConfigEncryption::configFileIsEncrypted()) {
            qCWarning(lcDaemon, "the drive configuration is encrypted but its password is gone");
        } else {
            Secrets::write(Secrets::Key::configPassword, Secrets::randomToken(32));
        }
    }

    // Mode 0600 from the file's creation on, replaced atomically. The password file goes first,
    // beside runtime.json, which the service's clients read the token from.
    keep(DaemonPaths::passwordFileURL(), passwordFile(endpoint));
    const QByteArray content = environmentFile(endpoint);
    keep(DaemonPaths::environmentURL(), content);
    environmentDigest_ =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<void> DaemonController::registerAgent() {
    co_await retireLegacyAgent();
    LaunchAgent agent(plistName);
    switch (agent.status()) {
        case LaunchAgent::Status::enabled:
            // The service read "service.env" when it started; a new port or password reaches
            // it only through a restart. What it started with is compared, not the file on
            // disk, which an install that stopped half-way may have rewritten already.
            if (agent.settings() != environmentDigest_) {
                qCInfo(lcDaemon, "restarting the background service for its new settings");
                co_await restartAgent();
            }
            co_return;
        case LaunchAgent::Status::requiresApproval:
            // Never the case on Linux, where a user's agents need no approval.
            setState(State::needsApproval());
            qCInfo(lcDaemon, "the background service awaits the user's approval");
            co_return;
        case LaunchAgent::Status::notRegistered:
        case LaunchAgent::Status::notFound:
            co_await agent.registerAgent(environmentDigest_);
            co_return;
    }
}

QCoro::Task<void> DaemonController::restartAgent() {
    LaunchAgent agent(plistName);
    co_await agent.unregisterAgent();
    co_await agent.registerAgent(environmentDigest_);
}

QCoro::Task<void> DaemonController::retireLegacyAgent() {
    LaunchAgent legacy(legacyPlistName);
    // Its definition is no longer among the resources: only a registration tells it is there.
    if (!QFileInfo::exists(legacy.registrationPath())) {
        co_return;
    }
    try {
        co_await legacy.unregisterAgent();
    } catch (const LaunchAgentError&) {
        // Retiring is best effort.
    }
    qCInfo(lcDaemon, "retired the previous background agent registration");
}

DaemonController::Listener DaemonController::listenerOn(int port) const {
    const QList<ProcessTable::Listener> listeners = ProcessTable::loopbackListeners(port);
    if (listeners.isEmpty()) {
        return Listener::none;
    }
    const QList<qint64> service = LaunchAgent(plistName).processIds();
    for (const ProcessTable::Listener& listener : listeners) {
        const bool ours = std::any_of(service.begin(), service.end(), [&](qint64 pid) {
            return ProcessTable::holdsSocket(pid, listener.inode);
        });
        if (ours) {
            continue;
        }
        // Another user's socket, or one that a process of this user holds, is foreign. A
        // socket of this user that no process holds belongs to a process that is exiting,
        // such as a service just killed: wait until it is gone.
        if (listener.uid != ::geteuid() || !ProcessTable::socketHolders(listener.inode).isEmpty()) {
            return Listener::foreign;
        }
        return Listener::none;
    }
    return Listener::service;
}

QCoro::Task<RuntimeConfig::Endpoint> DaemonController::relocate(
    RuntimeConfig::Endpoint endpoint, QList<RuntimeConfig::Drive> drives) {
    const RuntimeConfig::Endpoint moved{freePort(), endpoint.user, endpoint.token};
    qCWarning(lcDaemon, "port %d is held by another process; moving the service to port %d",
              endpoint.port, moved.port);
    writeConfiguration(moved, drives);
    co_await restartAgent();
    co_return moved;
}

QCoro::Task<DaemonController::State> DaemonController::waitUntilReachable(
    RuntimeConfig::Endpoint endpoint, QList<RuntimeConfig::Drive> drives) {
    for (bool restarted = false;; restarted = true) {
        Listener listener = Listener::none;
        for (int attempt = 1; attempt <= attempts_; ++attempt) {
            // The probe carries the service's password: it goes only to a listener that the
            // agent's own processes hold.
            listener = listenerOn(endpoint.port);
            switch (listener) {
                case Listener::foreign:
                    endpoint = co_await relocate(endpoint, drives);
                    break;
                case Listener::service:
                    try {
                        const RcloneClient client(endpoint.baseURL(), QString(), endpoint.user,
                                                  endpoint.token);
                        co_await client.post(QStringLiteral("core/version"), {});
                        qCInfo(lcDaemon, "daemon reachable on port %ld after %ld attempt(s)",
                               long(endpoint.port), long(attempt));
                        co_return State::running(endpoint.port);
                    } catch (const std::exception&) {
                        // Not answering yet.
                    }
                    break;
                case Listener::none:
                    break;
            }
            co_await sleepFor(delay_, CancellationToken());
        }
        // Nothing ever listened: the agent runs, but not the service it should (a supervisor
        // that hangs, or waits out a restart). A fresh start gets one more round of probes.
        if (restarted || listener != Listener::none ||
            LaunchAgent(plistName).status() != LaunchAgent::Status::enabled) {
            break;
        }
        qCWarning(lcDaemon, "nothing listens on port %d; restarting the background service",
                  endpoint.port);
        co_await restartAgent();
    }
    co_return State::registeredButUnreachable(
        QStringLiteral("The background service did not start."));
}

}  // namespace zephrilon
