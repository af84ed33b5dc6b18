#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "App/Design/HealthStyle.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class AppModel;

// The tray's content, shared by its panel and its menu: a one-line summary, one row per drive
// with its health, and the quick actions.
//
// The summary reads the catalog (the bytes downloaded), so it is worked out only while someone
// looks: while `active` (the panel shows or the menu is open), again on every change it
// depends on.
class MenuBarViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell for the tray")
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    // That the disk is full, and what became of a drive list that did not read, one a line;
    // empty while there is nothing to say.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // One row per drive: {domainIdentifier, name, symbol, tint, status}; `status` is empty for
    // a healthy drive.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    // The quick actions, {id, title, symbol}, in order; the re-add one only while some drive is
    // missing from the file manager.
    Q_PROPERTY(QVariantList actions READ actions NOTIFY rowsChanged)
    // The re-add confirmation is up.
    Q_PROPERTY(bool confirmingRepair READ confirmingRepair WRITE setConfirmingRepair NOTIFY
                   confirmingRepairChanged)
    Q_PROPERTY(QString repairTitle READ repairTitle CONSTANT)
    Q_PROPERTY(QString repairMessage READ repairMessage CONSTANT)
    Q_PROPERTY(QString repairConfirm READ repairConfirm CONSTANT)
    Q_PROPERTY(QString repairCancel READ repairCancel CONSTANT)
public:
    // The actions' identifiers.
    static inline const QString checkAction = QStringLiteral("check");
    static inline const QString repairAction = QStringLiteral("repair");
    static inline const QString openAction = QStringLiteral("open");
    static inline const QString quitAction = QStringLiteral("quit");

    explicit MenuBarViewModel(AppModel& model, QObject* parent = nullptr);

    // The summary by its rules, first match: the transfers in progress; "Offline"; how many
    // drives need attention; "Nothing connected"; how many drives are connected and what they
    // keep on this computer. `downloadedBytes` is asked only for the last.
    static QString summaryText(const std::optional<QString>& transfers, bool online,
                               const HealthStyle::HealthMap& health, qsizetype driveCount,
                               const std::function<qint64()>& downloadedBytes);
    // A drive's row as `rows` holds it.
    static QVariantMap row(const RuntimeConfig::Drive& drive, const HealthStyle::HealthMap& health);

    bool active() const { return active_; }
    void setActive(bool active);
    QString title() const;
    // Empty while not active.
    const QString& summary() const { return summary_; }
    QString notice() const;
    QVariantList rows() const;
    QString emptyText() const;
    QVariantList actions() const;
    bool confirmingRepair() const { return confirmingRepair_; }
    void setConfirmingRepair(bool confirming);
    QString repairTitle() const;
    QString repairMessage() const;
    QString repairConfirm() const;
    QString repairCancel() const;

    // A drive row: shows the drive's folder in the file manager.
    Q_INVOKABLE void reveal(const QString& domainIdentifier);
    // An action by its identifier.
    Q_INVOKABLE void trigger(const QString& action);
    // The confirmation's buttons; either closes it.
    Q_INVOKABLE void confirmRepair();
    Q_INVOKABLE void cancelRepair();

signals:
    void activeChanged();
    void summaryChanged();
    void noticeChanged();
    void rowsChanged();
    void confirmingRepairChanged();
    // "Open Zephrilon" and "Quit".
    void openMainWindowRequested();
    void quitRequested();

private:
    void updateSummary();

    AppModel& model_;
    bool active_ = false;
    bool confirmingRepair_ = false;
    QString summary_;
};

}  // namespace zephrilon
