/*
 * Tests the coroutine helpers. sleepFor reports true after its full time, and false when its token
 * is cancelled before or during the wait. TaskHandle runs a loop that takes a token, and stops it
 * on cancel(), on destruction and when start() is called again. runToCompletion drives a task to
 * its end, returning its value or rethrowing its exception. startOffThread runs work on another
 * thread while the caller's event loop keeps turning, and awaiting coroutines resume on the
 * caller's thread.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>

#include "Platform/Core/Async.h"
#include "Platform/Core/OffThread.h"

using namespace zephrilon;
using namespace std::chrono_literals;

TEST(Async, SleepRunsItsFullTimeUnlessCancelled) {
    CancellationToken token;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(runToCompletion(sleepFor(30ms, token)));
    // 29 rather than 30 leaves one millisecond of slack under the time asked for.
    EXPECT_GE(clock.elapsed(), 29);

    // Cancelled while asleep: wakes early and says so without throwing.
    QTimer::singleShot(10ms, [token] { token.cancel(); });
    clock.restart();
    // The single-shot cancels about 10 ms in, while runToCompletion turns the event loop, so a
    // bound far below 10 s shows the sleep woke early.
    EXPECT_FALSE(runToCompletion(sleepFor(10s, token)));
    EXPECT_LT(clock.elapsed(), 5000);

    // Cancelled before: does not sleep at all.
    EXPECT_FALSE(runToCompletion(sleepFor(10s, token)));
}

TEST(Async, TaskHandleStopsItsLoopOnCancelAndOnDestruction) {
    int rounds = 0;
    auto loop = [&rounds](CancellationToken token) -> QCoro::Task<void> {
        while (!token.isCancelled()) {
            ++rounds;
            // sleepFor returns false once cancelled, so the loop leaves at once rather than
            // waiting for the next token check.
            if (!co_await sleepFor(5ms, token)) {
                break;
            }
        }
    };
    TaskHandle handle;
    handle.start(loop);
    EXPECT_TRUE(handle.isRunning());
    // At 5 ms a round, 40 ms gives the loop several rounds, which the later check that rounds
    // exceeds 1 relies on.
    runToCompletion(sleepFor(40ms, CancellationToken()));
    handle.cancel();
    // The pause lets the cancelled sleep wake and the coroutine finish before isRunning is
    // checked.
    runToCompletion(sleepFor(20ms, CancellationToken()));
    EXPECT_FALSE(handle.isRunning());
    const int seen = rounds;
    EXPECT_GT(seen, 1);
    runToCompletion(sleepFor(30ms, CancellationToken()));
    EXPECT_EQ(rounds, seen);

    {
        TaskHandle scoped;
        scoped.start(loop);
    }
    // scoped was destroyed at the closing brace, so from here on rounds must not grow.
    const int afterScope = rounds;
    runToCompletion(sleepFor(30ms, CancellationToken()));
    EXPECT_EQ(rounds, afterScope);
}

TEST(Async, TaskHandleRestartCancelsTheEarlierRun) {
    int firstRuns = 0;
    TaskHandle handle;
    handle.start([&](CancellationToken token) -> QCoro::Task<void> {
        while (co_await sleepFor(5ms, token)) {
            ++firstRuns;
        }
    });
    // Starting again cancels the first run before its first 5 ms sleep ends, so firstRuns stays 0
    // while the hour-long run keeps the handle running.
    handle.start(
        [](CancellationToken token) -> QCoro::Task<void> { co_await sleepFor(1h, token); });
    runToCompletion(sleepFor(30ms, CancellationToken()));
    EXPECT_EQ(firstRuns, 0);
    EXPECT_TRUE(handle.isRunning());
}

TEST(Async, RunToCompletionReturnsValuesAndRethrows) {
    auto value = []() -> QCoro::Task<int> {
        co_await sleepFor(1ms, CancellationToken());
        co_return 42;
    };
    EXPECT_EQ(runToCompletion(value()), 42);
    auto failing = []() -> QCoro::Task<void> {
        co_await sleepFor(1ms, CancellationToken());
        throw std::runtime_error("boom");
    };
    EXPECT_THROW(runToCompletion(failing()), std::runtime_error);
}

TEST(Async, WorkStartedOffThreadLeavesTheEventLoopTurningAndRethrowsWhenAwaited) {
    const Qt::HANDLE caller = QThread::currentThreadId();
    Qt::HANDLE worker = nullptr;
    Qt::HANDLE resumedOn = nullptr;
    std::atomic<bool> release = false;
    bool turned = false;
    // The work waits (up to 10 s) until the caller's event loop has run a timer, which it
    // cannot while the caller is blocked.
    QTimer::singleShot(0, [&] {
        turned = true;
        release = true;
    });
    const QFuture<void> work = startOffThread([&] {
        worker = QThread::currentThreadId();
        // The count caps the wait at about 10 s, so the test cannot hang if the timer never fires.
        for (int waited = 0; !release && waited < 10000; ++waited) {
            QThread::msleep(1);
        }
    });
    // Two coroutines await the same work; both resume on the caller's thread.
    const auto awaiting = [&]() -> QCoro::Task<void> {
        co_await work;
        resumedOn = QThread::currentThreadId();
    };
    runToCompletion(awaiting());
    EXPECT_TRUE(turned);
    EXPECT_NE(worker, caller);
    EXPECT_EQ(resumedOn, caller);
    resumedOn = nullptr;
    // Awaiting a future that has already finished still resumes on the caller's thread.
    runToCompletion(awaiting());
    EXPECT_EQ(resumedOn, caller);

    // The exception thrown on the worker travels in the future and is rethrown where it is
    // awaited.
    const QFuture<void> failing = startOffThread([] { throw std::runtime_error("boom"); });
    EXPECT_THROW(runToCompletion([&]() -> QCoro::Task<void> { co_await failing; }()),
                 std::runtime_error);
}
