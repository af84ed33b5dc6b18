/*
 * Starts rclone with a readiness probe supplied by the caller, and stops processes by signal.
 * startRclone polls the probe until it passes, the process exits or the timeout runs out.
 * stopProcess escalates from SIGTERM to SIGKILL.
 */
#include "support/RcloneProcess.h"

#include <QElapsedTimer>
#include <QThread>
#include <csignal>

namespace zephrilon::fixtures {

StartedRclone startRclone(const QStringList& arguments, const QProcessEnvironment& environment,
                          std::chrono::milliseconds timeout, const std::function<bool()>& answers) {
    StartedRclone started{std::make_unique<QProcess>(), false};
    QProcess& process = *started.process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("rclone"), arguments);
    // A process that has not started within 10 s is returned with ready still false.
    if (!process.waitForStarted(10000)) {
        return started;
    }
    QElapsedTimer clock;
    clock.start();
    // An exited process ends the wait at once instead of waiting out the timeout.
    while (clock.elapsed() < timeout.count() && process.state() == QProcess::Running) {
        if (answers()) {
            started.ready = true;
            break;
        }
        QThread::msleep(50);
    }
    return started;
}

void stopProcess(QProcess& process) {
    // The pid is read first. A process that never started has pid 0 and is left alone.
    const qint64 processId = process.processId();
    if (processId > 0 && process.state() != QProcess::NotRunning) {
        ::kill(pid_t(processId), SIGTERM);
        ::kill(pid_t(processId), SIGCONT);
        if (!process.waitForFinished(5000)) {
            ::kill(pid_t(processId), SIGKILL);
            process.waitForFinished(5000);
        }
    }
}

}  // namespace zephrilon::fixtures
