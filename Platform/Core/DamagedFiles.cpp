/*
 * Keeps a process-wide list of the app's files found unreadable and passes each one to the
 * observers that asked. setAside and keepCopy have AtomicFile move or copy the file, then note
 * logs it, appends it to the list and queues a call to each live observer. One mutex guards the
 * list and the observer map, and every call to an observer is queued to its owner's event loop, so
 * none runs under that mutex.
 */
#include "Platform/Core/DamagedFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <map>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"

namespace zephrilon::DamagedFiles {

namespace {

struct Registry {
    QMutex mutex;
    QList<Kept> kept;
    // Keyed by the raw owner pointer so that stopObserving can find the entry; once the owner is
    // destroyed its QPointer is null, and note skips the entry.
    std::map<QObject*, std::pair<QPointer<QObject>, std::function<void(const Kept&)>>> observers;
};

Registry& registry() {
    static Registry shared;
    return shared;
}

void tell(QObject* owner, const std::function<void(const Kept&)>& observer, const Kept& kept) {
    // Never inside the caller's step (nor under the registry's lock).
    QMetaObject::invokeMethod(
        owner, [observer, kept] { observer(kept); }, Qt::QueuedConnection);
}

void note(const QString& path, const QString& copy) {
    qCWarning(lcConfig, "%s did not read; it was kept as %s", qUtf8Printable(path),
              qUtf8Printable(copy));
    const Kept kept{path, copy};
    Registry& shared = registry();
    const QMutexLocker lock(&shared.mutex);
    shared.kept.append(kept);
    for (const auto& [owner, entry] : shared.observers) {
        if (entry.first) {
            tell(entry.first.data(), entry.second, kept);
        }
    }
}

}  // namespace

std::optional<QString> setAside(const QString& path) {
    // Asked before the move, since afterwards nothing stands at path.
    const bool folder = QFileInfo(path).isDir();
    const std::optional<QString> aside = AtomicFile::setAside(path);
    if (!aside) {
        qCWarning(lcConfig, "%s does not read and could not be moved aside", qUtf8Printable(path));
        return std::nullopt;
    }
    if (folder) {
        // Kept for a look: its owner can still open it.
        QFile::setPermissions(
            *aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    note(path, *aside);
    return aside;
}

std::optional<QString> keepCopy(const QString& path) {
    const std::optional<QString> copy = AtomicFile::keepCopy(path);
    if (!copy) {
        qCWarning(lcConfig, "%s does not read and no copy of it could be kept",
                  qUtf8Printable(path));
        return std::nullopt;
    }
    note(path, *copy);
    return copy;
}

void observe(QObject* owner, std::function<void(const Kept&)> observer) {
    Registry& shared = registry();
    const QMutexLocker lock(&shared.mutex);
    const QString home = Paths::home();
    for (const Kept& kept : std::as_const(shared.kept)) {
        // The trailing slash keeps "/home/ab/x" from counting as under "/home/a"; with no home,
        // nothing is replayed.
        if (!home.isEmpty() && kept.original.startsWith(home + u'/')) {
            tell(owner, observer, kept);
        }
    }
    // Registered under the same lock as the replay, so a file noted meanwhile is told once;
    // observing again with the same owner replaces its observer.
    shared.observers[owner] = {QPointer<QObject>(owner), std::move(observer)};
}

void stopObserving(QObject* owner) {
    Registry& shared = registry();
    const QMutexLocker lock(&shared.mutex);
    shared.observers.erase(owner);
}

}  // namespace zephrilon::DamagedFiles
