/*
 * Provides the helpers the daemon tests share: polling for a condition, small file reads and
 * writes, running external programs (rclone, desktop-file-validate, gio), finding processes
 * through /proc, capturing one logging category, and scoped environment variables. ServiceTest
 * ties several together. SetUp points secrets at the file store, shortens the launch agent's
 * restart throttle, hides the session bus and empties the data folder. TearDown unregisters the
 * agent and checks that every process it listed has ended. CategoryLog installs a process-wide Qt
 * message handler reached through one static pointer and passes each message on to the handler it
 * replaced.
 */
#include "DaemonTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "App/Engine/DaemonController.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/LaunchAgent.h"

namespace zephrilon::fixtures {

// The condition is checked before any wait, so one that already holds returns at once. The 20 ms
// sleeps block the thread. With the default of 20 seconds, it gives up at the first failed check
// after 20000 ms.
bool eventually(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// An unopenable file reads as empty, the same as an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    // A failed ASSERT_TRUE only returns from this helper, and the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

Run runProgram(const QString& program, const QStringList& arguments,
               const QStringList& environment) {
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        // Splits at the first '=', so "A=b=c" sets A to "b=c". Given entries override the
        // inherited environment.
        variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
    }
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // A timeout after 60 s or a crash leaves the default Run, with status -1 and no output.
    // Standard error goes to the test's own stream, and only standard output is kept.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

QStringList rcloneRemotes(const QString& config, const QString& passwordCommand,
                          const QStringList& environment) {
    const Run run = runProgram(QStringLiteral("rclone"),
                               {QStringLiteral("listremotes"), QStringLiteral("--config"), config,
                                QStringLiteral("--password-command"), passwordCommand,
                                QStringLiteral("--ask-password=false")},
                               environment);
    // Any failure, -1 included, becomes a one-line list naming the status, so a comparison against
    // the expected remotes fails visibly.
    if (run.status != 0) {
        return {QStringLiteral("rclone failed with status %1").arg(run.status)};
    }
    return QString::fromUtf8(run.output).split('\n', Qt::SkipEmptyParts);
}

QStringList processesOfThisHome() {
    // Matches the exact NUL-separated "HOME=..." entry, not a prefix.
    const QByteArray home = "HOME=" + QFile::encodeName(QDir::homePath());
    QStringList found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Non-numeric /proc entries and this test process are skipped.
        if (!isPid || pid == QCoreApplication::applicationPid()) {
            continue;
        }
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        // Processes whose environ cannot be read are skipped.
        if (!environment.open(QIODevice::ReadOnly) ||
            !environment.readAll().split('\0').contains(home)) {
            continue;
        }
        found.append(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
    }
    return found;
}

QString resource(const QString& name) {
    return Paths::resourcesFolder() + '/' + name;
}

QString desktopEntryProblems(const QString& path) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("desktop-file-validate"), {path});
    if (!process.waitForFinished(30000)) {
        return QStringLiteral("desktop-file-validate did not run (install desktop-file-utils)");
    }
    const QString output = QString::fromUtf8(process.readAll()).trimmed();
    // A failing run with no output still returns text, so only a clean and silent run compares
    // equal to an empty string.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return output.isEmpty() ? QStringLiteral("desktop-file-validate failed") : output;
    }
    return output;
}

bool launchAsAtLogin(const QString& path) {
    QProcessEnvironment login;
    // Only these variables are passed on; everything else in the test's environment is absent, as
    // in a fresh login.
    for (const char* name : {"HOME", "USER", "LOGNAME", "PATH", "SHELL", "LANG"}) {
        if (qEnvironmentVariableIsSet(name)) {
            login.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
    }
    QProcess process;
    process.setProcessEnvironment(login);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("gio"), {QStringLiteral("launch"), path});
    // Success means gio itself exited with 0; the launched program runs on.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

namespace {
// The static handler reaches the live CategoryLog only through this pointer. A second one takes it
// over, and destroying either clears it, hence one at a time.
CategoryLog* activeLog = nullptr;
}  // namespace

CategoryLog::CategoryLog(const char* category) : category_(category) {
    activeLog = this;
    // The replaced handler is kept so messages still reach it, and so the destructor can put it
    // back.
    previous_ = qInstallMessageHandler(&CategoryLog::handle);
}

CategoryLog::~CategoryLog() {
    qInstallMessageHandler(previous_);
    activeLog = nullptr;
}

void CategoryLog::handle(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (activeLog == nullptr) {
        return;
    }
    // An empty category collects every message.
    if (activeLog->category_.isEmpty() || QByteArray(context.category) == activeLog->category_) {
        activeLog->lines_.append(message);
    }
    if (activeLog->previous_ != nullptr) {
        activeLog->previous_(type, context, message);
    }
}

ScopedVariable::ScopedVariable(const char* name, const std::optional<QByteArray>& value)
    : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

ScopedVariable::~ScopedVariable() {
    if (wasSet_) {
        qputenv(name_, previous_);
    } else {
        qunsetenv(name_);
    }
}

void ServiceTest::SetUp() {
    // Set without a ScopedVariable, so it stays set after the test.
    qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
    throttle_.emplace("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "1000");
    // The service gets the session bus address but not this variable: with no bus it falls
    // back to the same file store.
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // CTest gives each test a fresh HOME; a run of the whole executable shares one, so each
    // test starts from an empty data folder (secrets, container, support files) all the same.
    QDir(Paths::dataHome()).removeRecursively();
}

void ServiceTest::TearDown() {
    LaunchAgent agent(DaemonController::plistName);
    // The processes are taken before unregistering, so the check covers what was running.
    const QList<qint64> processes = agent.processIds();
    EXPECT_NO_THROW(runToCompletion(agent.unregisterAgent()));
    for (const qint64 pid : processes) {
        const auto status = ProcessTable::status(pid);
        // A zombie counts as ended: it is dead but not yet reaped.
        EXPECT_TRUE(!status || status->state == 'Z') << "process " << pid << " outlived the test";
    }
    bus_.reset();
    throttle_.reset();
}

}  // namespace zephrilon::fixtures
