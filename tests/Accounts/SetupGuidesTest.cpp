/*
 * Checks SetupGuides::guide, which gives each backend a list of steps, some with a link, and says
 * whether the backend is self-hosted, and SetupGuides::google, which builds console URLs with an
 * optional project. Matching follows the backend string as given: "google cloud storage" gets the
 * googlecloudstorage guide. "SFTP" in capitals falls back to the reference guide, whose link uses
 * that same spelling. Links are compared in their fully encoded form.
 */
#include <gtest/gtest.h>
#include <QUrlQuery>

#include "App/Accounts/SetupGuides.h"

namespace zephrilon {
namespace {

// Collects the links of the steps that have one, in step order, fully encoded so escapes such as
// %2F compare as plain text.
QStringList links(const SetupGuide& guide) {
    QStringList found;
    for (const SetupGuide::Step& step : guide.steps) {
        if (step.link) {
            found.append(step.link->url.toString(QUrl::FullyEncoded));
        }
    }
    return found;
}

// The Google console prefix the expected links are built from.
const QString console = QStringLiteral("https://console.cloud.google.com/");

TEST(SetupGuides, EachBackendHasItsGuideAndEveryOtherTheReference) {
    // Traced from the rows: hosted backends open with their own first step and links. sftp,
    // webdav, ftp and smb share the self-hosted opening with no links. Backends without a guide,
    // mega included, get a single reference step linking rclone's page under the backend's name
    // with spaces removed.
    const struct {
        const char* backend;
        const char* firstStep;
        bool selfHosted;
        QStringList links;
    } cases[] = {
        {"s3",
         "Create an access key",
         false,
         {"https://console.aws.amazon.com/iam/home#/security_credentials"}},
        {"b2", "Create an application key", false, {"https://secure.backblaze.com/app_keys.htm"}},
        {"drive",
         "Enable the Drive API",
         false,
         {console + "apis/library/drive.googleapis.com", console + "apis/credentials",
          console + "auth/audience"}},
        {"googlecloudstorage",
         "Create a service account key",
         false,
         {console + "iam-admin/serviceaccounts", console + "apis/library/storage.googleapis.com"}},
        {"google cloud storage",
         "Create a service account key",
         false,
         {console + "iam-admin/serviceaccounts", console + "apis/library/storage.googleapis.com"}},
        {"dropbox", "Create an app", false, {"https://www.dropbox.com/developers/apps"}},
        {"onedrive",
         "Register an application",
         false,
         {"https://portal.azure.com/#view/Microsoft_AAD_RegisteredApps/ApplicationsListBlade"}},
        {"box", "Create a custom app", false, {"https://app.box.com/developers/console"}},
        {"pcloud", "Have your pCloud login ready", false, {"https://my.pcloud.com/"}},
        {"azureblob",
         "Copy an access key",
         false,
         {"https://portal.azure.com/#browse/Microsoft.Storage%2FStorageAccounts"}},
        {"sftp", "What you need", true, {}},
        {"webdav", "What you need", true, {}},
        {"ftp", "What you need", true, {}},
        {"smb", "What you need", true, {}},
        {"SFTP", "Read the backend's documentation", false, {"https://rclone.org/SFTP/"}},
        {"mega", "Read the backend's documentation", false, {"https://rclone.org/mega/"}},
        {"google photos",
         "Read the backend's documentation",
         false,
         {"https://rclone.org/googlephotos/"}},
        {"amazon cloud drive",
         "Read the backend's documentation",
         false,
         {"https://rclone.org/amazonclouddrive/"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.backend);
        const SetupGuide guide = SetupGuides::guide(row.backend);
        ASSERT_FALSE(guide.steps.isEmpty());
        EXPECT_EQ(guide.steps.first().title, row.firstStep);
        EXPECT_EQ(guide.isSelfHosted, row.selfHosted);
        EXPECT_EQ(links(guide), row.links);
        // Equality of two calls shows the guide is rebuilt the same way each time.
        EXPECT_EQ(SetupGuides::guide(row.backend), guide);  // built the same each time
    }
    // smb and ftp share their whole guide, not just its opening.
    EXPECT_EQ(SetupGuides::guide("smb"), SetupGuides::guide("ftp"));
}

// The two self-hosted steps end with the advice for connecting to another computer.
TEST(SetupGuides, TheSelfHostedGuidesSpeakOfThisComputer) {
    const SetupGuide sftp = SetupGuides::guide("sftp");
    ASSERT_EQ(sftp.steps.size(), 2);
    EXPECT_EQ(sftp.summary,
              "There is no website for this one \u2014 the details come from the machine you are "
              "connecting to.");
    EXPECT_EQ(sftp.steps[1].title, "If it is another computer");
    EXPECT_EQ(sftp.steps[1].detail,
              "Turn on the SSH server (openssh-server), and use your computer's own account "
              "name.");
    EXPECT_EQ(SetupGuides::guide("pcloud").steps[0].detail,
              "Connecting opens pCloud in your browser to authorise this computer.");
}

// The project must travel as one query value, however it is spelled.
TEST(SetupGuides, ConsoleLinksCarryTheProjectAsOneQueryValue) {
    const struct {
        std::optional<QString> project;
        const char* expected;
    } cases[] = {
        {std::nullopt, "https://console.cloud.google.com/apis/credentials"},
        {QString(""), "https://console.cloud.google.com/apis/credentials"},
        {QString("my-proj"), "https://console.cloud.google.com/apis/credentials?project=my-proj"},
        {QString("a&authuser=1#x"),
         "https://console.cloud.google.com/apis/credentials?project=a%26authuser%3D1%23x"},
        {QString("caf\u00e9 1/2"),
         "https://console.cloud.google.com/apis/credentials?project=caf%C3%A9%201%2F2"},
    };
    for (const auto& row : cases) {
        // With "a&authuser=1#x", the & = and # are escaped, so they add no query item and no
        // fragment. Passing "café 1/2" gives its UTF-8 bytes, the space and the slash escaped.
        const QUrl url = SetupGuides::google("apis/credentials", row.project);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), row.expected);
        EXPECT_TRUE(url.fragment().isEmpty());
        // An empty project is treated like none: no query at all.
        if (row.project && !row.project->isEmpty()) {
            const QUrlQuery query(url);
            EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
                      (QList<std::pair<QString, QString>>{{"project", *row.project}}));
        } else {
            EXPECT_FALSE(url.hasQuery());
        }
    }
    // The Drive guide's links all name the project.
    for (const QString& link : links(SetupGuides::guide("drive", QString("my-proj")))) {
        EXPECT_TRUE(link.endsWith("?project=my-proj")) << link.toStdString();
    }
}

}  // namespace
}  // namespace zephrilon
