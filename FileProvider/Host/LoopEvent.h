#pragma once

#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <vector>

#include "Platform/Core/Async.h"

namespace zephrilon {

// A one-shot event that coroutines of the host's event-loop thread wait for: a folder being
// loaded, a range being fetched. Waiters are resumed from the event loop, never from inside
// set(), and a waiter whose token is cancelled stops waiting at once. Loop thread only.
class LoopEvent {
    struct Waiter {
        std::coroutine_handle<> handle;
        QMetaObject::Connection cancellation;
        bool resumed = false;
    };
    struct State {
        bool set = false;
        std::vector<std::shared_ptr<Waiter>> waiters;

        void resume(const std::shared_ptr<Waiter>& waiter);
    };

public:
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, CancellationToken token)
            : state_(std::move(state)), token_(std::move(token)) {}
        bool await_ready() const { return state_->set || token_.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle);
        // True when the event happened, false when the wait was cancelled.
        bool await_resume() const { return state_->set; }

    private:
        std::shared_ptr<State> state_;
        CancellationToken token_;
    };

    bool isSet() const { return state_->set; }
    void set();
    Awaiter wait(CancellationToken token) const { return Awaiter(state_, std::move(token)); }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zephrilon
