/*
 * Exercises LaunchAgent, which registers an agent read from a property-list definition, runs its
 * program detached under a supervisor, restarts it according to KeepAlive and a throttle, writes a
 * login autostart entry and ends everything on unregistering. The fixture writes each definition
 * into a temporary resources folder that ZEPHRILON_RESOURCES points at. Each program is `/bin/sh
 * -c` that first appends "pid nanoseconds folder" to `<label>.starts` under the test home, so
 * `starts()` can read back every start. The supervisor works on its own, so tests poll with
 * `eventually` rather than expecting effects at once. TearDown unregisters every defined agent and
 * checks that none of its processes outlive it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "DaemonTestSupport.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "support/FileMode.h"
#include "support/TestHome.h"

using namespace zephrilon;
using fixtures::eventually;

namespace {

// A process counts as running while ProcessTable still has a status for it and its state is not
// 'Z', a zombie that has exited but not yet been reaped; no status at all means it is gone.
bool isRunning(qint64 pid) {
    const auto status = ProcessTable::status(pid);
    return status && status->state != 'Z';
}

// Also true for an empty list.
bool noneRunning(const QList<qint64>& processes) {
    return std::none_of(processes.begin(), processes.end(), isRunning);
}

// A missing or unreadable file gives no lines rather than a failure, so a poll on a file the
// program has not written yet simply sees nothing; skipping empty parts keeps the trailing newline
// from adding an empty entry.
QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// One start of a program, as it noted it: its pid, the time in nanoseconds and its folder.
struct Start {
    // The shell's `$$`, which stays the program's pid when the script `exec`s it.
    qint64 pid = 0;
    // From `date +%s%N`, wall-clock nanoseconds since the epoch.
    qint64 time = 0;
    // From `pwd`, the working folder the program was started in.
    QString folder;
};

// Agents defined in a resources folder of the test's own, whose path holds every character
// that needs quoting somewhere (a space, quotes, a dollar sign, a backquote, a backslash, a
// percent sign), each program a small shell script that notes every start in a file under
// HOME. Programs restart a second after a quick exit, not ten.
class LaunchAgentTest : public testing::Test {
protected:
    // If QTemporaryDir could not create the folder from its template, every test stops here.
    void SetUp() override { ASSERT_TRUE(resources_.isValid()); }

    // The process ids are taken before unregistering, since an unregistered agent reports none. A
    // name defined more than once (as in the KeepAlive forms) is unregistered once per definition.
    void TearDown() override {
        for (const QString& name : defined_) {
            LaunchAgent agent(name);
            const QList<qint64> processes = agent.processIds();
            runToCompletion(agent.unregisterAgent());
            for (const qint64 pid : processes) {
                EXPECT_FALSE(isRunning(pid)) << "process " << pid << " outlived its agent";
            }
        }
    }

    // For example "test.keep" gives "<test home>/test.keep.starts"; the file lives under the home,
    // not in the resources folder.
    QString startsFile(const QString& label) const {
        return fixtures::TestHome::path() + '/' + label + QStringLiteral(".starts");
    }

    // Sections 0 and 1 are single words; `section(' ', 2)` runs to the end of the line, so a
    // folder with spaces, as the resources path has, stays whole. A field that is no number reads
    // as 0.
    QList<Start> starts(const QString& label) const {
        QList<Start> found;
        for (const QString& line : lines(startsFile(label))) {
            found.append({line.section(' ', 0, 0).toLongLong(),
                          line.section(' ', 1, 1).toLongLong(), line.section(' ', 2)});
        }
        return found;
    }

    // Writes "<label>.plist" running `script` after noting the start.
    QString define(const QString& label, const QString& script, bool keepAlive,
                   const QMap<QString, QString>& environment = {}) {
        // Turns the flag into the property-list literal that defineWith inserts as is.
        return defineWith(label, script,
                          keepAlive ? QStringLiteral("<true/>") : QStringLiteral("<false/>"),
                          environment);
    }

    // The same with KeepAlive's value given as property-list text, and more keys.
    QString defineWith(const QString& label, const QString& script, const QString& keepAlive,
                       const QMap<QString, QString>& environment = {},
                       const QString& moreKeys = {}) {
        const QString name = label + QStringLiteral(".plist");
        // Stays empty when there are no variables, so %5 adds no EnvironmentVariables key at all.
        QString variables;
        if (!environment.isEmpty()) {
            variables = QStringLiteral("  <key>EnvironmentVariables</key>\n  <dict>\n");
            for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
                // Keys and values are HTML-escaped so that characters such as <, & and quotes
                // survive as XML text and reach the program unchanged.
                variables += QStringLiteral("    <key>%1</key><string>%2</string>\n")
                                 .arg(it.key().toHtmlEscaped(), it.value().toHtmlEscaped());
            }
            variables += QStringLiteral("  </dict>\n");
        }
        // A second definition under the same label overwrites the first file.
        QFile file(resources_.path() + '/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The multi-argument `arg` fills the lowest-numbered marker with the first argument, so %5
        // may stand before %4 in the text. `%s` and `%N` in the date format are no markers and
        // stay as they are. The appending `>>` is written as `&gt;&gt;`, and keepAlive and
        // moreKeys go in unescaped because they are property-list text already.
        file.write(
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<plist version=\"1.0\">\n<dict>\n"
                "  <key>Label</key><string>%1</string>\n"
                "  <key>RunAtLoad</key><true/>\n"
                "  <key>ProgramArguments</key>\n"
                "  <array><string>/bin/sh</string><string>-c</string>"
                "<string>echo \"$$ $(date +%s%N) $(pwd)\" &gt;&gt; '%2'; %3</string></array>\n"
                "%5"
                "  <key>KeepAlive</key>%4\n"
                "%6"
                "</dict>\n</plist>\n")
                .arg(label, startsFile(label), script.toHtmlEscaped(), keepAlive, variables,
                     moreKeys)
                .toUtf8());
        // Recorded so TearDown unregisters it.
        defined_.append(name);
        return name;
    }

    // QTemporaryDir replaces the trailing XXXXXX. The literal `$HOME`, backquoted `id`, quotes,
    // percent sign and backslash are there so that any missing quoting in generated shell, XML or
    // desktop-entry text shows up.
    QTemporaryDir resources_{QDir::tempPath() +
                             QStringLiteral("/agent's \"resources\" $HOME `id` 100% \\ XXXXXX")};
    // Declared after resources_, so that folder exists and has its path when this member is built.
    // Renaming a definition out of the folder makes `LaunchAgent(name)` report notFound, so this
    // variable chooses where a bare name is looked up.
    fixtures::ScopedVariable resourcesVariable_{"ZEPHRILON_RESOURCES",
                                                QFile::encodeName(resources_.path())};
    // One second instead of the product's ten; WaitsTenSeconds unsets it again for itself.
    fixtures::ScopedVariable throttle_{"ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "1000"};
    QStringList defined_;
};

}  // namespace

TEST_F(LaunchAgentTest, ReadsTheDefinitionAndRejectsDamagedOnes) {
    const QString name =
        define(QStringLiteral("test.read"), QStringLiteral("exit 0"), true,
               {{QStringLiteral("ONE"), QStringLiteral("1")}, {QStringLiteral("TWO"), {}}});
    const auto definition = LaunchAgentDefinition::read(resources_.path() + '/' + name);
    EXPECT_EQ(definition.label, QStringLiteral("test.read"));
    ASSERT_EQ(definition.programArguments.size(), 3);
    EXPECT_EQ(definition.programArguments[0], QStringLiteral("/bin/sh"));
    // The `&gt;&gt;` of the definition reads back as a plain `>>`.
    EXPECT_TRUE(definition.programArguments[2].contains(QStringLiteral(">> '")));
    // The empty value of TWO reads back as an empty string.
    EXPECT_EQ(definition.environmentVariables,
              (QMap<QString, QString>{{QStringLiteral("ONE"), QStringLiteral("1")},
                                      {QStringLiteral("TWO"), QString()}}));
    EXPECT_TRUE(definition.keepAlive);
    // No ExitTimeOut key gives five seconds.
    EXPECT_EQ(definition.exitTimeout, std::chrono::seconds(5));
    // The folder is the directory that holds the definition file.
    EXPECT_EQ(definition.folder, resources_.path());

    // KeepAlive's forms, and when each starts the program again.
    const struct {
        const char* keepAlive;
        bool afterSuccess;
        bool afterFailure;
    } forms[] = {
        {"<true/>", true, true},
        {"<false/>", false, false},
        {"<dict><key>SuccessfulExit</key><false/></dict>", false, true},
        {"<dict><key>SuccessfulExit</key><true/></dict>", true, false},
        {"<dict/>", true, true},
    };
    // Each form overwrites the same test.form definition, and ExitTimeOut 12 checks that an extra
    // key given through moreKeys is read.
    for (const auto& form : forms) {
        const QString formName =
            defineWith(QStringLiteral("test.form"), QStringLiteral("exit 0"),
                       QString::fromLatin1(form.keepAlive), {},
                       QStringLiteral("<key>ExitTimeOut</key><integer>12</integer>"));
        const auto read = LaunchAgentDefinition::read(resources_.path() + '/' + formName);
        // `restartsAfter(true)` is the case of a successful exit and `false` that of a failure,
        // matched against the table's columns.
        EXPECT_EQ(read.restartsAfter(true), form.afterSuccess) << form.keepAlive;
        EXPECT_EQ(read.restartsAfter(false), form.afterFailure) << form.keepAlive;
        EXPECT_EQ(read.exitTimeout, std::chrono::seconds(12));
    }

    const struct {
        const char* content;
        const char* why;
    } damaged[] = {
        {"<plist><dict><key>ProgramArguments</key><array><string>x</string></array></dict>"
         "</plist>",
         "no label"},
        {"<plist><dict><key>Label</key><string>../x</string><key>ProgramArguments</key>"
         "<array><string>x</string></array></dict></plist>",
         "a label that is no file name"},
        {"<plist><dict><key>Label</key><string>x</string></dict></plist>", "no program"},
        {"<plist><dict><key>Label</key><string>x</string>", "cut short"},
        {"not a property list", "not XML"},
    };
    // Truncate keeps a shorter row from leaving the tail of the row before it in the file.
    for (const auto& row : damaged) {
        QFile file(resources_.path() + QStringLiteral("/damaged.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.content);
        file.close();
        try {
            LaunchAgentDefinition::read(file.fileName());
            // Reached only if a damaged definition was accepted.
            ADD_FAILURE() << row.why;
        } catch (const LaunchAgentError& error) {
            // Any exception of another type escapes the catch and fails the test.
            EXPECT_EQ(error.kind(), LaunchAgentError::Case::damaged) << row.why;
        }
    }
    // Only the exception type is checked for a missing file, not its kind.
    EXPECT_THROW(LaunchAgentDefinition::read(resources_.path() + QStringLiteral("/none.plist")),
                 LaunchAgentError);
}

// No missing.plist exists in the resources folder.
TEST_F(LaunchAgentTest, ReportsNotFoundWithoutADefinitionAndCannotRegisterIt) {
    LaunchAgent agent(QStringLiteral("missing.plist"));
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notFound);
    EXPECT_THROW(runToCompletion(agent.registerAgent()), LaunchAgentError);
    // Unregistering an agent that was never registered does nothing and does not throw.
    EXPECT_NO_THROW(runToCompletion(agent.unregisterAgent()));
    EXPECT_FALSE(QFile::exists(agent.registrationPath()));
    // With no definition there is no label, and so no entry path.
    EXPECT_TRUE(agent.autostartEntryPath().isEmpty());
}

TEST_F(LaunchAgentTest, RunsTheProgramDetachedAndRestartsItNoSoonerThanTheThrottleAllows) {
    // `exec` makes sleep take over the shell's pid, so the pid noted in the starts file is the
    // running program's.
    LaunchAgent agent(define(QStringLiteral("test.keep"), QStringLiteral("exec sleep 600"), true));
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
    // Wall-clock nanoseconds, as the program notes its starts.
    const auto now = [] { return QDateTime::currentMSecsSinceEpoch() * 1'000'000LL; };
    QList<qint64> released{now()};  // when each start could first happen
    runToCompletion(agent.registerAgent());
    EXPECT_EQ(agent.status(), LaunchAgent::Status::enabled);
    ASSERT_TRUE(eventually([&] { return starts("test.keep").size() == 1; }));

    // The program runs in the definition's folder, in a session of its own (not the test's).
    const Start first = starts("test.keep").first();
    EXPECT_EQ(first.folder, resources_.path());
    ASSERT_TRUE(ProcessTable::status(first.pid));
    // The program's session differs from the test's, so it was started in a new session and does
    // not end with the test's.
    EXPECT_NE(ProcessTable::status(first.pid)->session, ProcessTable::status(getpid())->session);
    EXPECT_TRUE(agent.processIds().contains(first.pid));

    // A second registration of an enabled agent changes nothing.
    runToCompletion(agent.registerAgent());
    // Gives a wrongly made second start time to show up before counting.
    QThread::msleep(300);
    EXPECT_EQ(starts("test.keep").size(), 1);

    // Killed twice in a row, the program comes back each time, never sooner than the throttle
    // interval (a second here) after its previous start. A start happens no sooner than the
    // moment it became possible (registration, then each kill), and the program notes its time
    // after it starts, so each noted start lies at least a second after the release of the
    // start before it, however late a busy machine lets the programs note their times.
    for (int round = 2; round <= 3; ++round) {
        // The release is noted before the kill, so it can only be earlier than the real moment.
        released.append(now());
        ::kill(pid_t(starts("test.keep").last().pid), SIGKILL);
        ASSERT_TRUE(eventually([&] { return starts("test.keep").size() == round; }));
    }
    const QList<Start> all = starts("test.keep");
    // Example: registration at 0 s, first start at 0.05 s, kill at 0.3 s; with a one-second
    // throttle the restart comes no sooner than 1.05 s, so all[1] − released[0] is at least 1 s.
    for (qsizetype i = 1; i < all.size(); ++i) {
        EXPECT_GE(all[i].time - released[i - 1], 1'000'000'000LL) << "restart " << i;
    }
    EXPECT_EQ(agent.status(), LaunchAgent::Status::enabled);

    const QList<qint64> processes = agent.processIds();
    // Exactly two: a second program or supervisor would fail here.
    EXPECT_EQ(processes.size(), 2);  // the supervisor and the program
    runToCompletion(agent.unregisterAgent());
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
    EXPECT_FALSE(QFile::exists(agent.registrationPath()));
    // After unregistering the agent reports no processes, which is why TearDown collects them
    // first.
    EXPECT_TRUE(agent.processIds().isEmpty());
    EXPECT_TRUE(noneRunning(processes));
}

TEST_F(LaunchAgentTest, WaitsTenSecondsToRestartAProgramThatExitsAtOnceAndLogsWhy) {
    // nullopt removes the fixture's variable for this test only, so the product's ten-second
    // throttle applies.
    const fixtures::ScopedVariable productThrottle("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS",
                                                   std::nullopt);
    LaunchAgent agent(define(QStringLiteral("test.quick"), QStringLiteral("exit 3"), true));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] {
        return fixtures::readFile(agent.logPath())
            .contains("test.quick ran for less than 10 s; starting it again in ");
    })) << fixtures::readFile(agent.logPath()).toStdString();
    EXPECT_TRUE(fixtures::readFile(agent.logPath()).contains("test.quick exited with status 3"));
    // The log is readable and writable by its owner alone.
    EXPECT_EQ(fixtures::fileMode(agent.logPath()), 0600);
    // The next start lies ten seconds out, so only the first has happened.
    EXPECT_EQ(starts("test.quick").size(), 1);
    EXPECT_EQ(agent.status(), LaunchAgent::Status::enabled);
}

TEST_F(LaunchAgentTest, DoesNotRestartAProgramWithoutKeepAlive) {
    LaunchAgent agent(define(QStringLiteral("test.once"), QStringLiteral("exit 3"), false));
    runToCompletion(agent.registerAgent());
    // Without KeepAlive the agent ends with its program's exit and reports notRegistered.
    ASSERT_TRUE(eventually([&] { return agent.status() == LaunchAgent::Status::notRegistered; }));
    // Longer than the one-second throttle, so a wrong restart would have happened by now.
    QThread::msleep(1500);
    EXPECT_EQ(starts("test.once").size(), 1);
}

TEST_F(LaunchAgentTest, RestartsAfterFailuresOnlyWhenSuccessfulExitIsFalse) {
    // The first run waits to be killed, the second fails, the third succeeds.
    const QString label = QStringLiteral("test.failures");
    // The echo runs before the script, so `wc -l` counts the current start too. Start 1 sees 1
    // line and sleeps until SIGKILL, a failure, so it restarts; start 2 sees 2 and exits 3, a
    // failure, so it restarts; start 3 exits 0, a success, which SuccessfulExit false does not
    // restart, so the agent ends.
    LaunchAgent agent(defineWith(
        label,
        QStringLiteral("case $(wc -l < '%1') in 1) exec sleep 600;; 2) exit 3;; *) exit 0;; esac")
            .arg(startsFile(label)),
        QStringLiteral("<dict><key>SuccessfulExit</key><false/></dict>")));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return starts(label).size() == 1; }));
    ::kill(pid_t(starts(label).first().pid), SIGKILL);

    ASSERT_TRUE(eventually([&] { return agent.status() == LaunchAgent::Status::notRegistered; }));
    EXPECT_EQ(starts(label).size(), 3);
    const QByteArray log = fixtures::readFile(agent.logPath());
    EXPECT_TRUE(log.contains("test.failures was killed by signal 9")) << log.toStdString();
    EXPECT_TRUE(log.contains("test.failures exited with status 3")) << log.toStdString();
    EXPECT_TRUE(log.contains("test.failures is not started again")) << log.toStdString();
}

TEST_F(LaunchAgentTest, RunsADefinitionFromAFolderOfItsOwn) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString name = define(QStringLiteral("test.own"), QStringLiteral("exec sleep 600"), true);
    // Moved out of the resources folder, so only the explicit folder can find it.
    ASSERT_TRUE(QFile::rename(resources_.path() + '/' + name, folder.path() + '/' + name));
    LaunchAgent agent(name, folder.path());
    EXPECT_EQ(agent.definitionPath(), folder.path() + '/' + name);
    EXPECT_EQ(LaunchAgent(name).status(), LaunchAgent::Status::notFound);

    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return starts(QStringLiteral("test.own")).size() == 1; }));
    // The program's working folder follows the definition's folder, not the resources folder.
    EXPECT_EQ(starts(QStringLiteral("test.own")).first().folder, folder.path());
    EXPECT_EQ(agent.status(), LaunchAgent::Status::enabled);
    const QList<qint64> processes = agent.processIds();
    runToCompletion(agent.unregisterAgent());
    EXPECT_TRUE(noneRunning(processes));
}

TEST_F(LaunchAgentTest, GivesTheProgramLaunchdsEnvironmentAndItsDefinitionsVariables) {
    const fixtures::ScopedVariable appOnly("ZEPHRILON_APP_ONLY", "the app's");
    const fixtures::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/test/bus");
    const fixtures::ScopedVariable lang("LANG", "C.UTF-8");
    const QString seen = fixtures::TestHome::path() + QStringLiteral("/test.env.seen");
    // The definition's LANG is to win over the app's C.UTF-8.
    LaunchAgent agent(define(
        QStringLiteral("test.env"), QStringLiteral("env > '%1'; exec sleep 600").arg(seen), true,
        {{QStringLiteral("ZEPHRILON_AGENT_VALUE"), QStringLiteral("a <value> & \"more\"")},
         {QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8")}}));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return starts("test.env").size() == 1; }));
    // Waits for the definition's LANG line, not just for the file to exist.
    ASSERT_TRUE(eventually([&] { return lines(seen).contains("LANG=de_DE.UTF-8"); }));

    const QStringList variables = lines(seen);
    for (const char* name : {"HOME", "USER", "LOGNAME", "PATH", "SHELL"}) {
        // Passed on only when the app has them, so each is checked only when set.
        if (qEnvironmentVariableIsSet(name)) {
            EXPECT_TRUE(
                variables.contains(QString::fromLatin1(name) + '=' + qEnvironmentVariable(name)))
                << name;
        }
    }
    EXPECT_TRUE(variables.contains("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/test/bus"));
    // The escaped XML reaches the program as the original characters.
    EXPECT_TRUE(variables.contains("ZEPHRILON_AGENT_VALUE=a <value> & \"more\""));
    // Nothing else of the app's environment.
    for (const char* name :
         {"ZEPHRILON_APP_ONLY=", "ZEPHRILON_RESOURCES=", "ZEPHRILON_LAUNCHAGENT_THROTTLE_MS="}) {
        EXPECT_FALSE(std::any_of(variables.begin(), variables.end(), [&](const QString& line) {
            return line.startsWith(QLatin1String(name));
        })) << name;
    }
}

TEST_F(LaunchAgentTest, WritesALoginEntryThatStartsTheAgentAgainAtTheNextLogin) {
    LaunchAgent agent(define(QStringLiteral("test.login"), QStringLiteral("exec sleep 600"), true));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return starts("test.login").size() == 1; }));
    const QString entry = agent.autostartEntryPath();
    // Under the test home's `.config/autostart`, named after the label.
    EXPECT_EQ(entry,
              fixtures::TestHome::path() + QStringLiteral("/.config/autostart/test.login.desktop"));
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_EQ(fixtures::fileMode(entry), 0600);
    // An empty string means the entry has no problems.
    EXPECT_EQ(fixtures::desktopEntryProblems(entry), QString());
    const QStringList keys = lines(entry);
    EXPECT_TRUE(keys.contains("Type=Application"));
    // A definition without a name of its own shows its label.
    EXPECT_TRUE(keys.contains("Name=test.login"));
    EXPECT_TRUE(keys.contains("X-GNOME-Autostart-enabled=true"));
    // No Terminal key of any form is written.
    EXPECT_FALSE(std::any_of(keys.begin(), keys.end(),
                             [](const QString& key) { return key.startsWith("Terminal"); }));

    // The session ends (a logout, a restart): nothing of the agent runs, the registration and
    // the entry stay.
    const QList<qint64> before = agent.processIds();
    // Supervisor and program, both killed with SIGKILL so neither can clean up.
    ASSERT_EQ(before.size(), 2);
    for (const qint64 pid : before) {
        ::kill(pid_t(pid), SIGKILL);
    }
    ASSERT_TRUE(eventually([&] { return noneRunning(before); }));
    // With no supervisor running the status reads notRegistered, even though the registration file
    // stays.
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);

    // At the next login the entry starts the supervisor, which takes over the registration.
    ASSERT_TRUE(fixtures::launchAsAtLogin(entry));
    ASSERT_TRUE(eventually([&] {
        return agent.status() == LaunchAgent::Status::enabled && starts("test.login").size() == 2;
    }));
    const Start again = starts("test.login").last();
    EXPECT_EQ(again.folder, resources_.path());
    const QList<qint64> after = agent.processIds();
    EXPECT_EQ(after.size(), 2);
    EXPECT_TRUE(after.contains(again.pid));

    // Another start of the entry while the agent runs changes nothing.
    ASSERT_TRUE(fixtures::launchAsAtLogin(entry));
    // Time enough for a second, wrong supervisor to start the program.
    QThread::msleep(1500);
    EXPECT_EQ(starts("test.login").size(), 2);
    EXPECT_EQ(agent.processIds(), after);

    runToCompletion(agent.unregisterAgent());
    // Unregistering also removes the login entry.
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(noneRunning(after));
}

TEST_F(LaunchAgentTest, StopsItsProgramWhenTheRegistrationDisappearsAndItsEntryStartsNothing) {
    LaunchAgent agent(define(QStringLiteral("test.gone"), QStringLiteral("exec sleep 600"), true));
    runToCompletion(agent.registerAgent());
    ASSERT_TRUE(eventually([&] { return starts("test.gone").size() == 1; }));
    const QList<qint64> processes = agent.processIds();
    ASSERT_EQ(processes.size(), 2);

    // As when the home holding the registration is removed.
    ASSERT_TRUE(QFile::remove(agent.registrationPath()));
    EXPECT_TRUE(eventually([&] { return noneRunning(processes); }));

    // An entry left behind neither counts as a registration nor starts the agent at login.
    const QString entry = agent.autostartEntryPath();
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
    // A registration removed this way leaves the entry in place, yet starting it leads to nothing.
    ASSERT_TRUE(fixtures::launchAsAtLogin(entry));
    QThread::msleep(1500);
    EXPECT_EQ(starts("test.gone").size(), 1);
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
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
    ASSERT_TRUE(eventually([&] { return starts("test.orphan").size() == 1; }));
    const qint64 program = starts("test.orphan").first().pid;
    // The program's session id is the supervisor's pid, which holds as long as the supervisor
    // leads the session it starts the program in.
    const qint64 supervisor = ProcessTable::status(program)->session;
    ASSERT_EQ(::kill(pid_t(supervisor), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !isRunning(supervisor); }));
    // With its supervisor gone the agent reads notRegistered, though its program still runs as an
    // orphan.
    EXPECT_EQ(agent.status(), LaunchAgent::Status::notRegistered);
    ASSERT_TRUE(isRunning(program));

    int ticksWhileRunning = 0;
    QTimer timer;
    // Ticks every 10 ms while unregistering waits the program's one second; a positive count shows
    // that runToCompletion kept the Qt event loop turning instead of blocking it.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (isRunning(program)) {
            ++ticksWhileRunning;
        }
    });
    timer.start(10);
    runToCompletion(agent.unregisterAgent());
    timer.stop();
    EXPECT_FALSE(isRunning(program));
    // One line means SIGTERM was sent once and its trap allowed to finish, not cut short by
    // SIGKILL.
    EXPECT_EQ(lines(asked), QStringList{QStringLiteral("asked")});  // asked to end, not killed
    EXPECT_GT(ticksWhileRunning, 0);
    EXPECT_FALSE(QFile::exists(agent.registrationPath()));
}

TEST(ProcessTable, FindsWhoHoldsALoopbackListener) {
    QTcpServer server;
    // Port 0 lets the kernel pick a free port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    const QList<ProcessTable::Listener> listeners = ProcessTable::loopbackListeners(port);
    ASSERT_EQ(listeners.size(), 1);
    EXPECT_EQ(listeners.first().uid, ::geteuid());
    // The listener's socket inode links the listener to the process that holds it.
    EXPECT_TRUE(ProcessTable::holdsSocket(getpid(), listeners.first().inode));
    // The parent process, though related, does not hold the socket.
    EXPECT_FALSE(ProcessTable::holdsSocket(getppid(), listeners.first().inode));
    EXPECT_EQ(ProcessTable::socketHolders(listeners.first().inode), QList<qint64>{getpid()});

    // Listening on every address also takes connections to 127.0.0.1; on ::1 alone it does not.
    QTcpServer any;
    ASSERT_TRUE(any.listen(QHostAddress::Any, 0));
    EXPECT_EQ(ProcessTable::loopbackListeners(any.serverPort()).size(), 1);
    QTcpServer ipv6;
    // Where the machine has no IPv6 loopback, the listen fails and the check is skipped.
    if (ipv6.listen(QHostAddress::LocalHostIPv6, 0)) {
        EXPECT_TRUE(ProcessTable::loopbackListeners(ipv6.serverPort()).isEmpty());
    }
    server.close();
    // A closed listener is no longer found.
    EXPECT_TRUE(ProcessTable::loopbackListeners(port).isEmpty());
}
