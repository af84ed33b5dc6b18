#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace zephrilon {

// One transfer between drives in progress, as the status strip shows it.
struct CrossCloudTransfer {
    QString name;  // the file's name
    QString from;  // the source drive's display name
    QString to;    // the destination drive's display name
    bool move = false;

    bool operator==(const CrossCloudTransfer&) const = default;
};

// How far the transfer in progress is: bytes copied so far and the file's bytes in all.
struct CrossCloudProgress {
    qint64 bytes = 0;
    qint64 totalBytes = 0;

    bool operator==(const CrossCloudProgress&) const = default;
};

// What one call of transferBetweenDrives came to, for the caller that awaited it (the model's
// notice is shared by every transfer and may already tell of another one).
struct TransferOutcome {
    enum class Result {
        notStarted,  // the service's configuration could not be read; nothing was sent
        succeeded,
        // A move that left its source in place: the file was copied, and the notice says why
        // the source was kept (it changed meanwhile, or could not be deleted).
        keptSource,
        // A move whose source something else deleted meanwhile: the copy is the only one left,
        // and is recorded and undone as a move.
        sourceGone,
        failed,  // nothing under the destination's name, the source as it was
    };

    Result result = Result::notStarted;
    // The sentence the call put into the notice; none when it did not start.
    std::optional<QString> notice;
    // Where the file was to go on the destination drive.
    QString destinationPath;
    // The MD5 of the bytes that landed (lower-case hex), when the call asked for it and it could
    // be taken.
    std::optional<QString> md5;

    bool operator==(const TransferOutcome&) const = default;
};

}  // namespace zephrilon
