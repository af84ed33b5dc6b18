/*
 * Runs one rclone rcd per test on a loopback port, with a random password and a temporary folder
 * holding its config, its cache and a "local" folder. The constructor writes a config with a
 * "local" alias over that folder and a "mem" memory remote, then starts the daemon, retrying on
 * fresh ports. Every request goes through send, which blocks on a nested event loop and
 * authenticates with HTTP Basic. call posts JSON to rc commands, and download reads files through
 * the remotes rcd serves.
 */
#include "support/RcloneService.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <csignal>

#include "Platform/Core/FreePort.h"
#include "support/RcloneProcess.h"

namespace zephrilon::fixtures {

namespace {

// status stays 0 when the reply carries no HTTP status, as on a connection failure.
struct Reply {
    int status = 0;
    QByteArray body;
};

Reply send(const QUrl& url, const QString& user, const QString& password,
           const QByteArray* postBody) {
    // A new manager for each request, used only inside the nested loop below.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // The Basic credentials are the base64 of "user:password", which rcd checks against
    // RCLONE_RC_USER and RCLONE_RC_PASS.
    request.setRawHeader("Authorization", "Basic " + (user + ':' + password).toUtf8().toBase64());
    // Ten seconds without data aborts the reply, so a silent daemon cannot hold the loop below
    // indefinitely.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = nullptr;
    if (postBody != nullptr) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager.post(request, *postBody);
    } else {
        reply = manager.get(request);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks here while still delivering other events, including other objects' timers and
    // signals.
    loop.exec();
    Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                 reply->readAll()};
    reply->deleteLater();
    return result;
}

}  // namespace

RcloneService::RcloneService()
    : directory_(QDir::tempPath() + QStringLiteral("/zephrilon-rclone-XXXXXX")),
      password_(QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate64(), 0, 16)) {
    // The folder that "local:" aliases, made before rclone reads the config.
    QDir(directory_.path()).mkpath(QStringLiteral("local"));
    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write the rclone configuration";
        return;
    }
    config.write(QStringLiteral("[local]\ntype = alias\nremote = %1\n\n[mem]\ntype = memory\n")
                     .arg(localFolder())
                     .toUtf8());
    config.close();
    // A port taken between choosing and binding makes rclone exit; choose again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        if (start()) {
            return;
        }
        // Stops a process that started but never answered before the next attempt.
        stop();
    }
    ADD_FAILURE() << "rclone rcd did not start";
}

RcloneService::~RcloneService() {
    stop();
}

QUrl RcloneService::baseURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

QString RcloneService::localFolder() const {
    return directory_.path() + QStringLiteral("/local");
}

// Registers a "timeless" alias over the local folder through an on-the-fly local remote with
// no_set_modtime, so writes through it leave file times unset, and returns the alias's name.
QString RcloneService::timelessRemote() const {
    call(QStringLiteral("config/create"),
         {{QStringLiteral("name"), QStringLiteral("timeless")},
          {QStringLiteral("type"), QStringLiteral("alias")},
          {QStringLiteral("parameters"),
           QJsonObject{{QStringLiteral("remote"),
                        QStringLiteral(":local,no_set_modtime:%1").arg(localFolder())}}}});
    return QStringLiteral("timeless:");
}

QString RcloneService::configPath() const {
    return directory_.path() + QStringLiteral("/rclone.conf");
}

// The credentials are passed through the environment, not the command line.
bool RcloneService::start() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RCLONE_RC_USER"), user());
    environment.insert(QStringLiteral("RCLONE_RC_PASS"), password_);
    environment.insert(QStringLiteral("RCLONE_CACHE_DIR"), directory_.path() + "/cache");
    // In the environment, as the app's service has it: the rclone commands the service runs
    // ("core/command") find the same configuration.
    environment.insert(QStringLiteral("RCLONE_CONFIG"), configPath());
    StartedRclone started =
        startRclone({QStringLiteral("rcd"), QStringLiteral("--rc-addr"),
                     QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("--rc-serve"),
                     QStringLiteral("--log-level"), QStringLiteral("ERROR")},
                    environment, std::chrono::seconds(15), [this] { return answers(); });
    // Kept even when not ready, so that stop() can end it.
    process_ = std::move(started.process);
    return started.ready;
}

// Posts an empty JSON object to core/version. Any status but 200, including 0 for no connection,
// means not ready.
bool RcloneService::answers() const {
    const QByteArray body("{}");
    return send(QUrl(baseURL().toString() + QStringLiteral("/core/version")), user(), password_,
                &body)
               .status == 200;
}

void RcloneService::stop() {
    if (process_) {
        stopProcess(*process_);
        process_.reset();
    }
}

// SIGKILL at once, with no SIGTERM, unlike stop(). process_ is kept, so stop() or restart() can
// still clean up.
void RcloneService::kill() {
    if (!process_ || process_->state() == QProcess::NotRunning) {
        return;
    }
    ::kill(pid_t(process_->processId()), SIGKILL);
    process_->waitForFinished(5000);
}

// Reuses port_, so URLs the test already holds stay valid.
void RcloneService::restart() {
    stop();
    // The old listener closed with its process; a few attempts, as for the first start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start()) {
            return;
        }
        stop();
    }
    ADD_FAILURE() << "rclone rcd did not start again on port " << port_;
}

QJsonObject RcloneService::call(const QString& command, const QJsonObject& body) const {
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const Reply reply =
        send(QUrl(baseURL().toString() + '/' + command), user(), password_, &payload);
    // A non-200 reply fails the test but still returns the parsed body, which is an empty object
    // when the body is not a JSON object.
    EXPECT_EQ(reply.status, 200) << command.toStdString() << ": " << reply.body.toStdString();
    return QJsonDocument::fromJson(reply.body).object();
}

QByteArray RcloneService::download(const QString& remote, const QString& path) const {
    QUrl url = baseURL();
    // rcd serves remotes at "/[remote]/path"; e.g. "mem:" and "a/b.txt" give "/[mem:]/a/b.txt".
    // The --rc-serve flag at start enables this.
    url.setPath(QStringLiteral("/[%1]/%2").arg(remote, path));
    const Reply reply = send(url, user(), password_, nullptr);
    // Any other status, a missing file included, gives an empty array, the same as an empty file.
    return reply.status == 200 ? reply.body : QByteArray();
}

}  // namespace zephrilon::fixtures
