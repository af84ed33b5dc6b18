#include <QCoreApplication>
#include <QTimer>

#include "App/Model/AppModel.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/TerminationSignals.h"
#include "Platform/Desktop/SingleInstance.h"

using namespace zephrilon;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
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
    // Start-up runs once the event loop turns. Quitting cleans nothing up: the service and the
    // domains stay registered, and the drives' hosts keep serving.
    QTimer::singleShot(0, &model, [&model] { model.bootstrap(); });
    return QCoreApplication::exec();
}
