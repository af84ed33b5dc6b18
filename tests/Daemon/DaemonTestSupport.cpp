#include "DaemonTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "App/Engine/DaemonController.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/LaunchAgent.h"

namespace zephrilon::fixtures {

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

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

Run runProgram(const QString& program, const QStringList& arguments,
               const QStringList& environment) {
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
    }
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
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
    if (run.status != 0) {
        return {QStringLiteral("rclone failed with status %1").arg(run.status)};
    }
    return QString::fromUtf8(run.output).split('\n', Qt::SkipEmptyParts);
}

QString resource(const QString& name) {
    return Paths::resourcesFolder() + '/' + name;
}

void ServiceTest::SetUp() {
    qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
    // CTest gives each test a fresh HOME; a run of the whole executable shares one, so each
    // test starts from an empty data folder (secrets, container, support files) all the same.
    QDir(Paths::dataHome()).removeRecursively();
}

void ServiceTest::TearDown() {
    LaunchAgent agent(DaemonController::plistName);
    const QList<qint64> processes = agent.processIds();
    EXPECT_NO_THROW(runToCompletion(agent.unregisterAgent()));
    for (const qint64 pid : processes) {
        const auto status = ProcessTable::status(pid);
        EXPECT_TRUE(!status || status->state == 'Z') << "process " << pid << " outlived the test";
    }
}

}  // namespace zephrilon::fixtures
