// The real zephrilon as a process (test HOME, offscreen): a later launch hands over its
// arguments and activation token, SIGTERM ends the app cleanly, and the update check-in runs
// once at launch.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <csignal>
#include <memory>
#include <vector>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Engine/SpotlightIndexer.h"
#include "App/Updates/UpdateService.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Desktop/SingleInstance.h"
#include "Shared/Secrets/Secrets.h"
#include "support/HttpStub.h"
#include "support/TestApplication.h"

using namespace zephrilon;

namespace {

class ShellProcess : public testing::Test {
protected:
    void TearDown() override {
        for (QProcess* app : {&first_, &later_}) {
            if (app->state() != QProcess::NotRunning) {
                app->kill();  // by its pid
                app->waitForFinished();
            }
        }
    }

    static QString program() {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/zephrilon");
    }

    // Starts the first app and waits until it listens for later launches.
    void startFirst() {
        first_.setProcessChannelMode(QProcess::SeparateChannels);
        first_.start(program(), {});
        ASSERT_TRUE(first_.waitForStarted());
        const QString socket = SingleInstance::socketPath();
        ASSERT_TRUE(fixtures::processEventsUntil([&] { return QFileInfo::exists(socket); }, 60));
    }

    // A later launch with these arguments and this launcher's token; its exit code.
    int launchAgain(const QStringList& arguments, const QByteArray& token) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromUtf8(token));
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        later_.setProcessEnvironment(environment);
        later_.setProcessChannelMode(QProcess::SeparateChannels);
        later_.start(program(), arguments);
        EXPECT_TRUE(later_.waitForFinished(60000));
        EXPECT_EQ(later_.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(later_.readAllStandardError().contains("already running"));
        return later_.exitCode();
    }

    // Waits until the first app's log holds `text`.
    bool firstLogs(const QByteArray& text) {
        return fixtures::processEventsUntil(
            [&] {
                log_ += first_.readAllStandardError();
                return log_.contains(text);
            },
            60);
    }

    QProcess first_;
    QProcess later_;
    QByteArray log_;
};

TEST_F(ShellProcess, ALaterLaunchRaisesTheWindowWithItsTokenAndOpensTheResult) {
    startFirst();
    const QString identifier = SpotlightIndexer::identifier(QStringLiteral("app.zephrilon.photos"),
                                                            QStringLiteral("a.txt"));
    EXPECT_EQ(launchAgain({QStringLiteral("--open-result"), identifier}, "launcher_TIME1234"), 0);
    EXPECT_TRUE(firstLogs("raising the main window (activation token \"launcher_TIME1234\")"))
        << log_.toStdString();
    EXPECT_TRUE(firstLogs("opening a desktop search result")) << log_.toStdString();

    ::kill(pid_t(first_.processId()), SIGTERM);
    ASSERT_TRUE(first_.waitForFinished(120000));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
}

TEST_F(ShellProcess, AnIdentifierThatDoesNotDecodeChangesNothing) {
    startFirst();
    EXPECT_EQ(launchAgain({QStringLiteral("--open-result"), QStringLiteral("%%not-an-id")}, {}), 0);
    EXPECT_TRUE(firstLogs("raising the main window (activation token \"\")")) << log_.toStdString();
    // The app goes on as before: a later launch still reaches it, and it quits cleanly.
    EXPECT_EQ(launchAgain({}, "again"), 0);
    EXPECT_TRUE(firstLogs("raising the main window (activation token \"again\")"));
    EXPECT_EQ(first_.state(), QProcess::Running);
    ::kill(pid_t(first_.processId()), SIGTERM);
    ASSERT_TRUE(first_.waitForFinished(120000));
    EXPECT_EQ(first_.exitCode(), 0);
}

TEST_F(ShellProcess, ChecksInOnceAtLaunchWithTheStoredIdentifierAndNotAgainForALaterLaunch) {
    // The update service's stand-in on loopback; secrets in the file store, for the app too.
    fixtures::HttpStub stub;
    stub.answer(200, "{}");
    qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
    const QString identifier = QStringLiteral("0F4C1B9E-5D2A-4C3B-9A7E-1B2C3D4E5F60");
    Secrets::write(Secrets::Key::installID, identifier);
    Defaults::setValue(UpdateService::addressKey, stub.baseURL().toString());
    Defaults::setValue(UpdateService::apiKeyKey, QStringLiteral("key"));

    startFirst();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !stub.requests().isEmpty(); }, 60));
    EXPECT_EQ(stub.requests().first().target, UpdateService::checkInPath.toUtf8());
    EXPECT_TRUE(stub.requests().first().body.contains(identifier.toUtf8()));

    EXPECT_EQ(launchAgain({}, "again"), 0);
    EXPECT_TRUE(firstLogs("raising the main window")) << log_.toStdString();
    fixtures::processEventsUntil([] { return false; }, 2);
    EXPECT_EQ(stub.requests().size(), 1);
    ::kill(pid_t(first_.processId()), SIGTERM);
    ASSERT_TRUE(first_.waitForFinished(120000));
    EXPECT_EQ(first_.exitCode(), 0);
}

// A launch right as the running app quits (TERM, then the launch at once, with no pause): the
// quitting app takes no launch, and the new one runs in its place once the other has ended,
// every time: one app runs at the end of each round, and it listens for later launches.
TEST_F(ShellProcess, ALaunchWhileTheAppQuitsRunsInItsPlace) {
    std::vector<std::unique_ptr<QProcess>> apps;
    const auto stopAll = qScopeGuard([&] {
        for (const auto& app : apps) {
            if (app->state() != QProcess::NotRunning) {
                app->kill();  // by its pid
                app->waitForFinished();
            }
        }
    });
    const auto launch = [&] {
        apps.push_back(std::make_unique<QProcess>());
        apps.back()->setProcessChannelMode(QProcess::SeparateChannels);
        apps.back()->start(program(), {});
        return apps.back().get();
    };
    const QString socket = SingleInstance::socketPath();
    QProcess* running = launch();
    ASSERT_TRUE(running->waitForStarted());
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return QFileInfo::exists(socket); }, 60));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ::kill(pid_t(running->processId()), SIGTERM);
        QProcess* next = launch();
        ASSERT_TRUE(next->waitForStarted());
        ASSERT_TRUE(running->waitForFinished(120000));
        EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(running->exitCode(), 0);
        ASSERT_TRUE(fixtures::processEventsUntil(
            [&] { return next->state() != QProcess::Running || QFileInfo::exists(socket); }, 60));
        ASSERT_EQ(next->state(), QProcess::Running)
            << "no app runs: " << next->readAllStandardError().toStdString();
        running = next;
    }
    // The last one takes a later launch.
    EXPECT_EQ(launchAgain({}, "again"), 0);
    ::kill(pid_t(running->processId()), SIGTERM);
    ASSERT_TRUE(running->waitForFinished(120000));
    EXPECT_EQ(running->exitCode(), 0);
}

}  // namespace
