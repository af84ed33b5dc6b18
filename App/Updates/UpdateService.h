#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include "Platform/Core/Async.h"
#include "Shared/Updates/UpdateManifest.h"

namespace zephrilon {

// Checks in with the update service when the first main window shows and every six hours after
// (time asleep included), and publishes the verdict on the installed version and the notice for
// everyone. While counting is on, each check-in carries this installation's random identifier
// and its version; with counting off it carries nothing.
//
// The service's address and key are settings ("updateCheckAddress", "updateCheckKey"), empty
// unless set: while either is empty no check-in runs. The address must be https, or http to
// this computer (127.0.0.1, ::1, localhost); any other runs no check-in either. Neither the key
// nor the identifier is ever logged.
class UpdateService : public QObject {
    Q_OBJECT
public:
    static inline const QString countKey = QStringLiteral("countThisInstall");
    static inline const QString addressKey = QStringLiteral("updateCheckAddress");
    static inline const QString apiKeyKey = QStringLiteral("updateCheckKey");
    static inline const QString checkInPath = QStringLiteral("/rest/v1/rpc/zephrilon_checkin");

    // Touches neither the network nor the secret store.
    explicit UpdateService(QObject* parent = nullptr);
    ~UpdateService() override;

    // The verdict and notice of the last check-in that was answered; current and none before.
    const UpdateManifest::Verdict& verdict() const { return verdict_; }
    const std::optional<QString>& broadcast() const { return broadcast_; }
    // The user closed the update-available bar; cleared by an answer that is not
    // update-available.
    bool dismissed() const { return dismissed_; }
    void setDismissed(bool dismissed);
    // The stored setting "countThisInstall", true when never set; read at every check-in.
    bool isCounted() const;
    void setCounted(bool counted);

    // The bundle's version, "0" when it has none as text.
    static QString installedVersion();
    // Where check-ins go: the configured address with the check-in path; none while the
    // address or the key is empty, or either is refused (which is warned about once).
    std::optional<QUrl> endpoint() const;

    // Starts the check-in loop, unless it runs already: a check-in now, then one each interval
    // after the previous one ended. The loop lasts as long as the service.
    void start();
    // One check-in. Only the loop calls it (and tests).
    QCoro::Task<void> check();

    // The time between check-ins: six hours unless a test shortens it.
    void setInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    // Authorities trusted beside the system's for an https address; for tests, which serve one
    // with a certificate of their own.
    void trustAuthorities(QList<QSslCertificate> authorities) {
        extraAuthorities_ = std::move(authorities);
    }

signals:
    void verdictChanged();
    void broadcastChanged();
    void dismissedChanged();
    void isCountedChanged();

private:
    // The check-in's body: the identifier and version while counting (made and stored the
    // first time), else, or when the identifier cannot be read, the empty object.
    QByteArray body() const;

    UpdateManifest::Verdict verdict_;
    std::optional<QString> broadcast_;
    bool dismissed_ = false;
    std::chrono::milliseconds interval_ = std::chrono::hours(6);
    QList<QSslCertificate> extraAuthorities_;
    // The refused address last warned about, so each is warned about once.
    mutable QString warnedAddress_;
    TaskHandle loop_;
};

}  // namespace zephrilon
