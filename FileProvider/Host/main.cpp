// zephrilon-fileprovider --domain <identifier> [--folder-cache-seconds <seconds>]
// Started by the File Provider manager under the launch agents' supervision; one per domain.

#include <QCoreApplication>
#include <chrono>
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
        auto extension = std::make_unique<FileProviderExtension>(domain);
        // Files closed one after another have their rows committed together, within 20 ms of
        // the first: one commit of the pages they share instead of one each. A close has placed
        // the bytes on the drive already; a row lost with its batch when the host is killed is
        // written again by the folder's next listing.
        extension->batchRecords(std::chrono::milliseconds(20));
        return HostProcess::Extension{
            std::move(extension), [](const FileProviderItem& item) -> std::optional<QString> {
                const auto* driveItem = dynamic_cast<const DriveItem*>(&item);
                if (driveItem == nullptr || !driveItem->record()) {
                    return std::nullopt;
                }
                return driveItem->record()->path;
            }};
    });
}
