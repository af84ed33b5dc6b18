/*
 * A worker thread of its own sends the notification batches that send() and drained() queue on the
 * loop thread, passing each one to libfuse and then setting that batch's event back on the loop
 * thread. One mutex guards the queue and the stopping_ and sending_ flags. sending_ lets drained()
 * see a batch that has already left the queue but is still being sent. stop() ends the thread and
 * sets the events of the batches it drops, so every event handed out is set in the end.
 */
#include "FileProvider/Host/KernelNotifier.h"

#include <fuse_lowlevel.h>
#include <QCoreApplication>
#include <cerrno>

#include "Platform/Core/Logging.h"

namespace zephrilon {

namespace {

// Sets the event on the loop thread, where its waiters live.
void setOnLoop(LoopEvent event) {
    // The event is captured by copy and set through a queued call on the application object. That
    // moves set() from the notifier thread onto the loop thread, where LoopEvent's waiters must be
    // touched.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [event]() mutable { event.set(); }, Qt::QueuedConnection);
}

}  // namespace

// thread_ is the last member declared, so everything run() uses is initialised before the thread
// starts.
KernelNotifier::KernelNotifier(fuse_session* session)
    : session_(session), thread_([this] { run(); }) {}

KernelNotifier::~KernelNotifier() {
    stop();
}

LoopEvent KernelNotifier::send(QList<Notification> notifications) {
    LoopEvent sent;
    std::lock_guard lock(mutex_);
    // Once stopping, or with nothing to send, the event is returned already set, so a coroutine
    // awaiting it does not suspend.
    if (stopping_ || notifications.isEmpty()) {
        sent.set();
        return sent;
    }
    batches_.push_back(Batch{std::move(notifications), sent});
    queued_.notify_one();
    return sent;
}

LoopEvent KernelNotifier::drained() {
    LoopEvent sent;
    std::lock_guard lock(mutex_);
    // With nothing queued and nothing being sent, everything is already out. Otherwise an empty
    // batch is queued as a marker: the worker reaches it after every batch queued before it, sends
    // nothing, and sets its event.
    if (stopping_ || (batches_.empty() && !sending_)) {
        sent.set();
        return sent;
    }
    batches_.push_back(Batch{{}, sent});
    queued_.notify_one();
    return sent;
}

void KernelNotifier::stop() {
    std::deque<Batch> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        // The queue is emptied under the lock, so run() finds stopping_ and returns without taking
        // another batch. A batch already taken is finished first, and its event is still set.
        dropped.swap(batches_);
        queued_.notify_one();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (Batch& batch : dropped) {
        batch.sent.set();
    }
}

void KernelNotifier::run() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !batches_.empty(); });
            if (stopping_) {
                return;
            }
            batch = std::move(batches_.front());
            batches_.pop_front();
            sending_ = true;
        }
        for (const Notification& notification : std::as_const(batch.notifications)) {
            int result = 0;
            switch (notification.kind) {
                case Notification::Kind::entry:
                    result = fuse_lowlevel_notify_inval_entry(session_, notification.inode,
                                                              notification.name.constData(),
                                                              size_t(notification.name.size()));
                    break;
                case Notification::Kind::attributes:
                    // An offset of -1 drops only the cached attributes.
                    result = fuse_lowlevel_notify_inval_inode(session_, notification.inode, -1, 0);
                    break;
                case Notification::Kind::content:
                    // Offset 0 with length 0 also drops every cached page from the start to the
                    // end of the file.
                    result = fuse_lowlevel_notify_inval_inode(session_, notification.inode, 0, 0);
                    break;
            }
            // ENOENT: the kernel holds nothing of it, which is what was asked for.
            if (result != 0 && result != -ENOENT) {
                qCDebug(lcHost, "kernel notification failed: %d", -result);
            }
        }
        {
            std::lock_guard lock(mutex_);
            sending_ = false;
        }
        setOnLoop(batch.sent);
    }
}

}  // namespace zephrilon
