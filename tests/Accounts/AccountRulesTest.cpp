/*
 * Checks two static rules of AppModel against tables of cases. remoteName turns a drive's display
 * name into an rclone remote name that is not yet taken, and explain turns a failure and a backend
 * name into the sentence the user reads. Each row holds its input and the result expected, and a
 * failing row is reported by its input or label.
 */
#include <gtest/gtest.h>
#include <stdexcept>

#include "App/Model/AppModel.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {
namespace {

TEST(AccountRules, RemoteNamesAreLowerCaseWordsJoinedByHyphensAndNeverTaken) {
    const struct {
        QString displayName;
        QStringList existing;
        const char* remote;
    } cases[] = {
        {"My Drive", {}, "my-drive"},
        {"Work  (old)", {}, "work-old"},
        {"  S3 Backup!! ", {}, "s3-backup"},
        {"\u00dcn\u00efcode", {}, "n-code"},
        {"!!!", {}, "drive"},
        {"", {}, "drive"},
        {"\u65e5\u672c", {"drive:"}, "drive-2"},
        {"Dropbox", {"dropbox:"}, "dropbox-2"},
        {"Dropbox", {"dropbox:", "dropbox-2:"}, "dropbox-3"},
        {"Dropbox", {"dropbox-2:"}, "dropbox"},
        {"Dropbox", {"dropbox"}, "dropbox"},  // the list holds remotes with their colon
        {"Work 2", {"work-2:"}, "work-2-2"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(AppModel::remoteName(row.displayName, row.existing), row.remote)
            << row.displayName.toStdString();
    }
}

// Keywords match only in the same case, and the first rule that matches wins, so
// "accessNotConfigured" in a 403 gives the API advice, not the refusal. The API sentence says
// "Google Drive" for the drive backend and the backend's own name otherwise. A 403 counts only as
// the error's status, never as digits in its text. Anything else gets the fallback sentence, with
// the drive's answer after it and rclone's call name left out.
TEST(AccountRules, AdviceFollowsTheFirstRuleWhoseKeywordTheErrorHolds) {
    const QString apiOff =
        "Connected, but the %1 API is not enabled for that Google Cloud project. Open the "
        "project's API library, enable it, then try again \u2014 Google can take a few minutes "
        "to apply it.";
    const QString refused =
        "Connected, but access was refused. If the OAuth app is still in Testing, set its "
        "publishing status to In production.";
    const QString expired = "The sign-in has expired. Reconnect this drive.";
    const struct {
        const char* what;
        RcloneError error;
        const char* backend;
        QString advice;
    } cases[] = {
        {"both keywords: the API comes first",
         RcloneError::backend(403, "googleapi: Error 403: accessNotConfigured"), "drive",
         apiOff.arg("Google Drive")},
        {"SERVICE_DISABLED, named by backend", RcloneError::backend(500, "SERVICE_DISABLED"),
         "dropbox", apiOff.arg("dropbox")},
        {"the Cloud Storage backend is named as rclone calls it",
         RcloneError::backend(500, "accessNotConfigured"), "googlecloudstorage",
         apiOff.arg("googlecloudstorage")},
        {"a 403 status with any message", RcloneError::badStatus(403), "s3", refused},
        {"access_denied", RcloneError::backend(500, "oauth2: access_denied"), "drive", refused},
        {"invalid_grant", RcloneError::backend(500, "invalid_grant"), "drive", expired},
        {"token inside a word", RcloneError::backend(500, "couldn't fetch tokens"), "onedrive",
         expired},
        {"a keyword in other case matches nothing", RcloneError::backend(500, "service_disabled"),
         "drive", "The drive could not be listed. The drive answered: service_disabled"},
        // Nothing says the drive was reached: no "Connected, but", and rclone's reason.
        {"none", RcloneError::notFound(), "sftp",
         "The drive could not be listed. The background service found nothing there."},
        {"403 inside a port is no refusal",
         RcloneError::backend(500,
                              "couldn't connect SSH: dial tcp 127.0.0.1:40351: connect: "
                              "connection refused"),
         "sftp",
         "The drive could not be listed. The drive answered: couldn't connect SSH: dial tcp "
         "127.0.0.1:40351: connect: connection refused"},
        {"403 inside a number is no refusal", RcloneError::backend(500, "read 14030 bytes"),
         "webdav", "The drive could not be listed. The drive answered: read 14030 bytes"},
        {"a browser sign-in's 401 is the sign-in's, not a password's",
         RcloneError::backend(500,
                              "couldn't list files: oauth2: cannot fetch token: 401 Unauthorized"),
         "onedrive", expired},
        // The name of rclone's call says nothing to the user.
        {"the call's name is left out",
         RcloneError::backend(500, "error in ListJSON: couldn't list files: directory not found"),
         "webdav",
         "The drive could not be listed. The drive answered: couldn't list files: directory not "
         "found"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(AppModel::explain(row.error, row.backend), row.advice) << row.what;
    }
    // An error that is not an RcloneError keeps its own text after the fallback sentence, with no
    // "The drive answered:" before it.
    EXPECT_EQ(AppModel::explain(std::runtime_error("Token refresh failed"), "box"),
              "The drive could not be listed. Token refresh failed");
}

}  // namespace
}  // namespace zephrilon
