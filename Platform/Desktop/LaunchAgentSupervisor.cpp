// The supervisor of one launch agent: the process that keeps the agent's program running
// while the agent is registered, as launchd does for a user agent.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Core/LogFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/Desktop/LaunchAgentRegistration.h"

extern char** environ;

namespace zephrilon {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// launchd's throttle: a program that ran for less than this starts again only this long after
// its previous start. ZEPHRILON_LAUNCHAGENT_THROTTLE_MS shortens it for tests.
constexpr milliseconds defaultThrottleInterval(10000);
// How often the registration is checked while the program runs.
constexpr milliseconds registrationCheck(1000);
// What launchd gives a user agent of its own environment; nothing else of the environment
// the supervisor was started with (the app's, or the session's) reaches the program.
constexpr const char* launchdVariables[] = {
    "HOME", "USER", "LOGNAME", "PATH", "SHELL", "LANG", "DBUS_SESSION_BUS_ADDRESS",
};

milliseconds throttleInterval() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", &ok);
    return ok && value > 0 ? milliseconds(value) : defaultThrottleInterval;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

bool stillRegistered(const QString& path, const QString& id) {
    const auto registration = LaunchAgentRegistration::read(path);
    return registration && registration->id == id;
}

// Called at start: false when the supervisor has nothing to do, because the registration is
// gone or another supervisor runs the agent. A supervisor started at login finds its
// predecessor's pid in the registration and puts its own there.
bool takeRegistration(const QString& path, const QString& id) {
    auto registration = LaunchAgentRegistration::read(path);
    if (!registration || registration->id != id) {
        return false;
    }
    const qint64 self = ::getpid();
    // No pid yet: registerAgent() started this supervisor and records it itself.
    if (registration->pid == 0 || registration->pid == self) {
        return true;
    }
    if (registration->isAlive()) {
        return false;
    }
    const auto status = ProcessTable::status(self);
    if (!status) {
        return false;
    }
    registration->pid = self;
    registration->startTime = status->startTime;
    try {
        registration->write(path);
    } catch (const std::exception& error) {
        qCWarning(lcAgent, "cannot record the supervisor: %s", error.what());
        return false;
    }
    return true;
}

// The supervisor's log goes to the agent's log file, kept to a bounded size.
void logTo(const QString& path) {
    LogFile::install(path, false);
}

class Supervisor {
public:
    explicit Supervisor(const LaunchAgentDefinition& definition)
        : label_(definition.label), exitTimeout_(definition.exitTimeout) {
        sigemptyset(&signals_);
        for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&signals_, number);
        }
        sigprocmask(SIG_BLOCK, &signals_, &previousMask_);
        for (const QString& argument : definition.programArguments) {
            arguments_.push_back(argument.toStdString());
        }
        folder_ = definition.folder.toStdString();

        QMap<QString, QString> variables;
        for (const char* name : launchdVariables) {
            if (qEnvironmentVariableIsSet(name)) {
                variables.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
            }
        }
        variables.insert(definition.environmentVariables);
        for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
            environment_.push_back((it.key() + '=' + it.value()).toStdString());
        }
    }

    // Waits up to `limit` for a signal. Returns false when a stop was requested.
    bool waitForSignal(milliseconds limit) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
        const timespec timeout{time_t(seconds.count()),
                               long(std::chrono::nanoseconds(limit - seconds).count())};
        const int number = sigtimedwait(&signals_, nullptr, &timeout);
        if (number == SIGCHLD) {
            reap();
        }
        return number != SIGTERM && number != SIGINT && number != SIGHUP;
    }

    bool isRunning() const { return child_ > 0; }
    bool hasStarted() const { return started_; }
    // Whether the program's last end was an exit with status 0.
    bool exitedSuccessfully() const { return exitedSuccessfully_; }
    Clock::time_point lastStart() const { return lastStart_; }

    void start() {
        std::vector<char*> argv;
        for (std::string& argument : arguments_) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment_) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        lastStart_ = Clock::now();
        started_ = true;
        const pid_t pid = fork();
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || chdir(folder_.c_str()) != 0) {
                _exit(127);
            }
            for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                ::dup2(null, stream);
            }
            // The program is looked up on the PATH it is given.
            environ = envp.data();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        child_ = pid > 0 ? pid : -1;
        if (child_ > 0) {
            qCInfo(lcAgent, "started %s (pid %d)", qUtf8Printable(label_), int(child_));
        } else {
            qCWarning(lcAgent, "cannot start %s: %s", qUtf8Printable(label_), std::strerror(errno));
        }
    }

    void stop() {
        if (!isRunning()) {
            return;
        }
        kill(child_, SIGTERM);
        const auto deadline = Clock::now() + exitTimeout_;
        while (isRunning() && Clock::now() < deadline) {
            waitForSignal(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
            reap();
        }
        if (isRunning()) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

private:
    void reap() {
        int status = 0;
        if (child_ > 0 && waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            exitedSuccessfully_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            const double ran = seconds(Clock::now() - lastStart_);
            if (WIFSIGNALED(status)) {
                qCInfo(lcAgent, "%s was killed by signal %d after %.1f s", qUtf8Printable(label_),
                       WTERMSIG(status), ran);
            } else {
                qCInfo(lcAgent, "%s exited with status %d after %.1f s", qUtf8Printable(label_),
                       WEXITSTATUS(status), ran);
            }
        }
    }

    QString label_;
    std::chrono::seconds exitTimeout_;
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    std::string folder_;
    sigset_t signals_;
    sigset_t previousMask_;
    pid_t child_ = -1;
    bool started_ = false;
    bool exitedSuccessfully_ = false;
    Clock::time_point lastStart_;
};

}  // namespace

int LaunchAgent::supervise(const QString& definitionPath, const QString& registrationPath,
                           const QString& registrationId) {
    // A session of its own: the agent outlives the app and its terminal, and its processes
    // can be found by their session id.
    setsid();
    if (!takeRegistration(registrationPath, registrationId)) {
        return 0;
    }
    logTo(LaunchAgent(QFileInfo(definitionPath).fileName()).logPath());
    LaunchAgentDefinition definition;
    try {
        definition = LaunchAgentDefinition::read(definitionPath);
    } catch (const LaunchAgentError& error) {
        qCCritical(lcAgent, "%s", qUtf8Printable(error.description()));
        return 78;  // EX_CONFIG
    }
    const milliseconds throttle = throttleInterval();
    Supervisor supervisor(definition);
    bool throttled = false;
    while (stillRegistered(registrationPath, registrationId)) {
        if (!supervisor.isRunning()) {
            if (supervisor.hasStarted() &&
                !definition.restartsAfter(supervisor.exitedSuccessfully())) {
                if (definition.keepAlive) {
                    qCInfo(lcAgent, "%s is not started again after that end",
                           qUtf8Printable(definition.label));
                }
                break;
            }
            const auto next = supervisor.lastStart() + throttle;
            if (supervisor.hasStarted() && Clock::now() < next) {
                if (!throttled) {
                    qCInfo(lcAgent, "%s ran for less than %g s; starting it again in %.1f s",
                           qUtf8Printable(definition.label), seconds(throttle),
                           seconds(next - Clock::now()));
                    throttled = true;
                }
                if (!supervisor.waitForSignal(
                        std::chrono::duration_cast<milliseconds>(next - Clock::now()))) {
                    break;
                }
                continue;
            }
            supervisor.start();
            throttled = false;
        }
        if (!supervisor.waitForSignal(registrationCheck)) {
            break;
        }
    }
    supervisor.stop();
    return 0;
}

}  // namespace zephrilon
