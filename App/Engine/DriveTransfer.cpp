#include "App/Engine/DriveTransfer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <exception>
#include <utility>

#include "App/Engine/ContentDigest.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/Core/Logging.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// The pause before each status request of a running job, and between looks for a service that
// stopped. A job's first status is asked for sooner, the pause doubling up to the interval: a
// small file is across in milliseconds, and would otherwise wait the whole interval.
constexpr auto statusInterval = 700ms;
constexpr auto firstStatusPause = 10ms;
// How long a stopped job is given to end before what it wrote is deleted.
constexpr int stopChecks = 30;
constexpr auto stopCheckInterval = 100ms;

std::chrono::milliseconds serviceWaitValue = 60s;

const QString occupiedText = QStringLiteral("A file with that name is already in that folder.");
const QString goneText = QStringLiteral("The file is no longer there.");
const QString stoppedText =
    QStringLiteral("The background service stopped before the file was whole.");
const QString shortText = QStringLiteral("What arrived is not the whole file.");
const QString differentText = QStringLiteral("What arrived differs from the original.");
const QString changedText =
    QStringLiteral("It changed while it was copied, so it was left as it is. Try again.");

// Whether the failure is the service's silence (not reached, or gone in the middle of a reply),
// rather than an answer or a cancellation.
bool isSilence(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RcloneError& error) {
        return error.kind() == RcloneError::Case::unreachable;
    } catch (const TransportError& error) {
        return !error.isCancelled();
    } catch (...) {
        return false;
    }
}

QString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return ErrorDescription::of(error);
    } catch (...) {
        return ErrorDescription::generic(QStringLiteral("Error"), QStringLiteral("unknown"), 0);
    }
}

// Whether the two entries' hashes (RcloneEntry::hash, "type:value") tell the same content; none
// when they cannot be compared (one has none, or they are of different types).
std::optional<bool> sameHash(const RcloneEntry& a, const RcloneEntry& b) {
    const qsizetype aType = a.hash.indexOf(u':');
    const qsizetype bType = b.hash.indexOf(u':');
    if (aType <= 0 || bType <= 0 || a.hash.left(aType) != b.hash.left(bType)) {
        return std::nullopt;
    }
    return a.hash.compare(b.hash, Qt::CaseInsensitive) == 0;
}

// Whether two looks at one file found the same version: size, time and hash where both give one.
bool sameVersion(const RcloneEntry& a, const RcloneEntry& b) {
    return a.size == b.size && a.modTime == b.modTime && sameHash(a, b).value_or(true);
}

// Waits until the service answers again and gives its process id; none when it did not within
// serviceWait(), or the wait was cancelled.
QCoro::Task<std::optional<qint64>> serviceBack(RcloneClient client, CancellationToken cancel) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            co_return co_await client.processId(cancel);
        } catch (const std::exception& error) {
            qCDebug(lcModel, "waiting for the service: %s", error.what());
        }
        if (cancel.isCancelled() || waited.elapsed() >= serviceWaitValue.count() ||
            !co_await sleepFor(statusInterval, cancel)) {
            co_return std::nullopt;
        }
    }
}

// Whether the failure was the service's silence and the service answers again: what the failed
// request did is then to be looked at, or the request made again.
QCoro::Task<bool> answersAfterSilence(std::exception_ptr failure, RcloneClient client) {
    if (!isSilence(failure)) {
        co_return false;
    }
    const std::optional<qint64> back = co_await serviceBack(client, CancellationToken());
    co_return back.has_value();
}

// Asks the service to stop the job and waits a moment for it to end, so that nothing writes
// after it. Best effort.
QCoro::Task<void> stopJob(RcloneClient client, qint64 job) {
    try {
        co_await client.stopJob(job);
        for (int check = 0; check < stopChecks; ++check) {
            if ((co_await client.jobStatus(job)).finished) {
                break;
            }
            co_await sleepFor(stopCheckInterval, CancellationToken());
        }
    } catch (const std::exception& error) {
        qCDebug(lcModel, "job not stopped: %s", error.what());
    }
    co_await client.forgetGroup(QStringLiteral("job/") + QString::number(job));
}

// One transfer under way.
class Transfer {
public:
    Transfer(DriveTransfer::Request request, DriveTransfer::Observer observer,
             CancellationToken cancel)
        : request_(std::move(request)),
          observer_(std::move(observer)),
          cancel_(std::move(cancel)),
          hashedSource_(request_.source.withContentHashes()),
          hashedDestination_(request_.destination.withContentHashes()) {}

    QCoro::Task<DriveTransfer::Result> run() {
        std::exception_ptr failure;
        try {
            // A taken name is no obstacle to rclone: a copy would replace the file there.
            const auto taken =
                co_await request_.destination.stat(request_.destinationPath, cancel_);
            if (taken) {
                co_return refused(occupiedText);
            }
            before_ = co_await hashedSource_.statFile(request_.sourcePath, cancel_);
            if (!before_) {
                co_return refused(goneText);
            }
            servicePid_ = co_await request_.source.processId(cancel_);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_return cancel_.isCancelled() ? cutShort(refused(QString()))
                                            : refused(describe(failure));
        }

        // From here on the service may have written to the hidden name.
        try {
            const QJsonObject body{
                {QStringLiteral("srcFs"), request_.source.fs()},
                {QStringLiteral("srcRemote"), request_.sourcePath},
                {QStringLiteral("dstFs"), request_.destination.fs()},
                {QStringLiteral("dstRemote"), request_.temporaryPath},
                // rclone would take a copy whose source was deleted meanwhile for a corrupt
                // one and delete it, the only copy left: finish() checks the copy instead.
                {QStringLiteral("_config"), QJsonObject{{QStringLiteral("IgnoreChecksum"), true}}},
                {QStringLiteral("_async"), true}};
            const QByteArray reply =
                co_await request_.source.post(QStringLiteral("operations/copyfile"), body, cancel_);
            job_ = RcloneClient::jobId(reply);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_return co_await cleanUp(describe(failure));
        }
        if (observer_.started) {
            observer_.started({job_, servicePid_});
        }
        co_return co_await follow();
    }

private:
    static DriveTransfer::Result refused(const QString& reason) {
        return {DriveTransfer::Outcome::failed, reason, false, std::nullopt};
    }

    // The first hash type of the source's drive that the destination's keeps too; none when
    // they share none.
    QCoro::Task<std::optional<QString>> commonHash() const {
        const QStringList from = co_await request_.source.supportedHashes(std::nullopt, cancel_);
        const QStringList to = co_await request_.destination.supportedHashes(std::nullopt, cancel_);
        for (const QString& type : from) {
            if (to.contains(type, Qt::CaseInsensitive)) {
                co_return type;
            }
        }
        co_return std::nullopt;
    }

    // Polls the job until it ends, then finishes the transfer.
    QCoro::Task<DriveTransfer::Result> follow() {
        const QString group = QStringLiteral("job/") + QString::number(job_);
        std::chrono::milliseconds pause = firstStatusPause;
        for (;;) {
            if (!co_await sleepFor(pause, cancel_)) {
                co_return co_await cancelled();
            }
            pause = std::min<std::chrono::milliseconds>(pause * 2, statusInterval);
            RcloneClient::JobState state;
            std::exception_ptr failure;
            try {
                state = co_await request_.source.jobStatus(job_, cancel_);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (cancel_.isCancelled()) {
                    co_return co_await cancelled();
                }
                const std::optional<qint64> pid = co_await serviceBack(request_.source, cancel_);
                if (!pid && cancel_.isCancelled()) {
                    co_return co_await cancelled();
                }
                if (!pid) {
                    co_return co_await cleanUp(stoppedText);
                }
                if (*pid == servicePid_ && isSilence(failure)) {
                    continue;  // a passing silence: the same service still runs the job
                }
                // The service that ran the job is gone (or no longer knows it): what the drives
                // hold tells whether the bytes arrived.
                qCInfo(lcModel, "transfer job lost; judged by what the drives hold");
                co_return co_await finish(true);
            }
            if (state.finished) {
                co_await request_.source.forgetGroup(group);
                if (state.error) {
                    co_return co_await cleanUp(co_await failureOf(*state.error));
                }
                co_return co_await finish(false);
            }
            if (observer_.progress) {
                try {
                    const RcloneClient::TransferStats stats =
                        co_await request_.source.stats(group, cancel_);
                    observer_.progress(stats.bytes, stats.totalBytes);
                } catch (const std::exception& error) {
                    // Progress is shown when it can be read; the job goes on regardless.
                    qCDebug(lcModel, "no transfer progress: %s", error.what());
                }
            }
        }
    }

    // The sentence for the job's error: a source that changed meanwhile says so, whatever
    // rclone made of it (sizes that differ, a source being updated). So does finish().
    QCoro::Task<QString> failureOf(QString error) {
        const bool changed = co_await sourceChanged();
        if (changed) {
            co_return changedText;
        }
        co_return DriveTransfer::jobFailure(error, request_.destinationName);
    }

    // Whether the source is still there and no longer the version that was copied.
    QCoro::Task<bool> sourceChanged() {
        try {
            const std::optional<RcloneEntry> now =
                co_await hashedSource_.statFile(request_.sourcePath, cancel_);
            co_return now && !sameVersion(*before_, *now);
        } catch (const std::exception& failure) {
            qCDebug(lcModel, "the source was not looked at again: %s", failure.what());
            co_return false;
        }
    }

    QCoro::Task<DriveTransfer::Result> cancelled() {
        co_await stopJob(request_.source, job_);
        co_return co_await cleanUp(QString());
    }

    // The result of a transfer that ends without its file: cancelled when the caller asked.
    DriveTransfer::Result cutShort(DriveTransfer::Result result) const {
        if (cancel_.isCancelled()) {
            result.outcome = DriveTransfer::Outcome::cancelled;
            result.reason.reset();
        }
        return result;
    }

    // Checks what landed under the hidden name, gives it the destination's name and, for a move,
    // deletes the source when it is still what was copied. `lost`: the job's own end is not
    // known, so the content itself is compared where no hash can be.
    QCoro::Task<DriveTransfer::Result> finish(bool lost) {
        DriveTransfer::Result result{DriveTransfer::Outcome::done, std::nullopt, false,
                                     std::nullopt};
        std::optional<QString> refusal;
        std::optional<RcloneEntry> after;
        std::exception_ptr failure;
        try {
            const std::optional<RcloneEntry> landed =
                co_await hashedDestination_.statFile(request_.temporaryPath, cancel_);
            if (!landed || landed->size != before_->size) {
                refusal = lost ? stoppedText : shortText;
            } else if (const std::optional<bool> same = sameHash(*before_, *landed)) {
                if (!*same) {
                    refusal = differentText;
                }
            } else if (lost) {
                const QString sent =
                    co_await ContentDigest::of(request_.source, request_.sourcePath, cancel_);
                const QString arrived = co_await ContentDigest::of(request_.destination,
                                                                   request_.temporaryPath, cancel_);
                if (sent != arrived) {
                    refusal = stoppedText;
                }
            }
            // rclone's own check after the copy is off (see run()): the copy is checked here,
            // by a hash both drives keep, as rclone would, else, for a move or when the MD5 of
            // what landed is asked for, by the source's MD5 (stored, or worked out without
            // sending the bytes, as a local disk does) against the bytes read back. A source
            // deleted meanwhile gives no hash: its copy is kept.
            std::optional<QString> arrived;
            const bool unchecked = !refusal && !lost && !sameHash(*before_, *landed);
            std::optional<QString> common;
            if (unchecked) {
                common = co_await commonHash();
            }
            // A plain copy between drives that share no hash is checked by its size alone, as
            // rclone does: the source's MD5 would only be worked out to go unused.
            if (unchecked && (common || request_.move || request_.digest)) {
                const QString type = common.value_or(QStringLiteral("md5"));
                const std::optional<QString> sent =
                    co_await request_.source.hash(request_.sourcePath, type, std::nullopt, cancel_);
                if (sent && common) {
                    const std::optional<QString> there = co_await request_.destination.hash(
                        request_.temporaryPath, type, std::nullopt, cancel_);
                    if (there && there->compare(*sent, Qt::CaseInsensitive) != 0) {
                        refusal = differentText;
                    } else if (there &&
                               type.compare(QStringLiteral("md5"), Qt::CaseInsensitive) == 0) {
                        arrived = there->toLower();
                    }
                } else if (sent && (request_.move || request_.digest)) {
                    arrived = co_await ContentDigest::of(request_.destination,
                                                         request_.temporaryPath, cancel_);
                    if (arrived->compare(*sent, Qt::CaseInsensitive) != 0) {
                        refusal = differentText;
                    }
                }
            }
            if (!refusal && request_.digest) {
                // Not a conditional around the co_await: g++ 12 destroys its temporary twice.
                if (!arrived) {
                    arrived = co_await ContentDigest::of(request_.destination,
                                                         request_.temporaryPath, cancel_);
                }
                result.md5 = arrived;
            }
            if (!refusal && request_.move) {
                after = co_await hashedSource_.statFile(request_.sourcePath, cancel_);
            }
            // Another may have taken the name while the bytes travelled.
            if (!refusal) {
                const auto taken =
                    co_await request_.destination.stat(request_.destinationPath, cancel_);
                if (taken) {
                    refusal = occupiedText;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_return co_await cleanUp(describe(failure));
        }
        if (refusal && (*refusal == shortText || *refusal == differentText)) {
            // Not awaited inside the condition: g++ 12 miscompiles a co_await there.
            const bool changed = co_await sourceChanged();
            if (changed) {
                refusal = changedText;
            }
        }
        if (refusal) {
            co_return co_await cleanUp(*refusal);
        }

        // Once whole, the file takes its name: from here on the transfer is not cancelled.
        try {
            co_await request_.destination.move(request_.temporaryPath, request_.destinationPath,
                                               CancellationToken(), RcloneClient::Wait::job);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const bool renamed = co_await renamedAfterAll(failure);
            if (!renamed) {
                co_return co_await cleanUp(describe(failure));
            }
        }
        if (!request_.move) {
            co_return result;
        }
        if (!after) {
            qCInfo(lcModel, "moved file deleted meanwhile; the copy is the only one");
            result.outcome = DriveTransfer::Outcome::sourceGone;
            co_return result;
        }
        if (!sameVersion(*before_, *after)) {
            qCInfo(lcModel, "moved file changed meanwhile; the source is kept");
            result.outcome = DriveTransfer::Outcome::sourceChanged;
            co_return result;
        }
        try {
            co_await request_.source.deleteFile(request_.sourcePath);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const bool gone = co_await sourceGoneAfterAll(failure);
            if (!gone) {
                result.outcome = DriveTransfer::Outcome::sourceNotDeleted;
                result.reason = describe(failure);
            }
        }
        co_return result;
    }

    // Whether the hidden file has its name after a move that failed: where the service fell
    // silent, it may have done it before.
    QCoro::Task<bool> renamedAfterAll(std::exception_ptr failure) {
        const bool answers = co_await answersAfterSilence(failure, request_.destination);
        if (!answers) {
            co_return false;
        }
        try {
            const auto named = co_await request_.destination.statFile(request_.destinationPath);
            const auto hidden = co_await request_.destination.statFile(request_.temporaryPath);
            co_return named && !hidden && named->size == before_->size;
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not tell whether the transfer took its name: %s",
                      error.what());
            co_return false;
        }
    }

    // Whether the source is gone after a delete that failed: where the service fell silent, it
    // may have deleted it before.
    QCoro::Task<bool> sourceGoneAfterAll(std::exception_ptr failure) {
        const bool answers = co_await answersAfterSilence(failure, request_.source);
        if (!answers) {
            co_return false;
        }
        try {
            co_return !co_await request_.source.statFile(request_.sourcePath);
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not tell whether the moved file's source is gone: %s",
                      error.what());
            co_return false;
        }
    }

    // Fails the transfer, deleting what reached the hidden name; when that cannot be done (the
    // service is gone), the result says it is left over.
    QCoro::Task<DriveTransfer::Result> cleanUp(QString reason) {
        DriveTransfer::Result result = refused(reason);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::exception_ptr failure;
            try {
                const auto left = co_await request_.destination.statFile(request_.temporaryPath);
                if (left) {
                    co_await request_.destination.deleteFile(request_.temporaryPath);
                }
                co_return cutShort(result);
            } catch (...) {
                failure = std::current_exception();
            }
            qCWarning(lcModel, "what a failed transfer sent is not deleted yet: %s",
                      qUtf8Printable(describe(failure)));
            const bool answers = co_await answersAfterSilence(failure, request_.destination);
            if (!answers) {
                break;
            }
        }
        result.leftover = true;
        co_return cutShort(result);
    }

    DriveTransfer::Request request_;
    DriveTransfer::Observer observer_;
    CancellationToken cancel_;
    RcloneClient hashedSource_;
    RcloneClient hashedDestination_;
    std::optional<RcloneEntry> before_;  // the source as it was before the copy
    qint64 servicePid_ = 0;
    qint64 job_ = 0;
};

}  // namespace

QCoro::Task<DriveTransfer::Result> DriveTransfer::run(Request request, Observer observer,
                                                      CancellationToken cancel) {
    Transfer transfer(std::move(request), std::move(observer), std::move(cancel));
    co_return co_await transfer.run();
}

QCoro::Task<bool> DriveTransfer::settleLeftover(RcloneClient destination, QString temporaryPath,
                                                std::optional<Job> job) {
    try {
        if (job) {
            const qint64 pid = co_await destination.processId();
            if (pid == job->servicePid) {
                co_await stopJob(destination, job->id);
            }
        }
        const auto left = co_await destination.statFile(temporaryPath);
        if (left) {
            co_await destination.deleteFile(temporaryPath);
        }
        co_return true;
    } catch (const std::exception& error) {
        qCWarning(lcModel, "a transfer's leftover is left to settle later: %s", error.what());
        co_return false;
    }
}

std::chrono::milliseconds DriveTransfer::serviceWait() {
    return serviceWaitValue;
}

void DriveTransfer::setServiceWait(std::chrono::milliseconds wait) {
    serviceWaitValue = wait;
}

QString DriveTransfer::jobFailure(const QString& error, const QString& destinationName) {
    // A WebDAV server's 507, a provider's quota, a full disk; never a rate limit, which some
    // providers also word as a quota.
    static const QRegularExpression full(
        QStringLiteral("(^|:\\s*)507\\b|insufficient storage|no space left|"
                       "not enough (free )?space|remaining disk space|disk full|storage ?quota|"
                       "quota ?exceeded|"
                       "over quota|exceeds? (your |the )?quota"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression rate(QStringLiteral("rate ?limit"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (full.match(error).hasMatch() && !rate.match(error).hasMatch()) {
        return destinationName + QStringLiteral(" has no room for it.");
    }
    return error;
}

}  // namespace zephrilon
