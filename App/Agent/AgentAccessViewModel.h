#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>

#include "App/Agent/AgentClient.h"

namespace zephrilon {

class AppModel;

// The Agent Access window: the master switch, each drive's level, the texts that connect an
// assistant host, the skill, the changes assistants made that can be undone, and the log of
// every request. Everything it shows comes from the model, and every change goes through it;
// the window keeps only the host chosen and which snippet was copied last. It ends (done()) on
// "Done".
class AgentAccessViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The app's model (an AppModel).
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    // The window's fixed texts, by their place: "title", "intro", "switch", "offNote",
    // "drivesCard", "noDrives", "writeNote", "connectCard", "askCaption", "askNote",
    // "teachCaption", "skillNote", "undoCard", "nothingToUndo", "undo", "activityCard",
    // "noActivity", "keptNote", "clear", "done".
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

    // The master switch; the three cards show only while it is on.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY permissionsChanged)
    // One map per drive, in the model's order: "domainIdentifier", "name", "symbol", "color"
    // (the backend's hue), "level" (0 no access, 1 read only, 2 read and write) and "divider"
    // (a rule follows it: all but the last).
    Q_PROPERTY(QVariantList drives READ drives NOTIFY drivesChanged)
    Q_PROPERTY(QStringList levelTitles READ levelTitles CONSTANT)

    // The assistant hosts, and the one chosen (an index into clientTitles).
    Q_PROPERTY(QStringList clientTitles READ clientTitles CONSTANT)
    Q_PROPERTY(int client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(QString instructions READ instructions NOTIFY clientChanged)
    Q_PROPERTY(QString configSnippet READ configSnippet NOTIFY clientChanged)
    // Claude Desktop's configuration file, shown only while it is chosen.
    Q_PROPERTY(bool showsConfigPath READ showsConfigPath NOTIFY clientChanged)
    Q_PROPERTY(QString configPath READ configPath CONSTANT)
    Q_PROPERTY(QString promptSnippet READ promptSnippet CONSTANT)
    // "Copied" for the box copied last, for 2 seconds; "Copy" otherwise.
    Q_PROPERTY(QString copiedID READ copiedID NOTIFY copiedChanged)
    Q_PROPERTY(QString configCopyTitle READ configCopyTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString promptCopyTitle READ promptCopyTitle NOTIFY copiedChanged)

    // "Install", or "Reinstall" once the skill is in place, and what the last install said.
    Q_PROPERTY(QString installTitle READ installTitle NOTIFY skillChanged)
    Q_PROPERTY(QString skillNotice READ skillNotice NOTIFY skillChanged)
    // The bridge listens.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QString readyText READ readyText NOTIFY readyChanged)

    // The 8 newest changes that can be undone: "id", "summary", "detail" (what undoing does,
    // " · " and the time) and "canUndo" (the model is not busy and this one is not being undone).
    Q_PROPERTY(QVariantList undoRows READ undoRows NOTIFY undoChanged)
    // The 12 newest requests: "id", "summary", "time" (with seconds) and "allowed".
    Q_PROPERTY(QVariantList activityRows READ activityRows NOTIFY activityChanged)
public:
    static constexpr int listedUndos = 8;
    static constexpr int listedRequests = 12;

    explicit AgentAccessViewModel(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    static QVariantMap texts();

    bool enabled() const;
    void setEnabled(bool enabled);
    QVariantList drives() const;
    static QStringList levelTitles();

    static QStringList clientTitles();
    int client() const { return client_; }
    void setClient(int client);
    QString instructions() const;
    QString configSnippet() const;
    bool showsConfigPath() const;
    QString configPath() const { return AgentClient::claudeDesktopConfigPath; }
    static QString promptSnippet();
    const QString& copiedID() const { return copiedID_; }
    QString configCopyTitle() const { return copyTitle(QStringLiteral("config")); }
    QString promptCopyTitle() const { return copyTitle(QStringLiteral("prompt")); }

    QString installTitle() const;
    QString skillNotice() const;
    bool ready() const;
    QString readyText() const;

    QVariantList undoRows() const;
    QVariantList activityRows() const;

    // How long a "Copied" mark stays: 2 seconds, shortened by tests.
    void setCopiedDuration(std::chrono::milliseconds duration) { copiedDuration_ = duration; }

    // Gives the drive the level at this index of levelTitles.
    Q_INVOKABLE void setLevel(const QString& domainIdentifier, int level);
    // Puts the box's text ("config" or "prompt") on the clipboard and marks it copied.
    Q_INVOKABLE void copy(const QString& id);
    // The end of a box's mark: cleared when that box is still the one marked.
    Q_INVOKABLE void expireCopy(const QString& id);
    Q_INVOKABLE void installSkill();
    // Undoes the listed change with that id through the model.
    Q_INVOKABLE void undo(const QString& id);
    // Empties the activity log.
    Q_INVOKABLE void clear();
    Q_INVOKABLE void dismiss();

signals:
    void modelChanged();
    void permissionsChanged();
    void drivesChanged();
    void clientChanged();
    void copiedChanged();
    void skillChanged();
    void readyChanged();
    void undoChanged();
    void activityChanged();
    void done();

private:
    AppModel* appModel() const;
    QString copyTitle(const QString& id) const;
    QCoro::Task<void> runUndo(QString id);

    QPointer<QObject> model_;
    int client_ = 0;
    QString copiedID_;
    std::chrono::milliseconds copiedDuration_{2000};
    // The changes whose undo runs: their rows wait for it.
    QSet<QString> undoing_;
};

}  // namespace zephrilon
