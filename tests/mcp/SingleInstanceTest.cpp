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
#include <atomic>
#include <cstring>
#include <thread>

#include "Platform/Desktop/SingleInstance.h"
#include "support/FileMode.h"
#include "support/TestApplication.h"

using namespace zephrilon;

namespace {

// Points XDG_RUNTIME_DIR at a folder of the test for its lifetime.
class RuntimeFolder {
public:
    RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder_.path())); }
    ~RuntimeFolder() {
        if (previous_.isNull()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", previous_);
        }
    }
    QString path() const { return folder_.path(); }

private:
    QByteArray previous_ = qgetenv("XDG_RUNTIME_DIR");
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

// Starts the built app in the test's home, as a desktop launch does.
void launch(QProcess& app) {
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(QStringLiteral(ZEPHRILON_APP_PROGRAM), {});
}

// Whether the app's log shows `text` within 30 s; the log so far when it does not.
testing::AssertionResult logs(QProcess& app, const char* text) {
    QByteArray log;
    if (fixtures::processEventsUntil(
            [&] {
                log += app.readAllStandardError();
                return log.contains(text);
            },
            30)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << log.toStdString();
}

// Launches the app while one runs: the launch ends at once, and says why.
void expectALaterLaunchToEnd() {
    QProcess later;
    launch(later);
    ASSERT_TRUE(later.waitForFinished(30000));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(later.readAllStandardError().contains("already running"));
}

// The pid holding a lock on the file, as the kernel lists it; 0 when none does.
qint64 lockHolder(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the pid, then device:inode.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[5].split(':').value(2).toULongLong() == status.st_ino) {
            return fields[4].toLongLong();
        }
    }
    return 0;
}

// A later claim, made on a thread of its own (it waits for the running app's answer, which
// this thread gives), while this thread's event loop runs; whether it claimed.
bool claimOnAThreadOfItsOwn(const SingleInstance::Launch& launch) {
    std::atomic<bool> done = false;
    bool claimed = false;
    std::thread later([&] {
        SingleInstance second;
        claimed = second.claim(launch);
        done = true;
    });
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return done.load(); }, 60));
    later.join();
    return claimed;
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
        EXPECT_FALSE(claimOnAThreadOfItsOwn(launch));
    }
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

TEST(SingleInstance, WithoutAPrivateRuntimeFolderOnlyTheFirstClaimRuns) {
    const RuntimeFolder runtime;
    // A folder others may enter is no place for the socket.
    ASSERT_TRUE(QDir(runtime.path()).mkdir(QStringLiteral("zephrilon")));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path() + "/zephrilon").constData(), 0755), 0);
    EXPECT_TRUE(SingleInstance::socketPath().isEmpty());
    {
        SingleInstance instance;
        EXPECT_TRUE(instance.claim({}));
        // The lock in the support folder keeps the rule, with nothing to hand over through.
        EXPECT_EQ(fixtures::fileMode(SingleInstance::lockPath()), 0600);
        SingleInstance later;
        EXPECT_FALSE(later.claim({}));
        // Nor does a launch that has a runtime folder run beside it.
        const RuntimeFolder other;
        SingleInstance elsewhere;
        EXPECT_FALSE(elsewhere.claim({}));
    }
    // The lock goes with the app that held it.
    SingleInstance next;
    EXPECT_TRUE(next.claim({}));
}

TEST(SingleInstance, TwoLaunchesMakeOneAppWhenAnotherUserTookTheRuntimeFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    // The runtime folder's "zephrilon" was made by another user, as /tmp/zephrilon-<uid> can be
    // when there is no XDG_RUNTIME_DIR.
    const RuntimeFolder runtime;
    const QString taken = runtime.path() + QStringLiteral("/zephrilon");
    ASSERT_TRUE(QDir().mkdir(taken));
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
    ASSERT_TRUE(SingleInstance::socketPath().isEmpty());

    QProcess first;
    launch(first);
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(logs(first, "no private runtime folder"));
    // It holds the lock in its support folder from then on.
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return lockHolder(SingleInstance::lockPath()) == first.processId(); }, 10));

    expectALaterLaunchToEnd();
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();  // by its pid
    EXPECT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(lockHolder(SingleInstance::lockPath()), 0);
}

TEST(SingleInstance, ASecondZephrilonHandsOverToTheRunningOneAndExits) {
    QProcess first;
    launch(first);
    ASSERT_TRUE(first.waitForStarted());
    // Started in the test's home, without a runtime folder: the socket lies in /tmp.
    const QString path = SingleInstance::socketPath();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return QFileInfo(path).exists(); }, 30));

    expectALaterLaunchToEnd();

    EXPECT_TRUE(logs(first, "raising the main window"));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();  // by its pid
    EXPECT_TRUE(first.waitForFinished(30000));
    // A quit app takes its socket along.
    EXPECT_FALSE(QFileInfo::exists(path));
}
