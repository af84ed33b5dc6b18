#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "App/Accounts/SetupGuide.h"

// The built-in setup guides, one per backend that needs explaining, and the links into the
// Google Cloud console.
namespace zephrilon::SetupGuides {

// The guide for an rclone backend type (names compare exactly, after the catalogue's spelling
// of Google's backends is made canonical); a generic one pointing at rclone's page of the
// backend when there is none of its own. `projectID` is the user's Google Cloud project, used by
// the two Google guides.
SetupGuide guide(const QString& backend, const std::optional<QString>& projectID = std::nullopt);

// A page of the Google Cloud console: its root, then `path`, then "?project=" and the project
// when one is given and not empty. The project is a query value, every character but the
// unreserved ones percent-encoded, so it cannot add a parameter or a fragment.
QUrl google(const QString& path, const std::optional<QString>& projectID = std::nullopt);

// The console paths of the Google pages the guides and the Google Drive set-up open.
inline const QString driveLibraryPath = QStringLiteral("apis/library/drive.googleapis.com");
inline const QString storageLibraryPath = QStringLiteral("apis/library/storage.googleapis.com");
inline const QString credentialsPath = QStringLiteral("apis/credentials");
inline const QString audiencePath = QStringLiteral("auth/audience");
inline const QString serviceAccountsPath = QStringLiteral("iam-admin/serviceaccounts");

}  // namespace zephrilon::SetupGuides
