/*
 * Asks the stored callback for the download page on every call, so a changed setting takes effect
 * at once; an empty URL means there is nothing to open.
 */
#include "Platform/Desktop/Updater.h"

#include "Platform/Desktop/Workspace.h"

namespace zephrilon {

Updater::Updater(std::function<QUrl()> downloadPage) : downloadPage_(std::move(downloadPage)) {}

bool Updater::canCheckForUpdates() const {
    return !downloadPage_().isEmpty();
}

void Updater::checkForUpdates() const {
    if (const QUrl page = downloadPage_(); !page.isEmpty()) {
        Workspace::open(page);
    }
}

}  // namespace zephrilon
