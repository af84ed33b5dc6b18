#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <csignal>

#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"

using namespace zephrilon;

namespace {

QString appExecutable() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zephrilon");
}

}  // namespace

TEST(AppProcess, ReportsItsDrivesAndQuitsCleanlyOnTerminationSignals) {
    ASSERT_TRUE(QDir().mkpath(DaemonPaths::supportFolder()));
    QFile legacy(DaemonPaths::supportFolder() + QStringLiteral("/daemon.env"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.close();
    RuntimeConfig config;
    config.endpoint = {40001, QStringLiteral("zephrilon"), QStringLiteral("secret-token")};
    config.drives = {{QStringLiteral("app.zephrilon.work"), QStringLiteral("Work Files"),
                      QStringLiteral("work:"), QStringLiteral("drive")}};
    config.write(*RuntimeConfig::defaultURL());

    for (const int signal : {SIGINT, SIGTERM}) {
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(appExecutable(), {});
        ASSERT_TRUE(app.waitForStarted());
        QByteArray output;
        while (!output.contains("Work Files") && app.waitForReadyRead(10000)) {
            output += app.readAll();
        }
        ::kill(pid_t(app.processId()), signal);
        ASSERT_TRUE(app.waitForFinished(10000));
        output += app.readAll();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(app.exitCode(), 0) << signal;
        EXPECT_TRUE(output.contains("port 40001")) << output.toStdString();
        EXPECT_FALSE(output.contains("secret-token"));
    }
    EXPECT_TRUE(QFile::exists(DaemonPaths::environmentURL()));
}
