#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <deque>
#include <memory>

#include "FileProvider/Host/LoopEvent.h"
#include "Platform/Core/Async.h"

namespace zephrilon {

// Lets the operations on one key (an inode) run one at a time, in the order they asked: a
// write never lands in the middle of an upload of the same file, and a close's upload sees
// every write before it. Loop thread only.
class OperationQueue {
public:
    // The right to run; the next in line gets it when this is destroyed.
    class Turn {
    public:
        Turn() = default;
        Turn(OperationQueue* queue, quint64 key, std::shared_ptr<LoopEvent> ticket)
            : queue_(queue), key_(key), ticket_(std::move(ticket)) {}
        Turn(Turn&& other) noexcept { *this = std::move(other); }
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { release(); }

    private:
        void release();

        OperationQueue* queue_ = nullptr;
        quint64 key_ = 0;
        std::shared_ptr<LoopEvent> ticket_;
    };

    // Waits for the key's turn. Throws OperationCancelled when the token is cancelled first.
    QCoro::Task<Turn> enter(quint64 key, CancellationToken cancel);

private:
    void leave(quint64 key, const std::shared_ptr<LoopEvent>& ticket);

    QHash<quint64, std::deque<std::shared_ptr<LoopEvent>>> lines_;
};

}  // namespace zephrilon
