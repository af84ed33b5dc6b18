#pragma once

#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zephrilon {

namespace detail {
// Shared state of one cancellation: the flag and the signal that wakes sleepers.
class CancellationState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
signals:
    void cancelRequested();
};
}  // namespace detail

// A cheap, copyable handle on one cancellation. Copies share the same state; cancel() is
// idempotent. Used on one thread (the one that created it).
class CancellationToken {
public:
    CancellationToken();

    bool isCancelled() const { return state_->cancelled; }
    void cancel() const;
    // The object whose cancelRequested() signal fires once on cancel().
    detail::CancellationState* notifier() const { return state_.get(); }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

// Sleeps on a precise monotonic timer. Returns true when the full time passed and false,
// without throwing, when the token was cancelled before or during the sleep.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token);

// Owns one long-lived coroutine (a polling loop, a crawl...) and cancels it on request or
// when the handle is destroyed. The body is given the token to check and to pass to sleeps;
// an exception that escapes the body is logged, never lost silently.
class TaskHandle {
public:
    using Body = std::function<QCoro::Task<void>(CancellationToken)>;

    TaskHandle() = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle();

    // Starts the body; a body still running from an earlier start is cancelled first.
    void start(Body body);
    void cancel();
    bool isRunning() const { return running_ && *running_; }

private:
    std::optional<CancellationToken> token_;
    std::shared_ptr<bool> running_;
};

// Runs a coroutine to completion on a nested event loop and returns its result, rethrowing
// what it threw. For tests, command-line tools and process entry points; never for code
// that runs on the app's main loop.
template <typename T>
T runToCompletion(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

}  // namespace zephrilon
