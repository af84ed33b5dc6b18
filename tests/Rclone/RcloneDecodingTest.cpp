// Decoding of listings, dates, configuration steps and the provider catalogue, and the paths and
// URLs the client builds: pure functions, no service.

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

#include "Platform/Core/Async.h"
#include "Platform/Core/DecodingError.h"
#include "Shared/Rclone/BackendStyle.h"
#include "Shared/Rclone/FeaturedBackend.h"
#include "Shared/Rclone/InternetDateTime.h"
#include "Shared/Rclone/Provider.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/UnsafeRequestError.h"

using namespace zephrilon;

namespace {

// Parses the text as a JSON document and returns its top-level object. Qt gives an empty
// QJsonObject for text that is not a valid object, so a malformed literal here reaches the decoder
// as "{}" and raises no error of its own.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Builds the expected instant from ISO 8601 text with milliseconds. A trailing "Z" makes Qt return
// a UTC time, which is the form the parsed dates are compared against.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

}  // namespace

// Only Path and Name are required. Every other key falls back to its default when it is absent,
// and also when it has the wrong JSON type, as the "odd" object shows.
TEST(RcloneDecoding, ListingEntriesTakeDefaultsButNeedPathAndName) {
    // With only the two required keys, the expected entry has size 0, isDirectory false, its three
    // optional fields empty and an empty hash string.
    const RcloneEntry bare = RcloneEntry::fromJson(json(R"({"Path":"a/b.txt","Name":"b.txt"})"));
    EXPECT_EQ(bare, (RcloneEntry{"a/b.txt", "b.txt", 0, std::nullopt, std::nullopt, false,
                                 std::nullopt, QString()}));

    // Every optional key here has the wrong type: IsDir is the string "true", and MimeType,
    // ModTime and ID are numbers. Each is dropped to its default rather than coerced, while a Size
    // of -1 is kept as given.
    const RcloneEntry odd = RcloneEntry::fromJson(
        json(R"({"Path":"d","Name":"d","Size":-1,"MimeType":7,"IsDir":"true","ModTime":12,
                 "ID":3,"Hashes":{"md5":"","sha1":7}})"));
    EXPECT_EQ(odd.size, -1);
    // The hash stays empty because md5 holds an empty string and sha1 is not a string, so neither
    // gives an "algorithm:value" hash.
    EXPECT_EQ(odd.hash, QString());
    EXPECT_FALSE(odd.id);
    EXPECT_FALSE(odd.mimeType);
    EXPECT_FALSE(odd.isDirectory);
    EXPECT_FALSE(odd.modTime);

    // Size 8589934592 is 2^33, beyond 32 bits, so it only survives if the decoder keeps a 64-bit
    // integer.
    const RcloneEntry full = RcloneEntry::fromJson(
        json(R"({"Path":"x","Name":"x","Size":8589934592,"MimeType":"text/plain","IsDir":true,
                 "ModTime":"2024-05-06T07:08:09Z","ID":"1AbC","Hashes":{"md5":"9e10"}})"));
    EXPECT_EQ(full.size, 8589934592);
    // A hash is written as the algorithm's key, a colon, then the hex value from the Hashes
    // object: "md5" and "9e10" give "md5:9e10".
    EXPECT_EQ(full.hash, QStringLiteral("md5:9e10"));
    EXPECT_EQ(full.id, QStringLiteral("1AbC"));
    EXPECT_EQ(full.mimeType, QStringLiteral("text/plain"));
    EXPECT_TRUE(full.isDirectory);
    EXPECT_EQ(full.modTime, utc("2024-05-06T07:08:09Z"));

    // A missing Path, or a Name that is null rather than a string, throws DecodingError instead of
    // producing a partial entry.
    EXPECT_THROW(RcloneEntry::fromJson(json(R"({"Name":"x"})")), DecodingError);
    EXPECT_THROW(RcloneEntry::fromJson(json(R"({"Path":"x","Name":null})")), DecodingError);
}

// The same instant is decoded differently by kind: a directory carrying it gets no date at all,
// while a file keeps it.
TEST(RcloneDecoding, PlaceholderDateIsDroppedForFoldersOnly) {
    const char* folder = R"({"Path":"d","Name":"d","IsDir":true,"ModTime":"2000-01-01T00:00:00Z"})";
    const char* file = R"({"Path":"f","Name":"f","ModTime":"2000-01-01T00:00:00Z"})";
    EXPECT_FALSE(RcloneEntry::fromJson(json(folder)).modTime);
    // The file's date compares equal to placeholderTime(), so the folder test above is comparing
    // against exactly that instant.
    EXPECT_EQ(RcloneEntry::fromJson(json(file)).modTime, RcloneClient::placeholderTime());
    // Pins placeholderTime() to 946684800 seconds since the Unix epoch, which is the instant both
    // entries above carry.
    EXPECT_EQ(RcloneClient::placeholderTime().toSecsSinceEpoch(), 946684800);
}

// Accepted input needs a "T" separator, seconds, an uppercase "Z" or a ±hh:mm zone, valid calendar
// and clock fields, and nothing trailing. Fraction digits beyond three are cut off, not rounded.
TEST(RcloneDecoding, InternetDateTimesParseStrictlyAndTruncateToMilliseconds) {
    const struct {
        const char* text;
        const char* expected;  // UTC, or nullptr for no date
    } cases[] = {
        {"2024-05-06T07:08:09Z", "2024-05-06T07:08:09.000Z"},
        {"2024-05-06T07:08:09.123456789+02:00", "2024-05-06T05:08:09.123Z"},
        {"2024-05-06T07:08:09.999999999Z", "2024-05-06T07:08:09.999Z"},
        {"2024-05-06T07:08:09.5-01:30", "2024-05-06T08:38:09.500Z"},
        {"2024-02-29T23:59:59.01Z", "2024-02-29T23:59:59.010Z"},
        {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00.000Z"},
        {"2024-05-06 07:08:09", nullptr},
        {"2024-05-06T07:08:09", nullptr},
        {"2024-05-06T07:08:09.Z", nullptr},
        {"2024-05-06T07:08Z", nullptr},
        {"2024-05-06t07:08:09z", nullptr},
        {"2024-05-06T07:08:09+0200", nullptr},
        {"2024-05-06T07:08:09Z ", nullptr},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-05-06T24:00:00Z", nullptr},
        {"2024-05-06T23:59:60Z", nullptr},
        {"2024-05-06T07:08:09+24:00", nullptr},
        {"", nullptr},
    };
    // Worked rows: "07:08:09.5-01:30" is 1h30 behind UTC, so it becomes 08:38:09.500Z.
    // ".999999999" keeps ".999" where rounding would have carried into the next second.
    // "23:30:00-01:00" on 31 December crosses into the next year.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto parsed = InternetDateTime::parse(QString::fromLatin1(row.text));
        if (row.expected == nullptr) {
            // gtest evaluates the streamed message only when the check fails, that is, only when
            // parsed holds a value. The dereference therefore never runs on an empty optional.
            EXPECT_FALSE(parsed) << parsed->toString(Qt::ISODateWithMs).toStdString();
        } else {
            // ASSERT rather than EXPECT, because the next lines dereference parsed. A failure ends
            // the whole test, not just this row.
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, utc(row.expected));
            // QDateTime equality compares instants, so this separate check requires the result to
            // actually carry the UTC time spec, not merely an equal moment with an offset.
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
        }
    }
}

// Every ConfigStep key may be absent or null and then stays empty. A key that is present with the
// wrong type throws.
TEST(RcloneDecoding, ConfigStepKeysAreOptionalButTyped) {
    using Step = RcloneClient::ConfigStep;
    EXPECT_EQ(Step::fromJson("{}"), Step{});
    // An empty State and Error decode as present empty strings, distinct from the std::nullopt
    // that absent keys give, while a null Option counts as absent.
    EXPECT_EQ(Step::fromJson(R"({"State":"","Option":null,"Error":"","Result":""})"),
              (Step{QString(""), std::nullopt, QString("")}));
    // Only Name is set inside this Option. The Hide key plays no part in the comparison, and the
    // help and default fields stay empty.
    EXPECT_EQ(
        Step::fromJson(R"({"State":"*oauth","Option":{"Name":"config_token","Hide":0}})"),
        (Step{QString("*oauth"), Step::Option{QString("config_token"), std::nullopt, std::nullopt},
              std::nullopt}));
    EXPECT_EQ(
        Step::fromJson(R"({"State":"s","Option":{"Name":"config_type","DefaultStr":"standard"}})"),
        (Step{QString("s"), Step::Option{QString("config_type"), std::nullopt, QString("standard")},
              std::nullopt}));
    // Each of these throws DecodingError: a numeric State, an Option that is a string, an option
    // with a boolean Help or DefaultStr and no Name, and a top-level array instead of an object.
    EXPECT_THROW(Step::fromJson(R"({"State":3})"), DecodingError);
    EXPECT_THROW(Step::fromJson(R"({"Option":"config_token"})"), DecodingError);
    EXPECT_THROW(Step::fromJson(R"({"Option":{"Help":false}})"), DecodingError);
    EXPECT_THROW(Step::fromJson(R"({"Option":{"DefaultStr":true}})"), DecodingError);
    EXPECT_THROW(Step::fromJson("[]"), DecodingError);
}

// join adds a "/" only when the first part ends in neither ":" nor "/". An empty second part
// returns the first unchanged, and an empty first part still gets the slash, giving "/x".
TEST(RcloneDecoding, JoinAddsASlashOnlyWhenNeeded) {
    const struct {
        const char *a, *b, *joined;
    } cases[] = {
        {"drive:", "Docs/x.pdf", "drive:Docs/x.pdf"},
        {"drive:Backups", "x.pdf", "drive:Backups/x.pdf"},
        {"drive:Backups/", "x.pdf", "drive:Backups/x.pdf"},
        {"drive:Backups", "", "drive:Backups"},
        {"", "x", "/x"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(RcloneClient::join(row.a, row.b), QString::fromUtf8(row.joined));
    }
}

TEST(RcloneDecoding, ContentURLEncodesEachSegmentAndRefusesOnesTheServiceWouldResolve) {
    // Only the scheme, host and port of the base URL reach the content URLs; "/ignored/path" never
    // appears in them. Each path starts with the remote in brackets, encoded as %5Bx:%5D.
    const RcloneClient client(QUrl("http://127.0.0.1:5572/ignored/path"), "x:", "u", "p");
    const struct {
        QString remote;
        const char* path;
    } cases[] = {
        {"a b/c#d.txt", "/%5Bx:%5D/a%20b/c%23d.txt"},
        {"", "/%5Bx:%5D/"},
        {"q?;%[]", "/%5Bx:%5D/q%3F%3B%25%5B%5D"},
        {"é.txt", "/%5Bx:%5D/%C3%A9.txt"},
        {"e\u0301.txt", "/%5Bx:%5D/e%CC%81.txt"},
        {"!$&'()*+,:=@~-_.", "/%5Bx:%5D/!$&'()*+,:=@~-_."},
        {"...", "/%5Bx:%5D/..."},
    };
    for (const auto& row : cases) {
        const QUrl url = client.contentURL(row.remote);
        EXPECT_EQ(url.toEncoded(), "http://127.0.0.1:5572" + QByteArray(row.path));
    }
    // A leading slash, an empty segment, a trailing slash, or a "." or ".." segment makes
    // contentURL throw UnsafeRequestError.
    for (const QString remote : {"/a", "a//b", "a/", "../x", "a/./b", "a/..", ".", ".."}) {
        EXPECT_THROW(client.contentURL(remote), UnsafeRequestError) << remote.toStdString();
    }
}

TEST(RcloneDecoding, UploadRefusesNamesAndFoldersItCannotCarryIntact) {
    // Refused before any request: the client points at a port nobody listens on.
    const RcloneClient client(QUrl("http://127.0.0.1:1"), "x:", "u", "p");
    // The local path exists, so any refusal must come from the name or folder checks.
    const QString local = QStringLiteral("/dev/null");
    // Names with CR, LF or NUL, names that are empty, "." or "..", and names containing a slash
    // are all refused.
    const QStringList names{"a\rb", "a\nb", QString("a") + QChar(0) + "b", "", ".", "..",
                            "../x", "a/b"};
    for (const QString& name : names) {
        EXPECT_THROW(runToCompletion(client.upload(local, "", name)), UnsafeRequestError)
            << name.toStdString();
    }
    // Folders are refused for ".", "..", empty segments and a leading slash. The empty folder ""
    // used above is the root and passes.
    for (const QString folder : {"../x", "a/./b", "a//b", "/a"}) {
        EXPECT_THROW(runToCompletion(client.upload(local, folder, "x.txt")), UnsafeRequestError)
            << folder.toStdString();
    }
}

namespace {

// The fixture's "client_id" has only a name. "token" sets every key but gives Required as a
// string. "region" has one example without Help. "chunk_size" gives Hide as a string, Type as a
// number and Examples as a string. "empty" has no options and no Prefix.
const char* catalogue = R"({"providers":[
  {"Name":"demo","Description":"Demo storage","Prefix":"demo","Options":[
    {"Name":"client_id"},
    {"Name":"token","Help":"\n\nOAuth token.\nAs JSON.","Type":"string","Required":"yes",
     "Advanced":false,"IsPassword":true,"Sensitive":true,"DefaultStr":"","Hide":0,
     "Examples":[{"Value":"a","Help":"A","Provider":""}]},
    {"Name":"region","Hide":1,"Provider":"!AWS,Other",
     "Examples":[{"Value":"eu","Help":"Europe"},{"Value":"us"}]},
    {"Name":"chunk_size","Advanced":true,"Hide":"2","Type":7,"Examples":"none"}
  ]},
  {"Name":"empty","Description":"","Options":[]}
]})";

}  // namespace

TEST(ProviderCatalogue, OptionsDecodeKeyByKey) {
    const QJsonArray providers = QJsonDocument::fromJson(catalogue)["providers"].toArray();
    ASSERT_EQ(providers.size(), 2);
    const Provider demo = Provider::fromJson(providers[0].toObject());
    EXPECT_EQ(demo.name, "demo");
    EXPECT_EQ(demo.description, "Demo storage");
    EXPECT_EQ(demo.prefix, "demo");
    ASSERT_EQ(demo.options.size(), 4);

    // A default Option with only its name set. Equality shows every absent key decodes to the
    // Option's default, and the next check shows that default type is "string".
    Provider::Option bare;
    bare.name = "client_id";
    EXPECT_EQ(demo.options[0], bare);
    EXPECT_EQ(demo.options[0].type, "string");

    const Provider::Option& token = demo.options[1];
    EXPECT_FALSE(token.required);  // a string where a boolean belongs
    EXPECT_TRUE(token.isPassword);
    EXPECT_TRUE(token.sensitive);
    // DefaultStr "" stays a present empty string, not an absent value.
    EXPECT_EQ(token.defaultString, QString(""));
    EXPECT_EQ(token.hideRaw, 0);
    // Only Value and Help of an example are compared; the example's Provider key leaves no trace
    // in the decoded list.
    EXPECT_EQ(token.examples, (QList<Provider::Example>{{"a", "A"}}));

    const Provider::Option& region = demo.options[2];
    EXPECT_FALSE(region.examples);  // one example without "Help" drops them all
    EXPECT_EQ(region.hideRaw, 1);
    EXPECT_EQ(region.provider, "!AWS,Other");
    // An option with no Provider key gets an empty rule, which the encoding test shows is then
    // left out of the JSON.
    EXPECT_EQ(token.provider, "");

    // Hide given as the string "2" decodes as absent, the numeric Type 7 falls back to "string",
    // and Examples given as a string leaves no examples.
    const Provider::Option& chunk = demo.options[3];
    EXPECT_TRUE(chunk.advanced);
    EXPECT_FALSE(chunk.hideRaw);
    EXPECT_EQ(chunk.type, "string");
    EXPECT_FALSE(chunk.examples);

    // A provider without Prefix still decodes, and an empty Options array gives an empty list.
    EXPECT_TRUE(Provider::fromJson(providers[1].toObject()).options.isEmpty());
}

TEST(ProviderCatalogue, AProviderMissingARequiredKeyFailsTheWholeCatalogue) {
    // The five cases lack Options, give Options as an object, lack Description, have an option
    // without Name, or have an option that is not an object. Each one makes Provider::fromJson
    // throw.
    for (const char* provider :
         {R"({"Name":"x","Description":"d"})", R"({"Name":"x","Description":"d","Options":{}})",
          R"({"Name":"x","Options":[]})",
          R"({"Name":"x","Description":"d","Options":[{"Help":"h"}]})",
          R"({"Name":"x","Description":"d","Options":[3]})"}) {
        EXPECT_THROW(Provider::fromJson(json(provider)), DecodingError) << provider;
    }
}

TEST(ProviderCatalogue, EncodingRoundTripsAndLeavesOutAbsentFields) {
    const Provider demo =
        Provider::fromJson(QJsonDocument::fromJson(catalogue)["providers"][0].toObject());
    // Encoding and decoding again yields a provider equal to the first, with the defaulted keys
    // included.
    EXPECT_EQ(Provider::fromJson(demo.toJson()), demo);

    // Keys with absent values are left out of the encoding, but Type is written even when it came
    // from the default.
    const QJsonObject bare = demo.options[0].toJson();
    EXPECT_FALSE(bare.contains("DefaultStr"));
    EXPECT_FALSE(bare.contains("Examples"));
    EXPECT_FALSE(bare.contains("Hide"));
    EXPECT_FALSE(bare.contains("Provider"));
    EXPECT_EQ(bare.value("Type"), "string");
    // An encoded example holds only Value and Help.
    EXPECT_EQ(demo.options[1].toJson().value("Examples"),
              (QJsonArray{QJsonObject{{"Value", "a"}, {"Help", "A"}}}));
}

// title() splits the name at underscores, drops empty pieces and uppercases each word's first
// letter, keeping the rest as is. So "_x__y" gives "X Y" and "use_HTTPS" gives "Use HTTPS". Qt's
// full case mapping turns "ß" into "SS".
TEST(ProviderCatalogue, TitlesSummariesAndEssentialOptions) {
    const struct {
        const char* name;
        const char* title;
    } titles[] = {
        {"client_id", "Client Id"}, {"access_key_id", "Access Key Id"}, {"_x__y", "X Y"}, {"", ""},
        {"use_HTTPS", "Use HTTPS"}, {"ßig_name", "SSig Name"},          {"___", ""},
    };
    for (const auto& row : titles) {
        Provider::Option option;
        option.name = QString::fromUtf8(row.name);
        EXPECT_EQ(option.title(), QString::fromUtf8(row.title)) << row.name;
    }

    // summary() skips leading line breaks and returns the text up to the next break; help without
    // a break comes back whole. Help made only of line breaks comes back unchanged.
    const struct {
        const char* help;
        const char* summary;
    } summaries[] = {
        {"\n\nFirst line.\nSecond.", "First line."},
        {"Only line", "Only line"},
        {"", ""},
        {"\n\n", "\n\n"},
    };
    for (const auto& row : summaries) {
        Provider::Option option;
        option.help = row.help;
        EXPECT_EQ(option.summary(), row.summary);
    }

    const Provider demo =
        Provider::fromJson(QJsonDocument::fromJson(catalogue)["providers"][0].toObject());
    QStringList essential;
    for (const Provider::Option& option : demo.essentialOptions()) {
        essential.append(option.name);
    }
    // essentialOptions() here leaves out "region", which has a nonzero Hide, and "chunk_size",
    // which is advanced. It keeps the catalogue order of the rest.
    EXPECT_EQ(essential, (QStringList{"client_id", "token"}));
}

// An empty rule admits every value. Otherwise the rule is a comma-separated list matched whole and
// case-sensitively, and a leading "!" admits every value not listed, including the empty one.
TEST(ProviderCatalogue, AnOptionsProviderRuleAdmitsTheValuesItNames) {
    const struct {
        const char* rule;
        const char* value;
        bool applies;
    } cases[] = {
        {"", "", true},
        {"", "AWS", true},
        {"AWS", "AWS", true},
        {"AWS", "", false},
        {"AWS", "aws", false},
        {"AWS,Ceph", "Ceph", true},
        {"AWS,Ceph", "Ce", false},
        {"!AWS,Ceph", "Other", true},
        {"!AWS,Ceph", "Ceph", false},
        {"!AWS,Ceph", "", true},
        {"!AWS", "AWS", false},
    };
    for (const auto& row : cases) {
        Provider::Option option;
        option.provider = row.rule;
        EXPECT_EQ(option.appliesTo(row.value), row.applies) << row.rule << " / " << row.value;
    }
}

TEST(ProviderCatalogue, FeaturedBackendsAndTheirNames) {
    EXPECT_EQ(FeaturedBackend::names(),
              (QStringList{"s3", "b2", "sftp", "webdav", "drive", "dropbox", "onedrive",
                           "googlecloudstorage", "azureblob", "mega", "pcloud", "box"}));
    const QMap<QString, QString> friendly{
        {"s3", "Amazon S3 or compatible"},
        {"b2", "Backblaze B2"},
        {"sftp", "SFTP or SSH server"},
        {"webdav", "WebDAV"},
        {"drive", "Google Drive"},
        {"dropbox", "Dropbox"},
        {"onedrive", "Microsoft OneDrive"},
        {"googlecloudstorage", "Google Cloud Storage"},
        {"azureblob", "Azure Blob Storage"},
        {"mega", "MEGA"},
        {"pcloud", "pCloud"},
        {"box", "Box"},
    };
    EXPECT_EQ(FeaturedBackend::friendlyNames(), friendly);

    // title() gives the friendly name for a featured backend and the description otherwise.
    // Matching is case-sensitive, so "Box" falls back to its description.
    EXPECT_EQ(FeaturedBackend::title(Provider{"box", "Box description", {}}), "Box");
    EXPECT_EQ(FeaturedBackend::title(Provider{"ftp", "FTP", {}}), "FTP");
    EXPECT_EQ(FeaturedBackend::title(Provider{"Box", "Box (upper case)", {}}), "Box (upper case)");
    // The installed rclone spells this backend with spaces.
    EXPECT_EQ(FeaturedBackend::title(Provider{"google cloud storage", "GCS", {}}),
              "Google Cloud Storage");
}

// Names match exactly. "S3", unknown names and the empty name get "externaldrive.fill" at hue 238,
// while the spaced spellings map like their unspaced forms.
TEST(ProviderCatalogue, BackendStylesFollowTheTable) {
    const struct {
        const char* backend;
        const char* symbol;
        double hue;
    } rows[] = {
        {"s3", "cylinder.split.1x2.fill", 32},
        {"googlecloudstorage", "cylinder.split.1x2.fill", 128},
        {"google cloud storage", "cylinder.split.1x2.fill", 128},
        {"azureblob", "cylinder.split.1x2.fill", 238},
        {"swift", "cylinder.split.1x2.fill", 238},
        {"b2", "flame.fill", 8},
        {"sftp", "terminal.fill", 268},
        {"ftp", "terminal.fill", 268},
        {"smb", "server.rack", 268},
        {"nfs", "server.rack", 268},
        {"webdav", "globe", 178},
        {"http", "globe", 178},
        {"drive", "triangle.fill", 128},
        {"googlephotos", "triangle.fill", 128},
        {"google photos", "triangle.fill", 128},
        {"dropbox", "shippingbox.fill", 210},
        {"onedrive", "cloud.fill", 210},
        {"box", "cube.box.fill", 200},
        {"mega", "externaldrive.badge.icloud", 350},
        {"pcloud", "externaldrive.badge.icloud", 150},
        {"koofr", "externaldrive.badge.icloud", 238},
        {"local", "internaldrive.fill", 238},
        {"alias", "internaldrive.fill", 238},
        {"crypt", "lock.fill", 238},
        {"S3", "externaldrive.fill", 238},
        {"memory", "externaldrive.fill", 238},
        {"", "externaldrive.fill", 238},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BackendStyle::symbol(row.backend), row.symbol) << row.backend;
        EXPECT_EQ(BackendStyle::hue(row.backend), row.hue) << row.backend;
    }
}
