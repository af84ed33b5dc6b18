#include "App/Engine/ChangePoller.h"

#include <QPointer>

#include "App/Engine/DriveDomain.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Logging.h"
#include "Platform/Desktop/PathMonitor.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon {

namespace {

// Where a drive's last check is kept between runs.
QString keptCheckKey(const QString& domainIdentifier) {
    return QStringLiteral("lastChecked/") + domainIdentifier;
}

}  // namespace

ChangePoller::ChangePoller(std::unique_ptr<PathMonitor> monitor, QObject* parent)
    : QObject(parent), monitor_(monitor ? std::move(monitor) : std::make_unique<PathMonitor>()) {
    connect(monitor_.get(), &PathMonitor::pathUpdated, this, &ChangePoller::pathUpdated);
}

ChangePoller::~ChangePoller() = default;

std::chrono::seconds ChangePoller::interval(const QString& backend) {
    using namespace std::chrono_literals;
    const QString name = FeaturedBackend::canonicalName(backend);
    for (const char* object : {"s3", "googlecloudstorage", "azureblob", "b2"}) {
        if (name == QLatin1String(object)) {
            return 300s;
        }
    }
    for (const char* server : {"sftp", "webdav", "ftp", "smb"}) {
        if (name == QLatin1String(server)) {
            return 60s;
        }
    }
    for (const char* cloud : {"drive", "dropbox", "onedrive", "box", "pcloud", "mega"}) {
        if (name == QLatin1String(cloud)) {
            return 120s;
        }
    }
    return 180s;
}

void ChangePoller::start(QList<RuntimeConfig::Drive> drives) {
    drives_ = std::move(drives);
    stop();
    startNetworkMonitoring();
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        auto& timer = timers_[drive.domainIdentifier];
        timer = std::make_unique<TaskHandle>();
        // The loop holds the poller weakly: a poller that is gone is not polled, and the loop
        // sleeps on until it is cancelled.
        timer->start(
            [poller = QPointer(this), drive](CancellationToken cancel) -> QCoro::Task<void> {
                if (poller) {
                    co_await poller->poll(drive);
                }
                const std::chrono::milliseconds pause = interval(drive.backend);
                while (!cancel.isCancelled()) {
                    co_await sleepFor(pause, cancel);
                    if (cancel.isCancelled()) {
                        co_return;
                    }
                    if (poller) {
                        co_await poller->poll(drive);
                    }
                }
            });
    }
}

void ChangePoller::stop() {
    timers_.clear();
}

QCoro::Task<void> ChangePoller::poll(RuntimeConfig::Drive drive) {
    if (!isOnline_) {
        co_return;
    }
    const auto manager = FileProviderManager::manager(driveDomain(drive));
    if (!manager) {
        co_return;
    }
    const QPointer self(this);
    bool signalled = true;
    bool unanswered = false;
    try {
        co_await manager->signalEnumerator(FileProviderItemIdentifier::workingSet);
    } catch (const FileProviderManagerError& error) {
        qCDebug(lcPoller, "signal failed for %s", qUtf8Printable(drive.displayName));
        signalled = false;
        // The host could not reach the drive, or serves it as disconnected; any other refusal
        // says nothing of whether the drive answers.
        unanswered = error.domain() == FileProviderManagerError::fileProviderErrorDomain &&
                     error.code() == int(FileProviderError::Code::serverUnreachable);
    }
    if (!self) {
        co_return;
    }
    if (signalled || unanswered) {
        emit answered(drive.domainIdentifier, signalled);
    }
    if (!signalled) {
        // A host killed with its supervisor answers no more: it is started again here.
        try {
            co_await FileProviderManager::restartIfStopped(driveDomain(drive));
        } catch (const FileProviderManagerError& error) {
            qCWarning(lcPoller, "the file system of %s could not be started again: %s",
                      qUtf8Printable(drive.displayName), qUtf8Printable(error.description()));
        }
        co_return;
    }
    noteChecked(drive.domainIdentifier);
}

void ChangePoller::noteChecked(const QString& domainIdentifier) {
    const QDateTime now = QDateTime::currentDateTime();
    lastPolled_.insert(domainIdentifier, now);
    Defaults::setValue(keptCheckKey(domainIdentifier), now.toUTC().toString(Qt::ISODate));
    emit lastPolledChanged();
}

void ChangePoller::restore(const QList<RuntimeConfig::Drive>& drives) {
    bool changed = false;
    for (const RuntimeConfig::Drive& drive : drives) {
        if (lastPolled_.contains(drive.domainIdentifier)) {
            continue;
        }
        const QDateTime kept = QDateTime::fromString(
            Defaults::stringValue(keptCheckKey(drive.domainIdentifier)), Qt::ISODate);
        if (kept.isValid()) {
            lastPolled_.insert(drive.domainIdentifier, kept.toLocalTime());
            changed = true;
        }
    }
    if (changed) {
        emit lastPolledChanged();
    }
}

void ChangePoller::forget(const QString& domainIdentifier) {
    Defaults::remove(keptCheckKey(domainIdentifier));
    if (lastPolled_.remove(domainIdentifier) > 0) {
        emit lastPolledChanged();
    }
}

void ChangePoller::startNetworkMonitoring() {
    monitor_->start();
}

void ChangePoller::pathUpdated(bool satisfied) {
    // The first reading acts whatever it says: a drive may still be disconnected from an
    // earlier run that ended offline, or be connected while this run starts offline.
    const bool first = !pathKnown_;
    pathKnown_ = true;
    if (!first && satisfied == isOnline_) {
        return;
    }
    if (satisfied != isOnline_) {
        isOnline_ = satisfied;
        emit isOnlineChanged();
    }
    // Runs on by itself; a later change starts its own pass.
    applyConnectivity(satisfied, first);
}

QCoro::Task<void> ChangePoller::applyConnectivity(bool online, bool first) {
    const QPointer self(this);
    const QList<RuntimeConfig::Drive> drives = drives_;
    for (const RuntimeConfig::Drive& drive : drives) {
        const auto manager = FileProviderManager::manager(driveDomain(drive));
        if (!manager) {
            continue;
        }
        try {
            if (online) {
                co_await manager->reconnect();
            } else {
                co_await manager->disconnect(QStringLiteral("No network connection"),
                                             FileProviderManager::DisconnectionOption::temporary);
            }
        } catch (const FileProviderManagerError&) {
            // The domain stays as it was; a drive that did not reconnect is polled all the same.
        }
        if (!self) {
            co_return;
        }
        // At the first reading the drive's own loop polls; a host that was disconnected looks
        // for changes as it reconnects.
        if (online && !first) {
            co_await poll(drive);
            if (!self) {
                co_return;
            }
        }
    }
    qCInfo(lcPoller, "connectivity %s: %s", first ? "at start" : "changed",
           online ? "online" : "offline");
}

}  // namespace zephrilon
