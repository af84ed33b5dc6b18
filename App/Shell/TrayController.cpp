/*
 * Puts the app in the system tray. It owns the menu-bar view model and the tray menu built on it,
 * forwards their open and quit requests, and keeps the view model active while the menu is open or
 * the panel is visible. The tray icon is redrawn on every health change, and the panel window is
 * made from QML on first need and placed by the icon. A short guard after the panel hides stops
 * the icon click that hid it from reopening it at once.
 */
#include "App/Shell/TrayController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include "App/Design/Theme.h"
#include "App/Model/AppModel.h"
#include "App/Shell/MenuBarViewModel.h"
#include "App/Shell/Shell.h"
#include "App/Shell/TrayMenu.h"
#include "Platform/Core/Logging.h"
#include "Platform/Desktop/Symbol.h"
#include "Platform/Desktop/SystemTray.h"

namespace zephrilon {

namespace {

// How soon after the panel closed a click on the icon counts as the click that closed it.
constexpr qint64 reopenGuardMs = 300;

}  // namespace

TrayController::TrayController(AppModel& model, QQmlEngine& engine, QObject* parent)
    : QObject(parent),
      model_(model),
      engine_(engine),
      viewModel_(std::make_unique<MenuBarViewModel>(model)),
      menu_(std::make_unique<TrayMenu>(*viewModel_)) {
    connect(viewModel_.get(), &MenuBarViewModel::openMainWindowRequested, this,
            &TrayController::openMainWindowRequested);
    connect(viewModel_.get(), &MenuBarViewModel::quitRequested, this,
            &TrayController::quitRequested);
    // The menu's re-add item asks in the panel.
    connect(viewModel_.get(), &MenuBarViewModel::confirmingRepairChanged, this, [this] {
        // The repair confirmation lives in the panel, so turning it on from the menu brings the
        // panel up, unless it already shows.
        if (viewModel_->confirmingRepair() && !(panel_ && panel_->isVisible())) {
            showPanel();
        }
    });
    // The menu is filled as it opens, after the summary is worked out.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        // Marking the menu open before rebuilding makes the view model active, so its summary is
        // worked out before the menu reads it.
        menuOpen_ = true;
        updateActive();
        menu_->rebuild();
    });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        menuOpen_ = false;
        updateActive();
    });

    // Without a tray the constructor stops here. The view model and menu still exist but no icon
    // is made, and showPanel still works, placing the panel at the pointer.
    if (!SystemTray::isAvailable()) {
        qCInfo(lcModel, "no system tray: the app runs with its windows alone");
        return;
    }
    tray_ = std::make_unique<SystemTray>();
    tray_->setToolTip(QStringLiteral("Zephrilon"));
    tray_->setIcon(icon(model_.health()));
    tray_->setMenu(menu_.get());
    connect(&model_, &AppModel::healthChanged, this,
            [this] { tray_->setIcon(icon(model_.health())); });
    connect(tray_.get(), &SystemTray::clicked, this, &TrayController::togglePanel);
    tray_->show();
}

// The panel has no parent and makeWindow gives it C++ ownership, so it is deleted here. The
// QPointer is null if the window is already gone, and deleting null does nothing.
TrayController::~TrayController() {
    delete panel_.data();
}

QIcon TrayController::icon(const HealthStyle::HealthMap& health) {
    const QString symbol = HealthStyle::badgeSymbol(health);
    // Coloured, so it reads on light and dark panels alike.
    return Symbol::icon(
        symbol, HealthStyle::needAttentionCount(health) > 0 ? Theme::warn() : Theme::accent());
}

QQuickWindow* TrayController::panel() {
    if (panel_) {
        return panel_;
    }
    panel_ =
        Shell::makeWindow(engine_, QStringLiteral("MenuBarPanelWindow"),
                          {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_.get())}});
    if (!panel_) {
        return nullptr;
    }
    // Each hide starts closed_, which togglePanel reads as the reopen guard.
    connect(panel_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) {
            closed_.start();
        }
        updateActive();
    });
    return panel_;
}

void TrayController::updateActive() {
    viewModel_->setActive(menuOpen_ || (panel_ && panel_->isVisible()));
}

void TrayController::togglePanel() {
    if (panel_ && panel_->isVisible()) {
        panel_->hide();
        return;
    }
    // Example: the panel hides as the pointer goes down on the icon, and the click arrives 120 ms
    // later. Since 120 < 300, the click is dropped rather than reopening the panel.
    if (closed_.isValid() && closed_.elapsed() < reopenGuardMs) {
        return;
    }
    showPanel();
}

void TrayController::showPanel() {
    QQuickWindow* window = panel();
    if (!window) {
        return;
    }
    // The summary first, so the panel opens at its full height.
    viewModel_->setActive(true);
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    const QPoint anchor = icon.isValid() ? icon.center() : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor, QSize(1, 1));
    const QSize size = window->size();
    const int gap = 4;
    // Below an icon in the upper half of the screen, above one in the lower half.
    const bool below = anchor.y() < area.center().y();
    // Example: area rows 0 to 1079 and icon rows 0 to 23. The icon's centre row 11 is above the
    // area's 539, so the panel goes below it at 23 + 4 = 27.
    const int top = below ? (icon.isValid() ? icon.bottom() : anchor.y()) + gap
                          : (icon.isValid() ? icon.top() : anchor.y()) - gap - size.height();
    const int left = anchor.x() - size.width() / 2;
    // qMax keeps the upper bound at least the lower one when the panel is wider or taller than the
    // area. Example: area columns 0 to 1919, a panel 360 wide and anchor x 1900 give left 1720,
    // which is clamped to 1559.
    window->setPosition(qBound(area.left(), left, qMax(area.left(), area.right() - size.width())),
                        qBound(area.top(), top, qMax(area.top(), area.bottom() - size.height())));
    window->show();
    window->raise();
    window->requestActivate();
}

}  // namespace zephrilon
