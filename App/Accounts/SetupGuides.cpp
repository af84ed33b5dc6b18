/*
 * Builds the setup guide shown for a backend. guide normalises the name through canonicalName and
 * picks a builder for it. Hosted services get their own summary and linked steps, while sftp,
 * webdav, ftp and smb get self-hosted guides without links. Any other name gets a guide that
 * points at rclone's reference page for that backend. Every guide is rebuilt from literals on each
 * call and has at least one step, and only the console links built by google() use the optional
 * project ID.
 */
#include "App/Accounts/SetupGuides.h"

#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon::SetupGuides {

namespace {

using Step = SetupGuide::Step;
using Link = SetupGuide::Link;

// Turns two UTF-8 literals into a Link. StrictMode parsing means a malformed address becomes an
// invalid QUrl rather than being repaired.
Link link(const char* label, const char* address) {
    return {QString::fromUtf8(label), QUrl(QString::fromUtf8(address), QUrl::StrictMode)};
}

// Braced initialisation fills SetupGuide's members in declaration order, summary and then steps.
// isSelfHosted keeps its default of false, which makes SetupGuideModel start the panel unfolded.
SetupGuide s3() {
    return {QStringLiteral("Works with Amazon S3 and anything that speaks the same protocol \u2014 "
                           "Cloudflare R2, Wasabi, MinIO, DigitalOcean Spaces. For those, pick the "
                           "matching Provider and fill in Endpoint."),
            {Step{QStringLiteral("Create an access key"),
                  QStringLiteral("In the AWS console, open Security Credentials and create an "
                                 "access key. You need the key ID and the secret together \u2014 "
                                 "the secret is shown only once."),
                  link("Open AWS security credentials",
                       "https://console.aws.amazon.com/iam/home#/security_credentials")},
             Step{QStringLiteral("Note your region"),
                  QStringLiteral("The region your bucket lives in, for example eu-west-1. Leave "
                                 "Endpoint empty for Amazon; set it for any other S3-compatible "
                                 "provider."),
                  std::nullopt}}};
}

SetupGuide backblaze() {
    return {QStringLiteral("Backblaze B2 uses an application key. The key ID is the Account field "
                           "and the key itself is the Key field."),
            {Step{QStringLiteral("Create an application key"),
                  QStringLiteral("Add a new application key, then copy both the keyID and the "
                                 "applicationKey. The key is shown only once."),
                  link("Open Backblaze application keys",
                       "https://secure.backblaze.com/app_keys.htm")}}};
}

// Each step's link passes projectID to google(). With a project ID, the console opens on that
// project; with none, or an empty one, the links carry no project query.
SetupGuide googleDrive(const std::optional<QString>& projectID) {
    return {
        QStringLiteral("Google requires the permission to belong to you rather than to us, "
                       "because there is no Zephrilon server to grant it to. Three pages, "
                       "once."),
        {Step{QStringLiteral("Enable the Drive API"),
              QStringLiteral("Without this the drive connects and then returns nothing at "
                             "all."),
              Link{QStringLiteral("Enable Drive API"), google(driveLibraryPath, projectID)}},
         Step{QStringLiteral("Create an OAuth client"),
              QStringLiteral("Choose the type Desktop app, then use Download JSON \u2014 "
                             "Zephrilon reads the ID and secret straight out of that file."),
              Link{QStringLiteral("Open credentials"), google(credentialsPath, projectID)}},
         Step{QStringLiteral("Publish the app"),
              QStringLiteral("Set the publishing status to In production. Left in Testing, "
                             "Google refuses the sign-in with access_denied, and even for a "
                             "listed tester the sign-in expires after 7 days."),
              Link{QStringLiteral("Open publishing settings"), google(audiencePath, projectID)}}}};
}

// Same project handling as the Drive guide: both steps link through google() with the caller's
// projectID.
SetupGuide googleCloudStorage(const std::optional<QString>& projectID) {
    return {QStringLiteral("This is also the shortest way to reach a Firebase Storage bucket, "
                           "which is Google Cloud Storage underneath. A service-account key "
                           "avoids the whole OAuth consent flow."),
            {Step{QStringLiteral("Create a service account key"),
                  QStringLiteral("Create a service account with access to the bucket, then add a "
                                 "key of type JSON and download it. Point Service Account File at "
                                 "that file."),
                  Link{QStringLiteral("Open service accounts"),
                       google(serviceAccountsPath, projectID)}},
             Step{QStringLiteral("Enable the Cloud Storage API"),
                  QStringLiteral("The API has to be switched on for the project before anything "
                                 "can be listed."),
                  Link{QStringLiteral("Enable Cloud Storage API"),
                       google(storageLibraryPath, projectID)}}}};
}

// This guide and the single-step ones after it have fixed addresses, so they use link() and ignore
// any project ID.
SetupGuide dropbox() {
    return {QStringLiteral("Dropbox needs an app of your own, for the same reason Google does: the "
                           "access is granted to you, not to us."),
            {Step{QStringLiteral("Create an app"),
                  QStringLiteral("Create a Dropbox app with full Dropbox access, then copy its app "
                                 "key and app secret."),
                  link("Open Dropbox App Console", "https://www.dropbox.com/developers/apps")}}};
}

SetupGuide oneDrive() {
    return {QStringLiteral("OneDrive uses an Entra (Azure AD) app registration."),
            {Step{QStringLiteral("Register an application"),
                  QStringLiteral("Register an app, add a client secret, and allow the "
                                 "Files.ReadWrite.All permission."),
                  link("Open app registrations",
                       "https://portal.azure.com/"
                       "#view/Microsoft_AAD_RegisteredApps/ApplicationsListBlade")}}};
}

SetupGuide box() {
    return {
        QStringLiteral("Box needs a custom app with OAuth 2.0."),
        {Step{QStringLiteral("Create a custom app"),
              QStringLiteral("Create a Box app using standard OAuth 2.0, then copy the client "
                             "ID and client secret."),
              link("Open the Box developer console", "https://app.box.com/developers/console")}}};
}

SetupGuide pcloud() {
    return {QStringLiteral("pCloud signs in through your account in a browser."),
            {Step{QStringLiteral("Have your pCloud login ready"),
                  QStringLiteral("Connecting opens pCloud in your browser to authorise this "
                                 "computer."),
                  link("Open pCloud", "https://my.pcloud.com/")}}};
}

SetupGuide azureBlob() {
    return {QStringLiteral("Azure Blob Storage authenticates with the storage account name and one "
                           "of its access keys."),
            {Step{QStringLiteral("Copy an access key"),
                  QStringLiteral("In the Azure portal, open your storage account, then Access "
                                 "keys, and copy the account name and key1."),
                  link("Open the Azure portal",
                       "https://portal.azure.com/#browse/Microsoft.Storage%2FStorageAccounts")}}};
}

// The only builder that sets isSelfHosted. Only these guides start folded and get the panel title
// "What you need". The strings are moved into the result.
SetupGuide selfHosted(QString summary, QList<Step> steps) {
    return {std::move(summary), std::move(steps), true};
}

SetupGuide fallback(const QString& backend) {
    // rclone's page of a backend is named by its type without spaces ("amazon cloud drive" has
    // "/amazonclouddrive/").
    QUrl reference(QStringLiteral("https://rclone.org/"));
    // QString(backend) copies the name so that remove() can change the copy, and setPath replaces
    // the root path. For example, "google photos" gives "/googlephotos/". fallback receives the
    // canonical name, not the raw one.
    reference.setPath(QStringLiteral("/%1/").arg(QString(backend).remove(u' ')));
    return {QStringLiteral("This service is supported, but we have not written a walkthrough for "
                           "it yet. The reference below lists exactly which details it needs."),
            {Step{QStringLiteral("Read the backend's documentation"),
                  QStringLiteral("It lists exactly which fields are needed and where to find "
                                 "them."),
                  Link{QStringLiteral("Open the reference for this service"), reference}}}};
}

}  // namespace

// The name is compared against each case in turn, and the first match returns. projectID reaches
// only the two builders that link through google().
SetupGuide guide(const QString& backend, const std::optional<QString>& projectID) {
    const QString name = FeaturedBackend::canonicalName(backend);
    if (name == QLatin1String("s3")) {
        return s3();
    }
    if (name == QLatin1String("b2")) {
        return backblaze();
    }
    if (name == QLatin1String("drive")) {
        return googleDrive(projectID);
    }
    if (name == QLatin1String("googlecloudstorage")) {
        return googleCloudStorage(projectID);
    }
    if (name == QLatin1String("dropbox")) {
        return dropbox();
    }
    if (name == QLatin1String("onedrive")) {
        return oneDrive();
    }
    if (name == QLatin1String("box")) {
        return box();
    }
    if (name == QLatin1String("pcloud")) {
        return pcloud();
    }
    if (name == QLatin1String("azureblob")) {
        return azureBlob();
    }
    // Used as the first step's title in every self-hosted guide, matching the panel title
    // SetupGuideModel shows for them. Step titles stay unique within each guide because the second
    // sftp step has a different title.
    const QString whatYouNeed = QStringLiteral("What you need");
    if (name == QLatin1String("sftp")) {
        return selfHosted(
            QStringLiteral("There is no website for this one \u2014 the details come from the "
                           "machine you are connecting to."),
            {Step{whatYouNeed,
                  QStringLiteral("The hostname or IP, the username, and either the password or "
                                 "the path to your private key file. Port 22 unless it was "
                                 "changed."),
                  std::nullopt},
             Step{QStringLiteral("If it is another computer"),
                  QStringLiteral("Turn on the SSH server (openssh-server), and use your "
                                 "computer's own account name."),
                  std::nullopt}});
    }
    if (name == QLatin1String("webdav")) {
        return selfHosted(
            QStringLiteral("The details come from whatever is serving WebDAV \u2014 Nextcloud, "
                           "ownCloud, a NAS."),
            {Step{whatYouNeed,
                  QStringLiteral("The full WebDAV URL, your username, and a password. Nextcloud "
                                 "and ownCloud users should set Vendor to match, and are usually "
                                 "better off with an app password than the account password."),
                  std::nullopt}});
    }
    // ftp and smb share one single-step guide.
    if (name == QLatin1String("ftp") || name == QLatin1String("smb")) {
        return selfHosted(QStringLiteral("The details come from the server you are connecting "
                                         "to, not from a website."),
                          {Step{whatYouNeed,
                                QStringLiteral("The address of the server, a username and a "
                                               "password or key."),
                                std::nullopt}});
    }
    // Any name not matched above gets the reference-page guide. It is not marked self-hosted, so
    // it starts unfolded.
    return fallback(name);
}

// Builds the address as encoded bytes. path is appended as UTF-8 without escaping, so it must
// already be valid URL text, while the project ID is percent-encoded. For example, "my proj" gives
// "?project=my%20proj". fromEncoded in StrictMode turns a malformed result into an invalid QUrl.
QUrl google(const QString& path, const std::optional<QString>& projectID) {
    QByteArray address = QByteArrayLiteral("https://console.cloud.google.com/") + path.toUtf8();
    if (projectID && !projectID->isEmpty()) {
        address += QByteArrayLiteral("?project=") + QUrl::toPercentEncoding(*projectID);
    }
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

}  // namespace zephrilon::SetupGuides
