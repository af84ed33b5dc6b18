#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

// One file copied or moved from one drive to another by the rclone service, so that no part of
// a file ever stands under its name and a move never loses what it moves:
// - the bytes go by a job of the service to a hidden name beside the destination (the prefix of
//   uploads in flight), and take the destination's name only once they are there whole;
// - a move deletes its source only when the source is still what was copied: its size, time and
//   hash (where the drive keeps one), looked at before the copy and again after it, and what
//   landed has the source's hash: one both drives keep, else the source's MD5 against the
//   bytes read back;
// - a job the service lost (it stopped, and a new process answers) is judged by what the two
//   drives hold;
// - a transfer that fails deletes what reached the hidden name; when the service cannot be asked
//   to, the result says so, and settleLeftover() deletes it later.
class DriveTransfer {
public:
    struct Request {
        RcloneClient source;  // its fs is the source drive's remote
        QString sourcePath;
        RcloneClient destination;  // its fs is the destination drive's remote
        QString destinationPath;
        QString destinationName;  // the destination drive's display name, for the sentences
        // Beside destinationPath, named with RcloneClient::temporaryUploadPrefix.
        QString temporaryPath;
        bool move = false;
        // Take the MD5 of what landed (the drive's own, else of the bytes read back), so that a
        // later look can tell whether the file changed since.
        bool digest = false;
    };

    enum class Outcome {
        done,              // copied, or moved with the source deleted
        sourceChanged,     // a move whose source changed meanwhile: copied, the source left
        sourceGone,        // a move whose source another deleted meanwhile: the copy is all
        sourceNotDeleted,  // a move whose source could not be deleted: copied (reason says why)
        failed,            // nothing under the destination's name; the source as it was
        cancelled,         // cut short by the caller: as failed, without a reason
    };

    struct Result {
        Outcome outcome = Outcome::failed;
        // Why it failed, or why the source was not deleted: a sentence.
        std::optional<QString> reason;
        // The hidden name may still hold bytes: the service could not be asked to delete them.
        bool leftover = false;
        // The MD5 of what landed (lower-case hex), when asked for and it could be taken.
        std::optional<QString> md5;
    };

    // A job of the service: its number, and the service process that numbered it.
    struct Job {
        qint64 id = 0;
        qint64 servicePid = 0;

        bool operator==(const Job&) const = default;
    };

    // What the caller hears while the transfer runs: the job once it started, and its progress
    // (bytes copied so far, and in all).
    struct Observer {
        std::function<void(Job job)> started;
        std::function<void(qint64 bytes, qint64 totalBytes)> progress;
    };

    // Runs the transfer. Never throws: a failure is the result's.
    static QCoro::Task<Result> run(Request request, Observer observer = {},
                                   CancellationToken cancel = {});

    // Deletes what a transfer cut short left at `temporaryPath` of the destination, first
    // stopping its job when the service that runs it still does. True once nothing is there;
    // false while the service or the drive cannot be asked.
    static QCoro::Task<bool> settleLeftover(RcloneClient destination, QString temporaryPath,
                                            std::optional<Job> job);

    // How long a transfer waits for a service that stopped to answer again (the service's
    // supervisor starts it again within seconds): 60 s, lowered by tests.
    static std::chrono::milliseconds serviceWait();
    static void setServiceWait(std::chrono::milliseconds wait);

    // The sentence for a job's error text: the drive has no room when the server said so (507
    // Insufficient Storage, a quota or a full disk), else rclone's text as it came.
    static QString jobFailure(const QString& error, const QString& destinationName);
};

}  // namespace zephrilon
