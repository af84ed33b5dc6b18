#include <QApplication>
#include <QQmlEngine>

#include "App/Model/AppModel.h"
#include "App/Shell/AppSettings.h"
#include "App/Shell/AppShell.h"
#include "App/Shell/AppStartup.h"
#include "App/Shell/Shell.h"
#include "App/Updates/UpdateService.h"
#include "App/Updates/Updates.h"
#include "Platform/Core/LogFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/TerminationSignals.h"
#include "Platform/Desktop/DesktopSearchProvider.h"
#include "Platform/Desktop/SingleInstance.h"

using namespace zephrilon;

int main(int argc, char* argv[]) {
    // Values from outside reach the log (a launch's token, names, a server's texts): none forges
    // a line of it.
    Logging::installEscaping();
    // With no display to draw on (an assistant host may start the app on a headless machine),
    // the app runs on the offscreen platform rather than not at all.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Before the application object starts its threads, so that they hold them back too.
    TerminationSignals::hold();
    // Taken before the application object exists, which consumes the X11 one.
    const QString activationToken = SingleInstance::activationTokenOfThisLaunch();
    // Qt Widgets only for the tray's menu; every window is Qt Quick.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zephrilon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEPHRILON_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.zephrilon.Zephrilon"));
    // The app keeps serving assistants with no window open.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // However it was started (a terminal, the desktop, an assistant's MCP server, which gives it
    // no output), its log is kept in the support folder, and still shown on standard error.
    if (const QString support = Paths::supportFolder();
        !support.isEmpty() && Paths::ensurePrivateFolder(support)) {
        LogFile::install(Paths::join(support, QStringLiteral("app.log")), true);
    }

    // One app per user: a later launch hands over to the running one and ends here.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance;
    if (!instance.claim({arguments, activationToken})) {
        return 0;
    }
    TerminationSignals::quitApplicationOnSignal();

    QGuiApplication::setWindowIcon(Updates::applicationIcon());

    AppModel model;
    AppSettings settings;
    AppStartup startup(model);
    // Touches nothing until the first main window starts it.
    UpdateService updates;
    QQmlEngine engine;
    Shell::install(engine);
    AppShell shell(engine, model, settings, startup, updates);
    QObject::connect(&instance, &SingleInstance::launched, &shell,
                     [&shell](const SingleInstance::Launch& launch) {
                         qCInfo(lcModel, "a later launch handed over");
                         shell.relaunch(launch.arguments, launch.activationToken);
                     });

    // The desktop's own search asks the app for files on the drives over the session bus, and
    // for the app itself, which brings a main window forward as a later launch does.
    DesktopSearchProvider search([&model] { return model.spotlightEnabled(); },
                                 [&model](const QString& id) { model.openSpotlightResult(id); });
    QObject::connect(&search, &DesktopSearchProvider::windowRequested, &shell, [&shell] {
        qCInfo(lcSearch, "desktop search asked for the window");
        shell.relaunch({}, {});
    });
    // A search may be what started the app: it is answered once the start-up has brought the
    // index in step with the catalog, not from what an earlier run left in it.
    search.setHeld(true);
    QObject::connect(&model, &AppModel::spotlightCurrent, &search,
                     [&search] { search.setHeld(false); });
    search.start();

    // Quitting cleans nothing up: the service and the domains stay registered, and the drives'
    // hosts keep serving.
    shell.launch(arguments);
    return QCoreApplication::exec();
}
