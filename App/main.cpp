#include <QCoreApplication>

#include "Platform/Core/Logging.h"
#include "Platform/Core/TerminationSignals.h"
#include "Platform/Desktop/SingleInstance.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"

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

    DaemonPaths::migrateLegacyNames();

    const auto location = RuntimeConfig::defaultURL();
    const auto config = location ? RuntimeConfig::read(*location) : std::nullopt;
    if (config) {
        qCInfo(lcModel, "runtime configuration: port %d, %lld drive(s)", config->endpoint.port,
               qlonglong(config->drives.size()));
        for (const RuntimeConfig::Drive& drive : config->drives) {
            qCInfo(lcModel, "drive %s (%s, %s)", qUtf8Printable(drive.displayName),
                   qUtf8Printable(drive.remote), qUtf8Printable(drive.backend));
        }
    } else {
        qCInfo(lcModel, "no runtime configuration yet");
    }

    const int status = QCoreApplication::exec();
    qCInfo(lcModel, "quitting");
    return status;
}
