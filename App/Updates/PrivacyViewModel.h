#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "App/Model/AppModel.h"

namespace zephrilon {

class UpdateService;

// The privacy screen: how the app is connected, what it keeps on this computer and how each
// item is protected, what leaves the computer and where to, what the protection does not cover,
// and the two switches (desktop search, counting this installation).
//
// The stored items and the service's address are read afresh at each publish of the model, so
// the rows follow what is on disk.
class PrivacyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas for its privacy sheet")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString introduction READ introduction CONSTANT)
    Q_PROPERTY(QString connectionTitle READ connectionTitle CONSTANT)
    Q_PROPERTY(QString thisComputer READ thisComputer CONSTANT)
    Q_PROPERTY(QString yourStorage READ yourStorage CONSTANT)
    Q_PROPERTY(QString endpoint READ endpoint NOTIFY changed)
    Q_PROPERTY(QString endpointLabel READ endpointLabel CONSTANT)
    Q_PROPERTY(QString loopbackNote READ loopbackNote CONSTANT)
    Q_PROPERTY(QString storedTitle READ storedTitle CONSTANT)
    // One map per stored item: title, detail, path (as shown), health (the pill's state),
    // canReveal, divider (false for the last row only).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString revealTitle READ revealTitle CONSTANT)
    Q_PROPERTY(QString searchTitle READ searchTitle CONSTANT)
    Q_PROPERTY(QString searchLabel READ searchLabel CONSTANT)
    Q_PROPERTY(
        bool searchEnabled READ searchEnabled WRITE setSearchEnabled NOTIFY searchEnabledChanged)
    Q_PROPERTY(QString searchCaption READ searchCaption CONSTANT)
    Q_PROPERTY(QString searchLocalNote READ searchLocalNote CONSTANT)
    Q_PROPERTY(QString searchNotice READ searchNotice NOTIFY searchNoticeChanged)
    Q_PROPERTY(QString leavesTitle READ leavesTitle CONSTANT)
    Q_PROPERTY(QString leaves READ leaves NOTIFY changed)
    Q_PROPERTY(bool hasCheckIn READ hasCheckIn NOTIFY changed)
    Q_PROPERTY(QString leavesIdentifierNote READ leavesIdentifierNote CONSTANT)
    Q_PROPERTY(QString leavesLimitNote READ leavesLimitNote CONSTANT)
    Q_PROPERTY(QString countingTitle READ countingTitle CONSTANT)
    Q_PROPERTY(QString countingLabel READ countingLabel CONSTANT)
    Q_PROPERTY(bool counted READ counted WRITE setCounted NOTIFY countedChanged)
    Q_PROPERTY(QString countingCaption READ countingCaption NOTIFY changed)
    Q_PROPERTY(QString limitsTitle READ limitsTitle CONSTANT)
    Q_PROPERTY(QString limits READ limits CONSTANT)
    Q_PROPERTY(QString limitsCaveat READ limitsCaveat CONSTANT)
    Q_PROPERTY(QString doneTitle READ doneTitle CONSTANT)
public:
    PrivacyViewModel(AppModel& model, UpdateService& updates, QObject* parent = nullptr);

    QString title() const { return QStringLiteral("Privacy"); }
    QString introduction() const;
    QString connectionTitle() const { return QStringLiteral("How it is connected"); }
    QString thisComputer() const { return QStringLiteral("This computer"); }
    QString yourStorage() const { return QStringLiteral("Your storage"); }
    // "127.0.0.1:" and the service's port; empty while there is no service configuration.
    const QString& endpoint() const { return endpoint_; }
    QString endpointLabel() const { return QStringLiteral("Transfers run on"); }
    QString loopbackNote() const;

    QString storedTitle() const { return QStringLiteral("What is stored on this computer"); }
    const QVariantList& rows() const { return rows_; }
    QString revealTitle() const { return QStringLiteral("Show"); }
    // Shows the row's file or folder in the file manager; nothing for a row without one.
    Q_INVOKABLE void reveal(int row) const;

    QString searchTitle() const { return QStringLiteral("System search"); }
    QString searchLabel() const { return QStringLiteral("Let desktop search find these files"); }
    bool searchEnabled() const { return model_.spotlightEnabled(); }
    void setSearchEnabled(bool enabled) { model_.setSpotlightEnabled(enabled); }
    QString searchCaption() const;
    QString searchLocalNote() const;
    // The outcome of the last indexing or clearing; empty before one.
    QString searchNotice() const { return model_.spotlightNotice().value_or(QString()); }

    QString leavesTitle() const { return QStringLiteral("What leaves this computer"); }
    // The one thing sent and where to, or that nothing is, with no check-in set up.
    QString leaves() const;
    // Whether a check-in is set up; the two notes on what it carries show only then.
    bool hasCheckIn() const { return !checkInHost_.isEmpty(); }
    QString leavesIdentifierNote() const;
    QString leavesLimitNote() const;

    QString countingTitle() const { return QStringLiteral("Counting installations"); }
    QString countingLabel() const {
        return QStringLiteral("Let Zephrilon count this installation");
    }
    bool counted() const;
    void setCounted(bool counted);
    QString countingCaption() const;

    QString limitsTitle() const { return QStringLiteral("What this does not protect against"); }
    QString limits() const;
    QString limitsCaveat() const;
    QString doneTitle() const { return QStringLiteral("Done"); }

signals:
    void changed();
    void searchEnabledChanged();
    void searchNoticeChanged();
    void countedChanged();

private slots:
    // Reads the stored items, the service's address and the check-in's host again.
    void refresh();

private:
    AppModel& model_;
    UpdateService& updates_;
    QList<AppModel::StoredItem> items_;
    QVariantList rows_;
    QString endpoint_;
    QString checkInHost_;
};

}  // namespace zephrilon
