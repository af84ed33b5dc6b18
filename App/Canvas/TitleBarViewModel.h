#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "App/Model/AppModel.h"

namespace zephrilon {

class UpdateService;

// What the canvas's top strips show: the title bar's headline and assistant icon, the
// leftover-folder banner, the drive-list notice and the update-available bar. One per canvas; it
// holds no state of its own and writes only the update service's `dismissed`.
class TitleBarViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas")
    Q_PROPERTY(QString headline READ headline NOTIFY headlineChanged)
    // Assistant access is in use: switched on with at least one drive granted.
    Q_PROPERTY(bool assistantInUse READ assistantInUse NOTIFY assistantChanged)
    Q_PROPERTY(QString assistantSymbol READ assistantSymbol NOTIFY assistantChanged)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY bannerChanged)
    // The last clearing's outcome; empty while there is none.
    Q_PROPERTY(QString outcome READ outcome NOTIFY bannerChanged)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY bannerChanged)
    // That the disk is full, and what became of a drive list that did not read, one a line;
    // empty while there is nothing to say.
    Q_PROPERTY(QString drivesNotice READ drivesNotice NOTIFY drivesNoticeChanged)
    // Where the app kept content for the user: each {"text", "folder"}.
    Q_PROPERTY(QVariantList keptContent READ keptContent NOTIFY keptContentChanged)
    Q_PROPERTY(bool updateShown READ updateShown NOTIFY updateChanged)
    Q_PROPERTY(QString updateText READ updateText NOTIFY updateChanged)
    // Whether there is a download page for the bar's link.
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY updateChanged)
public:
    TitleBarViewModel(AppModel& model, UpdateService& updates, QObject* parent = nullptr);

    // "<n> drive(s) need attention", "Nothing connected yet", or "<n> connected · everything
    // healthy" ("<n> connected · the disk is full" while the app's disk has no room left, and
    // "<n> connected · some of Zephrilon's files cannot be used" while one of its own files or
    // folders cannot, the notice saying which).
    static QString headline(const AppModel::HealthMap& health, qsizetype driveCount,
                            bool diskFull = false, bool filesUnusable = false);
    // The update bar's text: the message, else "Zephrilon <version> is available.".
    static QString updateText(const QString& version, const std::optional<QString>& message);
    static bool assistantInUse(const AgentPermissions& permissions);

    QString headline() const;
    bool assistantInUse() const;
    QString assistantSymbol() const;
    bool bannerShown() const;
    QString outcome() const;
    QString drivesNotice() const;
    QVariantList keptContent() const;
    // Opens the folder in the file manager.
    Q_INVOKABLE void showFolder(const QString& folder) const;
    bool clearEnabled() const;
    bool updateShown() const;
    QString updateText() const;
    bool canDownload() const;

    // The inspector icon's tooltip.
    Q_INVOKABLE static QString inspectorHelp(bool inspectorVisible);
    // Clears the leftover folders; the model is busy until it ends.
    Q_INVOKABLE void clearStaleFolders();
    // Opens the download page in the browser.
    Q_INVOKABLE void download() const;
    // Hides the update bar in every window, until a check-in says otherwise.
    Q_INVOKABLE void dismissUpdate();

signals:
    void headlineChanged();
    void assistantChanged();
    void bannerChanged();
    void drivesNoticeChanged();
    void keptContentChanged();
    void updateChanged();

private:
    AppModel& model_;
    UpdateService& updates_;
};

}  // namespace zephrilon
