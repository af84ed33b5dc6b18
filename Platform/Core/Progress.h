#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>

namespace zephrilon {

// The progress of one piece of work in units (bytes of a transfer, files of a batch): a total,
// how much of it is done, how many files it spans and whether it has finished. Its owner hands
// it to the work and reads it from anywhere, so every field is atomic.
class Progress {
public:
    explicit Progress(qint64 totalUnitCount = 0) : total_(totalUnitCount) {}

    qint64 totalUnitCount() const { return total_.load(); }
    void setTotalUnitCount(qint64 count) { total_.store(count); }
    qint64 completedUnitCount() const { return completed_.load(); }
    void setCompletedUnitCount(qint64 count) { completed_.store(count); }
    // How many files the work spans; 0 when it does not count files.
    qint64 fileTotalCount() const { return files_.load(); }
    void setFileTotalCount(qint64 count) { files_.store(count); }
    bool isFinished() const { return finished_.load(); }
    void setFinished(bool finished) { finished_.store(finished); }
    // How many files of the work failed and wait to be tried again; 0 when it keeps no count.
    qint64 failedFileCount() const { return failed_.load(); }
    void setFailedFileCount(qint64 count) { failed_.store(count); }

private:
    std::atomic<qint64> total_;
    std::atomic<qint64> completed_{0};
    std::atomic<qint64> files_{0};
    std::atomic<qint64> failed_{0};
    std::atomic<bool> finished_{false};
};

// The kinds of file operation a domain's global progress follows.
namespace ProgressFileOperationKind {
inline const QString downloading = QStringLiteral("downloading");
inline const QString uploading = QStringLiteral("uploading");
}  // namespace ProgressFileOperationKind

}  // namespace zephrilon
