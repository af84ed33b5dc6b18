/*
 * Tests PathMonitor in two parts. The first is which QNetworkInformation reachability levels count
 * as a satisfied path. The second is that a started monitor emits pathUpdated exactly once, after
 * start returns rather than inside it, even when start is called twice.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QNetworkInformation>

#include "Platform/Core/Async.h"
#include "Platform/Desktop/PathMonitor.h"

namespace zephrilon {
namespace {

using Reachability = QNetworkInformation::Reachability;

TEST(PathMonitor, OnlyNoReachOrLocalReachMeansOffline) {
    const struct {
        Reachability reachability;
        bool satisfied;
    } cases[] = {
        {Reachability::Disconnected, false}, {Reachability::Local, false},
        {Reachability::Site, true},          {Reachability::Online, true},
        {Reachability::Unknown, true},
    };
    for (const auto& row : cases) {
        // Streaming the reachability as an int identifies the failing row in the message.
        EXPECT_EQ(PathMonitor::isSatisfied(row.reachability), row.satisfied)
            << int(row.reachability);
    }
}

// Runs on whatever this machine offers: a backend that reports its reachability, or none,
// which counts as online.
TEST(PathMonitor, ReportsTheCurrentPathOnceAfterStarting) {
    PathMonitor monitor;
    QList<bool> updates;
    QObject::connect(&monitor, &PathMonitor::pathUpdated,
                     [&](bool satisfied) { updates.append(satisfied); });
    monitor.start();
    // Nothing may arrive synchronously from start; the report is delivered later through the event
    // loop.
    EXPECT_TRUE(updates.isEmpty());
    // A second start must not add a second report, which the one-element list compared below
    // checks.
    monitor.start();
    // Sleeping 100 ms under runToCompletion spins the event loop long enough for the deferred
    // report to be delivered.
    runToCompletion(sleepFor(std::chrono::milliseconds(100), CancellationToken()));

    const QNetworkInformation* information = QNetworkInformation::instance();
    // Without a backend there is no reachability to read, and that case counts as online, so true
    // is expected.
    const bool expected =
        information == nullptr || PathMonitor::isSatisfied(information->reachability());
    EXPECT_EQ(updates, QList<bool>{expected});
}

}  // namespace
}  // namespace zephrilon
