#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <memory>

#include "App/Design/HealthStyle.h"

class QQmlEngine;
class QQuickWindow;

namespace zephrilon {

class AppModel;
class MenuBarViewModel;
class SystemTray;
class TrayMenu;

// The app in the system tray: the icon (a drive, with a warning badge while some drive needs
// attention), its panel on a click and its menu on a secondary click. Without a tray (some
// desktops, the offscreen platform) there is no icon, and the app runs with its windows alone;
// the panel can still be shown.
class TrayController : public QObject {
    Q_OBJECT
public:
    TrayController(AppModel& model, QQmlEngine& engine, QObject* parent = nullptr);
    ~TrayController() override;

    // The icon for the drives' health.
    static QIcon icon(const HealthStyle::HealthMap& health);

    MenuBarViewModel& viewModel() const { return *viewModel_; }
    TrayMenu& menu() const { return *menu_; }
    // Null without a tray.
    SystemTray* tray() const { return tray_.get(); }
    // The panel's window, made on first use; null when it cannot be made.
    QQuickWindow* panel();

    // A click on the icon: shows the panel, or hides it when it shows. A click that took the
    // focus from the panel, and so already closed it, leaves it closed.
    void togglePanel();
    // Shows the panel at the icon, or at the pointer when the tray does not say where its icon
    // is, and gives it the focus.
    void showPanel();

signals:
    void openMainWindowRequested();
    void quitRequested();

private:
    void updateActive();

    AppModel& model_;
    QQmlEngine& engine_;
    std::unique_ptr<MenuBarViewModel> viewModel_;
    std::unique_ptr<TrayMenu> menu_;
    std::unique_ptr<SystemTray> tray_;
    QPointer<QQuickWindow> panel_;
    bool menuOpen_ = false;
    // Since the panel last closed.
    QElapsedTimer closed_;
};

}  // namespace zephrilon
