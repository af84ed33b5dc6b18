#include <gtest/gtest.h>
#include <signal.h>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "App/Engine/DaemonController.h"
#include "DaemonTestSupport.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Secrets/Secrets.h"
#include "support/FileMode.h"

using namespace zephrilon;
using fixtures::readFile;
using State = DaemonController::State;

namespace zephrilon {
// Readable failures in gtest output.
void PrintTo(const DaemonController::State& state, std::ostream* out) {
    *out << "state(" << int(state.kind) << ", port " << state.port << ", \""
         << state.text.toStdString() << "\")";
}
}  // namespace zephrilon

namespace {

bool isRunning(qint64 pid) {
    const auto status = ProcessTable::status(pid);
    return status && status->state != 'Z';
}

const QList<RuntimeConfig::Drive> drives{
    {QStringLiteral("app.zephrilon.mem"), QStringLiteral("Memory"), QStringLiteral("mem:"),
     QStringLiteral("memory")},
};

class DaemonControllerTest : public fixtures::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Probes a fifth of a second apart, for as long as the usual schedule allows.
        controller_.setProbeSchedule(75, std::chrono::milliseconds(200));
    }

    State install() {
        runToCompletion(controller_.install(drives));
        return controller_.state();
    }

    static RuntimeConfig runtime() {
        const auto config = RuntimeConfig::read(*RuntimeConfig::defaultURL());
        EXPECT_TRUE(config);
        return config.value_or(RuntimeConfig{});
    }

    // The rc reply of `command`, sent with the given password, or the rc error it raised.
    static QJsonObject call(int port, const QString& password, const QString& command) {
        const RcloneClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), QString(),
                                  QStringLiteral("zephrilon"), password);
        return QJsonDocument::fromJson(runToCompletion(client.post(command, {}))).object();
    }

    static qint64 servicePid(const RuntimeConfig::Endpoint& endpoint) {
        return call(endpoint.port, endpoint.token, QStringLiteral("core/pid"))
            .value(QStringLiteral("pid"))
            .toInteger();
    }

    DaemonController controller_;
};

}  // namespace

TEST_F(DaemonControllerTest, InstallsFromNothingAndKeepsTheTokenOffTheCommandLine) {
    // One remote for the service to serve: an alias of a folder holding one file.
    QTemporaryDir folder;
    fixtures::writeFile(folder.path() + QStringLiteral("/hello.txt"), "hello");
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    fixtures::writeFile(
        DaemonPaths::rcloneConfigURL(),
        QStringLiteral("[local]\ntype = alias\nremote = %1\n").arg(folder.path()).toUtf8());
    EXPECT_EQ(controller_.state(), State::notRegistered());
    int changes = 0;
    QObject::connect(&controller_, &DaemonController::stateChanged, [&] { ++changes; });

    const State state = install();
    const RuntimeConfig config = runtime();
    EXPECT_EQ(state, State::running(config.endpoint.port));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller_.property("state").value<State>(), state);

    EXPECT_EQ(config.version, 1);
    EXPECT_EQ(config.drives, drives);
    EXPECT_EQ(config.endpoint.user, QStringLiteral("zephrilon"));
    EXPECT_EQ(config.endpoint.token, Secrets::read(Secrets::Key::serviceToken));
    EXPECT_EQ(config.endpoint.token.size(), 43);
    EXPECT_TRUE(Secrets::read(Secrets::Key::configPassword));

    // Both files are private from their creation on (written through a file of mode 0600
    // renamed over the target), in private folders.
    const QString runtimeFile = *RuntimeConfig::defaultURL();
    EXPECT_EQ(fixtures::fileMode(runtimeFile), 0600);
    EXPECT_EQ(fixtures::fileMode(DaemonPaths::environmentURL()), 0600);
    EXPECT_EQ(fixtures::fileMode(DaemonPaths::supportFolder()), 0700);
    EXPECT_EQ(fixtures::fileMode(Paths::appGroupContainer()), 0700);
    EXPECT_EQ(readFile(DaemonPaths::environmentURL()),
              QStringLiteral("ZEPHRILON_RC_PORT=%1\nZEPHRILON_RC_USER=zephrilon\n"
                             "ZEPHRILON_RC_PASS='%2'")
                  .arg(config.endpoint.port)
                  .arg(config.endpoint.token)
                  .toUtf8());

    // The service answers with the token; no process of the agent shows it on its command
    // line, and the service logs at INFO into the support folder.
    const qint64 pid = servicePid(config.endpoint);
    const QList<qint64> processes = LaunchAgent(DaemonController::plistName).processIds();
    EXPECT_TRUE(processes.contains(pid));
    for (const qint64 process : processes) {
        const QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(process));
        EXPECT_FALSE(commandLine.isEmpty());
        EXPECT_FALSE(commandLine.contains(config.endpoint.token.toUtf8())) << process;
    }
    const QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    EXPECT_TRUE(commandLine.contains(QByteArrayLiteral("--log-level\0INFO\0")));
    EXPECT_FALSE(commandLine.contains("DEBUG"));
    // The service checks passwords against a private file holding the token's SHA-1 alone, and
    // is not given the token itself.
    EXPECT_TRUE(commandLine.contains(QByteArrayLiteral("--rc-htpasswd\0") +
                                     DaemonPaths::passwordFileURL().toUtf8()));
    EXPECT_EQ(fixtures::fileMode(DaemonPaths::passwordFileURL()), 0600);
    EXPECT_EQ(readFile(DaemonPaths::passwordFileURL()),
              "zephrilon:{SHA}" +
                  QCryptographicHash::hash(config.endpoint.token.toUtf8(), QCryptographicHash::Sha1)
                      .toBase64() +
                  '\n');
    EXPECT_FALSE(readFile(QStringLiteral("/proc/%1/environ").arg(pid))
                     .contains(config.endpoint.token.toUtf8()));
    EXPECT_THROW(
        call(config.endpoint.port, config.endpoint.token + 'x', QStringLiteral("core/pid")),
        RcloneError);
    // The service's log is private like every other file (rclone alone would create it 0640).
    EXPECT_EQ(fixtures::fileMode(DaemonPaths::supportFolder() + QStringLiteral("/service.log")),
              0600);
    // It serves remote objects too, with the same credentials.
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/[local:]/hello.txt").arg(config.endpoint.port)));
    request.setRawHeader("Authorization",
                         "Basic " + ("zephrilon:" + config.endpoint.token).toUtf8().toBase64());
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->readAll(), QByteArray("hello"));
    delete reply;
}

TEST_F(DaemonControllerTest, StartsFromASupportFolderWrittenBeforeThePasswordFile) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig config = runtime();
    LaunchAgent agent(DaemonController::plistName);
    runToCompletion(agent.unregisterAgent());
    ASSERT_TRUE(QFile::remove(DaemonPaths::passwordFileURL()));

    // The service then takes the password from its environment, and still refuses a wrong one.
    runToCompletion(agent.registerAgent(QStringLiteral("earlier")));
    qint64 pid = 0;
    EXPECT_TRUE(fixtures::eventually([&] {
        try {
            pid = servicePid(config.endpoint);
        } catch (const RcloneError&) {
        }
        return pid != 0;
    }));
    EXPECT_FALSE(readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("htpasswd"));
    EXPECT_THROW(
        call(config.endpoint.port, config.endpoint.token + 'x', QStringLiteral("core/pid")),
        RcloneError);
}

TEST_F(DaemonControllerTest, KeepsItsPortWhileTheTokenMatchesAndMovesWithANewToken) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig first = runtime();
    const qint64 firstPid = servicePid(first.endpoint);

    // Same token: same port, same service process.
    EXPECT_EQ(install(), State::running(first.endpoint.port));
    EXPECT_EQ(runtime(), first);
    EXPECT_EQ(servicePid(first.endpoint), firstPid);

    // The token gone from the secret store: a new token and port, and a restarted service
    // that takes only the new token.
    ASSERT_EQ(
        Keychain::remove(QStringLiteral("Zephrilon"), Secrets::account(Secrets::Key::serviceToken))
            .status,
        Keychain::statusSuccess);
    ASSERT_FALSE(Secrets::read(Secrets::Key::serviceToken));
    // A log an earlier version left readable by others is made private at the restart.
    const QString log = DaemonPaths::supportFolder() + QStringLiteral("/service.log");
    ASSERT_TRUE(QFile::setPermissions(
        log, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const State state = install();
    const RuntimeConfig second = runtime();
    EXPECT_EQ(state, State::running(second.endpoint.port));
    EXPECT_NE(second.endpoint.token, first.endpoint.token);
    EXPECT_EQ(second.endpoint.token, Secrets::read(Secrets::Key::serviceToken));
    EXPECT_NE(second.endpoint.port, first.endpoint.port);
    EXPECT_NE(servicePid(second.endpoint), firstPid);
    EXPECT_EQ(fixtures::fileMode(log), 0600);
    try {
        call(second.endpoint.port, first.endpoint.token, QStringLiteral("core/version"));
        ADD_FAILURE() << "the old token was accepted";
    } catch (const RcloneError& error) {
        EXPECT_EQ(error.kind(), RcloneError::Case::unauthorized);
    }
    EXPECT_THROW(call(first.endpoint.port, first.endpoint.token, QStringLiteral("core/version")),
                 RcloneError);
}

TEST_F(DaemonControllerTest, MovesOffAPortThatAnotherProcessHolds) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig first = runtime();
    runToCompletion(LaunchAgent(DaemonController::plistName).unregisterAgent());

    // Someone else listens on the stored port: it must never be sent the password.
    QTcpServer foreign;
    ASSERT_TRUE(foreign.listen(QHostAddress::LocalHost, quint16(first.endpoint.port)));
    int connections = 0;
    QObject::connect(&foreign, &QTcpServer::newConnection, [&] { ++connections; });

    const State state = install();
    const RuntimeConfig moved = runtime();
    EXPECT_EQ(state, State::running(moved.endpoint.port));
    EXPECT_NE(moved.endpoint.port, first.endpoint.port);
    EXPECT_EQ(moved.endpoint.token, first.endpoint.token);
    EXPECT_TRUE(readFile(DaemonPaths::environmentURL())
                    .startsWith(QByteArray("ZEPHRILON_RC_PORT=") +
                                QByteArray::number(moved.endpoint.port) + '\n'));
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(foreign.hasPendingConnections());
}

TEST_F(DaemonControllerTest, RestartsAKilledServiceSoTheNextProbeAnswers) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig config = runtime();
    const qint64 pid = servicePid(config.endpoint);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);

    EXPECT_EQ(install(), State::running(config.endpoint.port));
    EXPECT_NE(servicePid(config.endpoint), pid);
}

TEST_F(DaemonControllerTest, RecoversFromAnInstallThatStoppedHalfWay) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig first = runtime();
    const qint64 firstPid = servicePid(first.endpoint);

    // An install moving the service to another port wrote both files, then stopped (a crash,
    // a quit) before it restarted the service, which still serves the old port.
    RuntimeConfig moved = first;
    moved.endpoint.port = freeLoopbackPort();
    moved.write(*RuntimeConfig::defaultURL());
    AtomicFile::writePrivate(DaemonPaths::environmentURL(),
                             QStringLiteral("ZEPHRILON_RC_PORT=%1\nZEPHRILON_RC_USER=zephrilon\n"
                                            "ZEPHRILON_RC_PASS='%2'")
                                 .arg(moved.endpoint.port)
                                 .arg(moved.endpoint.token)
                                 .toUtf8());
    ASSERT_EQ(servicePid(first.endpoint), firstPid);

    EXPECT_EQ(install(), State::running(moved.endpoint.port));
    EXPECT_EQ(runtime(), moved);
    EXPECT_NE(servicePid(moved.endpoint), firstPid);
    EXPECT_THROW(call(first.endpoint.port, first.endpoint.token, QStringLiteral("core/version")),
                 RcloneError);
}

TEST_F(DaemonControllerTest, RestartsAnEnabledAgentWhoseServiceNeverListens) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig config = runtime();
    const qint64 pid = servicePid(config.endpoint);
    const qint64 supervisor = ProcessTable::status(pid)->session;
    // A supervisor that hangs while its service is gone still counts as enabled.
    ASSERT_EQ(::kill(pid_t(supervisor), SIGSTOP), 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(fixtures::eventually([&] { return !isRunning(pid); }));
    ASSERT_EQ(LaunchAgent(DaemonController::plistName).status(), LaunchAgent::Status::enabled);

    // A short round of probes finds nothing listening. Once the controller has restarted the
    // agent (the stopped supervisor is gone), the fresh service may take seconds to answer on a
    // busy machine: the probes go on until it does.
    controller_.setProbeSchedule(10, std::chrono::milliseconds(100));
    QTimer restart;
    QObject::connect(&restart, &QTimer::timeout, [&] {
        if (!isRunning(supervisor)) {
            controller_.setProbeSchedule(600, std::chrono::milliseconds(100));
            restart.stop();
        }
    });
    restart.start(10);
    EXPECT_EQ(install(), State::running(config.endpoint.port));
    EXPECT_FALSE(restart.isActive());
    EXPECT_FALSE(isRunning(supervisor));
    EXPECT_NE(servicePid(config.endpoint), pid);
}

TEST_F(DaemonControllerTest, EndsTheServiceThatAKilledSupervisorLeftAndStartsAFreshOne) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig config = runtime();
    const qint64 orphan = servicePid(config.endpoint);
    const qint64 supervisor = ProcessTable::status(orphan)->session;
    ASSERT_EQ(::kill(pid_t(supervisor), SIGKILL), 0);
    ASSERT_TRUE(fixtures::eventually([&] { return !isRunning(supervisor); }));
    // The orphan still answers on the port, but nothing would restart it.
    EXPECT_EQ(servicePid(config.endpoint), orphan);

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_EQ(install(), State::running(config.endpoint.port));
    timer.stop();
    EXPECT_GT(ticks, 0);
    EXPECT_FALSE(isRunning(orphan));
    const qint64 fresh = servicePid(config.endpoint);
    EXPECT_NE(fresh, orphan);
    EXPECT_TRUE(LaunchAgent(DaemonController::plistName).processIds().contains(fresh));
}

TEST_F(DaemonControllerTest, StartsAgainAtLoginThroughItsAutostartEntry) {
    ASSERT_EQ(install().kind, State::Case::running);
    const RuntimeConfig config = runtime();
    LaunchAgent agent(DaemonController::plistName);
    const QString entry = agent.autostartEntryPath();
    EXPECT_EQ(entry,
              Paths::home() + QStringLiteral("/.config/autostart/app.zephrilon.service.desktop"));
    EXPECT_EQ(fixtures::desktopEntryProblems(entry), QString());
    // Named for a person reading the desktop's start-up programs.
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll())
                    .split(u'\n')
                    .contains(QStringLiteral("Name=Zephrilon background service")));
    file.close();

    // The session ends (a logout, a restart): nothing of the service runs.
    const QList<qint64> before = agent.processIds();
    ASSERT_FALSE(before.isEmpty());
    for (const qint64 pid : before) {
        ::kill(pid_t(pid), SIGKILL);
    }
    ASSERT_TRUE(fixtures::eventually(
        [&] { return std::none_of(before.begin(), before.end(), isRunning); }));

    // The login runs the entry, and the service answers on its port again.
    ASSERT_TRUE(fixtures::launchAsAtLogin(entry));
    qint64 pid = 0;
    ASSERT_TRUE(fixtures::eventually([&] {
        try {
            pid = servicePid(config.endpoint);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_FALSE(before.contains(pid));
    EXPECT_EQ(agent.status(), LaunchAgent::Status::enabled);
    EXPECT_TRUE(agent.processIds().contains(pid));

    runToCompletion(agent.unregisterAgent());
    EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(DaemonControllerTest, RetiresAnEarlierRegistrationOnlyWhenThereIsOne) {
    const fixtures::CategoryLog log("app.zephrilon.daemon");
    const QString retired = QStringLiteral("retired the previous background agent registration");
    ASSERT_EQ(install().kind, State::Case::running);
    EXPECT_FALSE(log.lines().contains(retired));

    // A registration under the earlier name, whose supervisor is long gone.
    const LaunchAgent legacy(DaemonController::legacyPlistName);
    fixtures::writeFile(legacy.registrationPath(), R"({"id":"earlier","pid":0,"startTime":0})");
    ASSERT_EQ(install().kind, State::Case::running);
    EXPECT_FALSE(QFile::exists(legacy.registrationPath()));
    EXPECT_EQ(log.lines().count(retired), 1);
}

TEST_F(DaemonControllerTest, GivesUpWhenNoRcloneCanRun) {
    // The launcher finds rclone on PATH; an empty folder has none.
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    controller_.setProbeSchedule(3, std::chrono::milliseconds(100));
    const State state = install();
    qputenv("PATH", path);
    EXPECT_EQ(state, State::registeredButUnreachable(
                         QStringLiteral("The background service did not start.")));
}

TEST_F(DaemonControllerTest, FailsWithoutASharedContainer) {
    // A file where the container folder belongs keeps it from being created.
    QDir().mkpath(Paths::dataHome());
    fixtures::writeFile(Paths::dataHome() + QStringLiteral("/ZQ4TW8KR2M.zephrilon"), "in the way");
    EXPECT_EQ(install(), State::registeredButUnreachable(QStringLiteral(
                             "Zephrilon cannot reach its shared container. Reinstall the app.")));
    EXPECT_EQ(LaunchAgent(DaemonController::plistName).status(),
              LaunchAgent::Status::notRegistered);
}
