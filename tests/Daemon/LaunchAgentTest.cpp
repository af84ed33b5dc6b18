#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "DaemonTestSupport.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "support/TestHome.h"

using namespace zephrilon;
using fixtures::eventually;

namespace {

bool isRunning(qint64 pid) {
    const auto status = ProcessTable::status(pid);
    return status && status->state != 'Z';
}

QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Agents defined in a resources folder of the test's own, each program a small shell script
// that notes every start (with its pid and time) in a file under HOME.
class LaunchAgentTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resources_.isValid());
        previousResources_ = qgetenv("ZEPHRILON_RESOURCES");
        qputenv("ZEPHRILON_RESOURCES", QFile::encodeName(resources_.path()));
    }

    void TearDown() override {
        for (const QString& name : defined_) {
            LaunchAgent agent(name);
            const QList<qint64> processes = agent.processIds();
            runToCompletion(agent.unregisterAgent());
            for (const qint64 pid : processes) {
                EXPECT_FALSE(ProcessTable::status(pid) && ProcessTable::status(pid)->state != 'Z')
                    << "process " << pid << " outlived its agent";
            }
        }
        qputenv("ZEPHRILON_RESOURCES", previousResources_);
    }

    QString startsFile(const QString& label) const {
        return fixtures::TestHome::path() + '/' + label + QStringLiteral(".starts");
    }

    // Writes "<label>.plist" running `script` after noting the start.
    QString define(const QString& label, const QString& script, bool keepAlive) {
        const QString name = label + QStringLiteral(".plist");
        QFile file(resources_.path() + '/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<plist version=\"1.0\">\n<dict>\n"
                "  <key>Label</key><string>%1</string>\n"
                "  <key>RunAtLoad</key><true/>\n"
                "  <key>ProgramArguments</key>\n"
                "  <array><string>/bin/sh</string><string>-c</string>"
                "<string>echo \"$$ $(date +%s%N) $(pwd)\" &gt;&gt; '%2'; %3</string></array>\n"
                "  <key>KeepAlive</key><%4/>\n"
                "</dict>\n</plist>\n")
                .arg(label, startsFile(label), script,
                     keepAlive ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8());
        defined_.append(name);
        return name;
    }

    QTemporaryDir resources_;
    QByteArray previousResources_;
    QStringList defined_;
};

}  // namespace

TEST_F(LaunchAgentTest, ReadsTheDefinitionAndRejectsDamagedOnes) {
    const QString name = define(QStringLiteral("test.read"), QStringLiteral("exit 0"), true);
    const auto definition = LaunchAgentDefinition::read(resources_.path() + '/' + name);
    EXPECT_EQ(definition.label, QStringLiteral("test.read"));
    ASSERT_EQ(definition.programArguments.size(), 3);
    EXPECT_EQ(definition.programArguments[0], QStringLiteral("/bin/sh"));
    EXPECT_TRUE(definition.programArguments[2].contains(QStringLiteral(">> '")));
    EXPECT_TRUE(definition.keepAlive);
    EXPECT_EQ(definition.folder, resources_.path());

    const struct {
        const char* content;
        const char* why;
    } damaged[] = {
        {"<plist><dict><key>ProgramArguments</key><array><string>x</string></array></dict>"
         "</plist>",
         "no label"},
        {"<plist><dict><key>Label</key><string>x</string></dict></plist>", "no program"},
        {"<plist><dict><key>Label</key><string>x</string>", "cut short"},
        {"not a property list", "not XML"},
    };
    for (const auto& row : damaged) {
        QFile file(resources_.path() + QStringLiteral("/damaged.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.content);
        file.close();
        try {
            LaunchAgentDefinition::read(file.fileName());
            ADD_FAILURE() << row.why;
        } catch (const LaunchAgentError& error) {
            EXPECT_EQ(error.kind(), LaunchAgentError::Case::damaged) << row.why;
        }
    }
    EXPECT_THROW(LaunchAgentDefinition::read(resources_.path() + QStringLiteral("/none.plist")),
                 LaunchAgentError);
}

TEST_F(LaunchAgentTest, ReportsNotFoundWithoutADefinitionAndCannotRegisterIt) {
    LaunchAgent agent(QStringLiteral("missing.plist"));
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notFound);
    EXPECT_THROW(runToCompletion(agent.registerAgent()), LaunchAgentError);
    EXPECT_NO_THROW(runToCompletion(agent.unregisterAgent()));
    EXPECT_FALSE(QFile::exists(agent.registrationPath()));
}

TEST_F(LaunchAgentTest, RunsTheProgramDetachedAndRestartsItAtMostOnceASecond) {
    LaunchAgent agent(define(QStringLiteral("test.keep"), QStringLiteral("exec sleep 600"), true));
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
    runToCompletion(agent.registerAgent());
    EXPECT_EQ(agent.status(), LaunchAgent::Status::enabled);
    ASSERT_TRUE(eventually([&] { return lines(startsFile("test.keep")).size() == 1; }));

    // The program runs in the definition's folder, in a session of its own (not the test's).
    const QStringList first = lines(startsFile("test.keep")).first().split(' ');
    const qint64 program = first[0].toLongLong();
    EXPECT_EQ(first[2], resources_.path());
    ASSERT_TRUE(ProcessTable::status(program));
    EXPECT_NE(ProcessTable::status(program)->session, ProcessTable::status(getpid())->session);
    EXPECT_TRUE(agent.processIds().contains(program));

    // A second registration of an enabled agent changes nothing.
    runToCompletion(agent.registerAgent());
    QThread::msleep(300);
    EXPECT_EQ(lines(startsFile("test.keep")).size(), 1);

    // Killed twice in a row, the program comes back each time, never sooner than a second
    // after its previous start.
    for (int round = 2; round <= 3; ++round) {
        const qint64 current = lines(startsFile("test.keep")).last().split(' ')[0].toLongLong();
        ::kill(pid_t(current), SIGKILL);
        ASSERT_TRUE(eventually([&] { return lines(startsFile("test.keep")).size() == round; }));
    }
    const QStringList starts = lines(startsFile("test.keep"));
    for (qsizetype i = 1; i < starts.size(); ++i) {
        const qint64 gap =
            starts[i].split(' ')[1].toLongLong() - starts[i - 1].split(' ')[1].toLongLong();
        // The supervisor measures from just before it forks; the program notes the time a
        // little later, so allow a small shortfall.
        EXPECT_GT(gap, 900'000'000LL) << "restart " << i;
    }
    EXPECT_EQ(agent.status(), LaunchAgent::Status::enabled);

    const QList<qint64> processes = agent.processIds();
    EXPECT_EQ(processes.size(), 2);  // the supervisor and the program
    runToCompletion(agent.unregisterAgent());
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
    EXPECT_FALSE(QFile::exists(agent.registrationPath()));
    EXPECT_TRUE(agent.processIds().isEmpty());
    for (const qint64 pid : processes) {
        const auto status = ProcessTable::status(pid);
        EXPECT_TRUE(!status || status->state == 'Z') << pid;
    }
}

TEST_F(LaunchAgentTest, DoesNotRestartAProgramWithoutKeepAlive) {
    LaunchAgent agent(define(QStringLiteral("test.once"), QStringLiteral("exit 3"), false));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return agent.status() == LaunchAgent::Status::notRegistered; }));
    QThread::msleep(1500);
    EXPECT_EQ(lines(startsFile("test.once")).size(), 1);
}

TEST_F(LaunchAgentTest, StopsItsProgramWhenTheRegistrationDisappears) {
    LaunchAgent agent(define(QStringLiteral("test.gone"), QStringLiteral("exec sleep 600"), true));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return lines(startsFile("test.gone")).size() == 1; }));
    const QList<qint64> processes = agent.processIds();
    ASSERT_EQ(processes.size(), 2);

    // As when the home holding the registration is removed.
    ASSERT_TRUE(QFile::remove(agent.registrationPath()));
    EXPECT_TRUE(eventually([&] {
        return std::none_of(processes.begin(), processes.end(), [](qint64 pid) {
            const auto status = ProcessTable::status(pid);
            return status && status->state != 'Z';
        });
    }));
}

TEST_F(LaunchAgentTest, EndsWhatAKilledSupervisorLeftRunningWhileTheEventLoopGoesOn) {
    // A program that takes a second to end once asked to, noting that it was asked.
    const QString asked = fixtures::TestHome::path() + QStringLiteral("/test.orphan.asked");
    LaunchAgent agent(define(QStringLiteral("test.orphan"),
                             QStringLiteral("trap 'echo asked >> \"%1\"; sleep 1; exit 0' TERM; "
                                            "while :; do sleep 0.1; done")
                                 .arg(asked),
                             true));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return lines(startsFile("test.orphan")).size() == 1; }));
    const qint64 program = lines(startsFile("test.orphan")).first().split(' ')[0].toLongLong();
    const qint64 supervisor = ProcessTable::status(program)->session;
    ASSERT_EQ(::kill(pid_t(supervisor), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !isRunning(supervisor); }));
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
    ASSERT_TRUE(isRunning(program));

    int ticksWhileRunning = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (isRunning(program)) {
            ++ticksWhileRunning;
        }
    });
    timer.start(10);
    runToCompletion(agent.unregisterAgent());
    timer.stop();
    EXPECT_FALSE(isRunning(program));
    EXPECT_EQ(lines(asked), QStringList{QStringLiteral("asked")});  // asked to end, not killed
    EXPECT_GT(ticksWhileRunning, 0);
    EXPECT_FALSE(QFile::exists(agent.registrationPath()));
}

TEST(ProcessTable, FindsWhoHoldsALoopbackListener) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    const QList<ProcessTable::Listener> listeners = ProcessTable::loopbackListeners(port);
    ASSERT_EQ(listeners.size(), 1);
    EXPECT_EQ(listeners.first().uid, ::geteuid());
    EXPECT_TRUE(ProcessTable::holdsSocket(getpid(), listeners.first().inode));
    EXPECT_FALSE(ProcessTable::holdsSocket(getppid(), listeners.first().inode));
    EXPECT_EQ(ProcessTable::socketHolders(listeners.first().inode), QList<qint64>{getpid()});

    // Listening on every address also takes connections to 127.0.0.1; on ::1 alone it does not.
    QTcpServer any;
    ASSERT_TRUE(any.listen(QHostAddress::Any, 0));
    EXPECT_EQ(ProcessTable::loopbackListeners(any.serverPort()).size(), 1);
    QTcpServer ipv6;
    if (ipv6.listen(QHostAddress::LocalHostIPv6, 0)) {
        EXPECT_TRUE(ProcessTable::loopbackListeners(ipv6.serverPort()).isEmpty());
    }
    server.close();
    EXPECT_TRUE(ProcessTable::loopbackListeners(port).isEmpty());
}
