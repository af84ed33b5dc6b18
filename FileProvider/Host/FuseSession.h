#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "FileProvider/Host/DomainHost.h"
#include "FileProvider/Host/KernelNotifier.h"
#include "FileProvider/Host/LoopEvent.h"

struct fuse_session;

namespace zephrilon {

// The domain's mount: libfuse's low-level session and its worker threads. A worker posts each
// request to the host's event-loop thread as a queued call. Most are answered there, as soon as
// they complete, and the worker goes back to the kernel at once; a read and a write wait for
// the loop thread and are answered from the worker: the bytes of a read are read from the cache
// file on the worker, and those of a write stay in the worker's buffer until the loop thread has
// taken them. An interrupted request has its token cancelled on the loop thread and answers
// EINTR.
class FuseSession {
public:
    explicit FuseSession(DomainHost& host);
    ~FuseSession();
    FuseSession(const FuseSession&) = delete;
    FuseSession& operator=(const FuseSession&) = delete;

    // Mounts the file system; the reason when that failed.
    std::optional<QString> mount(const QString& mountPoint);
    // Starts the worker threads and the kernel notifier.
    void start();
    // True once the kernel has opened the session: the mount answers.
    bool answers() const { return answers_.load(); }
    // Takes no more requests, cancels those under way, unmounts and waits a little for the
    // workers to end. Loop thread. Returns false when they did not (a process still holds
    // something open on the mount): the session then ends with the process.
    QCoro::Task<bool> stop();

    struct PendingCall;

private:
    struct Operations;
    friend struct Operations;

    // Posts the request and waits for its result; the worker answers.
    template <typename T, typename Work>
    int call(void* request, Work work, T& result);
    // Posts the request and returns: the loop thread answers it with `answer` (the request and
    // the value) once it completed, or with the errno.
    template <typename T, typename Work, typename Answer>
    void answer(void* request, Work work, Answer answer);
    // Registers the request's interrupt and posts its work to the loop thread.
    template <typename T, typename Work>
    void post(void* request, const std::shared_ptr<PendingCall>& pending, Work work);
    template <typename T, typename Work>
    void begin(std::shared_ptr<PendingCall> pending, Work work);
    void finished(const std::shared_ptr<PendingCall>& pending, int error);

    DomainHost& host_;
    QString mountPoint_;
    fuse_session* session_ = nullptr;
    std::thread workers_;
    std::unique_ptr<KernelNotifier> notifier_;
    std::atomic<bool> answers_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> workersEnded_{false};
    // Requests posted to the loop thread that it has not taken up yet.
    std::atomic<int> queued_{0};
    // Requests under way on the loop thread.
    QHash<PendingCall*, std::shared_ptr<PendingCall>> running_;
    LoopEvent idle_;
    // Open folders' listings, read by the workers.
    std::mutex listingsMutex_;
    std::unordered_map<quint64, std::shared_ptr<const DomainHost::Listing>> listings_;
    quint64 nextListing_ = 1;
};

}  // namespace zephrilon
