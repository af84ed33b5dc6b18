// The processor time of the idle app: starts the real zephrilon with many drives (default
// 100, each an alias of one folder, every one registered and mounted by its own host), waits
// until its start-up has refreshed health with every domain seen, then measures the app's own
// user and system time over a quiet period (default 60 s) from /proc/<pid>/stat. The polling
// loops are the only work the app has then. Target: under 1% of one core.
//
//   app-idle [drives] [seconds]
//
// Runs in a temporary HOME of its own (secrets in the file store). At the end the app is
// stopped, every domain removed and the service's launch agent unregistered.

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "App/Engine/DaemonController.h"
#include "BenchHome.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"

using namespace zephrilon;

namespace {

// User plus system time of the process, in clock ticks; -1 when it is gone.
qint64 processorTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // Fields after the command name (which may hold spaces), which ends with the last ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

int seenDomains() {
    QFile file(*AppGroup::containerURL() + QStringLiteral("/domains.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return int(QJsonDocument::fromJson(file.readAll())
                   .object()
                   .value(QStringLiteral("seen"))
                   .toArray()
                   .size());
}

void prepare(int drives) {
    const QString folder = QDir::homePath() + QStringLiteral("/folder");
    QDir().mkpath(folder);
    QByteArray remotes;
    // The endpoint of an earlier installation; the install picks its own.
    RuntimeConfig runtime{1, {1, QStringLiteral("zephrilon"), QStringLiteral("stale")}, {}};
    for (int index = 0; index < drives; ++index) {
        const QString name = QStringLiteral("drive%1").arg(index);
        remotes += QStringLiteral("[%1]\ntype = alias\nremote = %2\n\n").arg(name, folder).toUtf8();
        // A spread of backends, so the loops run at every interval the table has.
        static const char* backends[] = {"s3", "sftp", "drive", "alias"};
        runtime.drives.append({QStringLiteral("app.zephrilon.") + name,
                               QStringLiteral("Drive %1").arg(index), name + ':',
                               QString::fromLatin1(backends[index % 4])});
    }
    Paths::ensurePrivateFolder(DaemonPaths::supportFolder());
    QFile config(DaemonPaths::rcloneConfigURL());
    if (!config.open(QIODevice::WriteOnly) || config.write(remotes) != remotes.size()) {
        throw std::runtime_error("cannot write the drive configuration");
    }
    config.close();
    runtime.write(*RuntimeConfig::defaultURL());
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
}

}  // namespace

int main(int argc, char* argv[]) {
    const zephrilon::bench::BenchHome home;
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int drives = arguments.size() > 1 ? arguments.at(1).toInt() : 100;
    const int seconds = arguments.size() > 2 ? arguments.at(2).toInt() : 60;
    if (drives <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: app-idle [drives] [seconds]\n");
        return 2;
    }

    int status = 0;
    QProcess zephrilon;
    try {
        prepare(drives);
        zephrilon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        zephrilon.setStandardOutputFile(QProcess::nullDevice());
        zephrilon.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zephrilon"), {});
        if (!zephrilon.waitForStarted()) {
            throw std::runtime_error("the app did not start");
        }
        QElapsedTimer clock;
        clock.start();
        while (seenDomains() < drives) {
            if (clock.elapsed() > 600'000 || zephrilon.state() == QProcess::NotRunning) {
                throw std::runtime_error("the app did not register every drive");
            }
            QThread::msleep(200);
        }
        std::printf("start-up with %d drives: %.1f s\n", drives, clock.elapsed() / 1000.0);
        // Let the first round of signals settle before measuring.
        QThread::sleep(5);
        const qint64 pid = zephrilon.processId();
        const qint64 before = processorTicks(pid);
        QThread::sleep(seconds);
        const qint64 after = processorTicks(pid);
        if (before < 0 || after < 0) {
            throw std::runtime_error("the app ended while it was measured");
        }
        const double used = double(after - before) / double(::sysconf(_SC_CLK_TCK));
        std::printf("idle for %d s: %.3f s of processor time, %.3f%% of one core\n", seconds, used,
                    100.0 * used / seconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    if (zephrilon.state() != QProcess::NotRunning) {
        ::kill(pid_t(zephrilon.processId()), SIGTERM);
        zephrilon.waitForFinished(10000);
    }
    try {
        runToCompletion(FileProviderManager::removeAllDomains());
        runToCompletion(LaunchAgent(DaemonController::plistName).unregisterAgent());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "clean-up failed: %s\n", error.what());
        status = 1;
    }
    return status;
}
