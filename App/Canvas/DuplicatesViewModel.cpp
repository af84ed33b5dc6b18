/*
 * Backs the duplicates sheet. `setModel` makes one DuplicateService and wires its signals. Service
 * changes emit `serviceChanged`, group changes are copied into the DuplicateGroupList, and crawler
 * progress keeps the service's coverage current. Then the first scan starts. `remove` checks its
 * indices against the current groups and starts the `removal` coroutine. That coroutine has the
 * group's contents confirmed and deletes the copy only when the check passes. Otherwise it sets a
 * reason in the model's lastError and scans again. `busy` blocks a second removal while one runs.
 */
#include "App/Canvas/DuplicatesViewModel.h"

#include <QVariantMap>
#include <exception>

#include "App/Engine/DuplicateService.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/Core/ByteCount.h"

namespace zephrilon {

DuplicatesViewModel::DuplicatesViewModel(QObject* parent) : QObject(parent) {}

DuplicatesViewModel::~DuplicatesViewModel() = default;

QObject* DuplicatesViewModel::model() const {
    return model_;
}

void DuplicatesViewModel::setModel(QObject* model) {
    auto* app = qobject_cast<AppModel*>(model);
    // One service per presentation, made from the drives of the moment.
    if (!app || service_) {
        return;
    }
    model_ = app;
    service_ = std::shared_ptr<DuplicateService>(app->makeDuplicateService());
    // All three signals feed `serviceChanged`, which notifies `status`, `scanning` and
    // `emptyText`.
    for (const auto signal : {&DuplicateService::groupsChanged, &DuplicateService::statusChanged,
                              &DuplicateService::isScanningChanged}) {
        connect(service_.get(), signal, this, &DuplicatesViewModel::serviceChanged);
    }
    connect(service_.get(), &DuplicateService::groupsChanged, this,
            &DuplicatesViewModel::listGroups);
    connect(&app->crawler(), &CrawlService::progressChanged, this,
            &DuplicatesViewModel::followCoverage);
    // Sets the coverage from the crawler's progress so far, before the first scan.
    followCoverage();
    emit modelChanged();
    emit serviceChanged();
    // Started after the connections, so this scan's `groupsChanged` reaches `listGroups`.
    service_->scanInBackground();
}

void DuplicatesViewModel::followCoverage() {
    if (service_ && model_) {
        service_->setCoverage(
            DuplicateService::coverageOf(service_->drives(), model_->crawler().progress()));
        emit serviceChanged();
    }
}

QString DuplicatesViewModel::emptyText() const {
    // Without a service the sheet shows the opened-folders text, which is the one after the
    // switch.
    switch (service_ ? service_->coverage() : DuplicateService::Coverage::openedFolders) {
        case DuplicateService::Coverage::openedFolders:
            break;
        case DuplicateService::Coverage::partly:
            return QStringLiteral(
                "The indexed drives are catalogued whole; on the others, only folders you have "
                "opened in the file manager are.");
        case DuplicateService::Coverage::everything:
            return QStringLiteral("Every drive is indexed, so this covers all of their files.");
    }
    return QStringLiteral(
        "Only folders you have opened in the file manager are catalogued, so this covers those.");
}

QString DuplicatesViewModel::status() const {
    // Until the service reports a status, the text is "Looking…".
    return service_ && service_->status() ? *service_->status() : QStringLiteral("Looking…");
}

bool DuplicatesViewModel::scanning() const {
    return service_ && service_->isScanning();
}

QList<DuplicateGroup> DuplicatesViewModel::groups() const {
    return service_ ? service_->groups() : QList<DuplicateGroup>();
}

void DuplicatesViewModel::listGroups() {
    // `groupCount` reads the list model's row count, so the list is updated before `groupsChanged`
    // is emitted.
    groupList_.setGroups(groups());
    emit groupsChanged();
}

void DuplicateGroupList::setGroups(QList<DuplicateGroup> groups) {
    beginResetModel();
    groups_ = std::move(groups);
    endResetModel();
}

int DuplicateGroupList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(groups_.size());
}

QVariant DuplicateGroupList::data(const QModelIndex& index, int role) const {
    // Rejects invalid indexes, rows out of range and child indexes.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const DuplicateGroup& group = groups_.at(index.row());
    switch (role) {
        case nameRole:
            return group.name;
        case sizeTextRole:
            // Formatted on each request, so only rows in view pay for it.
            return ByteCount::format(group.size);
        case spansDrivesRole:
            return group.spansDrives();
        case copiesRole: {
            QVariantList copies;
            for (const DuplicateCandidate& copy : group.copies) {
                copies.append(QVariantMap{{QStringLiteral("driveName"), copy.driveName},
                                          {QStringLiteral("path"), copy.path}});
            }
            return copies;
        }
        default:
            return {};
    }
}

QHash<int, QByteArray> DuplicateGroupList::roleNames() const {
    return {{nameRole, "name"},
            {sizeTextRole, "sizeText"},
            {spansDrivesRole, "spansDrives"},
            {copiesRole, "copies"}};
}

QString DuplicatesViewModel::reclaimableText(const QList<DuplicateGroup>& groups) {
    qint64 total = 0;
    for (const DuplicateGroup& group : groups) {
        // Counts every copy but one: a 10 MB group with 3 copies adds 20 MB. A group with no
        // copies is clamped to 0 instead of subtracting.
        total += group.size * std::max<qint64>(0, group.copies.size() - 1);
    }
    // With nothing to reclaim, the text names the matching rule instead.
    if (total < 1) {
        return QStringLiteral("Matched on size and name.");
    }
    return QStringLiteral("Up to ") + ByteCount::format(total) +
           QStringLiteral(" if you keep one of each.");
}

void DuplicatesViewModel::rescan() {
    if (service_) {
        service_->scanInBackground();
    }
}

void DuplicatesViewModel::remove(int group, int copy) {
    // The indices refer to the service's groups at the moment of the call.
    const QList<DuplicateGroup> shown = groups();
    // While busy, every request is dropped, so only one removal runs at a time.
    if (busy_ || group < 0 || group >= shown.size() || copy < 0 ||
        copy >= shown.at(group).copies.size()) {
        return;
    }
    // Not awaited. The shared pointer keeps the service alive and the QPointers show whether the
    // sheet or model are gone.
    removal(this, service_, model_, shown.at(group), copy);
}

QCoro::Task<void> DuplicatesViewModel::removal(QPointer<DuplicatesViewModel> self,
                                               std::shared_ptr<DuplicateService> service,
                                               QPointer<AppModel> app, DuplicateGroup group,
                                               int copy) {
    // Copied before the group is moved into `confirm`.
    const DuplicateCandidate chosen = group.copies.at(copy);
    // Still before the first suspension, so the caller is alive here.
    self->setBusy(true);
    // The copy is deleted only if this fresh check confirms that every copy's contents match.
    const DuplicateGroup hashed = co_await service->confirm(std::move(group));
    std::optional<QString> failure;
    if (hashed.isHashConfirmed()) {
        try {
            // A failed deletion becomes the app's sentence for the error.
            co_await service->deleteCopy(chosen);
        } catch (const std::exception& error) {
            failure = ErrorDescription::of(error);
        }
    } else {
        const auto unreachable =
            std::find_if(hashed.copies.cbegin(), hashed.copies.cend(),
                         [](const DuplicateCandidate& c) { return c.unreachable; });
        const bool unhashed = std::any_of(hashed.copies.cbegin(), hashed.copies.cend(),
                                          [](const DuplicateCandidate& c) { return !c.hash; });
        // An unreachable drive is reported first, then a missing fingerprint, and otherwise that
        // the contents differ.
        if (unreachable != hashed.copies.cend()) {
            failure = unreachableText(unreachable->driveName);
        } else {
            failure = unhashed ? uncheckable : different;
        }
        // Nothing was deleted: the groups are built anew from the catalog.
        if (self) {
            service->scanInBackground();
        }
    }
    // If the model is gone, the failure is not shown anywhere.
    if (failure && app) {
        app->setLastError(*failure);
    }
    // The sheet may have been destroyed while awaiting.
    if (self) {
        self->setBusy(false);
    }
}

void DuplicatesViewModel::setBusy(bool busy) {
    // Emits only on a real change.
    if (busy != busy_) {
        busy_ = busy;
        emit busyChanged();
    }
}

}  // namespace zephrilon
