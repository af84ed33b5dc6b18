/*
 * Mirrors the service's verdict for the update-required sheet: follow copies the version and
 * optional message whenever the verdict is update-required and emits changed, and ignores any
 * other verdict, so the sheet keeps the last required version. Whether a download page exists is
 * read once, at construction.
 */
#include "App/Updates/UpdateRequiredViewModel.h"

#include "App/Updates/ProductLinks.h"
#include "App/Updates/UpdateService.h"
#include "Platform/Desktop/Updater.h"

namespace zephrilon {

UpdateRequiredViewModel::UpdateRequiredViewModel(const UpdateService& updates, QObject* parent)
    : QObject(parent), updates_(updates), canDownload_(!ProductLinks::downloadPage().isEmpty()) {
    follow();
    connect(&updates, &UpdateService::verdictChanged, this, &UpdateRequiredViewModel::follow);
}

void UpdateRequiredViewModel::follow() {
    const UpdateManifest::Verdict& verdict = updates_.verdict();
    if (verdict.kind != UpdateManifest::Verdict::Case::updateRequired) {
        return;
    }
    version_ = verdict.version;
    message_ = verdict.message;
    emit changed();
}

QString UpdateRequiredViewModel::explanation() const {
    if (message_) {
        return *message_;
    }
    // With no message and a version of 2.0 this reads "... Version 2.0 is available."
    return QStringLiteral("This version of Zephrilon is no longer supported. Version ") + version_ +
           QStringLiteral(" is available.");
}

QString UpdateRequiredViewModel::reassurance() const {
    return QStringLiteral(
        "Everything you have connected stays in the file manager and keeps working while you "
        "update. Nothing is disconnected, and nothing is deleted.");
}

QString UpdateRequiredViewModel::installedNote() const {
    return QStringLiteral("You are on ") + UpdateService::installedVersion() +
           QStringLiteral(". Updating takes a minute.");
}

QString UpdateRequiredViewModel::downloadTitle() const {
    return QStringLiteral("Download ") + version_;
}

void UpdateRequiredViewModel::download() const {
    // Passes the page-reading function itself to Updater rather than a URL read now.
    Updater(&ProductLinks::downloadPage).checkForUpdates();
}

}  // namespace zephrilon
