// Logs kept to a bounded size: a process's own log rotated as it writes, and a log another
// process appends to emptied in place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "Platform/Core/LogFile.h"
#include "support/ChildProcess.h"

using namespace zephrilon;

namespace {

Q_LOGGING_CATEGORY(lcLogTest, "app.zephrilon.logtest")

// Installs the log at the first argument and writes lines numbered from the second to the third.
int writeLog(const QStringList& arguments) {
    if (!LogFile::install(arguments.value(0), false)) {
        return 1;
    }
    for (int line = arguments.value(1).toInt(); line < arguments.value(2).toInt(); ++line) {
        qCInfo(lcLogTest, "line %06d of a process's log", line);
    }
    return 0;
}
ZEPHRILON_CHILD_ENTRY(writeLog, writeLog);

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 sizeOf(const QString& path) {
    return QFile(path).size();
}

// The line numbers the log's lines carry, in their order.
QList<int> numbers(const QByteArray& log) {
    QList<int> found;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype at = line.indexOf("line ");
        if (at >= 0) {
            found.append(line.mid(at + 5, 6).toInt());
        }
    }
    return found;
}

int runWriter(const QString& path, int from, int to, qint64 limit) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEPHRILON_LOG_LIMIT_BYTES"), QString::number(limit));
    const auto child = fixtures::startChild(QStringLiteral("writeLog"),
                                            {path, QString::number(from), QString::number(to)},
                                            QProcess::ForwardedChannels, environment);
    child->waitForFinished(-1);
    return child->exitStatus() == QProcess::NormalExit ? child->exitCode() : -1;
}

}  // namespace

// A log is appended to across runs (a restarted process keeps what the one before said), and
// once it passes its limit it becomes the older copy: the two never hold more than twice the
// limit, and hold the latest lines without a gap.
TEST(LogFile, AProcessLogIsAppendedToAndRotatedAtItsLimit) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("host.log"));
    const qint64 limit = 4096;
    ASSERT_EQ(runWriter(path, 0, 10, limit), 0);
    ASSERT_EQ(runWriter(path, 10, 20, limit), 0);
    EXPECT_EQ(numbers(contentOf(path)),
              QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ASSERT_EQ(runWriter(path, 20, 2000, limit), 0);
    const QString older = LogFile::olderPath(path);
    EXPECT_LE(sizeOf(path), limit);
    EXPECT_LE(sizeOf(older), limit);
    EXPECT_GT(sizeOf(older), limit / 2);
    const QList<int> kept = numbers(contentOf(older) + contentOf(path));
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept.last(), 1999);
    for (qsizetype i = 1; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i], kept[i - 1] + 1) << "a gap after line " << kept[i - 1];
    }
}

// A log another process appends to (as rclone writes its own): past the limit it is kept as the
// older copy and emptied, and the writer goes on at its new start, leaving no hole; under the
// limit it is left alone.
TEST(LogFile, ALogAnotherProcessAppendsToIsEmptiedInPlace) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("service.log"));
    const int writer = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    const QByteArray first(3000, 'a');
    ASSERT_EQ(::write(writer, first.constData(), size_t(first.size())), first.size());
    qputenv("ZEPHRILON_LOG_LIMIT_BYTES", "4096");
    EXPECT_FALSE(LogFile::trim(path));
    EXPECT_EQ(contentOf(path), first);

    const QByteArray second(3000, 'b');
    ASSERT_EQ(::write(writer, second.constData(), size_t(second.size())), second.size());
    EXPECT_TRUE(LogFile::trim(path));
    qunsetenv("ZEPHRILON_LOG_LIMIT_BYTES");
    EXPECT_EQ(contentOf(LogFile::olderPath(path)), first + second);
    EXPECT_EQ(sizeOf(path), 0);
    const QByteArray third("after\n");
    ASSERT_EQ(::write(writer, third.constData(), size_t(third.size())), third.size());
    EXPECT_EQ(contentOf(path), third);
    ::close(writer);
}
