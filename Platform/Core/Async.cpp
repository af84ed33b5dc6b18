/*
 * Gives long-running coroutines a shared way to stop: a token's state holds the flag and a signal,
 * and cancel() sets the flag and emits. sleepFor listens for that signal and restarts its timer at
 * zero, so the waiting coroutine wakes early. TaskHandle::start cancels the previous body, then
 * launches a detached coroutine that clears its own running flag when the body ends.
 */
#include "Platform/Core/Async.h"

#include <qcoro/qcorotimer.h>
#include <QTimer>

#include "Platform/Core/Logging.h"

namespace zephrilon {

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancellationState>()) {}

void CancellationToken::cancel() const {
    // A second cancel returns here, so cancelRequested fires at most once.
    if (state_->cancelled) {
        return;
    }
    state_->cancelled = true;
    emit state_->cancelRequested();
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token) {
    if (token.isCancelled()) {
        co_return false;
    }
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    // Cancelling fires the timer at once, which wakes this coroutine.
    QObject::connect(token.notifier(), &detail::CancellationState::cancelRequested, &timer,
                     [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
    // Read after waking: a cancel during the wait makes the timer fire too, so this gives false.
    co_return !token.isCancelled();
}

TaskHandle::~TaskHandle() {
    cancel();
}

void TaskHandle::start(Body body) {
    cancel();
    // Each start gets a fresh token and flag: an earlier body keeps its cancelled copies, so when
    // it ends it clears only its old flag.
    token_ = CancellationToken();
    running_ = std::make_shared<bool>(true);
    // The coroutine outlives this call: QCoro keeps a detached task alive until it ends.
    [](Body run, CancellationToken token, std::shared_ptr<bool> running) -> QCoro::Task<void> {
        try {
            co_await run(token);
        } catch (const std::exception& error) {
            qCWarning(lcModel, "background task ended with an error: %s", error.what());
        } catch (...) {
            qCWarning(lcModel, "background task ended with an unknown error");
        }
        *running = false;
    }(std::move(body), *token_, running_);
}

void TaskHandle::cancel() {
    if (token_) {
        token_->cancel();
    }
}

}  // namespace zephrilon
