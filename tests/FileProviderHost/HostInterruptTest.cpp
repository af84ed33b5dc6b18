// A signal that interrupts a call changing the drive: the call answers what the drive did, and
// the drive, the catalog and the mount show it at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "HostTesting.h"
#include "Shared/Catalog/Catalog.h"

using namespace zephrilon;
using namespace zephrilon::testing;

namespace {

void ignoreSignal(int) {}

// Interrupts the calls of the thread that made it: a signal whose handler does nothing and does
// not restart the call, as a program's timer would send.
class Interrupter {
public:
    Interrupter() : target_(::pthread_self()) {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~Interrupter() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    // Runs `call` (which gives an errno, or 0) while the signal comes `after` its start and then
    // every half millisecond until it returns.
    template <typename Call>
    int during(std::chrono::microseconds after, Call call) {
        std::atomic<bool> returned{false};
        std::thread sender([&] {
            std::this_thread::sleep_for(after);
            while (!returned) {
                ::pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        const int error = call();
        returned = true;
        sender.join();
        return error;
    }

private:
    pthread_t target_;
    struct sigaction previous_ {};
};

bool liveRow(const QString& domain, const QString& path) {
    Catalog catalog(Catalog::defaultURL());
    const std::optional<CatalogItem> row = catalog.item(domain, path);
    return row && !row->deleted;
}

using HostInterrupt = MountTest;

}  // namespace

TEST_F(HostInterrupt, AnInterruptedChangeAnswersWhatTheDriveDid) {
    constexpr int rounds = 40;
    const QByteArray content = countingBytes(0, 1 << 20);
    for (int index = 0; index < rounds; ++index) {
        writeFile(remote(QStringLiteral("f%1").arg(index)), "f");
    }
    ZEPHRILON_MOUNT();
    ASSERT_EQ(listError(mountPoint), 0);
    Interrupter interrupter;
    int interrupted = 0;
    // What the calls answered, for the rows the catalog must then hold.
    QHash<QString, bool> shown;

    for (int index = 0; index < rounds; ++index) {
        SCOPED_TRACE(index);
        // From 0.3 to 4 ms into the call.
        const std::chrono::microseconds after(300 + index * 937 % 3700);
        const auto answered = [&](int error) {
            EXPECT_TRUE(error == 0 || error == EINTR) << std::strerror(error);
            interrupted += error == EINTR ? 1 : 0;
            return error == 0;
        };

        const QString folder = QStringLiteral("d%1").arg(index);
        const bool made = answered(interrupter.during(
            after, [&] { return errorOf(::mkdir(mountedPath(folder).constData(), 0755)); }));
        EXPECT_EQ(QFileInfo(remote(folder)).isDir(), made);
        EXPECT_EQ(statError(mounted(folder)) == 0, made);
        shown.insert(folder, made);

        const QString from = QStringLiteral("f%1").arg(index);
        const QString to = QStringLiteral("g%1").arg(index);
        const bool moved = answered(interrupter.during(after, [&] {
            return errorOf(::rename(mountedPath(from).constData(), mountedPath(to).constData()));
        }));
        EXPECT_EQ(QFile::exists(remote(to)), moved);
        EXPECT_EQ(QFile::exists(remote(from)), !moved);
        EXPECT_EQ(statError(mounted(to)) == 0, moved);
        EXPECT_EQ(statError(mounted(from)) == 0, !moved);

        const QString present = moved ? to : from;
        const bool deleted = answered(interrupter.during(
            after, [&] { return errorOf(::unlink(mountedPath(present).constData())); }));
        EXPECT_EQ(QFile::exists(remote(present)), !deleted);
        EXPECT_EQ(statError(mounted(present)) == 0, !deleted);
        shown.insert(present, !deleted);
        shown.insert(moved ? from : to, false);

        const QString written = QStringLiteral("c%1.bin").arg(index);
        const int descriptor = ::open(mountedPath(written).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, content.constData(), size_t(content.size())),
                  ssize_t(content.size()));
        const bool closed =
            answered(interrupter.during(after, [&] { return errorOf(::close(descriptor)); }));
        EXPECT_EQ(readFile(remote(written)) == content, closed);
    }
    // The host writes the rows of its changes a few at a time, within moments: the calls since
    // the last of them took longer.
    for (auto it = shown.constBegin(); it != shown.constEnd(); ++it) {
        EXPECT_EQ(liveRow(drive.domain().identifier, it.key()), it.value())
            << it.key().toStdString();
    }
    // How many calls were interrupted before they sent anything.
    RecordProperty("interrupted", interrupted);
}
