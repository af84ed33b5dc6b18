/*
 * Backs a sheet that copies or moves one file from its source drive to another drive. Destinations
 * are the model's drives minus the source, recomputed on each read. The chosen destination is kept
 * as a domain identifier and falls back to the first destination when that drive is gone. confirm
 * starts the transfer in a detached coroutine and emits done, while cancel only emits done;
 * finished_ lets confirm start at most one transfer.
 */
#include "App/Canvas/MoveToDriveViewModel.h"

#include <QVariantMap>

#include "App/Model/AppModel.h"

namespace zephrilon {

MoveToDriveViewModel::MoveToDriveViewModel(AppModel* model, CatalogItem file,
                                           RuntimeConfig::Drive source, QObject* parent)
    : QObject(parent), model_(model), file_(std::move(file)), source_(std::move(source)) {
    // The first destination is remembered at construction. Later list changes arrive through
    // drivesChanged, which re-announces the destination properties.
    if (const std::optional<RuntimeConfig::Drive> first = destination()) {
        destinationID_ = first->domainIdentifier;
    }
    if (model) {
        connect(model, &AppModel::drivesChanged, this, &MoveToDriveViewModel::destinationsChanged);
    }
}

QString MoveToDriveViewModel::title() const {
    return move_ ? QStringLiteral("Move to another drive")
                 : QStringLiteral("Copy to another drive");
}

QList<RuntimeConfig::Drive> MoveToDriveViewModel::destinations() const {
    QList<RuntimeConfig::Drive> others;
    // A null model gives no destinations, so confirm does nothing.
    if (model_) {
        for (const RuntimeConfig::Drive& drive : model_->drives()) {
            if (drive.domainIdentifier != source_.domainIdentifier) {
                others.append(drive);
            }
        }
    }
    return others;
}

QVariantList MoveToDriveViewModel::destinationList() const {
    QVariantList list;
    for (const RuntimeConfig::Drive& drive : destinations()) {
        list.append(QVariantMap{{QStringLiteral("id"), drive.domainIdentifier},
                                {QStringLiteral("name"), drive.displayName}});
    }
    return list;
}

std::optional<RuntimeConfig::Drive> MoveToDriveViewModel::destination() const {
    const QList<RuntimeConfig::Drive> others = destinations();
    for (const RuntimeConfig::Drive& drive : others) {
        if (drive.domainIdentifier == destinationID_) {
            return drive;
        }
    }
    // If the chosen drive was removed, the first remaining destination is chosen instead. With no
    // destination at all the result is nullopt.
    return others.isEmpty() ? std::nullopt : std::optional(others.first());
}

int MoveToDriveViewModel::destinationIndex() const {
    const std::optional<RuntimeConfig::Drive> chosen = destination();
    // -1 when there is no destination.
    return chosen ? int(destinations().indexOf(*chosen)) : -1;
}

void MoveToDriveViewModel::setDestinationIndex(int index) {
    const QList<RuntimeConfig::Drive> others = destinations();
    // Out-of-range indices are ignored, and choosing the drive already chosen emits nothing.
    if (index >= 0 && index < others.size() &&
        destinationID_ != others.at(index).domainIdentifier) {
        destinationID_ = others.at(index).domainIdentifier;
        emit destinationsChanged();
    }
}

void MoveToDriveViewModel::setFolder(const QString& folder) {
    if (folder != folder_) {
        folder_ = folder;
        emit folderChanged();
    }
}

void MoveToDriveViewModel::setMove(bool move) {
    if (move != move_) {
        move_ = move;
        emit moveChanged();
    }
}

QString MoveToDriveViewModel::note() const {
    return QStringLiteral(
        "The file passes through this computer on its way across — these providers cannot hand "
        "files to each other directly. Large files take a while, and progress shows in the app.");
}

void MoveToDriveViewModel::confirm() {
    const std::optional<RuntimeConfig::Drive> to = destination();
    // A repeat confirm, or one made after cancel, returns without emitting done again.
    if (!to || !model_ || finished_) {
        return;
    }
    finished_ = true;
    // The transfer outlives the sheet: its progress and outcome show through the model.
    [](QPointer<AppModel> app, CatalogItem file, RuntimeConfig::Drive from, RuntimeConfig::Drive to,
       QString folder, bool move) -> QCoro::Task<void> {
        // The lambda takes a QPointer and copies of every argument, so it does not depend on the
        // sheet. If the model is already gone, it does nothing.
        if (app) {
            co_await app->transferBetweenDrives(std::move(file), std::move(from), std::move(to),
                                                std::move(folder), move);
        }
    }(model_, file_, source_, *to, folder_, move_);
    // done fires as soon as the transfer has started, not when it ends.
    emit done();
}

void MoveToDriveViewModel::cancel() {
    // Marking the sheet finished makes a later confirm do nothing.
    finished_ = true;
    emit done();
}

}  // namespace zephrilon
