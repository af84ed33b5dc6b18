#include <QGuiApplication>
#include <QTimer>

#include "App/Model/AppModel.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/TerminationSignals.h"
#include "Platform/Desktop/DesktopSearchProvider.h"
#include "Platform/Desktop/SingleInstance.h"

using namespace zephrilon;

int main(int argc, char* argv[]) {
    // With no display to draw on (an assistant host may start the app on a headless machine),
    // the app runs on the offscreen platform rather than not at all.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zephrilon"));

    // One app per user: a later launch hands over to the running one and ends here.
    SingleInstance instance;
    if (!instance.claim()) {
        return 0;
    }
    QObject::connect(&instance, &SingleInstance::showRequested,
                     [] { qCInfo(lcModel, "asked to show the window"); });

    TerminationSignals::quitApplicationOnSignal();

    AppModel model;

    // The desktop's own search asks the app for files on the drives over the session bus.
    DesktopSearchProvider search([&model] { return model.spotlightEnabled(); },
                                 [&model](const QString& id) { model.openSpotlightResult(id); });
    // The app has no window yet to bring forward: the request is only logged.
    QObject::connect(&search, &DesktopSearchProvider::windowRequested,
                     [] { qCInfo(lcSearch, "desktop search asked for the window"); });
    search.start();

    // Start-up runs once the event loop turns. Quitting cleans nothing up: the service and the
    // domains stay registered, and the drives' hosts keep serving.
    QTimer::singleShot(0, &model, [&model] { model.bootstrap(); });
    return QCoreApplication::exec();
}
