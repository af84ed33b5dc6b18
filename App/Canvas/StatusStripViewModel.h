#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <optional>

#include "App/Engine/DaemonController.h"
#include "App/Model/CrossCloudTransfer.h"

namespace zephrilon {

class AppModel;
class UpdateService;

// The status strip along the canvas's foot: the service's state, the transfers, a move or copy
// between drives or else the notice, the bytes downloaded, and whether the computer is offline.
// It reads the model and the update service's broadcast; its one action dismisses notices.
class StatusStripViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas")
    Q_PROPERTY(QString serviceLabel READ serviceLabel NOTIFY serviceChanged)
    Q_PROPERTY(QColor serviceDot READ serviceDot NOTIFY serviceChanged)
    // The transfer summary; empty while nothing transfers.
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    // "Moving|Copying <name> to <drive>" while a transfer between drives runs; else empty.
    Q_PROPERTY(QString crossCloudText READ crossCloudText NOTIFY crossCloudChanged)
    // How far that transfer is, 0 to 1; -1 while its size is not known.
    Q_PROPERTY(double crossCloudFraction READ crossCloudFraction NOTIFY crossCloudChanged)
    // The notice shown while no transfer between drives runs; empty for none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // "<bytes> on this computer"; empty while there are no drives.
    Q_PROPERTY(QString storageText READ storageText NOTIFY storageChanged)
    Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)
    Q_PROPERTY(QString offlineText READ offlineText CONSTANT)
public:
    StatusStripViewModel(AppModel& model, UpdateService& updates, QObject* parent = nullptr);

    static QString serviceLabel(const DaemonController::State& state);
    static QColor serviceDot(const DaemonController::State& state);
    static QString crossCloudText(const std::optional<CrossCloudTransfer>& transfer);
    static double crossCloudFraction(const std::optional<CrossCloudTransfer>& transfer,
                                     const std::optional<CrossCloudProgress>& progress);
    // The first of the three notices, while no transfer between drives runs.
    static QString notice(bool transferring, const std::optional<QString>& crossCloudNotice,
                          const std::optional<QString>& shareNotice,
                          const std::optional<QString>& broadcast);

    QString serviceLabel() const;
    QColor serviceDot() const;
    QString summary() const;
    QString crossCloudText() const;
    double crossCloudFraction() const;
    QString notice() const;
    QString storageText() const;
    bool offline() const;
    QString offlineText() const;

    // Clears the cross-drive notice and the share notice; the broadcast stays.
    Q_INVOKABLE void dismissNotice();

signals:
    void serviceChanged();
    void summaryChanged();
    void crossCloudChanged();
    void noticeChanged();
    void storageChanged();
    void offlineChanged();

private:
    AppModel& model_;
    UpdateService& updates_;
};

}  // namespace zephrilon
