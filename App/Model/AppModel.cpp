#include "App/Model/AppModel.h"

#include <QTimer>
#include <algorithm>
#include <tuple>

#include "App/Agent/AgentServer.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Engine/SpotlightUpdater.h"
#include "App/Engine/TransferMonitor.h"
#include "Platform/Core/DamagedFiles.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/FeaturedBackend.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

namespace {

const QString spotlightKey = QStringLiteral("spotlightEnabled");

// The app's connection to the catalog serves search and the other views' reads. A search over
// four drives of 250,000 rows that reads its files by first byte touches about 1,200 pages (the
// name index's lists in each of its segments, then the rows): more than SQLite's 2 MB, so each
// search read them all from the system again (a system call apiece), where the whole word's 300
// pages stayed in the cache. With 16 MB both stay; 8 MB held the stem's pages in one run of two.
constexpr qint64 readPageCacheBytes = 16 * 1024 * 1024;

// Text order without locale or case folding: the Unicode scalar values of the composed forms.
QList<uint> orderKey(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toUcs4();
}

}  // namespace

AppModel::AppModel(QObject* parent)
    : QObject(parent),
      daemon_(std::make_unique<DaemonController>()),
      poller_(std::make_unique<ChangePoller>()),
      transfers_(std::make_unique<TransferMonitor>()),
      crawler_(std::make_unique<CrawlService>()),
      agentServer_(std::make_unique<AgentServer>()),
      spotlight_(std::make_unique<SpotlightUpdater>([this] { return sharedCatalog(); })) {
    // A damaged catalog met by any of the model's reads or writes, or by a pool thread's.
    CatalogFile::observeDamage(this, [this](const CatalogFile::Damage& damage) {
        if (settleCatalog(damage.file, damage.outcome)) {
            refreshHealth();
        }
    });
    for (auto [life, name, clear] :
         {std::tuple(&crossCloudNoticeLife_, "crossCloudNoticeExpiry",
                     &AppModel::setCrossCloudNotice),
          std::tuple(&shareNoticeLife_, "shareNoticeExpiry", &AppModel::setShareNotice)}) {
        life->expiry = new QTimer(this);
        life->expiry->setObjectName(QString::fromLatin1(name));
        life->expiry->setSingleShot(true);
        life->expiry->setInterval(noticeLifetime);
        connect(life->expiry, &QTimer::timeout, this,
                [this, clear = clear] { (this->*clear)(std::nullopt, {}); });
    }
    connect(this, &AppModel::drivesChanged, this, &AppModel::dropNoticesOfGoneDrives);
    connect(poller_.get(), &ChangePoller::answered, this, &AppModel::recordAnswer);
    connect(crawler_.get(), &CrawlService::progressChanged, this, &AppModel::continueRebuild);
    // The app's own files found unreadable and kept aside, by any part of this process.
    DamagedFiles::observe(this, [this](const DamagedFiles::Kept& kept) {
        if (!keptAside_.contains(kept)) {
            keptAside_.append(kept);
            emit noticesChanged();
        }
    });
}

AppModel::~AppModel() {
    CatalogFile::stopObservingDamage(this);
    DamagedFiles::stopObserving(this);
}

Catalog* AppModel::sharedCatalog() const {
    const QString path = Catalog::defaultURL();
    const auto file = CatalogFile::identityOf(path);
    if (sharedCatalog_ && file && file == sharedCatalogFile_) {
        return sharedCatalog_.get();
    }
    if (sharedCatalog_) {
        // Set aside as damaged, by this process or another: its drives fill the new one again.
        qCInfo(lcModel, "the catalog's file was replaced; reading the new one");
        // The drives whose rows were in the old one are indexed again.
        QMetaObject::invokeMethod(
            const_cast<AppModel*>(this),
            [this] { const_cast<AppModel*>(this)->checkCatalogRows(); }, Qt::QueuedConnection);
    }
    sharedCatalog_ = Catalog::openDefault();
    if (sharedCatalog_) {
        sharedCatalog_->setPageCacheSize(readPageCacheBytes);
    }
    sharedCatalogFile_ = CatalogFile::identityOf(path);
    return sharedCatalog_.get();
}

void AppModel::setDrives(QList<RuntimeConfig::Drive> drives) {
    // What is known of a drive's listing and reach goes with it: one added again under its
    // identifier starts afresh.
    const auto gone = [&drives](const QString& identifier) {
        return std::none_of(drives.cbegin(), drives.cend(), [&identifier](const auto& drive) {
            return drive.domainIdentifier == identifier;
        });
    };
    const qsizetype forgotten =
        listingIssues_.removeIf([&gone](const auto& issue) { return gone(issue.key()); });
    for (QSet<QString>* known : {&checking_, &unanswered_, &hostUnreachable_}) {
        known->removeIf(gone);
    }
    const qsizetype unrefused =
        folderRefusals_.removeIf([&gone](const auto& refusal) { return gone(refusal.key()); });
    publish(drives_, std::move(drives), &AppModel::drivesChanged);
    spotlight_->setDrives(drives_);
    if (forgotten > 0 || unrefused > 0) {
        emit listingIssuesChanged();
    }
}

void AppModel::setProviders(QList<Provider> providers) {
    publish(providers_, std::move(providers), &AppModel::providersChanged);
}

void AppModel::setLastError(std::optional<QString> text) {
    publish(lastError_, std::move(text), &AppModel::lastErrorChanged);
}

void AppModel::setBusy(bool busy) {
    publish(isBusy_, busy, &AppModel::isBusyChanged);
}

void AppModel::setCrossCloudNotice(std::optional<QString> text, QStringList drives) {
    setNotice(crossCloudNotice_, crossCloudNoticeLife_, std::move(text), std::move(drives),
              &AppModel::crossCloudNoticeChanged);
}

void AppModel::setShareNotice(std::optional<QString> text, QStringList drives) {
    setNotice(shareNotice_, shareNoticeLife_, std::move(text), std::move(drives),
              &AppModel::shareNoticeChanged);
}

void AppModel::setNotice(std::optional<QString>& field, NoticeLife& life,
                         std::optional<QString> text, QStringList drives,
                         void (AppModel::*changed)()) {
    if (text) {
        life.drives = std::move(drives);
        life.expiry->start();
    } else {
        life.drives.clear();
        life.expiry->stop();
    }
    publish(field, std::move(text), changed);
}

void AppModel::dropNoticesOfGoneDrives() {
    const auto anyGone = [this](const QStringList& identifiers) {
        return std::any_of(identifiers.cbegin(), identifiers.cend(), [this](const QString& id) {
            return std::none_of(drives_.cbegin(), drives_.cend(),
                                [&id](const auto& drive) { return drive.domainIdentifier == id; });
        });
    };
    if (anyGone(crossCloudNoticeLife_.drives)) {
        setCrossCloudNotice(std::nullopt);
    }
    if (anyGone(shareNoticeLife_.drives)) {
        setShareNotice(std::nullopt);
    }
}

void AppModel::setDrivesNotice(std::optional<QString> text) {
    publish(drivesNotice_, std::move(text), &AppModel::drivesNoticeChanged);
}

bool AppModel::spotlightEnabled() const {
    return Defaults::boolValue(spotlightKey, false);
}

void AppModel::setSpotlightEnabled(bool enabled) {
    if (enabled == spotlightEnabled()) {
        return;
    }
    Defaults::setValue(spotlightKey, enabled);
    emit spotlightEnabledChanged();
    // Applied once the loop turns, as the setting then reads: two quick changes both apply,
    // and the last to run decides the notice.
    QTimer::singleShot(0, this, [this] {
        if (spotlightEnabled()) {
            reindexSpotlight();
        } else {
            clearSpotlight();
        }
    });
}

QCoro::Task<void> AppModel::loadProviders() {
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        co_return;
    }
    QList<Provider> catalogue;
    try {
        catalogue = co_await client->providers();
    } catch (const std::exception& error) {
        qCCritical(lcModel, "could not load providers: %s", error.what());
        co_return;
    }
    setProviders(displayOrder(catalogue));
}

QList<Provider> AppModel::displayOrder(const QList<Provider>& catalogue) {
    // The installed rclone spells some featured backends its own way.
    const auto isNamed = [](const Provider& provider, const QString& name) {
        return FeaturedBackend::canonicalName(provider.name) == name;
    };
    QList<Provider> ordered;
    const QStringList& featured = FeaturedBackend::names();
    for (const QString& name : featured) {
        const auto found =
            std::find_if(catalogue.cbegin(), catalogue.cend(),
                         [&](const Provider& provider) { return isNamed(provider, name); });
        if (found != catalogue.cend()) {
            ordered.append(*found);
        }
    }
    QList<std::pair<QList<uint>, Provider>> rest;
    for (const Provider& provider : catalogue) {
        if (!featured.contains(FeaturedBackend::canonicalName(provider.name))) {
            rest.append({orderKey(provider.description), provider});
        }
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (auto& entry : rest) {
        ordered.append(std::move(entry.second));
    }
    return ordered;
}

}  // namespace zephrilon
