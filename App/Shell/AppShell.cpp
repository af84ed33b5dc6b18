#include "App/Shell/AppShell.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include "App/Model/AppModel.h"
#include "App/Shell/AppMenu.h"
#include "App/Shell/AppStartup.h"
#include "App/Shell/CanvasViewModel.h"
#include "App/Shell/Shell.h"
#include "App/Shell/TrayController.h"
#include "App/Updates/AboutViewModel.h"
#include "Platform/Core/Logging.h"
#include "Platform/Desktop/WindowActivation.h"

namespace zephrilon {

namespace {

// Ends the app at once: the service and the drives stay as they are, with nothing cleaned up.
void quit() {
    QCoreApplication::exit(0);
}

}  // namespace

AppShell::AppShell(QQmlEngine& engine, AppModel& model, AppSettings& settings, AppStartup& startup,
                   UpdateService& updates, QObject* parent)
    : QObject(parent),
      engine_(engine),
      model_(model),
      settings_(settings),
      startup_(startup),
      updates_(updates),
      appMenu_(std::make_unique<AppMenu>()) {
    connect(appMenu_.get(), &AppMenu::aboutRequested, this, &AppShell::showAbout);
    connect(appMenu_.get(), &AppMenu::newWindowRequested, this, &AppShell::openMainWindow);
    connect(appMenu_.get(), &AppMenu::quitRequested, this, &quit);
}

AppShell::~AppShell() {
    for (const QPointer<QQuickWindow>& window : std::as_const(mainWindows_)) {
        delete window.data();
    }
    delete about_.data();
}

std::optional<QString> AppShell::resultToOpen(const QStringList& arguments) {
    const qsizetype option = arguments.indexOf(QStringLiteral("--open-result"));
    if (option < 0 || option + 1 >= arguments.size() || arguments.at(option + 1).isEmpty()) {
        return std::nullopt;
    }
    return arguments.at(option + 1);
}

void AppShell::launch(const QStringList& arguments) {
    tray_ = std::make_unique<TrayController>(model_, engine_);
    connect(tray_.get(), &TrayController::openMainWindowRequested, this,
            [this] { relaunch({}, {}); });
    connect(tray_.get(), &TrayController::quitRequested, this, &quit);
    // The start-up follows the first window's first frame, so the window never waits for it.
    // The frame may be drawn on a thread of its own; the start-up runs on this one. A window
    // the desktop does not expose (mapped on another workspace) draws nothing, and the drives
    // and the assistant bridge must not wait for the user to look: a second after launch the
    // start-up begins regardless (a later call does nothing).
    if (QQuickWindow* window = openMainWindow()) {
        connect(window, &QQuickWindow::frameSwapped, &startup_, &AppStartup::start,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(std::chrono::seconds(1), &startup_, &AppStartup::start);
    } else {
        QTimer::singleShot(0, &startup_, &AppStartup::start);
    }
    if (const auto identifier = resultToOpen(arguments)) {
        openResult(*identifier);
    }
}

void AppShell::relaunch(const QStringList& arguments, const QString& activationToken) {
    QQuickWindow* window = recentMainWindow();
    if (window) {
        qCInfo(lcModel, "raising the main window (activation token \"%s\")",
               qUtf8Printable(activationToken));
        WindowActivation::activate(*window, activationToken);
    } else if ((window = openMainWindow())) {
        qCInfo(lcModel, "opening a main window (activation token \"%s\")",
               qUtf8Printable(activationToken));
        WindowActivation::activate(*window, activationToken);
    }
    if (const auto identifier = resultToOpen(arguments)) {
        openResult(*identifier);
    }
}

void AppShell::openResult(const QString& identifier) {
    const auto open = [this, identifier] {
        qCInfo(lcModel, "opening a desktop search result");
        model_.openSpotlightResult(identifier);
    };
    // The result names a drive, which the model knows once the start-up has read the list.
    if (startup_.stage() == AppStartup::Stage::finished) {
        open();
    } else {
        connect(&startup_, &AppStartup::finished, this, open, Qt::SingleShotConnection);
    }
}

QQuickWindow* AppShell::openMainWindow() {
    // The canvas state belongs to its window and ends with it.
    auto canvas = std::make_unique<CanvasViewModel>(model_, settings_, startup_, updates_);
    QQuickWindow* window =
        Shell::makeWindow(engine_, QStringLiteral("MainWindow"),
                          {{QStringLiteral("viewModel"), QVariant::fromValue(canvas.get())},
                           {QStringLiteral("appMenu"), QVariant::fromValue(appMenu_.get())}});
    if (!window) {
        return nullptr;
    }
    canvas.release()->setParent(window);
    mainWindows_.append(window);
    connect(window, &QWindow::activeChanged, this, [this, window] {
        // The window used last goes to the end.
        if (window->isActive()) {
            mainWindows_.removeAll(window);
            mainWindows_.append(window);
        }
    });
    // A closed main window is gone for good; the app runs on without one.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible) {
            mainWindows_.removeAll(window);
            window->deleteLater();
        }
    });
    window->show();
    return window;
}

QQuickWindow* AppShell::recentMainWindow() const {
    for (auto window = mainWindows_.crbegin(); window != mainWindows_.crend(); ++window) {
        if (*window) {
            return *window;
        }
    }
    return nullptr;
}

QList<QQuickWindow*> AppShell::mainWindows() const {
    QList<QQuickWindow*> windows;
    for (const QPointer<QQuickWindow>& window : mainWindows_) {
        if (window) {
            windows.append(window);
        }
    }
    return windows;
}

QQuickWindow* AppShell::showAbout() {
    if (!about_) {
        // The view's state lasts as long as the window.
        auto about = std::make_unique<AboutViewModel>(updates_);
        about_ =
            Shell::makeWindow(engine_, QStringLiteral("AboutWindow"),
                              {{QStringLiteral("viewModel"), QVariant::fromValue(about.get())}});
        if (about_) {
            about.release()->setParent(about_);
        }
    }
    if (about_) {
        WindowActivation::activate(*about_, {});
    }
    return about_;
}

}  // namespace zephrilon
