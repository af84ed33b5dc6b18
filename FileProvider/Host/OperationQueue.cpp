/*
 * Each key has a line of LoopEvent tickets, and only the ticket at the front is set. enter()
 * queues a ticket and returns a Turn holding it once it is set. leave(), called when a Turn is
 * released or a wait is cancelled, drops the ticket, passes the turn to the next one, and deletes
 * the line once it is empty.
 */
#include "FileProvider/Host/OperationQueue.h"

#include <algorithm>

#include "FileProvider/Host/ContentCache.h"

namespace zephrilon {

OperationQueue::Turn& OperationQueue::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        release();
        // Nulling the source keeps its destructor from leaving the queue a second time.
        queue_ = std::exchange(other.queue_, nullptr);
        key_ = other.key_;
        ticket_ = std::move(other.ticket_);
    }
    return *this;
}

void OperationQueue::Turn::release() {
    if (queue_ != nullptr) {
        queue_->leave(key_, ticket_);
        queue_ = nullptr;
    }
}

QCoro::Task<OperationQueue::Turn> OperationQueue::enter(quint64 key, CancellationToken cancel) {
    auto ticket = std::make_shared<LoopEvent>();
    auto& line = lines_[key];
    line.push_back(ticket);
    // The first in line runs at once; later entries wait for leave() to set their ticket.
    if (line.size() == 1) {
        ticket->set();
    }
    // A cancelled waiter takes its ticket out, so the line does not stall behind it.
    if (!co_await ticket->wait(cancel)) {
        leave(key, ticket);
        throw OperationCancelled();
    }
    co_return Turn(this, key, ticket);
}

void OperationQueue::leave(quint64 key, const std::shared_ptr<LoopEvent>& ticket) {
    const auto line = lines_.find(key);
    if (line == lines_.end()) {
        return;
    }
    // Only removing the front passes the turn on; a waiter dropped further back leaves the one
    // running alone.
    const bool first = !line->empty() && line->front() == ticket;
    line->erase(std::remove(line->begin(), line->end(), ticket), line->end());
    if (line->empty()) {
        lines_.erase(line);
    } else if (first) {
        line->front()->set();
    }
}

}  // namespace zephrilon
