/*
 * Tests the user-facing text helpers: shortening paths for display, the search coverage note,
 * picking a console link out of an error, turning errors into sentences, and choosing a share-link
 * failure message. Each test is a table of inputs with the exact expected text.
 */
#include <gtest/gtest.h>
#include <QUrl>
#include <stdexcept>

#include "App/Text/CoverageNote.h"
#include "App/Text/DisplayPath.h"
#include "App/Text/ErrorDescription.h"
#include "App/Text/ErrorMapping.h"
#include "App/Text/ShareLinkFailure.h"
#include "Platform/Core/DecodingError.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/TransportError.h"

using namespace zephrilon;

TEST(DisplayPath, HidesTheContainerFolderAndShortensHome) {
    // Only the first container folder after a .local/share is replaced by an ellipsis, and only
    // when something follows it. Home becomes ~ only on a whole path component, so /home/anne
    // keeps its path under home /home/ann, and an empty home shortens nothing.
    const struct {
        QString path;
        QString home;
        QString expected;
    } cases[] = {
        {"/home/ann/.local/share/ZQ4TW8KR2M.zephrilon/catalog.sqlite", "/home/ann",
         "~/.local/share/\u2026/catalog.sqlite"},
        {"/home/ann/.local/share/ZQ4TW8KR2M.zephrilon/undo/a/b", "/home/ann",
         "~/.local/share/\u2026/undo/a/b"},
        // The container itself, and other folders of the data home, keep their names.
        {"/home/ann/.local/share/ZQ4TW8KR2M.zephrilon", "/home/ann",
         "~/.local/share/ZQ4TW8KR2M.zephrilon"},
        {"/home/ann/.local/share/Zephrilon/service.env", "/home/ann",
         "~/.local/share/Zephrilon/service.env"},
        {"/home/ann/file.txt", "", "/home/ann/file.txt"},
        {"/home/bob/file.txt", "/home/ann", "/home/bob/file.txt"},
        {"/home/anne/file.txt", "/home/ann", "/home/anne/file.txt"},
        {"/home/ann", "/home/ann", "~"},
        {"/srv/.local/share/ZQ4TW8KR2M.zephrilon/x/.local/share/ZQ4TW8KR2M.zephrilon/y", "/home/x",
         "/srv/.local/share/\u2026/x/.local/share/ZQ4TW8KR2M.zephrilon/y"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(DisplayPath::display(row.path, row.home), row.expected) << row.path.toStdString();
    }
}

TEST(CoverageNote, NamesOnlyTheDrivesThatAreNotFullyIndexed) {
    // The first list holds fully indexed drives and the second the others. Only names from the
    // second list are written out, joined by a comma and a space.
    EXPECT_EQ(CoverageNote::text({}, {}), "No drives were searched.");
    EXPECT_EQ(
        CoverageNote::text({}, {"A"}),
        "Covers folders that have been opened in the file manager. Index a drive in Zephrilon to "
        "cover all of it.");
    EXPECT_EQ(CoverageNote::text({"A"}, {}),
              "Every drive listed here is fully indexed, so this covers all of their contents.");
    EXPECT_EQ(CoverageNote::text({"Z"}, {"A", "B"}),
              "Fully indexed except A, B, which covers only folders opened in the file manager.");
}

// Trailing dots, quotes, backslashes and text after the link are trimmed. A link is accepted only
// over https on an exact known console host, with no user info, port or extra domain suffix, and
// the first accepted link wins even when a rejected one comes before it.
TEST(ErrorMapping, FindsTheFirstKnownConsoleLinkAndTrimsItsEnds) {
    const struct {
        std::string text;
        std::optional<QString> expected;
    } cases[] = {
        {"Enable it at https://console.cloud.google.com/apis/api/drive.googleapis.com.",
         "https://console.cloud.google.com/apis/api/drive.googleapis.com"},
        {R"({"error":"visit https://console.developers.google.com/x?id=1\" then retry"})",
         "https://console.developers.google.com/x?id=1"},
        {"see (https://console.aws.amazon.com/iam), then https://portal.azure.com",
         "https://console.aws.amazon.com/iam"},
        {"open https://portal.azure.com/#view/Blade\\'", "https://portal.azure.com/#view/Blade"},
        // A message that ends in the link, as rclone reports it with the status after it.
        {"API off. Enable it at https://console.developers.google.com/x?project=42.: 403 Forbidden",
         "https://console.developers.google.com/x?project=42"},
        // A server's message chooses nothing: only known consoles, over https, as they are.
        {"plain http://console.cloud.google.com is not it", std::nullopt},
        {"go to https://console.evil.example/apis", std::nullopt},
        {"go to https://console@evil.example/apis", std::nullopt},
        {"sign in at https://console@127.0.0.1:8443/ to go on", std::nullopt},
        {"go to https://console.cloud.google.com.evil.example/apis", std::nullopt},
        {"go to https://console.cloud.google.com:8443/apis", std::nullopt},
        {"go to https://me:pw@console.cloud.google.com/apis", std::nullopt},
        {"go to https://me@console.cloud.google.com/apis", std::nullopt},
        {"first https://console.evil.example/x then https://console.cloud.google.com/y.",
         "https://console.cloud.google.com/y"},
        {"nothing here", std::nullopt},
    };
    for (const auto& row : cases) {
        const auto url = ErrorMapping::consoleURL(std::runtime_error(row.text));
        if (row.expected) {
            ASSERT_TRUE(url.has_value()) << row.text;
            EXPECT_EQ(url->toString(), *row.expected) << row.text;
        } else {
            EXPECT_FALSE(url.has_value()) << row.text << " gave " << url->toString().toStdString();
        }
    }
    // An rc failure shows its backend message in its description.
    const auto fromBackend = ErrorMapping::consoleURL(RcloneError::backend(
        403, "API disabled; enable it: https://console.developers.google.com/x."));
    ASSERT_TRUE(fromBackend.has_value());
    EXPECT_EQ(fromBackend->toString(), "https://console.developers.google.com/x");
}

// An rc failure carries rclone's own reason where it gave one, and never the type's debug form.
TEST(ErrorDescription, UserTextsStayRcloneGivesItsReasonTechnicalReasonsASentence) {
    // Backend text is trimmed of surrounding whitespace, and an empty message falls back to the
    // HTTP status. A timeout gets its own sentence instead of the transport's text, while other
    // transport errors append their text.
    const struct {
        RcloneError error;
        QString sentence;
    } cases[] = {
        {RcloneError::backend(500, "  couldn't connect SSH: unable to authenticate \n"),
         "The drive answered: couldn't connect SSH: unable to authenticate"},
        {RcloneError::backend(502, ""), "The drive answered with HTTP status 502."},
        {RcloneError::badStatus(418), "The background service answered with HTTP status 418."},
        {RcloneError::unreachable(
             TransportError(QNetworkReply::ConnectionRefusedError, "Connection refused")),
         "The background service could not be reached: Connection refused."},
        {RcloneError::unreachable(TransportError::connectionLost()),
         "The background service could not be reached: The network connection was lost."},
        {RcloneError::unreachable(
             TransportError(QNetworkReply::TimeoutError, "The request timed out.")),
         "The background service did not answer in time."},
        {RcloneError::notFound(), "The background service found nothing there."},
        {RcloneError::unauthorized(), "The background service refused Zephrilon's credentials."},
        {RcloneError::quotaExceeded(), "The drive is full."},
        {RcloneError::nameCollision(), "Something of that name is already there."},
        {RcloneError::cancelled(), "The operation was cancelled."},
        {RcloneError::emptyResponse(), "The background service gave an empty answer."},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ErrorDescription::of(row.error), row.sentence) << row.error.what();
    }
    // A decoding error gets a fixed sentence without its field detail, while any other exception
    // shows its own message.
    EXPECT_EQ(ErrorDescription::of(DecodingError("\"State\" is not a string")),
              "The data could not be read because it is not in the correct format.");
    EXPECT_EQ(ErrorDescription::of(std::runtime_error("A sentence of its own.")),
              "A sentence of its own.");
}

// Matching ignores case, as "operation Not Supported" shows. A backend message that matches no
// group is quoted after a general sentence.
TEST(ShareLinkFailure, ChoosesTheFirstMatchingGroupByTheBackendMessage) {
    const struct {
        QString message;
        QString expected;
    } cases[] = {
        {"operation Not Supported here", "This drive does not support share links."},
        {"didn't find section in config file", "This drive does not support share links."},
        {"403 but also No Credentials",
         "This drive is connected without a sign-in, so it cannot create share links. Connect it "
         "with your own account to share from it."},
        {"Forbidden", "Your account is not allowed to share this file."},
        {"userRateLimitExceeded", "The provider is rate limiting right now. Try again shortly."},
        {"Something Odd", "That drive could not create a link: Something Odd"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ShareLinkFailure::message(RcloneError::backend(400, row.message)), row.expected)
            << row.message.toStdString();
    }
    // Failures that are not backend errors, and plain exceptions, get the general sentence without
    // any detail.
    for (const RcloneError& other : {RcloneError::unreachable(TransportError::connectionLost()),
                                     RcloneError::notFound(), RcloneError::badStatus(500)}) {
        EXPECT_EQ(ShareLinkFailure::message(other), "That drive could not create a link.");
    }
    EXPECT_EQ(ShareLinkFailure::message(std::runtime_error("quota")),
              "That drive could not create a link.");
}
