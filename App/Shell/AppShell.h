#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;

namespace zephrilon {

class AppMenu;
class AppModel;
class AppSettings;
class AppStartup;
class TrayController;
class UpdateService;

// The app's windows: the main windows (each with a canvas state of its own), the About window
// and the tray, and the app menu's commands. It raises a window for a later launch, and opens a
// desktop search result named on the command line.
class AppShell : public QObject {
    Q_OBJECT
public:
    AppShell(QQmlEngine& engine, AppModel& model, AppSettings& settings, AppStartup& startup,
             UpdateService& updates, QObject* parent = nullptr);
    ~AppShell() override;

    // The identifier after "--open-result"; none when the option is missing or has no value.
    static std::optional<QString> resultToOpen(const QStringList& arguments);

    // The app's launch: the tray, the first main window, the model's start-up once that window
    // has drawn its first frame, and any result named in `arguments`.
    void launch(const QStringList& arguments);
    // A later launch handed over: the most recently used main window comes forward (with the
    // launch's activation token), or a new one opens; then any result it names opens.
    void relaunch(const QStringList& arguments, const QString& activationToken);

    // Another main window, shown now. Null when it cannot be made.
    QQuickWindow* openMainWindow();
    // The main window used last, or the newest; null when none is open.
    QQuickWindow* recentMainWindow() const;
    QList<QQuickWindow*> mainWindows() const;
    // The About window, opened or brought forward.
    QQuickWindow* showAbout();
    AppMenu& appMenu() const { return *appMenu_; }
    TrayController* tray() const { return tray_.get(); }

private:
    // Opens a desktop search result once the start-up has read the drives.
    void openResult(const QString& identifier);

    QQmlEngine& engine_;
    AppModel& model_;
    AppSettings& settings_;
    AppStartup& startup_;
    UpdateService& updates_;
    std::unique_ptr<AppMenu> appMenu_;
    std::unique_ptr<TrayController> tray_;
    // The open main windows, the one used last at the end.
    QList<QPointer<QQuickWindow>> mainWindows_;
    QPointer<QQuickWindow> about_;
};

}  // namespace zephrilon
