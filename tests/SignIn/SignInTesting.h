#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "../Daemon/DaemonTestSupport.h"
#include "support/HttpStub.h"

namespace zephrilon::fixtures {

// Why this program's network is not its own, when it is not: the tests that need it skip.
const std::optional<QString>& networkIsolationFailure();

#define ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK()                                      \
    do {                                                                              \
        if (const auto& failure = ::zephrilon::fixtures::networkIsolationFailure()) { \
            GTEST_SKIP() << "no network of its own, so port 53682 is not private: "   \
                         << failure->toStdString();                                   \
        }                                                                             \
    } while (false)

// A provider's sign-in server on loopback, for the backends whose variables start with
// `prefix`: RCLONE_<PREFIX>_AUTH_URL and _TOKEN_URL point rclone at it while it lives. Its
// authorization page sends the browser straight back to the redirect address with the state
// and a code, as a provider does once the user consents; its token page answers with a token.
// A stand-in: the real providers are beyond this machine.
class FakeOAuthServer {
public:
    // How the provider answers: as one whose user consents, or in one of the ways a sign-in
    // fails.
    enum class Answer {
        consent,
        declined,      // the user chose not to allow: back with "error=access_denied", no code
        wrongState,    // back with another state than the one asked with
        tokenPage,     // the token page fails with a server error's HTML page
        tokenGarbage,  // the token page answers with what is not JSON
        badClient,     // the token page refuses the client ID and secret
    };

    explicit FakeOAuthServer(const QByteArray& prefix);

    void setAnswer(Answer answer) { *answer_ = answer; }

    static inline const QString accessToken = QStringLiteral("fake-access-Zq7c1T");
    static inline const QString refreshToken = QStringLiteral("fake-refresh-Pw4n9K");

    // The token requests received (their form bodies).
    QList<QByteArray> tokenRequests() const;

private:
    std::shared_ptr<Answer> answer_ = std::make_shared<Answer>(Answer::consent);
    HttpStub stub_;
    QByteArray authName_;
    QByteArray tokenName_;
    std::optional<ScopedVariable> auth_;
    std::optional<ScopedVariable> token_;
};

// Takes the place of the desktop's browser and file manager while it lives: every address the
// app opens is recorded, and a sign-in link is handed to `onSignInLink`, which by default
// signs in: it loads the link and follows the redirects, as a browser does when the user
// consents.
class Browser : public QObject {
    Q_OBJECT
public:
    Browser();
    ~Browser() override;

    std::function<void(const QUrl&)> onSignInLink;

    const QList<QUrl>& opened() const { return opened_; }
    QList<QUrl> signInLinks() const;
    // Loads the link, following redirects.
    void signIn(const QUrl& link);
    // The sign-ins whose last page has loaded.
    int finishedSignIns() const { return finished_; }

public slots:
    void open(const QUrl& url);

private:
    QNetworkAccessManager network_;
    QList<QUrl> opened_;
    int finished_ = 0;
};

// The rclone "authorize" processes this test started: their pids.
QList<qint64> signInChildren();
// The arguments of a process.
QStringList commandLine(qint64 pid);
// The processes whose command line holds `text`.
QList<qint64> commandLinesHolding(const QString& text);
// Whether a program could listen on 127.0.0.1:53682 now.
bool signInPortIsFree();

}  // namespace zephrilon::fixtures
