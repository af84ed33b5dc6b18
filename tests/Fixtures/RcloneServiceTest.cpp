/*
 * Exercises the service fixture, which each test builds anew: a child process with a pid and a
 * port, a local folder reachable as one remote beside a memory remote, commands sent with call,
 * and files read back with download. A file written into the local folder is copied between the
 * remotes and read from both. The other tests check that the password stays out of the process's
 * arguments, that tests run under a temporary home, and that restart brings a killed process back
 * on its old port.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <csignal>

#include "support/RcloneService.h"
#include "support/TestHome.h"

using zephrilon::fixtures::RcloneService;
using zephrilon::fixtures::TestHome;

TEST(RcloneServiceFixture, CreatesAFileAndReadsItBackThroughTheContentURL) {
    RcloneService service;
    ASSERT_GT(service.pid(), 0);

    // The file goes straight into the folder on disk; the service only sees it when the copy below
    // reads it through the local remote.
    QFile source(service.localFolder() + QStringLiteral("/hello.txt"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("hello from the fixture\n");
    source.close();

    // Copy through the service from the alias remote into the memory remote, then read both
    // back over HTTP.
    service.call(QStringLiteral("operations/copyfile"),
                 QJsonObject{{"srcFs", service.localRemote()},
                             {"srcRemote", "hello.txt"},
                             {"dstFs", service.memoryRemote()},
                             {"dstRemote", "copy/hello.txt"}});
    EXPECT_EQ(service.download(service.memoryRemote(), QStringLiteral("copy/hello.txt")),
              QByteArray("hello from the fixture\n"));
    EXPECT_EQ(service.download(service.localRemote(), QStringLiteral("hello.txt")),
              QByteArray("hello from the fixture\n"));
}

TEST(RcloneServiceFixture, KeepsTheCredentialsOffTheCommandLine) {
    RcloneService service;
    // /proc/<pid>/cmdline holds the arguments the process was started with, so the password not
    // appearing there means it reached the process some other way.
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(service.pid()));
    ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly));
    EXPECT_FALSE(commandLine.readAll().contains(service.password().toUtf8()));
}

TEST(RcloneServiceFixture, RunsUnderATemporaryHome) {
    EXPECT_TRUE(TestHome::path().startsWith(QDir::tempPath() + QStringLiteral("/zephrilon-home-")));
}

TEST(RcloneServiceFixture, RestartsOnTheSamePortAfterBeingKilled) {
    RcloneService service;
    const int port = service.port();
    const qint64 first = service.pid();
    // SIGKILL ends the process with no cleanup, so restart has to bring up a new pid on the port
    // the dead one held, and core/version shows it answers.
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    service.restart();
    EXPECT_EQ(service.port(), port);
    EXPECT_NE(service.pid(), first);
    EXPECT_TRUE(service.call(QStringLiteral("core/version")).contains(QStringLiteral("version")));
}
