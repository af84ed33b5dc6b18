#pragma once

#include <QString>
#include <QTemporaryDir>

namespace zephrilon::fixtures {

// A small file system of its own for one test: a tmpfs of `bytes` mounted on a new temporary
// folder, or on the folder `at` (made when missing), unmounted (lazily, so that a file left open
// does not keep it) when this goes, also when the test fails. Mounting needs the right to (root
// here): without it `isMounted()` is false and `reason()` says why, for the test to skip with.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes, const QString& at = {});
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted_; }
    const QString& reason() const { return reason_; }
    // The mounted folder.
    QString path() const { return at_.isEmpty() ? folder_.path() : at_; }

    // Takes every byte left with a file of its own (`filler` beside the others): every write
    // that needs room fails with ENOSPC from then on. Returns false when it could not.
    bool fill();
    // Gives back what fill() took.
    void release();
    // The bytes a process may still write there.
    qint64 available() const;

private:
    QTemporaryDir folder_;
    QString at_;
    bool mounted_ = false;
    QString reason_;
};

}  // namespace zephrilon::fixtures

// Skips the test when the disk could not be mounted, with the reason.
#define ZEPHRILON_SKIP_WITHOUT_SMALL_DISK(disk)                                                \
    do {                                                                                       \
        if (!(disk).isMounted()) {                                                             \
            GTEST_SKIP() << "no small file system to fill: " << (disk).reason().toStdString(); \
        }                                                                                      \
    } while (false)
