#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

// Installs the background rclone service (a per-user launch agent) and reports whether it
// answers. One install makes the service match the app's drive list: it keeps or chooses the
// endpoint, writes "runtime.json" and "service.env", registers the agent and probes the
// service. Lives on the main thread.
class DaemonController : public QObject {
    Q_OBJECT
    Q_PROPERTY(zephrilon::DaemonController::State state READ state NOTIFY stateChanged)
public:
    struct State {
        enum class Case {
            running,                   // the service answered on `port`
            registeredButUnreachable,  // the install failed or the service never answered
            notRegistered,             // nothing installed in this run of the app
            needsApproval,             // the agent waits for the user's approval
        };

        Case kind = Case::notRegistered;
        int port = 0;  // running
        QString text;  // registeredButUnreachable: why

        static State running(int port) { return {Case::running, port, {}}; }
        static State registeredButUnreachable(QString text) {
            return {Case::registeredButUnreachable, 0, std::move(text)};
        }
        static State notRegistered() { return {}; }
        static State needsApproval() { return {Case::needsApproval, 0, {}}; }

        bool operator==(const State&) const = default;
    };

    // The agent's definition among the resources, and that of an earlier registration that
    // every install retires.
    static inline const QString plistName = QStringLiteral("app.zephrilon.service.plist");
    static inline const QString legacyPlistName =
        QStringLiteral("com.quendravel.zephrilon.rclone.plist");

    explicit DaemonController(QObject* parent = nullptr);

    const State& state() const { return state_; }

    // Never fails: every failure ends in registeredButUnreachable with its reason.
    QCoro::Task<void> install(QList<RuntimeConfig::Drive> drives);
    // Stops the service this controller installed and starts it again with the settings it
    // has, so that all it remembers of the remotes it reached goes; nothing when it installed
    // none. Never fails, as install().
    QCoro::Task<void> restart(QList<RuntimeConfig::Drive> drives);

    // 30 probes 0.5 s apart; tests shorten the schedule.
    void setProbeSchedule(int attempts, std::chrono::milliseconds delay);

signals:
    void stateChanged();

private:
    enum class Listener { none, service, foreign };

    RuntimeConfig::Endpoint prepareEndpoint();
    static int freePort();
    void writeConfiguration(const RuntimeConfig::Endpoint& endpoint,
                            const QList<RuntimeConfig::Drive>& drives);
    QCoro::Task<void> registerAgent();
    QCoro::Task<void> restartAgent();
    QCoro::Task<void> retireLegacyAgent();
    QCoro::Task<State> waitUntilReachable(RuntimeConfig::Endpoint endpoint,
                                          QList<RuntimeConfig::Drive> drives);
    Listener listenerOn(int port) const;
    QCoro::Task<RuntimeConfig::Endpoint> relocate(RuntimeConfig::Endpoint endpoint,
                                                  QList<RuntimeConfig::Drive> drives);
    void setState(State state);

    State state_;
    int attempts_ = 30;
    std::chrono::milliseconds delay_{500};
    // A digest of the "service.env" that writeConfiguration wrote. The agent's registration
    // keeps the digest of the file the service was started with.
    QString environmentDigest_;
};

}  // namespace zephrilon

Q_DECLARE_METATYPE(zephrilon::DaemonController::State)
