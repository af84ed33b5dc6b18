// Room for the app's own files: on a full disk every setting, list and record the app writes
// fails, each keeping its last whole version, and the window and the tray say so until there is
// room again.

#include <QDir>
#include <QTimer>
#include <chrono>

#include "App/Model/AppModel.h"
#include "App/Text/DisplayPath.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Shared/Config/AppGroup.h"

namespace zephrilon {

namespace {

const QString diskFull = QStringLiteral("The disk is full: Zephrilon cannot save its settings.");
// How soon a disk that filled up, or got room again, shows.
constexpr std::chrono::seconds storageCheckInterval{5};

}  // namespace

void AppModel::setStorageNotice(std::optional<QString> text) {
    publish(storageNotice_, std::move(text), &AppModel::storageNoticeChanged);
}

QStringList AppModel::notices() const {
    QStringList shown;
    if (storageNotice_) {
        shown.append(*storageNotice_);
    }
    if (encryptionNotice_) {
        shown.append(*encryptionNotice_);
    }
    for (const FilesProblem& problem : filesProblems_) {
        shown.append(problem.notice);
    }
    for (const DamagedFiles::Kept& kept : keptAside_) {
        shown.append(QStringLiteral("Zephrilon could not read %1; it was kept as %2, and what "
                                    "could be read of it is still used.")
                         .arg(DisplayPath::display(kept.original, QDir::homePath()),
                              DisplayPath::display(kept.copy, QDir::homePath())));
    }
    if (const std::optional<QString> rebuild = rebuildNotice()) {
        shown.append(*rebuild);
    }
    if (drivesNotice_) {
        shown.append(*drivesNotice_);
    }
    return shown;
}

void AppModel::checkStorage() {
    // The container holds what the app and the drives share; without one (a disk too full to
    // make it), the home it would be made in.
    const QString folder = AppGroup::containerURL().value_or(Paths::home());
    const bool full = !folder.isEmpty() && AtomicFile::isFull(folder);
    if (full != storageNotice_.has_value()) {
        if (full) {
            qCWarning(lcModel, "the disk of %s is full: nothing the app keeps can be saved",
                      qUtf8Printable(folder));
        } else {
            qCInfo(lcModel, "the disk of %s has room again", qUtf8Printable(folder));
        }
    }
    setStorageNotice(full ? std::optional(diskFull) : std::nullopt);
}

void AppModel::watchStorage() {
    if (!storageWatch_) {
        storageWatch_ = new QTimer(this);
        storageWatch_->setObjectName(QStringLiteral("storageWatch"));
        storageWatch_->setInterval(storageCheckInterval);
        connect(storageWatch_, &QTimer::timeout, this, [this] {
            checkStorage();
            // The drives that the app's own files keep from working follow them.
            if (checkFiles()) {
                refreshHealth();
            }
        });
        storageWatch_->start();
    }
    checkStorage();
    checkFiles();
}

}  // namespace zephrilon
