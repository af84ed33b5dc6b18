/*
 * Builds the drive grid's rows from the model's drive list, health map, transfer activities and
 * the shared disk usage reading. `rebuild()` resets the whole model and is used when the drive
 * list itself differs. `refresh()` rewrites each drive's Tile in place and emits `dataChanged`,
 * and runs on every `DiskUsageReading::changed`. After the drive rows comes one more row for the
 * Add tile, whose only data is `isAddTile`.
 */
#include "App/Canvas/DriveTileModel.h"

#include <algorithm>

#include "App/Canvas/DiskUsageReading.h"
#include "App/Design/HealthStyle.h"
#include "App/Design/Theme.h"
#include "Platform/Core/ByteCount.h"
#include "Shared/Rclone/BackendStyle.h"
#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon {

namespace {

const QString cryptBackend = QStringLiteral("crypt");

}  // namespace

DriveTileModel::DriveTileModel(AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
    // The reading announces every publish the tiles follow (the drive list's included), after
    // it has marked itself stale.
    connect(&DiskUsageReading::of(model_), &DiskUsageReading::changed, this,
            &DriveTileModel::refresh);
    // Fills the rows at once, because `changed` only fires on a later publish.
    rebuild();
}

QColor DriveTileModel::backendColor(const QString& backend) {
    // `fromHsvF` wants hue from 0 to 1, so the style's degrees are divided by 360; a hue of 180
    // gives 0.5.
    return QColor::fromHsvF(
        float(BackendStyle::hue(FeaturedBackend::canonicalName(backend)) / 360.0), 0.62f, 0.82f,
        1.0f);
}

QString DriveTileModel::kindLabel(const QString& backend) {
    // Compared against the raw backend name, not the canonical one.
    if (backend == cryptBackend) {
        return QStringLiteral("Encrypted");
    }
    return FeaturedBackend::kindName(backend);
}

QString DriveTileModel::ringText(double share) {
    // Truncates rather than rounds: a share of 0.257 gives "25" and 1.0 gives "100"; anything
    // under 0.01, such as 0.005, gives the dash.
    return share >= 0.01 ? QString::number(int(share * 100)) : QStringLiteral("\u2013");
}

DriveTileModel::Tile DriveTileModel::tile(const RuntimeConfig::Drive& drive,
                                          const AppModel::HealthMap& health,
                                          const QList<TransferMonitor::Activity>& activities,
                                          const AppModel::DiskUsage& usage) {
    Tile tile;
    const QString backend = FeaturedBackend::canonicalName(drive.backend);
    tile.symbol = BackendStyle::symbol(backend);
    tile.tint = backendColor(drive.backend);
    tile.kindLabel = kindLabel(drive.backend);
    tile.encrypted = drive.backend == cryptBackend;
    // A drive missing from `byDrive` counts as 0 bytes.
    const qint64 bytes = usage.byDrive.value(drive.domainIdentifier, 0);
    // A zero total gives a share of 0 instead of dividing by zero; 300 of 1200 bytes gives 0.25
    // and ring text "25".
    tile.share = usage.total > 0 ? double(bytes) / double(usage.total) : 0.0;
    tile.ringText = ringText(tile.share);

    // A drive with no health entry is taken as ready.
    const Health state = health.value(drive.domainIdentifier, Health::ready());
    // Only the first activity for this drive is shown, and a transfer takes precedence over bad
    // health, which takes precedence over storage.
    const auto transfer = std::find_if(
        activities.cbegin(), activities.cend(),
        [&](const auto& activity) { return activity.domainIdentifier == drive.domainIdentifier; });
    if (transfer != activities.cend()) {
        tile.footer = QStringLiteral("transfer");
        tile.footerText = TransferMonitor::Activity::rawValue(transfer->kind);
        tile.footerColor = tile.tint;
    } else if (!HealthStyle::isHealthy(state)) {
        tile.footer = QStringLiteral("health");
        tile.footerText = HealthStyle::text(state);
        tile.footerSymbol = HealthStyle::symbol(state);
        tile.footerColor = HealthStyle::tint(state);
    } else {
        tile.footer = QStringLiteral("storage");
        // The storage footer leaves `footerSymbol` empty and `footerColor` at its default.
        tile.footerText =
            bytes > 0 ? ByteCount::format(bytes) : QStringLiteral("Nothing downloaded");
    }
    return tile;
}

void DriveTileModel::rebuild() {
    // A reset, because the row count can change with the drive list.
    beginResetModel();
    drives_ = model_.drives();
    tiles_.clear();
    // Read once for all tiles; the reading goes back to the catalog only when it is stale.
    const AppModel::DiskUsage& usage = DiskUsageReading::of(model_).usage();
    for (const RuntimeConfig::Drive& drive : drives_) {
        tiles_.append(tile(drive, model_.health(), model_.transfers().activities(), usage));
    }
    endResetModel();
}

void DriveTileModel::refresh() {
    // Any difference in the list (a drive added, removed, reordered or edited) goes through a full
    // reset, since `dataChanged` cannot change the row count.
    if (drives_ != model_.drives()) {
        rebuild();
        return;
    }
    // With no drives there is no range to report; the Add row never changes.
    if (drives_.isEmpty()) {
        return;
    }
    const AppModel::DiskUsage& usage = DiskUsageReading::of(model_).usage();
    for (qsizetype row = 0; row < drives_.size(); ++row) {
        tiles_[row] = tile(drives_[row], model_.health(), model_.transfers().activities(), usage);
    }
    // The range covers the drive rows only and leaves out the Add row.
    emit dataChanged(index(0), index(int(drives_.size()) - 1));
}

int DriveTileModel::rowCount(const QModelIndex& parent) const {
    // One extra row for the Add tile: 3 drives give 4 rows, and row 3 is the Add tile.
    return parent.isValid() ? 0 : int(drives_.size()) + 1;
}

QVariant DriveTileModel::data(const QModelIndex& index, int role) const {
    // Rows past the Add row are rejected; a row equal to the drive count is the Add tile.
    if (!index.isValid() || index.row() > drives_.size()) {
        return {};
    }
    if (index.row() == drives_.size()) {
        // The Add tile answers only `isAddTile`; every other role is empty.
        return role == isAddTileRole ? QVariant(true) : QVariant();
    }
    const RuntimeConfig::Drive& drive = drives_[index.row()];
    const Tile& tile = tiles_[index.row()];
    switch (Role(role)) {
        case isAddTileRole:
            return false;
        case domainIdentifierRole:
            return drive.domainIdentifier;
        case displayNameRole:
            return drive.displayName;
        case backendRole:
            return drive.backend;
        case symbolRole:
            return tile.symbol;
        case tintRole:
            return tile.tint;
        case kindLabelRole:
            return tile.kindLabel;
        case encryptedRole:
            return tile.encrypted;
        case footerRole:
            return tile.footer;
        case footerTextRole:
            return tile.footerText;
        case footerSymbolRole:
            return tile.footerSymbol;
        case footerColorRole:
            return tile.footerColor;
        case shareRole:
            return tile.share;
        case ringTextRole:
            return tile.ringText;
    }
    return {};
}

QHash<int, QByteArray> DriveTileModel::roleNames() const {
    return {
        {isAddTileRole, "isAddTile"},
        {domainIdentifierRole, "domainIdentifier"},
        {displayNameRole, "displayName"},
        {backendRole, "backend"},
        {symbolRole, "symbol"},
        {tintRole, "tint"},
        {kindLabelRole, "kindLabel"},
        {encryptedRole, "encrypted"},
        {footerRole, "footer"},
        {footerTextRole, "footerText"},
        {footerSymbolRole, "footerSymbol"},
        {footerColorRole, "footerColor"},
        {shareRole, "share"},
        {ringTextRole, "ringText"},
    };
}

}  // namespace zephrilon
