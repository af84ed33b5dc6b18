#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <unordered_map>

#include "FileProvider/Host/DomainHost.h"
#include "FileProvider/Host/KernelNotifier.h"
#include "FileProvider/Host/LoopEvent.h"

class QSocketNotifier;
struct fuse_buf;
struct fuse_session;

namespace zephrilon {

// The domain's mount: libfuse's low-level session, served by the host's event-loop thread. The
// loop reads the kernel's requests itself whenever the session's descriptor has one, and starts
// each as it comes; a request is answered as soon as it completes, at once when it needs nothing
// from the drive, so that no request passes between threads. A read's bytes go from the cache
// file to the kernel by splice; a write's bytes are copied out of the request before anything
// can wait. An interrupted request has its token cancelled and answers EINTR, unless it changes
// the drive and has sent the change: it then answers what the drive did.
class FuseSession {
public:
    explicit FuseSession(DomainHost& host);
    ~FuseSession();
    FuseSession(const FuseSession&) = delete;
    FuseSession& operator=(const FuseSession&) = delete;

    // Mounts the file system; the reason when that failed.
    std::optional<QString> mount(const QString& mountPoint);
    // Starts serving the kernel's requests and the kernel notifier. Loop thread.
    void start();
    // True once the kernel has opened the session: the mount answers.
    bool answers() const { return answers_; }
    // Takes no more requests (they answer EIO), cancels those under way, waits for them to be
    // answered, and unmounts. Loop thread.
    QCoro::Task<void> stop();

    struct PendingCall;

private:
    struct Operations;
    friend struct Operations;

    // Starts the request's work and returns: it is answered with `answer` (the request and the
    // value) once the work completed, or with the errno. `changes`: the work changes the drive.
    template <typename T, typename Work, typename Answer>
    void answer(void* request, Work work, Answer answer, bool changes = false);
    template <typename T, typename Work>
    void begin(std::shared_ptr<PendingCall> pending, Work work);
    // Reads and starts the requests the kernel has ready.
    void serve();
    // Ends the session.
    void close();

    DomainHost& host_;
    QString mountPoint_;
    fuse_session* session_ = nullptr;
    std::unique_ptr<fuse_buf> buffer_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<KernelNotifier> notifier_;
    bool answers_ = false;
    bool stopping_ = false;
    // The kernel ended the session: the mount is gone.
    bool ended_ = false;
    // Requests under way.
    QHash<PendingCall*, std::shared_ptr<PendingCall>> running_;
    LoopEvent idle_;
    // Open folders' listings.
    std::unordered_map<quint64, DomainHost::Listing> listings_;
    quint64 nextListing_ = 1;
};

}  // namespace zephrilon
