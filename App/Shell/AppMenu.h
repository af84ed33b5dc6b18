#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "App/Updates/ProductLinks.h"
#include "Platform/Desktop/Updater.h"

namespace zephrilon {

// The app menu, behind the button at the trailing end of each main window's title bar: the
// desktop has no menu bar to hold it. One for the whole app; its items ask the shell.
class AppMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(QString buttonHelp READ buttonHelp CONSTANT)
    Q_PROPERTY(QString aboutTitle READ aboutTitle CONSTANT)
    Q_PROPERTY(QString checkForUpdatesTitle READ checkForUpdatesTitle CONSTANT)
    Q_PROPERTY(QString newWindowTitle READ newWindowTitle CONSTANT)
    Q_PROPERTY(QString quitTitle READ quitTitle CONSTANT)
public:
    using QObject::QObject;

    QString buttonHelp() const { return QStringLiteral("Main menu"); }
    QString aboutTitle() const { return QStringLiteral("About Zephrilon"); }
    QString checkForUpdatesTitle() const { return QStringLiteral("Check for Updates…"); }
    QString newWindowTitle() const { return QStringLiteral("New Window"); }
    QString quitTitle() const { return QStringLiteral("Quit"); }

    // "Check for Updates…" is enabled while there is a download page, asked each time the menu
    // opens; it opens that page in the browser.
    Q_INVOKABLE bool canCheckForUpdates() const { return updater_.canCheckForUpdates(); }
    Q_INVOKABLE void checkForUpdates() const { updater_.checkForUpdates(); }

signals:
    // "About Zephrilon": the About window, opened or brought forward.
    void aboutRequested();
    // "New Window": another main window, with its own selection and sheets.
    void newWindowRequested();
    // "Quit": the app ends at once, with nothing cleaned up.
    void quitRequested();

private:
    Updater updater_{&ProductLinks::downloadPage};
};

}  // namespace zephrilon
