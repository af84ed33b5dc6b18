#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "FileProvider/Host/LoopEvent.h"

struct fuse_session;

namespace zephrilon {

// Tells the kernel what changed behind its caches. libfuse forbids sending a notification from
// inside a related request: the kernel holds the folder's or the file's lock while it waits for
// that request's reply, and the notification waits for the same lock. So the loop thread only
// queues them, and a thread of its own sends them while the loop goes on serving the requests
// that hold those locks.
class KernelNotifier {
public:
    struct Notification {
        enum class Kind {
            entry,       // the name `name` in the folder `inode`
            attributes,  // the inode's attributes
            content,     // the inode's attributes and cached pages (a folder's: its listing)
        };
        Kind kind = Kind::attributes;
        quint64 inode = 0;
        QByteArray name;

        bool operator==(const Notification&) const = default;
    };

    explicit KernelNotifier(fuse_session* session);
    // Stops the thread; what is still queued is dropped.
    ~KernelNotifier();
    KernelNotifier(const KernelNotifier&) = delete;
    KernelNotifier& operator=(const KernelNotifier&) = delete;

    // Queues the notifications. The event is set on the loop thread once all have been sent;
    // a request that holds a lock they need must never wait for it.
    LoopEvent send(QList<Notification> notifications);
    // Set on the loop thread once everything queued so far has been sent.
    LoopEvent drained();
    // Stops taking notifications and ends the thread; the events of those dropped are set.
    // Loop thread.
    void stop();

private:
    struct Batch {
        QList<Notification> notifications;
        LoopEvent sent;
    };

    void run();

    fuse_session* session_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Batch> batches_;
    bool stopping_ = false;
    bool sending_ = false;  // a batch taken off the queue is being sent
    std::thread thread_;
};

}  // namespace zephrilon
