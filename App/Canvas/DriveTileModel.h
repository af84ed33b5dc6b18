#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"

namespace zephrilon {

// The drive grid's cells: one row per drive, in the model's order, then one last row for the
// Add tile (`isAddTile`). Each drive row carries what its tile shows, worked out again whenever
// the model publishes its drives, health, transfers or disk usage.
class DriveTileModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas")
public:
    enum Role {
        isAddTileRole = Qt::UserRole + 1,
        domainIdentifierRole,
        displayNameRole,
        backendRole,
        symbolRole,     // the badge's symbol
        tintRole,       // the backend colour
        kindLabelRole,  // "Encrypted", else FeaturedBackend::kindName
        encryptedRole,
        footerRole,  // "transfer", "health" or "storage"
        footerTextRole,
        footerSymbolRole,  // the health row's symbol; empty otherwise
        footerColorRole,   // the transfer and health rows' colour
        shareRole,         // the drive's part of the bytes downloaded, 0 to 1
        ringTextRole,
    };

    // What one tile shows.
    struct Tile {
        QString symbol;
        QColor tint;
        QString kindLabel;
        bool encrypted = false;
        QString footer;
        QString footerText;
        QString footerSymbol;
        QColor footerColor;
        double share = 0;
        QString ringText;
    };

    explicit DriveTileModel(AppModel& model, QObject* parent = nullptr);

    // The tile of `drive` from the model's published state.
    static Tile tile(const RuntimeConfig::Drive& drive, const AppModel::HealthMap& health,
                     const QList<TransferMonitor::Activity>& activities,
                     const AppModel::DiskUsage& usage);
    // Hue of the backend's style over 360, saturation 0.62, value 0.82.
    static QColor backendColor(const QString& backend);
    static QString kindLabel(const QString& backend);
    // The whole percentage from 1 up, else "–".
    static QString ringText(double share);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Every cell anew, for a changed drive list.
    void rebuild();
    // The drive cells' contents.
    void refresh();

    AppModel& model_;
    QList<RuntimeConfig::Drive> drives_;
    QList<Tile> tiles_;
};

}  // namespace zephrilon
