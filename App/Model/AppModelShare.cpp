// Share links: which drives can make them, and copying one.

#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "App/Text/ShareLinkFailure.h"
#include "Platform/Core/Logging.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

// Probes, once per drive, whether its remote can make public links; a drive already in canShare_
// is not probed again.
QCoro::Task<void> AppModel::refreshShareSupport() {
    const QList<RuntimeConfig::Drive> drives = drives_;
    for (const RuntimeConfig::Drive& drive : drives) {
        if (canShare_.contains(drive.domainIdentifier)) {
            continue;
        }
        const std::optional<RcloneClient> client = driveClient(drive);
        if (!client) {
            // No client ends the whole loop, so later drives stay unprobed until the next call.
            co_return;
        }
        QMap<QString, bool> features;
        try {
            features = co_await client->features(drive.remote);
        } catch (const std::exception& error) {
            // A failed probe leaves no features, so the drive is recorded as unable to share and
            // is not probed again.
            qCDebug(lcModel, "share support probe failed: %s", error.what());
        }
        canShare_.insert(drive.domainIdentifier, features.value(QStringLiteral("PublicLink")));
        emit canShareChanged();
    }
}

QCoro::Task<void> AppModel::copyShareLink(RuntimeConfig::Drive drive, QString path) {
    const std::optional<RcloneClient> client = driveClient(drive);
    if (!client) {
        co_return;
    }
    std::optional<QString> link;
    try {
        link = co_await client->publicLink(path, drive.remote);
    } catch (const std::exception& error) {
        setLastError(ShareLinkFailure::message(error));
        co_return;
    }
    Pasteboard::setPlainText(*link);
    // The notice is tied to this drive's domain identifier.
    setShareNotice(QStringLiteral("Link copied. Anyone with it can open this file."),
                   {drive.domainIdentifier});
}

}  // namespace zephrilon
