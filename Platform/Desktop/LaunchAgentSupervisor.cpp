// The supervisor of one launch agent: the process that keeps the agent's program running
// while the agent is registered, as launchd does for a user agent.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "Platform/Desktop/LaunchAgent.h"

namespace zephrilon {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A program is started again at most this often.
constexpr milliseconds restartInterval(1000);
// How often the registration is checked while the program runs.
constexpr milliseconds registrationCheck(1000);
// How long the program has to end after SIGTERM before it is killed.
constexpr milliseconds stopGrace(5000);

bool stillRegistered(const QString& path, const QString& id) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return QJsonDocument::fromJson(file.readAll())
               .object()
               .value(QStringLiteral("id"))
               .toString() == id;
}

class Supervisor {
public:
    explicit Supervisor(const LaunchAgentDefinition& definition) {
        sigemptyset(&signals_);
        for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&signals_, number);
        }
        sigprocmask(SIG_BLOCK, &signals_, &previousMask_);
        for (const QString& argument : definition.programArguments) {
            arguments_.push_back(argument.toStdString());
        }
        folder_ = definition.folder.toStdString();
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
    Clock::time_point lastStart() const { return lastStart_; }

    void start() {
        std::vector<char*> argv;
        for (std::string& argument : arguments_) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        lastStart_ = Clock::now();
        started_ = true;
        const pid_t pid = fork();
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
            if (chdir(folder_.c_str()) != 0) {
                _exit(127);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        child_ = pid > 0 ? pid : -1;
    }

    void stop() {
        if (!isRunning()) {
            return;
        }
        kill(child_, SIGTERM);
        const auto deadline = Clock::now() + stopGrace;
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
        if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == child_) {
            child_ = -1;
        }
    }

    std::vector<std::string> arguments_;
    std::string folder_;
    sigset_t signals_;
    sigset_t previousMask_;
    pid_t child_ = -1;
    bool started_ = false;
    Clock::time_point lastStart_;
};

}  // namespace

int LaunchAgent::supervise(const QString& definitionPath, const QString& registrationPath,
                           const QString& registrationId) {
    // A session of its own: the agent outlives the app and its terminal, and its processes
    // can be found by their session id.
    setsid();
    LaunchAgentDefinition definition;
    try {
        definition = LaunchAgentDefinition::read(definitionPath);
    } catch (const LaunchAgentError&) {
        return 78;  // EX_CONFIG
    }
    Supervisor supervisor(definition);
    while (stillRegistered(registrationPath, registrationId)) {
        if (!supervisor.isRunning()) {
            if (supervisor.hasStarted() && !definition.keepAlive) {
                break;
            }
            const auto next = supervisor.lastStart() + restartInterval;
            if (supervisor.hasStarted() && Clock::now() < next) {
                if (!supervisor.waitForSignal(
                        std::chrono::duration_cast<milliseconds>(next - Clock::now()))) {
                    break;
                }
                continue;
            }
            supervisor.start();
        }
        if (!supervisor.waitForSignal(registrationCheck)) {
            break;
        }
    }
    supervisor.stop();
    return 0;
}

}  // namespace zephrilon
