// One app per user: the single-instance socket, in process and between two real app launches.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "Platform/Desktop/SingleInstance.h"
#include "support/TestApplication.h"

using namespace zephrilon;

namespace {

// Points XDG_RUNTIME_DIR at a folder of the test for its lifetime.
class RuntimeFolder {
public:
    RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder_.path())); }
    ~RuntimeFolder() { qunsetenv("XDG_RUNTIME_DIR"); }
    QString path() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
};

// A socket file with nothing listening, as an app that was killed leaves it.
void leaveStaleSocket(const QString& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), native.size());
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
}

}  // namespace

TEST(SingleInstance, ALaterClaimHandsOverItsArgumentsAndActivationToken) {
    const RuntimeFolder runtime;
    const QString path = SingleInstance::socketPath();
    EXPECT_TRUE(path.startsWith(runtime.path() + QStringLiteral("/zephrilon/zephrilon-") +
                                QString::number(::getuid()) + '-'))
        << path.toStdString();
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |  //
                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);

    // What a killed app left does not stop the next one.
    leaveStaleSocket(path);
    SingleInstance first;
    ASSERT_TRUE(first.claim({}));
    QList<SingleInstance::Launch> launches;
    QObject::connect(&first, &SingleInstance::launched,
                     [&](const SingleInstance::Launch& launch) { launches.append(launch); });

    // Arguments as they come, quotes, line breaks and all, and with or without a token.
    const QList<SingleInstance::Launch> later{
        {{QStringLiteral("--open-result"), QStringLiteral("a \"b\"\n\u00e9")},
         QStringLiteral("kde-token_TIME1234")},
        {{}, {}},
    };
    for (const SingleInstance::Launch& launch : later) {
        SingleInstance second;
        EXPECT_FALSE(second.claim(launch));
    }
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return launches.size() == 2; }, 30));
    EXPECT_EQ(launches, later);
}

TEST(SingleInstance, IgnoresWhatIsNotAHandOver) {
    const RuntimeFolder runtime;
    SingleInstance first;
    ASSERT_TRUE(first.claim({}));
    QList<SingleInstance::Launch> launches;
    QObject::connect(&first, &SingleInstance::launched,
                     [&](const SingleInstance::Launch& launch) { launches.append(launch); });

    QLocalSocket peer;
    peer.connectToServer(SingleInstance::socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    // The old plain request, JSON of other shapes, then one good line: only that one counts.
    peer.write(
        "show\n"
        "[\"--open-result\"]\n"
        "{\"arguments\": \"--open-result\"}\n"
        "{\"arguments\": [1], \"activationToken\": \"t\"}\n"
        "{\"arguments\": [], \"activationToken\": 7}\n"
        "{\"arguments\": [\"x\"]}\n");
    ASSERT_TRUE(peer.waitForBytesWritten(5000));
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return launches.size() == 1; }, 30));
    const QList<SingleInstance::Launch> good{{{QStringLiteral("x")}, {}}};
    EXPECT_EQ(launches, good);

    // A peer that never ends its line is cut off rather than buffered without end.
    peer.write(QByteArray(100 * 1024, 'x'));
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return peer.state() == QLocalSocket::UnconnectedState; }, 30));
}

TEST(SingleInstance, HandsOverNothingWithoutAPrivateRuntimeFolder) {
    const RuntimeFolder runtime;
    // A folder others may enter is no place for the socket.
    ASSERT_TRUE(QDir(runtime.path()).mkdir(QStringLiteral("zephrilon")));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path() + "/zephrilon").constData(), 0755), 0);
    EXPECT_TRUE(SingleInstance::socketPath().isEmpty());
    SingleInstance instance;
    EXPECT_TRUE(instance.claim({}));
}

TEST(SingleInstance, ASecondZephrilonHandsOverToTheRunningOneAndExits) {
    QProcess first;
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(QStringLiteral(ZEPHRILON_APP_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted());
    // Started in the test's home, without a runtime folder: the socket lies in /tmp.
    const QString path = SingleInstance::socketPath();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return QFileInfo(path).exists(); }, 30));

    QProcess second;
    second.setProcessChannelMode(QProcess::SeparateChannels);
    second.start(QStringLiteral(ZEPHRILON_APP_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));

    QByteArray firstLog;
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] {
            firstLog += first.readAllStandardError();
            return firstLog.contains("raising the main window");
        },
        30))
        << firstLog.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();  // by its pid
    EXPECT_TRUE(first.waitForFinished(30000));
    // A quit app takes its socket along.
    EXPECT_FALSE(QFileInfo::exists(path));
}
