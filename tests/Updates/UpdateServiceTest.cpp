// The check-in against a stub of the hosted update service (no local stand-in of it exists),
// with the real secret store (its file store) and the real settings.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include "../Daemon/DaemonTestSupport.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Core/Defaults.h"
#include "Shared/Secrets/Secrets.h"
#include "UpdatesTesting.h"

using namespace zephrilon;
using namespace std::chrono_literals;
using fixtures::CheckInTest;
using fixtures::HttpStub;
using Case = UpdateManifest::Verdict::Case;

namespace {

const QRegularExpression upperCaseUUID(
    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

QJsonObject bodyOf(const HttpStub::Request& request) {
    return QJsonDocument::fromJson(request.body).object();
}

// Counts what happens to the files of a folder (opened, read, created, changed, deleted)
// while it lives.
class FolderActivity {
public:
    explicit FolderActivity(const QString& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(inotify_add_watch(
              fd_, QFile::encodeName(folder).constData(),
              IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_TO)) {}
    ~FolderActivity() { ::close(fd_); }
    FolderActivity(const FolderActivity&) = delete;
    FolderActivity& operator=(const FolderActivity&) = delete;

    bool isWatching() const { return fd_ >= 0 && watch_ >= 0; }
    // Events since the last call.
    int events() {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        ssize_t length = 0;
        while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int fd_;
    int watch_;
};

// The check-in's two settings, for a case of a table.
struct CheckInSettings {
    const char* name;
    QString address;
    QString key;
};

// Stores an identifier, so the store's folder exists and a read of it can be seen.
QString storedIdentifier() {
    const QString identifier = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    Secrets::write(Secrets::Key::installID, identifier);
    return identifier;
}

// A certificate authority and a certificate it signed for localhost, made with openssl.
struct TestAuthority {
    QTemporaryDir folder;
    QSslCertificate authority;
    QSslConfiguration server;
};

std::unique_ptr<TestAuthority> makeAuthority() {
    auto made = std::make_unique<TestAuthority>();
    const auto file = [&](const char* name) { return made->folder.filePath(name); };
    fixtures::writeFile(file("names.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const QList<QStringList> steps{
        QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2", "-subj",
                        "/CN=Zephrilon Test Authority", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign"},
        QStringList{"req"} + ec +
            QStringList{"-keyout", file("server.key"), "-out", file("server.csr"), "-subj",
                        "/CN=localhost"},
        QStringList{"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey",
                    file("ca.key"), "-CAcreateserial", "-out", file("server.pem"), "-days", "2",
                    "-extfile", file("names.cnf")},
    };
    for (const QStringList& arguments : steps) {
        if (fixtures::runProgram(QStringLiteral("openssl"), arguments).status != 0) {
            ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString();
            return nullptr;
        }
    }
    made->authority = QSslCertificate::fromPath(file("ca.pem")).value(0);
    made->server = QSslConfiguration::defaultConfiguration();
    made->server.setLocalCertificate(QSslCertificate::fromPath(file("server.pem")).value(0));
    made->server.setPrivateKey(QSslKey(fixtures::readFile(file("server.key")), QSsl::Ec));
    made->server.setPeerVerifyMode(QSslSocket::VerifyNone);
    return made;
}

}  // namespace

TEST_F(CheckInTest, PostsTheKeyAndTheCountedInstallationAndNothingElse) {
    ASSERT_EQ(fixtures::checkInKey().size(), 208);
    checkIn();
    checkIn();
    ASSERT_EQ(stub_.requests().size(), 2);
    const HttpStub::Request& first = stub_.requests().first();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/rest/v1/rpc/zephrilon_checkin");
    const QByteArray key = fixtures::checkInKey().toLatin1();
    const QMap<QByteArray, QByteArray> expected{
        {"host", stub_.baseURL().authority().toLatin1()},
        {"content-type", "application/json"},
        {"apikey", key},
        {"authorization", "Bearer " + key},
        {"user-agent", "Zephrilon"},
        {"content-length", QByteArray::number(first.body.size())},
        {"connection", "close"},
    };
    EXPECT_EQ(first.headers, expected);

    // A new identifier was made, stored and sent with the version, then sent again.
    const QJsonObject body = bodyOf(first);
    EXPECT_EQ(body.keys(), (QStringList{"p_install", "p_version"}));
    const QString identifier = body.value("p_install").toString();
    EXPECT_TRUE(upperCaseUUID.match(identifier).hasMatch()) << identifier.toStdString();
    EXPECT_EQ(body.value("p_version"), "1.4");
    EXPECT_EQ(Secrets::read(Secrets::Key::installID), identifier);
    EXPECT_EQ(bodyOf(stub_.requests().at(1)), body);

    // A bundle without a version as text sends "0".
    BundleInfo::overrideEntries(QVariantMap{{BundleInfo::shortVersionKey, 14}});
    checkIn();
    EXPECT_EQ(bodyOf(stub_.requests().last()).value("p_version"), "0");
}

TEST_F(CheckInTest, UncountedCheckInsSendAnEmptyObjectWithoutTouchingTheSecretStore) {
    storedIdentifier();
    FolderActivity store(QFileInfo(fixtures::installIDFile()).absolutePath());
    ASSERT_TRUE(store.isWatching());
    service_.setCounted(false);
    EXPECT_FALSE(Defaults::boolValue(UpdateService::countKey, true));
    checkInAnswered(R"({"min_version":"2.0"})");
    ASSERT_EQ(stub_.requests().size(), 1);
    EXPECT_EQ(stub_.requests().first().body, "{}");
    EXPECT_EQ(stub_.requests().first().headers.value("apikey"), fixtures::checkInKey());
    EXPECT_EQ(store.events(), 0);
    // The check-in still gives its verdict.
    EXPECT_EQ(service_.verdict(), UpdateManifest::Verdict::updateRequired("2.0", {}));

    // Counting again reads the identifier it kept.
    service_.setCounted(true);
    checkIn();
    EXPECT_GT(store.events(), 0);
    EXPECT_EQ(bodyOf(stub_.requests().last()).value("p_install"), storedIdentifier());
}

TEST_F(CheckInTest, AnUnreadableIdentifierSendsNothingAndIsKept) {
    // The item's file is a folder: reading it fails with an error other than "not found".
    ASSERT_TRUE(QDir().mkpath(fixtures::installIDFile()));
    EXPECT_THROW(Secrets::read(Secrets::Key::installID), SecretsError);
    checkInAnswered(R"({"latest_version":"1.5"})");
    ASSERT_EQ(stub_.requests().size(), 1);
    EXPECT_EQ(stub_.requests().first().body, "{}");
    EXPECT_TRUE(QFileInfo(fixtures::installIDFile()).isDir());
    EXPECT_EQ(service_.verdict().kind, Case::updateAvailable);
}

TEST_F(CheckInTest, RepliesSetTheVerdictTheNoticeAndTheDismissal) {
    const struct {
        const char* name;
        bool dismissFirst;
        int status;
        QByteArray body;
        UpdateManifest::Verdict verdict;
        std::optional<QString> broadcast;
        bool dismissed;
    } steps[] = {
        {"required, with a notice", false, 200,
         R"({"latest_version":"2.1","min_version":"2.0","message":" Please update. ",)"
         R"("notice":" Maintenance on Sunday. "})",
         UpdateManifest::Verdict::updateRequired("2.1", "Please update."), "Maintenance on Sunday.",
         false},
        {"a 500 leaves it all", false, 500, R"({"latest_version":"1.4"})",
         UpdateManifest::Verdict::updateRequired("2.1", "Please update."), "Maintenance on Sunday.",
         false},
        {"an empty 200 is current, with no notice", false, 200, "",
         UpdateManifest::Verdict::current(), std::nullopt, false},
        {"a dismissed bar stays dismissed while updates are available", true, 200,
         R"({"latest_version":"1.5"})", UpdateManifest::Verdict::updateAvailable("1.5", {}),
         std::nullopt, true},
        {"also for a newer version", false, 200, R"([{"latest_version":"1.6"}])",
         UpdateManifest::Verdict::updateAvailable("1.6", {}), std::nullopt, true},
        {"current again clears it", false, 200, R"({"latest_version":"1.4"})",
         UpdateManifest::Verdict::current(), std::nullopt, false},
        {"required clears it too", true, 200, R"({"min_version":"9"})",
         UpdateManifest::Verdict::updateRequired("9", {}), std::nullopt, false},
        {"a redirect is an unexpected status", false, 307, "",
         UpdateManifest::Verdict::updateRequired("9", {}), std::nullopt, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.dismissFirst) {
            service_.setDismissed(true);
        }
        checkInAnswered(step.body, step.status);
        EXPECT_EQ(service_.verdict(), step.verdict);
        EXPECT_EQ(service_.broadcast(), step.broadcast);
        EXPECT_EQ(service_.dismissed(), step.dismissed);
    }
    EXPECT_EQ(stub_.requests().size(), std::size(steps));
}

TEST_F(CheckInTest, StartingTwiceRunsOneLoopThatChecksOncePerPeriod) {
    service_.setInterval(1h);
    stub_.answer(200, R"({"latest_version":"1.5"})");
    service_.start();
    service_.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service_.verdict().kind == Case::updateAvailable; }));
    // A second loop would have sent its own first check-in at the same moment.
    QTest::qWait(300);
    EXPECT_EQ(stub_.requests().size(), 1);
}

TEST_F(CheckInTest, TheLoopChecksAgainAfterEachPeriod) {
    service_.setInterval(50ms);
    service_.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stub_.requests().size() >= 3; }));
}

TEST_F(CheckInTest, WithoutAnAddressOrAKeyNothingIsSentAndNothingRead) {
    storedIdentifier();
    FolderActivity store(QFileInfo(fixtures::installIDFile()).absolutePath());
    ASSERT_TRUE(store.isWatching());
    const CheckInSettings cases[] = {
        {"no address", "", fixtures::checkInKey()},
        {"no key", stub_.baseURL().toString(), ""},
        {"neither", "", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fixtures::configureCheckIn(row.address, row.key);
        fixtures::CategoryLog log("app.zephrilon.updates");
        checkIn();
        EXPECT_EQ(log.lines(), QStringList{"no update check is set up"});
        EXPECT_FALSE(service_.endpoint());
    }
    EXPECT_EQ(stub_.connections(), 0);
    EXPECT_EQ(store.events(), 0);
}

TEST_F(CheckInTest, RefusedAddressesRunNoCheckInAndWarnOnce) {
    checkInAnswered(R"({"min_version":"2.0"})");
    const UpdateManifest::Verdict before = service_.verdict();
    const QString port = QString::number(stub_.baseURL().port());
    const CheckInSettings cases[] = {
        {"http to another host", "http://updates.example.org", fixtures::checkInKey()},
        {"http to a private address", "http://192.168.1.20:" + port, fixtures::checkInKey()},
        {"another scheme", "ftp://127.0.0.1:" + port, fixtures::checkInKey()},
        {"a password in the address", "http://someone:hunter2@127.0.0.1:" + port,
         fixtures::checkInKey()},
        {"a path of its own", stub_.baseURL().toString() + "/other", fixtures::checkInKey()},
        {"a query", stub_.baseURL().toString() + "/?x=1", fixtures::checkInKey()},
        {"not an address", "127.0.0.1", fixtures::checkInKey()},
        {"a key that would end the header", stub_.baseURL().toString(),
         fixtures::checkInKey() + "\r\nX-Injected: 1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fixtures::configureCheckIn(row.address, row.key);
        fixtures::CategoryLog log("app.zephrilon.updates");
        checkIn();
        checkIn();
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_FALSE(log.lines().first().contains("hunter2"));
        EXPECT_FALSE(log.lines().first().contains(fixtures::checkInKey()));
        EXPECT_EQ(service_.verdict(), before);
    }
    EXPECT_EQ(stub_.requests().size(), 1);

    // Loopback http and https anywhere are accepted, with the check-in path.
    for (const QString& address :
         {QStringLiteral("http://localhost:8080"), QStringLiteral("http://[::1]:8080/"),
          QStringLiteral("https://updates.example.org")}) {
        fixtures::configureCheckIn(address);
        const std::optional<QUrl> endpoint = service_.endpoint();
        ASSERT_TRUE(endpoint) << address.toStdString();
        EXPECT_EQ(endpoint->path(), UpdateService::checkInPath);
    }
}

TEST_F(CheckInTest, ARedirectIsNotFollowed) {
    checkInAnswered(R"({"min_version":"2.0"})");
    HttpStub elsewhere;
    stub_.answer(307, "", {{"Location", elsewhere.baseURL().toEncoded() + "/steal"}});
    fixtures::CategoryLog log("app.zephrilon.updates");
    checkIn();
    EXPECT_EQ(log.lines(), QStringList{"update check returned an unexpected status"});
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_EQ(service_.verdict().kind, Case::updateRequired);
}

TEST_F(CheckInTest, TheLogNeverHoldsTheKeyOrTheIdentifier) {
    fixtures::CategoryLog log("app.zephrilon.updates");
    checkInAnswered(R"({"latest_version":"2.0"})");
    const QString identifier = Secrets::read(Secrets::Key::installID).value_or(QString());
    ASSERT_FALSE(identifier.isEmpty());
    checkInAnswered("nope", 503);
    {
        // Nothing listens on its port once it has gone: the connection is refused.
        const HttpStub gone;
        fixtures::configureCheckIn(gone.baseURL().toString());
    }
    checkIn();
    fixtures::configureCheckIn(QStringLiteral("http://example.org"));
    checkIn();
    fixtures::configureCheckIn(stub_.baseURL().toString());
    stub_.answer(200, "{}");
    QFile::remove(fixtures::installIDFile());
    ASSERT_TRUE(QDir().mkpath(fixtures::installIDFile()));
    checkIn();
    ASSERT_EQ(log.lines().size(), 4) << log.lines().join('\n').toStdString();
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(fixtures::checkInKey().left(36))) << line.toStdString();
        EXPECT_FALSE(line.contains(identifier.left(8))) << line.toStdString();
    }
}

TEST_F(CheckInTest, HttpsIsAnsweredOnlyOnceItsAuthorityIsTrusted) {
    const auto authority = makeAuthority();
    ASSERT_TRUE(authority && !authority->authority.isNull());
    HttpStub secure(authority->server);
    secure.answer(200, R"({"latest_version":"2.0"})");
    fixtures::configureCheckIn(secure.baseURL().toString());
    {
        fixtures::CategoryLog log("app.zephrilon.updates");
        checkIn();
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().startsWith("update check did not complete: "))
            << log.lines().first().toStdString();
    }
    EXPECT_GT(secure.connections(), 0);
    EXPECT_TRUE(secure.requests().isEmpty());
    EXPECT_EQ(service_.verdict(), UpdateManifest::Verdict::current());

    service_.trustAuthorities({authority->authority});
    checkIn();
    ASSERT_EQ(secure.requests().size(), 1);
    EXPECT_EQ(secure.requests().first().headers.value("host"),
              "localhost:" + QByteArray::number(secure.baseURL().port()));
    EXPECT_EQ(service_.verdict(), UpdateManifest::Verdict::updateAvailable("2.0", {}));
}
