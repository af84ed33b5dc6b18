// The service's log, which rclone writes itself and never rotates, kept to a bounded size by the
// program that starts it, and nothing of that left once the service ends.

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include "DaemonTestSupport.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/LogFile.h"
#include "Platform/Core/ProcessTable.h"

using namespace zephrilon;
using fixtures::eventually;
using fixtures::resource;

namespace {

// The processes whose parent is `pid`.
QList<qint64> childrenOf(qint64 pid) {
    // Reads the kernel's children list of the process's main thread: space-separated pids, so
    // children of other threads are not included. A process already gone gives an empty list.
    QList<qint64> children;
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray& child : list.readAll().split(' ')) {
            if (!child.trimmed().isEmpty()) {
                children.append(child.trimmed().toLongLong());
            }
        }
    }
    return children;
}

}  // namespace

TEST(ServiceLog, TheServicesLogIsRotatedAtItsLimitWhileItRuns) {
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("service.log"));
    // 16 KiB, small enough for the 400 calls below to pass it.
    const qint64 limit = 16 * 1024;
    const int port = freeLoopbackPort();
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEPHRILON_LOG_LIMIT_BYTES"), QString::number(limit));
    // A config file in the temporary folder keeps the service away from the user's own rclone
    // config.
    environment.insert(QStringLiteral("RCLONE_CONFIG"), folder.filePath(QStringLiteral("rc.conf")));
    service.setProcessEnvironment(environment);
    service.start(
        resource(QStringLiteral("zephrilon-service")),
        {QStringLiteral("rcd"), QStringLiteral("--rc-addr"),
         QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--rc-no-auth"),
         QStringLiteral("--log-file"), log, QStringLiteral("--log-level"), QStringLiteral("INFO")});
    ASSERT_TRUE(service.waitForStarted());
    const qint64 pid = service.processId();

    // Each call of a method the service lacks is a line of its log.
    QNetworkAccessManager network;
    // Each call waits for its reply on a local loop; the isFinished check matters because a reply
    // that finished already has emitted finished, and exec would then never return.
    const auto missing = [&](int count) {
        for (int call = 0; call < count; ++call) {
            QNetworkRequest request(
                QUrl(QStringLiteral("http://127.0.0.1:%1/core/no-such-method").arg(port)));
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply* reply = network.post(request, QByteArray("{}"));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished()) {
                loop.exec();
            }
            delete reply;
        }
    };
    // Polls until the service accepts calls and its log has its first line.
    ASSERT_TRUE(eventually([&] {
        missing(1);
        return QFile(log).size() > 0;
    }));
    missing(400);
    const QString older = LogFile::olderPath(log);
    // Within the limit with an older file beside it means the log was rotated, not just left to
    // grow.
    EXPECT_TRUE(eventually([&] { return QFile(log).size() <= limit && QFile::exists(older); }, 60))
        << QFile(log).size() << " bytes in the log";
    EXPECT_TRUE(fixtures::readFile(older).contains("no-such-method"));
    // The service writes on into the emptied log.
    const qint64 before = QFile(log).size();
    missing(1);
    EXPECT_TRUE(eventually([&] { return QFile(log).size() > before; }));
    // A writer that kept its old offset after the log was emptied would leave a hole of zero bytes
    // at its start.
    EXPECT_FALSE(fixtures::readFile(log).startsWith(QByteArray(1, '\0')));

    // What keeps it bounded ends with the service.
    const QList<qint64> keepers = childrenOf(pid);
    EXPECT_EQ(keepers.size(), 1);
    service.kill();
    service.waitForFinished();
    for (const qint64 keeper : keepers) {
        // No status at all means the process is gone, not merely a zombie.
        EXPECT_TRUE(eventually([&] { return !ProcessTable::status(keeper).has_value(); }))
            << "the log's keeper " << keeper << " outlived the service";
    }
}
