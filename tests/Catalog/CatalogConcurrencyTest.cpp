#include <SQLiteCpp/SQLiteCpp.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <memory>
#include <vector>

#include "CatalogTesting.h"
#include "support/ChildProcess.h"

namespace zephrilon {
namespace {

using namespace fixtures;

// Arguments: catalog path, writer name, rounds, file for the anchors. Writes the way the app
// and the file-provider hosts do, with a fresh catalog per operation: each round reconciles
// the folder "Shared" (which every writer lists differently, and each round with another file
// changed, so that every round writes) and, every fourth round, deletes a path. Records each
// anchor a reconciliation returned, one a line.
int reconcileInChild(const QStringList& arguments) {
    const QString path = arguments.value(0);
    const QString writer = arguments.value(1);
    const int rounds = arguments.value(2).toInt();
    QFile anchors(arguments.value(3));
    if (!anchors.open(QIODevice::WriteOnly)) {
        return 2;
    }
    const QString folder = QStringLiteral("Shared");
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    for (int round = 0; round < rounds; ++round) {
        QList<RcloneEntry> listing;
        for (int number = 0; number < 5; ++number) {
            listing.append(file(QStringLiteral("%1-%2").arg(writer).arg(number),
                                number == round % 5 ? 100 + round : number, time));
        }
        const auto result = Catalog(path).reconcile(testDrive, folder, listing);
        anchors.write(QByteArray::number(result.anchor) + '\n');
        if (round % 4 == 3) {
            Catalog(path).markDeleted(testDrive, Catalog::join(folder, listing[0].name));
        }
    }
    return 0;
}
ZEPHRILON_CHILD_ENTRY(catalogReconciler, reconcileInChild);

// Several processes reconcile one folder of one drive at the same time, starting together on
// a catalog that does not exist yet. Every write must succeed (an exception would end the
// child with a failure) and take an anchor of its own.
TEST(CatalogConcurrency, WritersInSeveralProcessesNeverFailAndNeverShareAnAnchor) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("catalog.sqlite"));
    constexpr int writers = 3;
    constexpr int rounds = 120;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int writer = 0; writer < writers; ++writer) {
        children.push_back(
            startChild(QStringLiteral("catalogReconciler"),
                       {path, QStringLiteral("w%1").arg(writer), QString::number(rounds),
                        directory.filePath(QStringLiteral("anchors-%1").arg(writer))}));
    }

    QList<qint64> anchors;
    for (int writer = 0; writer < writers; ++writer) {
        QProcess& child = *children[size_t(writer)];
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        QFile written(directory.filePath(QStringLiteral("anchors-%1").arg(writer)));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        for (const QByteArray& line : written.readAll().split('\n')) {
            if (!line.isEmpty()) {
                anchors.append(line.toLongLong());
            }
        }
    }
    ASSERT_EQ(anchors.size(), writers * rounds);
    EXPECT_EQ(QSet<qint64>(anchors.begin(), anchors.end()).size(), anchors.size());

    // Every reconciliation and every deletion raised the anchor exactly once.
    Catalog catalog(path);
    EXPECT_EQ(catalog.currentAnchor(testDrive), writers * (rounds + rounds / 4));
    // Each writer's last round lists its five files and then deletes the first of them, so the
    // folder ends with four live rows of the last writer.
    EXPECT_EQ(catalog.children(testDrive, "Shared", 100, 0).size(), 4);
}

// Arguments: catalog path, folder for the hand-shake files. Holds a write transaction from
// "ready" until the parent creates "release" (at most a minute).
int holdWriteLockInChild(const QStringList& arguments) {
    Catalog catalog(arguments.value(0));
    const QDir folder(arguments.value(1));
    catalog.database().exec("BEGIN IMMEDIATE");
    catalog.database().exec("INSERT INTO domainState (domain, anchor) VALUES ('held', 1)");
    QFile(folder.filePath(QStringLiteral("ready"))).open(QIODevice::WriteOnly);
    for (int wait = 0; wait < 6000 && !folder.exists(QStringLiteral("release")); ++wait) {
        QThread::msleep(10);
    }
    catalog.database().exec("COMMIT");
    return 0;
}
ZEPHRILON_CHILD_ENTRY(catalogWriteLockHolder, holdWriteLockInChild);

// Readers run while another process writes: opening the catalog and searching it must not wait
// for that write, let alone fail once the busy timeout has passed.
TEST(CatalogConcurrency, OpeningAndSearchingAnswerWhileAnotherProcessWrites) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("catalog.sqlite"));
    Catalog(path).reconcile(testDrive, QString(), {file(QStringLiteral("report.pdf"), 10, t1)});
    const QDir folder(directory.path());
    auto holder = startChild(QStringLiteral("catalogWriteLockHolder"), {path, folder.path()});
    for (int wait = 0; wait < 3000 && !folder.exists(QStringLiteral("ready")); ++wait) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(folder.exists(QStringLiteral("ready")));

    std::optional<QList<CatalogItem>> found;
    EXPECT_NO_THROW(found = Catalog(path).search(testDrive, QStringLiteral("report"), 10));
    QFile(folder.filePath(QStringLiteral("release"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(holder->waitForFinished(60000));
    EXPECT_EQ(holder->exitCode(), 0);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->first().name, QStringLiteral("report.pdf"));
}

}  // namespace
}  // namespace zephrilon
