#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoreApplication>
#include <QObject>
#include <QString>

namespace zephrilon {

// The app menu, behind the button at the trailing end of each main window's title bar: the
// desktop has no menu bar to hold it. One for the whole app; its items ask the shell.
class AppMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(QString buttonHelp READ buttonHelp CONSTANT)
    Q_PROPERTY(QString aboutTitle READ aboutTitle CONSTANT)
    Q_PROPERTY(QString newWindowTitle READ newWindowTitle CONSTANT)
    Q_PROPERTY(QString quitTitle READ quitTitle CONSTANT)
    // The About window's texts.
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
public:
    using QObject::QObject;

    QString buttonHelp() const { return QStringLiteral("Main menu"); }
    QString aboutTitle() const { return QStringLiteral("About Zephrilon"); }
    QString newWindowTitle() const { return QStringLiteral("New Window"); }
    QString quitTitle() const { return QStringLiteral("Quit"); }
    QString productName() const { return QStringLiteral("Zephrilon"); }
    QString tagline() const { return QStringLiteral("Every cloud you own, in the file manager."); }
    // "Version " and the application's version.
    QString versionLine() const {
        return QStringLiteral("Version ") + QCoreApplication::applicationVersion();
    }

signals:
    // "About Zephrilon": the About window, opened or brought forward.
    void aboutRequested();
    // "New Window": another main window, with its own selection and sheets.
    void newWindowRequested();
    // "Quit": the app ends at once, with nothing cleaned up.
    void quitRequested();
};

}  // namespace zephrilon
