/*
 * Checks that GoogleCredentials::parse turns a downloaded client file into an ID, a secret and an
 * optional project, or throws an ImportError whose case says what the user should download
 * instead. A table drives the first test, and each row gives either the credentials expected or
 * the case expected. The second test fixes the one sentence shown for each case and checks that
 * what() returns that same text.
 */
#include <gtest/gtest.h>

#include "App/Accounts/GoogleCredentials.h"

namespace zephrilon {
namespace {

using Case = GoogleCredentials::ImportError::Case;

TEST(GoogleCredentials, ClientFilesAreReadOrRefusedWithWhatToDownloadInstead) {
    // Each row sets exactly one of `read` and `refused`. The rows also pin down the reading order.
    // "installed" is taken before "web". A wrapper that is not an object makes the top-level keys
    // count. The ID is checked before the secret, so `{"installed":{}}` gives missingClientID. Any
    // top-level value that is not an object, even valid JSON such as `12`, gives notJSON. Nothing
    // is trimmed, so " i " stays " i ".
    const struct {
        const char* name;
        const char* file;
        // `std::nullopt` here means the file held no project as text. An empty string is kept as a
        // project.
        std::optional<GoogleCredentials> read;
        std::optional<Case> refused;
    } cases[] = {
        {"desktop client",
         R"({"installed":{"client_id":"id.apps","client_secret":"s3","project_id":"p-1"}})",
         GoogleCredentials{"id.apps", "s3", QString("p-1")},
         {}},
        {"web client",
         R"({"web":{"client_id":"id.apps","client_secret":"s3","project_id":"p-1"}})",
         GoogleCredentials{"id.apps", "s3", QString("p-1")},
         {}},
        {"desktop wins over web",
         R"({"web":{"client_id":"w","client_secret":"ws"},"installed":{"client_id":"i","client_secret":"is"}})",
         GoogleCredentials{"i", "is", std::nullopt},
         {}},
        {"a wrapper that is no object leaves the top level",
         R"({"installed":"x","client_id":"top","client_secret":"ts"})",
         GoogleCredentials{"top", "ts", std::nullopt},
         {}},
        {"an empty project is kept",
         R"({"installed":{"client_id":"i","client_secret":"s","project_id":""}})",
         GoogleCredentials{"i", "s", QString("")},
         {}},
        {"a project that is no text is left out",
         R"({"installed":{"client_id":"i","client_secret":"s","project_id":42}})",
         GoogleCredentials{"i", "s", std::nullopt},
         {}},
        {"spaces are kept",
         R"({"installed":{"client_id":" i ","client_secret":" s ","project_id":" p "}})",
         GoogleCredentials{" i ", " s ", QString(" p ")},
         {}},
        {"no secret", R"({"installed":{"client_id":"i"}})", {}, Case::missingClientSecret},
        {"empty secret",
         R"({"installed":{"client_id":"i","client_secret":""}})",
         {},
         Case::missingClientSecret},
        {"no id", R"({"installed":{"client_secret":"s"}})", {}, Case::missingClientID},
        {"empty object", R"({"installed":{}})", {}, Case::missingClientID},
        {"numeric id",
         R"({"installed":{"client_id":7,"client_secret":"s"}})",
         {},
         Case::missingClientID},
        {"empty id",
         R"({"installed":{"client_id":"","client_secret":"s"}})",
         {},
         Case::missingClientID},
        {"service account key",
         R"({"type":"service_account","private_key":"k"})",
         {},
         Case::missingClientID},
        {"top-level array", R"([{"client_id":"i","client_secret":"s"}])", {}, Case::notJSON},
        {"bare word", "true", {}, Case::notJSON},
        {"bare number", "12", {}, Case::notJSON},
        {"not JSON", "client_id=i", {}, Case::notJSON},
        {"empty file", "", {}, Case::notJSON},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A successful parse on a row that expects a refusal fails at ASSERT_TRUE(row.read). A
        // throw on a row that expects credentials fails with the refusal's own message.
        try {
            const GoogleCredentials read = GoogleCredentials::parse(row.file);
            ASSERT_TRUE(row.read);
            EXPECT_EQ(read, *row.read);
        } catch (const GoogleCredentials::ImportError& error) {
            ASSERT_TRUE(row.refused) << error.what();
            EXPECT_EQ(error.kind(), *row.refused);
        }
    }
}

TEST(GoogleCredentials, EachRefusalIsOneSentence) {
    // Builds an error of the given case only to read its description. No parsing is involved.
    const auto text = [](Case kind) { return GoogleCredentials::ImportError(kind).description(); };
    EXPECT_EQ(text(Case::notJSON),
              "That file is not a Google credentials file. Download it from the Cloud Console "
              "with the Download JSON button.");
    EXPECT_EQ(text(Case::missingClientID),
              "That JSON has no client ID in it. Make sure you downloaded the OAuth client, not a "
              "service account key or an API key.");
    EXPECT_EQ(text(Case::missingClientSecret),
              "That client has no secret, which means it was created as an iOS, Android or "
              "Chrome app. Create a new OAuth client and choose the type Desktop app.");
    // what() must carry the same words as description(). EXPECT_STREQ compares characters, not
    // pointers, and the temporary std::string lives until the end of this statement.
    EXPECT_STREQ(GoogleCredentials::ImportError(Case::notJSON).what(),
                 text(Case::notJSON).toStdString().c_str());
}

}  // namespace
}  // namespace zephrilon
