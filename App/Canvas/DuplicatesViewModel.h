#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>

#include "App/Engine/DuplicateGroup.h"

namespace zephrilon {

class AppModel;
class DuplicateService;

// The groups as the sheet lists them, one row per group; a row's texts are made when a view
// asks for them, so a scan of thousands of groups costs only the rows in view. Roles: "name",
// "sizeText", "spansDrives", and "copies", one map per copy with "driveName" and "path".
class DuplicateGroupList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { nameRole = Qt::UserRole + 1, sizeTextRole, spansDrivesRole, copiesRole };

    using QAbstractListModel::QAbstractListModel;

    void setGroups(QList<DuplicateGroup> groups);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<DuplicateGroup> groups_;
};

// The duplicates sheet: owns one duplicate service for as long as it shows, scans when it is
// given the model (the catalog is read on a worker), lists the groups and deletes one copy at a
// time, only after the contents of every copy of its group were fetched and found equal. Its
// texts follow the groups as they are and how much of the drives is indexed, also while it
// shows; a failed deletion is the app's sentence for the error, in the model's lastError.
class DuplicatesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The app's model (an AppModel): the service is made from it once, and a removal's failure
    // goes to its lastError.
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY serviceChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY serviceChanged)
    // One row per group (DuplicateGroupList's roles), and how many there are.
    Q_PROPERTY(QAbstractItemModel* groups READ groupList CONSTANT)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupsChanged)
    Q_PROPERTY(QString acrossDrives READ acrossDrives CONSTANT)
    Q_PROPERTY(QString deleteTitle READ deleteTitle CONSTANT)
    Q_PROPERTY(QString checkedNote READ checkedNote CONSTANT)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY serviceChanged)
    Q_PROPERTY(QString reclaimable READ reclaimable NOTIFY groupsChanged)
    Q_PROPERTY(QString rescanTitle READ rescanTitle CONSTANT)
    Q_PROPERTY(QString doneTitle READ doneTitle CONSTANT)
    // A removal is running: every Delete is disabled.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    static inline const QString uncheckable = QStringLiteral(
        "These could not be checked — one of the drives cannot produce a fingerprint, so Zephrilon "
        "will not delete on a name and size alone.");
    // The sentence of a group one of whose drives could not be asked, naming it.
    static QString unreachableText(const QString& driveName) {
        return QStringLiteral(
                   "These could not be checked — %1 cannot be reached, so nothing was "
                   "deleted.")
            .arg(driveName);
    }
    static inline const QString different = QStringLiteral(
        "These are not the same file after all. Their contents differ, so nothing was deleted.");

    explicit DuplicatesViewModel(QObject* parent = nullptr);
    ~DuplicatesViewModel() override;

    QObject* model() const;
    void setModel(QObject* model);
    DuplicateService* service() const { return service_.get(); }

    QString title() const { return QStringLiteral("Duplicates"); }
    QString status() const;
    bool scanning() const;
    QList<DuplicateGroup> groups() const;
    DuplicateGroupList* groupList() { return &groupList_; }
    int groupCount() const { return groupList_.rowCount(); }
    QString acrossDrives() const { return QStringLiteral("across drives"); }
    QString deleteTitle() const { return QStringLiteral("Delete"); }
    QString checkedNote() const {
        return QStringLiteral("Contents are checked before anything is deleted.");
    }
    QString emptyTitle() const { return QStringLiteral("Nothing looks duplicated"); }
    // What an empty list covers, by how much of the drives the catalog holds.
    QString emptyText() const;
    QString reclaimable() const { return reclaimableText(groups()); }
    // What deleting all copies but one of each group would free.
    static QString reclaimableText(const QList<DuplicateGroup>& groups);
    QString rescanTitle() const { return QStringLiteral("Rescan"); }
    QString doneTitle() const { return QStringLiteral("Done"); }
    bool busy() const { return busy_; }

    Q_INVOKABLE void rescan();
    // Deletes that copy of that group after a fresh check of the group's contents.
    Q_INVOKABLE void remove(int group, int copy);

signals:
    void modelChanged();
    void serviceChanged();
    void groupsChanged();
    void busyChanged();

private:
    void setBusy(bool busy);
    void listGroups();
    // Tells the service how much of its drives the catalog now holds.
    void followCoverage();
    static QCoro::Task<void> removal(QPointer<DuplicatesViewModel> self,
                                     std::shared_ptr<DuplicateService> service,
                                     QPointer<AppModel> app, DuplicateGroup group, int copy);

    QPointer<AppModel> model_;
    // Shared with the removals, which run to their end also when the sheet is gone.
    std::shared_ptr<DuplicateService> service_;
    bool busy_ = false;
    DuplicateGroupList groupList_;
};

}  // namespace zephrilon
