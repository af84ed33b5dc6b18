/*
 * A shared State holds the set flag and the waiting coroutines. Both set() and a token's
 * cancellation go through State::resume, which handles each waiter once: it cuts the cancellation
 * connection, removes the waiter, and posts its resumption to the event loop.
 */
#include "FileProvider/Host/LoopEvent.h"

#include <QCoreApplication>
#include <algorithm>

namespace zephrilon {

void LoopEvent::State::resume(const std::shared_ptr<Waiter>& waiter) {
    // Guards against set() and a cancellation both resuming the same coroutine.
    if (waiter->resumed) {
        return;
    }
    waiter->resumed = true;
    QObject::disconnect(waiter->cancellation);
    std::erase(waiters, waiter);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle = waiter->handle] { handle.resume(); },
        Qt::QueuedConnection);
}

void LoopEvent::Awaiter::await_suspend(std::coroutine_handle<> handle) {
    auto waiter = std::make_shared<Waiter>();
    waiter->handle = handle;
    waiter->cancellation =
        QObject::connect(token_.notifier(), &detail::CancellationState::cancelRequested,
                         [state = state_, waiter] { state->resume(waiter); });
    state_->waiters.push_back(std::move(waiter));
}

void LoopEvent::set() {
    if (state_->set) {
        return;
    }
    state_->set = true;
    // Copied, because resume() erases from waiters while this loop runs.
    const auto waiters = state_->waiters;
    for (const auto& waiter : waiters) {
        state_->resume(waiter);
    }
}

}  // namespace zephrilon
