#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <optional>

#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class AppModel;

// The copy or move sheet: gathers the destination drive, a folder on it and copy or move for
// one catalogued file, then hands the transfer to the model and ends (done()) at once; the
// transfer goes on, and reports, after the sheet has closed.
class MoveToDriveViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the command bar for one file")
    Q_PROPERTY(QString title READ title NOTIFY moveChanged)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(QString sourceLine READ sourceLine CONSTANT)
    Q_PROPERTY(bool hasDestinations READ hasDestinations NOTIFY destinationsChanged)
    Q_PROPERTY(QString nowhereText READ nowhereText CONSTANT)
    Q_PROPERTY(QString pickerLabel READ pickerLabel CONSTANT)
    // The other drives: one map each with "id" and "name", in the model's order.
    Q_PROPERTY(QVariantList destinations READ destinationList NOTIFY destinationsChanged)
    // The index of the chosen drive in `destinations`; -1 when there is none.
    Q_PROPERTY(int destinationIndex READ destinationIndex WRITE setDestinationIndex NOTIFY
                   destinationsChanged)
    Q_PROPERTY(QString folderLabel READ folderLabel CONSTANT)
    Q_PROPERTY(QString folderPlaceholder READ folderPlaceholder CONSTANT)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(bool move READ move WRITE setMove NOTIFY moveChanged)
    Q_PROPERTY(QString moveLabel READ moveLabel CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY moveChanged)
    Q_PROPERTY(bool canConfirm READ hasDestinations NOTIFY destinationsChanged)
public:
    // Chooses the first drive other than the source.
    MoveToDriveViewModel(AppModel* model, CatalogItem file, RuntimeConfig::Drive source,
                         QObject* parent = nullptr);

    QString title() const;
    const QString& fileName() const { return file_.name; }
    QString sourceLine() const { return QStringLiteral("From ") + source_.displayName; }
    QList<RuntimeConfig::Drive> destinations() const;
    QVariantList destinationList() const;
    // The chosen drive; the first other drive when the chosen one is gone; none when there is
    // no other drive.
    std::optional<RuntimeConfig::Drive> destination() const;
    bool hasDestinations() const { return destination().has_value(); }
    QString nowhereText() const {
        return QStringLiteral("There is nowhere to send it — connect a second drive first.");
    }
    QString pickerLabel() const { return QStringLiteral("To"); }
    int destinationIndex() const;
    void setDestinationIndex(int index);
    QString folderLabel() const { return QStringLiteral("Folder on that drive"); }
    QString folderPlaceholder() const { return QStringLiteral("Leave empty for the top level"); }
    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder);
    bool move() const { return move_; }
    void setMove(bool move);
    QString moveLabel() const {
        return QStringLiteral("Remove it from ") + source_.displayName +
               QStringLiteral(" afterwards");
    }
    QString note() const;
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    QString confirmTitle() const { return move_ ? QStringLiteral("Move") : QStringLiteral("Copy"); }

    // Starts the transfer to the destination with the folder as typed, and ends the sheet
    // without waiting. Nothing when there is no destination.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

signals:
    void destinationsChanged();
    void folderChanged();
    void moveChanged();
    void done();

private:
    QPointer<AppModel> model_;
    const CatalogItem file_;
    const RuntimeConfig::Drive source_;
    std::optional<QString> destinationID_;
    QString folder_;
    bool move_ = false;
    // Confirmed or cancelled: a second Return sends nothing more.
    bool finished_ = false;
};

}  // namespace zephrilon
