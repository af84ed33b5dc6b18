/*
 * Test fixtures for sign-in. An HTTP stub plays the provider's authorization and token pages, and
 * environment variables point at it while the server lives. Browser takes over the desktop URL
 * handlers, records every opened address and fetches sign-in links, so the stub's redirect reaches
 * the app's callback address. Helpers over /proc find processes by their command line and keep
 * only descendants of this test process. The answer mode sits in a shared_ptr, so setAnswer
 * changes what the stub's handler returns after construction. Network isolation is computed during
 * static initialization, before any thread exists.
 */
#include "SignInTesting.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUrlQuery>

#include "App/Accounts/OAuthSignIn.h"
#include "support/PrivateNetwork.h"

namespace zephrilon::fixtures {

namespace {

// Before main, so before any thread: a process with threads cannot leave its namespaces.
const std::optional<QString> isolation = isolateNetwork();

// The constructor and destructor both walk this list, so every handler that is set is unset again.
constexpr const char* schemes[] = {"file", "http", "https"};

}  // namespace

const std::optional<QString>& networkIsolationFailure() {
    return isolation;
}

FakeOAuthServer::FakeOAuthServer(const QByteArray& prefix) {
    // The shared answer is captured by value rather than through this, so each request reads
    // whatever setAnswer stored last.
    stub_.respond([answer = answer_](const HttpStub::Request& request) {
        const QUrl target(QString::fromUtf8(request.target));
        if (request.method == "GET" && target.path() == QLatin1String("/auth")) {
            const QUrlQuery asked(target);
            // The redirect address is taken decoded from the query, and the new query replaces any
            // query it carried. The state is echoed so the app can match it, except under
            // wrongState, where state=abc comes back as state=not-abc.
            QUrl back(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            const QString state = asked.queryItemValue(QStringLiteral("state"));
            if (*answer == Answer::declined) {
                back.setQuery(QStringLiteral("error=access_denied&state=%1").arg(state));
            } else if (*answer == Answer::wrongState) {
                back.setQuery(QStringLiteral("state=not-%1&code=fake-code").arg(state));
            } else {
                back.setQuery(QStringLiteral("state=%1&code=fake-code").arg(state));
            }
            // A 302 with Location, so a client that follows redirects lands on the app's redirect
            // address.
            return HttpStub::Reply{302, {}, {{"Location", back.toEncoded()}}};
        }
        if (request.method == "POST" && target.path() == QLatin1String("/token")) {
            // Only these three answers fail the token page. consent, declined and wrongState fall
            // to default and get a token, so the latter two fail only through the authorization
            // redirect.
            switch (*answer) {
                case Answer::tokenPage:
                    return HttpStub::Reply{
                        500,
                        "<html><head><title>Error 500</title></head><body><b>Server "
                        "Error</b></body></html>",
                        {}};
                case Answer::tokenGarbage:
                    return HttpStub::Reply{200, "garbage", {}};
                case Answer::badClient:
                    return HttpStub::Reply{
                        401,
                        "{\"error\":\"invalid_client\",\"error_description\":\"Unauthorized\"}",
                        {}};
                default:
                    break;
            }
            return HttpStub::Reply{200,
                                   QStringLiteral("{\"access_token\":\"%1\",\"token_type\":"
                                                  "\"Bearer\",\"refresh_token\":\"%2\","
                                                  "\"expires_in\":3600}")
                                       .arg(accessToken, refreshToken)
                                       .toUtf8(),
                                   {}};
        }
        // Any other method or path gets a 404.
        return HttpStub::Reply{404, "{}", {}};
    });
    // For the prefix "drive" this gives RCLONE_DRIVE_AUTH_URL and RCLONE_DRIVE_TOKEN_URL.
    const QByteArray upper = prefix.toUpper();
    authName_ = "RCLONE_" + upper + "_AUTH_URL";
    tokenName_ = "RCLONE_" + upper + "_TOKEN_URL";
    // authName_ and tokenName_ are declared before auth_ and token_. They are therefore destroyed
    // after them, so the names passed by pointer outlive the variables built on them.
    auth_.emplace(authName_.constData(), stub_.baseURL().toEncoded() + "/auth");
    token_.emplace(tokenName_.constData(), stub_.baseURL().toEncoded() + "/token");
}

QList<QByteArray> FakeOAuthServer::tokenRequests() const {
    QList<QByteArray> bodies;
    for (const HttpStub::Request& request : stub_.requests()) {
        // The raw target must match exactly, so a token request sent with a query string would not
        // be counted.
        if (request.target == "/token") {
            bodies.append(request.body);
        }
    }
    return bodies;
}

// onSignInLink defaults to signIn. A test may replace or clear it, and open checks it before
// calling.
Browser::Browser() : onSignInLink([this](const QUrl& link) { signIn(link); }) {
    // No proxy, so requests go straight to the loopback stub.
    network_.setProxy(QNetworkProxy::NoProxy);
    for (const char* scheme : schemes) {
        // The open slot is registered by name, so URLs the app opens through QDesktopServices
        // arrive there instead of at the desktop.
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

Browser::~Browser() {
    for (const char* scheme : schemes) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

QList<QUrl> Browser::signInLinks() const {
    QList<QUrl> links;
    for (const QUrl& url : opened_) {
        if (OAuthSignIn::isSignInLink(url.toString())) {
            links.append(url);
        }
    }
    return links;
}

void Browser::open(const QUrl& url) {
    opened_.append(url);
    // The URL is recorded first, even when it is no sign-in link or onSignInLink is empty.
    if (OAuthSignIn::isSignInLink(url.toString()) && onSignInLink) {
        onSignInLink(url);
    }
}

void Browser::signIn(const QUrl& link) {
    QNetworkRequest request(link);
    // Redirects are followed except from https to http, so the stub's 302 leads on to the app's
    // redirect address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    // finished_ counts every reply that ends, whether it loaded or failed. The reply is deleted
    // only after its finished signal returns.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        ++finished_;
        reply->deleteLater();
    });
}

QList<qint64> commandLinesHolding(const QString& text) {
    QList<qint64> found;
    // Each numeric directory under /proc is a process. Other entries fail toLongLong and are
    // skipped.
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : processes) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // The arguments are joined with spaces, so text may span several arguments.
        if (isPid && commandLine(pid).join(u' ').contains(text)) {
            found.append(pid);
        }
    }
    return found;
}

QStringList commandLine(qint64 pid) {
    // An empty list when the file cannot be opened, as for a process that has ended.
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList arguments;
    // Arguments are separated by NUL bytes. Empty pieces are dropped, including the one after the
    // trailing NUL, so an empty argument is dropped as well.
    for (const QByteArray& argument : file.readAll().split('\0')) {
        if (!argument.isEmpty()) {
            arguments.append(QString::fromUtf8(argument));
        }
    }
    return arguments;
}

namespace {

// The parent of a process, 0 when it is gone.
qint64 parentOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // "pid (name) state ppid ...": the name may hold spaces and brackets, so read after its end.
    const QByteArray stat = file.readAll();
    // For "12 (a) b) S 7 ...", the last ')' ends the name. Skipping it and the following space
    // leaves "S 7 ...", whose second field, 7, is the parent.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// Whether a process descends from this one (tests run side by side, each with its own).
bool isOurs(qint64 pid) {
    const qint64 self = QCoreApplication::applicationPid();
    // Climbs parents until pid 1 or a vanished process (0). Matching starts at the parent, so this
    // process itself never counts as ours.
    for (qint64 parent = parentOf(pid); parent > 1; parent = parentOf(parent)) {
        if (parent == self) {
            return true;
        }
    }
    return false;
}

}  // namespace

QList<qint64> signInChildren() {
    QList<qint64> children;
    for (const qint64 pid : commandLinesHolding(QStringLiteral("--auth-no-open-browser"))) {
        // contains on the argument list needs an argument exactly equal to "authorize", not one
        // that merely includes it.
        if (isOurs(pid) && commandLine(pid).contains(QStringLiteral("authorize"))) {
            children.append(pid);
        }
    }
    return children;
}

bool signInPortIsFree() {
    QTcpServer probe;
    // The probe closes when it leaves scope, so true only means the port was free at this moment.
    return probe.listen(QHostAddress::LocalHost, 53682);
}

}  // namespace zephrilon::fixtures
