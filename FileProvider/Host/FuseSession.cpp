#include "FileProvider/Host/FuseSession.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <any>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "FileProvider/Host/ErrnoMapping.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Utf8.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// Requests read in one turn of the event loop at most, so that a stream of them (a large copy)
// leaves the loop's other work its turns.
constexpr int requestsPerTurn = 64;
// Requests the kernel may have outstanding without waiting (read-ahead among them).
constexpr unsigned backgroundRequests = 64;

// libfuse's own messages go to the log; the last one tells why a mount failed.
std::mutex lastMessageMutex;
QString lastMessage;

void logLibfuse(enum fuse_log_level level, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    const QString message = QString::fromLocal8Bit(text).trimmed();
    {
        std::lock_guard lock(lastMessageMutex);
        lastMessage = message;
    }
    if (level <= FUSE_LOG_ERR) {
        qCWarning(lcHost, "fuse: %s", qUtf8Printable(message));
    } else if (level <= FUSE_LOG_NOTICE) {
        qCInfo(lcHost, "fuse: %s", qUtf8Printable(message));
    }
}

FuseSession* sessionOf(fuse_req_t request) {
    return static_cast<FuseSession*>(fuse_req_userdata(request));
}

// The value of a request that answers nothing but success.
struct Done {};

// The longest name a new folder entry may have, in bytes, as on the local file systems (statfs
// says so too). The kernel passes longer ones on to FUSE; a name made here is refused as those
// file systems refuse it: ENAMETOOLONG. Names a drive already holds stay reachable whatever
// their length (some storage keeps longer ones): look-ups, removals and a rename's old name go
// on. True when the request was answered so.
bool refusedAsTooLong(fuse_req_t request, const char* name) {
    constexpr size_t longestName = 255;
    if (std::strlen(name) <= longestName) {
        return false;
    }
    fuse_reply_err(request, ENAMETOOLONG);
    return true;
}

QCoro::Task<Done> done(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return Done{};
}

// The name as text, as the drive holds it; none, the request answered with `refusal`, for bytes
// that are not UTF-8: the service's JSON would make them another name (EILSEQ where a name is
// made, ENOENT where one is looked for, as no name of the drive is made of them).
std::optional<QString> nameOf(fuse_req_t request, const char* name, int refusal) {
    std::optional<QString> text = Utf8::exactText(name);
    if (!text) {
        fuse_reply_err(request, refusal);
    }
    return text;
}

}  // namespace

struct FuseSession::PendingCall : std::enable_shared_from_this<PendingCall> {
    std::any value;
    bool interrupted = false;
    // The call changes the drive: an interrupt ends only its waits before the change is sent
    // (OperationCancelled, EINTR); once sent, it answers what the drive did.
    bool changes = false;
    std::optional<CancellationToken> cancel;
    // The answer, given the errno (0 on success) and the value.
    std::function<void(int, std::any&)> answer;
};

// The libfuse callbacks: each runs on the loop thread, from serve().
struct FuseSession::Operations {
    static void init(void* data, fuse_conn_info* connection) {
        if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
            connection->want |= FUSE_CAP_READDIRPLUS;
            connection->want &= ~unsigned(FUSE_CAP_READDIRPLUS_AUTO);
        }
        if ((connection->capable & FUSE_CAP_SPLICE_WRITE) != 0) {
            connection->want |= FUSE_CAP_SPLICE_WRITE;
        }
        // O_TRUNC comes with the open: a file opened to be rewritten is never fetched first.
        if ((connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) {
            connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
        }
        connection->max_background = backgroundRequests;
        connection->congestion_threshold = backgroundRequests * 3 / 4;
        static_cast<FuseSession*>(data)->answers_ = true;
    }

    // libfuse holds the request's lock while it calls this, and the answer takes that lock: the
    // cancellation, which may complete the request, comes from the event loop.
    static void interrupted(fuse_req_t, void* data) {
        auto pending = static_cast<PendingCall*>(data)->shared_from_this();
        pending->interrupted = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pending] {
                if (pending->cancel) {
                    pending->cancel->cancel();
                }
            },
            Qt::QueuedConnection);
    }

    static void answerDone(fuse_req_t request, const Done&) { fuse_reply_err(request, 0); }

    static fuse_entry_param entryOf(const DomainHost& host, DomainHost::Inode inode,
                                    const struct stat& attributes) {
        fuse_entry_param entry{};
        entry.ino = inode;
        entry.attr = attributes;
        entry.attr_timeout = host.kernelCacheSeconds();
        entry.entry_timeout = host.kernelCacheSeconds();
        return entry;
    }

    static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const std::optional<QString> childName = nameOf(request, name, ENOENT);
        if (!childName) {
            return;
        }
        self->answer<DomainHost::Entry>(
            request,
            [&host, parent, childName = *childName](CancellationToken cancel) {
                return host.lookup(parent, childName, cancel);
            },
            [&host](fuse_req_t request, const DomainHost::Entry& entry) {
                if (entry.inode == 0) {
                    // A miss the kernel keeps: an entry of inode 0.
                    fuse_entry_param miss{};
                    miss.entry_timeout = entry.missingFor;
                    fuse_reply_entry(request, &miss);
                    return;
                }
                replyEntry(host, request, entry);
            });
    }

    // The kernel counts a reference for each entry it takes (lookup, create, mkdir and each
    // entry of readdirplus but "." and ".."): the node's count follows it.
    static void replyEntry(DomainHost& host, fuse_req_t request, const DomainHost::Entry& entry) {
        const fuse_entry_param reply = entryOf(host, entry.inode, entry.attributes);
        if (fuse_reply_entry(request, &reply) == 0) {
            host.looked(entry.inode);
        }
    }

    static void forget(fuse_req_t request, fuse_ino_t inode, uint64_t count) {
        sessionOf(request)->host_.forget(inode, count);
        fuse_reply_none(request);
    }

    static void forgetMulti(fuse_req_t request, size_t count, fuse_forget_data* forgotten) {
        DomainHost& host = sessionOf(request)->host_;
        for (size_t index = 0; index < count; ++index) {
            host.forget(forgotten[index].ino, forgotten[index].nlookup);
        }
        fuse_reply_none(request);
    }

    static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        self->answer<struct stat>(
            request,
            [&host, inode](CancellationToken cancel) { return host.attributes(inode, cancel); },
            [&host](fuse_req_t request, const struct stat& attributes) {
                fuse_reply_attr(request, &attributes, host.kernelCacheSeconds());
            });
    }

    static void opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        self->answer<DomainHost::Listing>(
            request, [&host, inode](CancellationToken cancel) { return host.list(inode, cancel); },
            [self, folder = *info](fuse_req_t request, DomainHost::Listing& listing) mutable {
                folder.cache_readdir = 1;
                folder.keep_cache = listing.keepCache ? 1 : 0;
                folder.fh = self->nextListing_++;
                self->listings_.emplace(folder.fh, std::move(listing));
                fuse_reply_open(request, &folder);
            });
    }

    static void readdirWith(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                            fuse_file_info* info, bool plus) {
        FuseSession* self = sessionOf(request);
        const auto found = self->listings_.find(info->fh);
        if (found == self->listings_.end()) {
            fuse_reply_err(request, EBADF);
            return;
        }
        const DomainHost::Listing* listing = &found->second;
        // Entries 0 and 1 are "." and "..", then the children by name.
        std::vector<char> buffer(size);
        size_t used = 0;
        // The entries the kernel takes a reference to.
        std::vector<fuse_ino_t> taken;
        const off_t count = off_t(listing->entries.size()) + 2;
        for (off_t index = offset; index < count; ++index) {
            fuse_entry_param entry{};
            QByteArray name;
            if (index < 2) {
                name = index == 0 ? QByteArrayLiteral(".") : QByteArrayLiteral("..");
                entry.attr.st_ino = index == 0 ? inode : listing->parent;
                entry.attr.st_mode = S_IFDIR;
            } else {
                const DomainHost::DirectoryEntry& child = listing->entries.at(index - 2);
                name = child.name;
                entry = entryOf(self->host_, child.inode, child.attributes);
            }
            const size_t needed =
                plus ? fuse_add_direntry_plus(request, buffer.data() + used, size - used,
                                              name.constData(), &entry, index + 1)
                     : fuse_add_direntry(request, buffer.data() + used, size - used,
                                         name.constData(), &entry.attr, index + 1);
            if (needed > size - used) {
                break;
            }
            used += needed;
            if (plus && index >= 2) {
                taken.push_back(entry.ino);
            }
        }
        if (fuse_reply_buf(request, buffer.data(), used) == 0) {
            for (const fuse_ino_t child : taken) {
                self->host_.looked(child);
            }
        }
    }

    static void readdir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                        fuse_file_info* info) {
        readdirWith(request, inode, size, offset, info, false);
    }

    static void readdirplus(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                            fuse_file_info* info) {
        readdirWith(request, inode, size, offset, info, true);
    }

    static void releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        sessionOf(request)->listings_.erase(info->fh);
        fuse_reply_err(request, 0);
    }

    static void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const int flags = info->flags;
        // The worker's copy of the file's description is gone by the time of the answer.
        self->answer<DomainHost::OpenedFile>(
            request,
            [&host, inode, flags](CancellationToken cancel) {
                return host.open(inode, flags, cancel);
            },
            [file = *info](fuse_req_t request, const DomainHost::OpenedFile& opened) mutable {
                file.fh = opened.handle;
                file.keep_cache = opened.keepCache ? 1 : 0;
                file.direct_io = opened.directIo ? 1 : 0;
                fuse_reply_open(request, &file);
            });
    }

    static void read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
                     fuse_file_info* info) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const quint64 handle = info->fh;
        self->answer<CachedSpan>(
            request,
            [&host, handle, offset, size](CancellationToken cancel) {
                return host.read(handle, offset, qint64(size), cancel);
            },
            [](fuse_req_t request, const CachedSpan& span) {
                if (span.length == 0) {
                    fuse_reply_buf(request, nullptr, 0);
                    return;
                }
                // The bytes go from the cache file to the kernel without passing through
                // this process.
                fuse_bufvec data = FUSE_BUFVEC_INIT(size_t(span.length));
                data.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
                data.buf[0].fd = span.file->descriptor();
                data.buf[0].pos = span.offset;
                fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
            });
    }

    static void release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        FuseSession* self = sessionOf(request);
        fuse_reply_err(request, 0);
        self->host_.release(info->fh);
    }

    static void create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t,
                       fuse_file_info* info) {
        if (refusedAsTooLong(request, name)) {
            return;
        }
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const std::optional<QString> childName = nameOf(request, name, EILSEQ);
        if (!childName) {
            return;
        }
        const int flags = info->flags;
        self->answer<DomainHost::Created>(
            request,
            [&host, parent, childName = *childName, flags](CancellationToken cancel) {
                return host.create(parent, childName, flags, cancel);
            },
            [&host, file = *info](fuse_req_t request, const DomainHost::Created& created) mutable {
                const fuse_entry_param entry =
                    entryOf(host, created.entry.inode, created.entry.attributes);
                file.fh = created.opened.handle;
                file.keep_cache = 0;
                file.direct_io = 0;
                if (fuse_reply_create(request, &entry, &file) == 0) {
                    host.looked(created.entry.inode);
                }
            },
            true);
    }

    static void mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t) {
        if (refusedAsTooLong(request, name)) {
            return;
        }
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const std::optional<QString> childName = nameOf(request, name, EILSEQ);
        if (!childName) {
            return;
        }
        self->answer<DomainHost::Entry>(
            request,
            [&host, parent, childName = *childName](CancellationToken cancel) {
                return host.makeDirectory(parent, childName, cancel);
            },
            [&host](fuse_req_t request, const DomainHost::Entry& made) {
                replyEntry(host, request, made);
            },
            true);
    }

    static void write(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t offset,
                      fuse_file_info* info) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const quint64 handle = info->fh;
        // The request's buffer takes the next request while this one may still wait for its
        // turn on the file.
        self->answer<qint64>(
            request,
            [&host, handle, bytes = QByteArray(data, qsizetype(size)),
             offset](CancellationToken cancel) {
                return host.write(handle, bytes.constData(), bytes.size(), offset, cancel);
            },
            [](fuse_req_t request, qint64 written) { fuse_reply_write(request, size_t(written)); },
            true);
    }

    static void setattr(fuse_req_t request, fuse_ino_t inode, struct stat* wanted, int fields,
                        fuse_file_info* info) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const std::optional<qint64> size = (fields & FUSE_SET_ATTR_SIZE) != 0
                                               ? std::optional<qint64>(wanted->st_size)
                                               : std::nullopt;
        std::optional<timespec> modified;
        if ((fields & FUSE_SET_ATTR_MTIME_NOW) != 0) {
            modified.emplace();
            clock_gettime(CLOCK_REALTIME, &*modified);
        } else if ((fields & FUSE_SET_ATTR_MTIME) != 0) {
            modified = wanted->st_mtim;
        }
        // Through an open file (ftruncate, futimens): that handle changed the file.
        const std::optional<quint64> handle =
            info != nullptr ? std::optional<quint64>(info->fh) : std::nullopt;
        self->answer<struct stat>(
            request,
            [&host, inode, size, modified, handle](CancellationToken cancel) {
                return host.setAttributes(inode, size, modified, handle, cancel);
            },
            [&host](fuse_req_t request, const struct stat& attributes) {
                fuse_reply_attr(request, &attributes, host.kernelCacheSeconds());
            },
            true);
    }

    // close(2) and fsync(2) send the file's unsent changes and wait for them.
    static void sync(fuse_req_t request, fuse_file_info* info, bool fsync) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const quint64 handle = info->fh;
        self->answer<Done>(
            request,
            [&host, handle, fsync](CancellationToken cancel) {
                return done(host.flush(handle, fsync, cancel));
            },
            answerDone, true);
    }

    static void flush(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        sync(request, info, false);
    }

    static void fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* info) {
        sync(request, info, true);
    }

    static void removeEntry(fuse_req_t request, fuse_ino_t parent, const char* name, bool folder) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const std::optional<QString> childName = nameOf(request, name, ENOENT);
        if (!childName) {
            return;
        }
        self->answer<Done>(
            request,
            [&host, parent, childName = *childName, folder](CancellationToken cancel) {
                return done(host.remove(parent, childName, folder, cancel));
            },
            answerDone, true);
    }

    static void unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
        removeEntry(request, parent, name, false);
    }

    static void rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
        removeEntry(request, parent, name, true);
    }

    static void rename(fuse_req_t request, fuse_ino_t parent, const char* name,
                       fuse_ino_t newParent, const char* newName, unsigned int flags) {
        if (refusedAsTooLong(request, newName)) {
            return;
        }
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        const std::optional<QString> targetName = nameOf(request, newName, EILSEQ);
        if (!targetName) {
            return;
        }
        const std::optional<QString> oldName = nameOf(request, name, ENOENT);
        if (!oldName) {
            return;
        }
        self->answer<Done>(
            request,
            [&host, parent, oldName = *oldName, newParent, targetName = *targetName,
             flags](CancellationToken cancel) {
                return done(host.rename(parent, oldName, newParent, targetName, flags, cancel));
            },
            answerDone, true);
    }

    // Links and special files have no place on a drive.
    static void mknod(fuse_req_t request, fuse_ino_t, const char*, mode_t, dev_t) {
        fuse_reply_err(request, EPERM);
    }

    static void symlink(fuse_req_t request, const char*, fuse_ino_t, const char*) {
        fuse_reply_err(request, EPERM);
    }

    static void link(fuse_req_t request, fuse_ino_t, fuse_ino_t, const char*) {
        fuse_reply_err(request, EPERM);
    }

    static void statfs(fuse_req_t request, fuse_ino_t) {
        FuseSession* self = sessionOf(request);
        DomainHost& host = self->host_;
        self->answer<struct statvfs>(
            request, [&host](CancellationToken cancel) { return host.statistics(cancel); },
            [](fuse_req_t request, const struct statvfs& figures) {
                fuse_reply_statfs(request, &figures);
            });
    }
};

FuseSession::FuseSession(DomainHost& host) : host_(host) {}

FuseSession::~FuseSession() {
    close();
}

std::optional<QString> FuseSession::mount(const QString& mountPoint) {
    mountPoint_ = mountPoint;
    fuse_set_log_func(logLibfuse);
    static fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops table{};
        table.init = Operations::init;
        table.lookup = Operations::lookup;
        table.forget = Operations::forget;
        table.forget_multi = Operations::forgetMulti;
        table.getattr = Operations::getattr;
        table.opendir = Operations::opendir;
        table.readdir = Operations::readdir;
        table.readdirplus = Operations::readdirplus;
        table.releasedir = Operations::releasedir;
        table.open = Operations::open;
        table.read = Operations::read;
        table.release = Operations::release;
        table.statfs = Operations::statfs;
        table.create = Operations::create;
        table.mkdir = Operations::mkdir;
        table.write = Operations::write;
        table.setattr = Operations::setattr;
        table.flush = Operations::flush;
        table.fsync = Operations::fsync;
        table.unlink = Operations::unlink;
        table.rmdir = Operations::rmdir;
        table.rename = Operations::rename;
        table.mknod = Operations::mknod;
        table.symlink = Operations::symlink;
        table.link = Operations::link;
        return table;
    }();
    // Never allow_other: only the user's own processes may use the mount.
    const char* arguments[] = {"zephrilon-fileprovider", "-o",
                               "default_permissions,fsname=zephrilon,subtype=zephrilon"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
    session_ = fuse_session_new(&args, &operations, sizeof operations, this);
    // The session keeps its own copies of what it parsed; the list it grew is ours to free.
    fuse_opt_free_args(&args);
    const auto reason = [](const char* fallback) {
        std::lock_guard lock(lastMessageMutex);
        return lastMessage.isEmpty() ? QString::fromLatin1(fallback) : lastMessage;
    };
    if (session_ == nullptr) {
        return reason("the file system session could not be made");
    }
    if (fuse_session_mount(session_, QFile::encodeName(mountPoint).constData()) != 0) {
        fuse_session_destroy(session_);
        session_ = nullptr;
        return reason("the file system could not be mounted");
    }
    return std::nullopt;
}

void FuseSession::start() {
    notifier_ = std::make_unique<KernelNotifier>(session_);
    host_.setNotifier(notifier_.get());
    const int descriptor = fuse_session_fd(session_);
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    buffer_ = std::make_unique<fuse_buf>();
    reader_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(reader_.get(), &QSocketNotifier::activated, reader_.get(),
                     [this] { serve(); });
}

void FuseSession::serve() {
    for (int count = 0; count < requestsPerTurn && !ended_; ++count) {
        const int received = fuse_session_receive_buf(session_, buffer_.get());
        if (received == -EINTR) {
            continue;
        }
        if (received == -EAGAIN) {
            return;
        }
        if (received <= 0 || fuse_session_exited(session_) != 0) {
            // The kernel closed the session (unmounted), or it broke.
            if (received < 0) {
                qCWarning(lcHost, "the mount's requests could not be read: %s",
                          std::strerror(-received));
            }
            ended_ = true;
            reader_->setEnabled(false);
            return;
        }
        fuse_session_process_buf(session_, buffer_.get());
    }
}

template <typename T, typename Work, typename Answer>
void FuseSession::answer(void* request, Work work, Answer answer, bool changes) {
    const auto fuseRequest = static_cast<fuse_req_t>(request);
    if (stopping_) {
        fuse_reply_err(fuseRequest, EIO);
        return;
    }
    const auto pending = std::make_shared<PendingCall>();
    pending->changes = changes;
    pending->answer = [fuseRequest, answer = std::move(answer)](int error,
                                                                std::any& value) mutable {
        // Keeps a later interrupt away from the answered request.
        fuse_req_interrupt_func(fuseRequest, nullptr, nullptr);
        if (error != 0) {
            fuse_reply_err(fuseRequest, error);
        } else {
            answer(fuseRequest, std::any_cast<T&>(value));
        }
    };
    fuse_req_interrupt_func(fuseRequest, Operations::interrupted, pending.get());
    begin<T>(pending, std::move(work));
}

template <typename T, typename Work>
void FuseSession::begin(std::shared_ptr<PendingCall> pending, Work work) {
    if (pending->interrupted) {
        pending->answer(EINTR, pending->value);
        return;
    }
    pending->cancel = CancellationToken();
    running_.insert(pending.get(), pending);
    [](FuseSession* self, std::shared_ptr<PendingCall> pending, Work work,
       CancellationToken cancel) -> QCoro::Task<void> {
        int error = 0;
        try {
            T value = co_await work(cancel);
            pending->value = std::move(value);
        } catch (...) {
            error = ErrnoMapping::errnoFor(std::current_exception());
            // What failed once the request was interrupted failed for it; a change sent to the
            // drive is no longer stopped by it, and answers what the drive did.
            if (cancel.isCancelled() && !pending->changes) {
                error = EINTR;
            }
        }
        self->running_.remove(pending.get());
        pending->cancel.reset();
        pending->answer(error, pending->value);
        if (self->running_.isEmpty() && self->stopping_) {
            self->idle_.set();
        }
    }(this, pending, std::move(work), *pending->cancel);
}

QCoro::Task<void> FuseSession::stop() {
    stopping_ = true;
    if (session_ == nullptr) {
        co_return;
    }
    co_await host_.sendHeldTimes();
    host_.cancelSending();
    const auto running = running_.values();
    for (const auto& pending : running) {
        if (pending->cancel) {
            pending->cancel->cancel();
        }
    }
    // Requests that come meanwhile are still read, and answered EIO.
    if (!running_.isEmpty()) {
        co_await idle_.wait(CancellationToken());
    }
    host_.invalidate();
    // No request holds a lock now, so what it is sending goes through.
    host_.setNotifier(nullptr);
    if (notifier_) {
        notifier_->stop();
    }
    // Unmounting closes the session's descriptor: the kernel ends the session, and a process
    // still using the mount gets an error instead of waiting.
    reader_.reset();
    fuse_session_unmount(session_);
    qCInfo(lcHost, "unmounted %s", qUtf8Printable(mountPoint_));
    close();
}

void FuseSession::close() {
    reader_.reset();
    if (buffer_) {
        std::free(buffer_->mem);
        buffer_.reset();
    }
    if (session_ != nullptr) {
        fuse_session_destroy(session_);
        session_ = nullptr;
    }
}

}  // namespace zephrilon
