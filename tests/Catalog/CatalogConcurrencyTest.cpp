#include <QProcess>
#include <QSet>
#include <memory>
#include <vector>

#include "CatalogTesting.h"

namespace zephrilon::testing {
namespace {

// Several processes (the helper catalog_writer) reconcile one folder of one drive at the same
// time, each opening the not yet existing catalog. Every write must succeed (the busy timeout
// absorbs the waits) and take an anchor of its own.
TEST(CatalogConcurrency, WritersInSeveralProcessesNeverFailAndNeverShareAnAnchor) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("catalog.sqlite"));
    constexpr int writers = 3;
    constexpr int rounds = 120;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int writer = 0; writer < writers; ++writer) {
        auto process = std::make_unique<QProcess>();
        process->start(
            QStringLiteral(CATALOG_WRITER),
            {path, testDrive, QStringLiteral("w%1").arg(writer), QString::number(rounds)});
        processes.push_back(std::move(process));
    }

    QList<qint64> anchors;
    for (const auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_EQ(process->readAllStandardError(), QByteArray());
        for (const QByteArray& line : process->readAllStandardOutput().split('\n')) {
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

}  // namespace
}  // namespace zephrilon::testing
