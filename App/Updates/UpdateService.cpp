/*
 * Runs the periodic check-in: start launches a loop that awaits check and then sleeps the interval
 * on a clock that counts suspended time. check builds a POST from the settings (endpoint vets
 * address and key, body adds the counted identifier), sends it, and on a 2xx reply decodes the
 * manifest, publishing verdict and broadcast only when they differ. QPointer checks after each
 * await let the service be destroyed mid-send.
 */
#include "App/Updates/UpdateService.h"

#include <time.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include "App/Updates/HttpPost.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Logging.h"
#include "Shared/Secrets/Secrets.h"

namespace zephrilon {

namespace {

using std::chrono::milliseconds;

// Time since boot, suspended time included, unlike the monotonic clock timers run on.
milliseconds sinceBoot() {
    // CLOCK_BOOTTIME keeps counting while the machine is suspended; tv_sec 10 and tv_nsec
    // 500000000 give 10500 ms.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::duration_cast<milliseconds>(std::chrono::seconds(now.tv_sec) +
                                                    std::chrono::nanoseconds(now.tv_nsec));
}

// Sleeps until `duration` has passed by the boot clock, in naps of at most a minute, so a
// machine that slept through the time wakes up to an early end. False when cancelled.
QCoro::Task<bool> sleepCountingSuspend(milliseconds duration, CancellationToken token) {
    // The deadline is fixed on the boot clock and what is left is recomputed each pass: a 90 s
    // wait naps 60 s then 30 s; a 6 h wait in which the machine sleeps 5 h ends about an hour
    // after waking.
    const milliseconds deadline = sinceBoot() + duration;
    for (milliseconds left = duration; left > milliseconds::zero(); left = deadline - sinceBoot()) {
        if (!co_await sleepFor(std::min<milliseconds>(left, std::chrono::minutes(1)), token)) {
            co_return false;
        }
    }
    co_return true;
}

bool isLoopbackHost(const QString& host) {
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

// A key is sent in headers as it is: a token of URL-safe characters (a JSON Web Token is
// three base64url parts joined by dots), never anything that could end a header line.
bool isPlainToken(const QString& key) {
    // Letters, digits and ._~+/=- only, so spaces, colons, CR and LF are refused: "a.b-c" passes,
    // "a b" does not.
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9._~+/=-]+$"));
    return token.match(key).hasMatch();
}

}  // namespace

UpdateService::UpdateService(QObject* parent) : QObject(parent) {}

UpdateService::~UpdateService() = default;

void UpdateService::setDismissed(bool dismissed) {
    if (dismissed_ != dismissed) {
        dismissed_ = dismissed;
        emit dismissedChanged();
    }
}

bool UpdateService::isCounted() const {
    return Defaults::boolValue(countKey, true);
}

void UpdateService::setCounted(bool counted) {
    // Compares with the stored value, so setting the same value again writes and emits nothing.
    if (counted != isCounted()) {
        Defaults::setValue(countKey, counted);
        emit isCountedChanged();
    }
}

QString UpdateService::installedVersion() {
    return BundleInfo::text(BundleInfo::shortVersionKey).value_or(QStringLiteral("0"));
}

std::optional<QUrl> UpdateService::endpoint() const {
    const QString address = Defaults::stringValue(addressKey).trimmed();
    const QString key = Defaults::stringValue(apiKeyKey).trimmed();
    if (address.isEmpty() || key.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool accepted = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
                          !url.hasQuery() && !url.hasFragment() &&
                          (url.path().isEmpty() || url.path() == QLatin1String("/")) &&
                          (scheme == QLatin1String("https") ||
                           (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
    if (!accepted || !isPlainToken(key)) {
        // Neither the address (which may hold a password) nor the key is logged.
        if (warnedAddress_ != address + u'\n' + key) {
            warnedAddress_ = address + u'\n' + key;
            qCWarning(lcUpdates, accepted
                                     ? "the update check key is not a plain token; no check-in runs"
                                     : "the update check address is not https (or http to this "
                                       "computer); no check-in runs");
        }
        return std::nullopt;
    }
    // The accepted empty or "/" path is replaced by the check-in path.
    url.setPath(checkInPath);
    return url;
}

void UpdateService::start() {
    if (loop_.isRunning()) {
        return;
    }
    loop_.start([this](CancellationToken token) -> QCoro::Task<void> {
        const QPointer<UpdateService> self(this);
        // The sleep's result is not checked here; the loop condition sees a cancelled token, and
        // self turns null once the service is destroyed.
        while (!token.isCancelled() && self) {
            co_await self->check();
            if (!self) {
                break;
            }
            // Sleeping after check returns makes the interval run from the end of one check-in to
            // the start of the next.
            co_await sleepCountingSuspend(self->interval_, token);
        }
    });
}

QByteArray UpdateService::body() const {
    const QByteArray nothing = "{}";
    if (!isCounted()) {
        return nothing;
    }
    std::optional<QString> identifier;
    try {
        // A store error throws; only an absent identifier makes a new one below.
        identifier = Secrets::read(Secrets::Key::installID);
    } catch (const SecretsError& error) {
        // The store may be locked for a while: keep the identifier it holds rather than count
        // this installation twice.
        qCDebug(lcUpdates, "install id unreadable (%d); the check-in carries nothing",
                error.status());
        return nothing;
    }
    if (!identifier) {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        try {
            // A failed write is only logged; this check-in still carries the new identifier.
            Secrets::write(Secrets::Key::installID, *identifier);
        } catch (const SecretsError& error) {
            qCDebug(lcUpdates, "could not store the install id (%d)", error.status());
        }
    }
    const QJsonObject object{{QStringLiteral("p_install"), *identifier},
                             {QStringLiteral("p_version"), installedVersion()}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QCoro::Task<void> UpdateService::check() {
    const std::optional<QUrl> url = endpoint();
    if (!url) {
        // A refused address was already warned about in endpoint, so only the unset case is logged
        // here.
        if (Defaults::stringValue(addressKey).trimmed().isEmpty() ||
            Defaults::stringValue(apiKeyKey).trimmed().isEmpty()) {
            qCDebug(lcUpdates, "no update check is set up");
        }
        co_return;
    }
    const QByteArray key = Defaults::stringValue(apiKeyKey).trimmed().toLatin1();
    HttpPost post;
    post.url = *url;
    // The key goes in an apikey header and a bearer Authorization header; isPlainToken in endpoint
    // kept it free of anything that could end a header line.
    post.headers = {{"Content-Type", "application/json"},
                    {"apikey", key},
                    {"Authorization", "Bearer " + key},
                    {"User-Agent", "Zephrilon"}};
    post.body = body();
    post.extraAuthorities = extraAuthorities_;

    const QPointer<UpdateService> self(this);
    const HttpPost::Outcome outcome = co_await post.send();
    if (!self) {
        co_return;
    }
    if (!outcome.reply) {
        qCDebug(lcUpdates, "update check did not complete: %s", qUtf8Printable(outcome.failure));
        co_return;
    }
    // Any status outside 200–299, redirects included, leaves the previous verdict and broadcast in
    // place.
    if (outcome.reply->status < 200 || outcome.reply->status > 299) {
        qCDebug(lcUpdates, "update check returned an unexpected status");
        co_return;
    }
    const UpdateManifest manifest = UpdateManifest::decode(outcome.reply->body);
    const UpdateManifest::Verdict verdict = manifest.verdict(installedVersion());
    if (verdict_ != verdict) {
        verdict_ = verdict;
        emit verdictChanged();
    }
    if (const std::optional<QString> notice = manifest.broadcast(); broadcast_ != notice) {
        broadcast_ = notice;
        emit broadcastChanged();
    }
    // Clearing dismissed on any other answer lets a later update-available bar show again.
    if (verdict.kind != UpdateManifest::Verdict::Case::updateAvailable) {
        setDismissed(false);
    }
}

}  // namespace zephrilon
