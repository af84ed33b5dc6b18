// zephrilon-fileprovider --domain <identifier> [--folder-cache-seconds <seconds>]
// Started by the File Provider manager under the launch agents' supervision; one per domain.

#include <QCoreApplication>
#include <csignal>

#include "FileProvider/DriveItem.h"
#include "FileProvider/FileProviderExtension.h"
#include "FileProvider/Host/HostProcess.h"
#include "Platform/Core/TerminationSignals.h"

using namespace zephrilon;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts, so that only the event loop ever sees SIGTERM and SIGINT.
    TerminationSignals::quitApplicationOnSignal();
    return HostProcess::run([](const FileProviderDomain& domain) {
        return HostProcess::Extension{std::make_unique<FileProviderExtension>(domain),
                                      [](const FileProviderItem& item) -> std::optional<QString> {
                                          const auto* driveItem =
                                              dynamic_cast<const DriveItem*>(&item);
                                          if (driveItem == nullptr || !driveItem->record()) {
                                              return std::nullopt;
                                          }
                                          return driveItem->record()->path;
                                      }};
    });
}
