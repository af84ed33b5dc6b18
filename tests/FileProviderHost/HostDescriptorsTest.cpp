// A host's open descriptors follow the files open through its mount, plus a small fixed set:
// content it cached or staged is opened while it is read or written, and closed once no one
// holds it, so a host under a low descriptor limit serves any number of files.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "HostTesting.h"

using namespace zephrilon;
using namespace zephrilon::testing;

namespace {

// How many descriptors the process holds open now.
int descriptorsOf(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                   .size());
}

QByteArray contentOf(const QString& name) {
    return "the content of " + name.toUtf8() + '\n';
}

class HostDescriptors : public MountTest {};

}  // namespace

TEST_F(HostDescriptors, AHostUnderALowLimitWritesAndReadsBackManyMoreFilesThanItMayOpen) {
    constexpr rlim_t limit = 64;
    constexpr int written = 600;
    constexpr int onTheDrive = 200;
    // Files another device put on the drive: read through the mount, they are fetched into the
    // cache.
    for (int i = 0; i < onTheDrive; ++i) {
        const QString name = QStringLiteral("theirs/%1.txt").arg(i);
        writeFile(remote(name), contentOf(name));
    }
    ZEPHRILON_MOUNT();
    const qint64 host = drive.hostPid();
    ASSERT_GT(host, 0);
    const struct rlimit lowered { limit, limit };
    ASSERT_EQ(::prlimit(pid_t(host), RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
    ASSERT_LT(descriptorsOf(host), int(limit));

    QStringList failures;
    const auto check = [&](const QString& name, const char* step, int error) {
        if (error != 0) {
            failures.append(
                QStringLiteral("%1 %2: %3")
                    .arg(QLatin1String(step), name, QString::fromUtf8(std::strerror(error))));
        }
    };
    ASSERT_EQ(::mkdir(QFile::encodeName(mounted(QStringLiteral("mine"))).constData(), 0700), 0);
    for (int i = 0; i < written; ++i) {
        const QString name = QStringLiteral("mine/%1.txt").arg(i);
        check(name, "create", createError(mounted(name), contentOf(name)));
    }
    for (int i = 0; i < written; ++i) {
        const QString name = QStringLiteral("mine/%1.txt").arg(i);
        check(name, "read back", readFile(mounted(name)) == contentOf(name) ? 0 : EIO);
    }
    for (int i = 0; i < onTheDrive; ++i) {
        const QString name = QStringLiteral("theirs/%1.txt").arg(i);
        check(name, "read", readFile(mounted(name)) == contentOf(name) ? 0 : EIO);
    }
    // One more, after all of them.
    const QString last = QStringLiteral("one more.txt");
    check(last, "create", createError(mounted(last), contentOf(last)));
    check(last, "read back", readFile(mounted(last)) == contentOf(last) ? 0 : EIO);
    EXPECT_TRUE(failures.isEmpty())
        << failures.size() << " failed, the first: " << failures.value(0).toStdString();

    // And the drive has every one.
    QStringList missing;
    for (int i = 0; i <= written; ++i) {
        const QString name = i < written ? QStringLiteral("mine/%1.txt").arg(i) : last;
        if (readFile(remote(name)) != contentOf(name)) {
            missing.append(name);
        }
    }
    EXPECT_TRUE(missing.isEmpty())
        << missing.size() << " not on the drive, the first: " << missing.value(0).toStdString();
    EXPECT_LT(descriptorsOf(host), int(limit));
}
