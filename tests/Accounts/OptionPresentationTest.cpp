/*
 * Checks how OptionPresentation turns a backend's catalogue of options into a form. It covers the
 * curated table of essential option names for each backend, the split of a provider's options into
 * primary and secondary lists, and the narrowing of a form to the options whose provider rule fits
 * the chosen provider value. It also covers the kind of field each option gets and which options
 * count as secrets. Each case is built from fixtures::option, adjusted inline through with, and
 * run under SCOPED_TRACE so a failure names its row.
 */
#include <gtest/gtest.h>
#include <QSet>
#include <functional>

#include "AccountsTesting.h"
#include "App/Accounts/OptionPresentation.h"

namespace zephrilon {
namespace {

using fixtures::examples;
using fixtures::names;
using fixtures::option;
using Kind = OptionPresentation::FieldKind::Case;

// Takes the option by value, applies the change to that copy and returns it, so a table row can
// tweak a fixture without a named variable; nested calls stack their changes, as in the
// switch-with-examples case further down.
Provider::Option with(Provider::Option made, const std::function<void(Provider::Option&)>& change) {
    change(made);
    return made;
}

// The keys are compared as a set, so their order does not matter, only that exactly these eleven
// backends have rows.
TEST(OptionPresentation, TheCuratedTableNamesElevenBackendsEachOptionOnce) {
    const auto& table = OptionPresentation::curated();
    EXPECT_EQ(QSet<QString>(table.keyBegin(), table.keyEnd()),
              (QSet<QString>{"s3", "b2", "sftp", "webdav", "googlecloudstorage", "azureblob",
                             "dropbox", "onedrive", "pcloud", "box", "mega"}));
    // A row holds each name once when the set built from it is as large as the row itself; a
    // failure prints the backend's key.
    for (auto row = table.cbegin(); row != table.cend(); ++row) {
        EXPECT_EQ(QSet<QString>(row->cbegin(), row->cend()).size(), row->size())
            << row.key().toStdString();
    }
    // The s3 row is checked in full and in order, because the primary list follows this order
    // rather than the catalogue's.
    EXPECT_EQ(table.value("s3"), (QStringList{"provider", "access_key_id", "secret_access_key",
                                              "region", "endpoint"}));
}

TEST(OptionPresentation, PrimaryOptionsComeFromTheTableThenRequiredOrPasswordThenTheFirstFour) {
    const auto advanced = [](Provider::Option& made) { made.advanced = true; };
    const auto hidden = [](Provider::Option& made) { made.hideRaw = 1; };
    const auto required = [](Provider::Option& made) { made.required = true; };
    const auto password = [](Provider::Option& made) { made.isPassword = true; };
    // Traced from the rows: s3 lists region first, yet the primary list follows the curated row,
    // and the uncurated storage_class goes to the secondary list. On sftp, the advanced user and
    // the hidden pass drop out of both lists. On b2, the only curated option is advanced, so the
    // required y and the password z are primary. With nothing required, the first four are primary
    // and e is left over. Three plain options with no row are all primary. The spelling with
    // spaces finds the googlecloudstorage row, whose order puts project_number first.
    const struct {
        const char* what;
        Provider provider;
        QStringList primary;
        QStringList secondary;
    } cases[] = {
        {"curated order, the rest in catalogue order",
         {"s3",
          "",
          {option("region"), option("provider"), option("storage_class"), option("access_key_id"),
           option("secret_access_key"), option("endpoint")}},
         {"provider", "access_key_id", "secret_access_key", "region", "endpoint"},
         {"storage_class"}},
        {"curated but advanced or hidden: in neither list",
         {"sftp",
          "",
          {option("host"), with(option("user"), advanced), with(option("pass"), hidden),
           option("port"), option("md5sum_command")}},
         {"host", "port"},
         {"md5sum_command"}},
        {"no curated option is essential: the required and password ones",
         {"b2",
          "",
          {with(option("account"), advanced), option("x"), with(option("y"), required),
           with(option("z"), password)}},
         {"y", "z"},
         {"x"}},
        {"no curated option, none required: the first four",
         {"b2",
          "",
          {with(option("account"), advanced), option("a"), option("b"), option("c"), option("d"),
           option("e")}},
         {"a", "b", "c", "d"},
         {"e"}},
        {"no row, three plain options: all three",
         {"ftp", "", {option("a"), option("b"), option("c")}},
         {"a", "b", "c"},
         {}},
        {"no essential options", {"hasher", "", {with(option("a"), advanced)}}, {}, {}},
        {"the catalogue's spelling of Google Cloud Storage finds its row",
         {"google cloud storage",
          "",
          {option("service_account_file"), option("anonymous"), option("project_number")}},
         {"project_number", "service_account_file"},
         {"anonymous"}},
    };
    // Both lists are compared by name only, in order, through fixtures::names.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(names(OptionPresentation::primary(row.provider)), row.primary);
        EXPECT_EQ(names(OptionPresentation::secondary(row.provider)), row.secondary);
    }
}

// Each option's provider field holds its rule: a plain list such as "AWS" matches those values,
// and a leading ! (as in "!AWS,Ceph") matches every value except those listed.
TEST(OptionPresentation, AFormOffersTheOptionsOfItsProviderValueEachNameOnce) {
    const auto rule = [](const char* services) {
        return [services](Provider::Option& made) { made.provider = services; };
    };
    // Two options share the name region: the AWS one carries three examples and the other one
    // carries a single "auto". The shown region's examples therefore reveal which of the two won.
    Provider::Option amazonRegion = with(option("region"), rule("AWS"));
    amazonRegion.examples = examples(3);
    Provider::Option otherRegion = with(option("region"), rule("!AWS,Ceph"));
    otherRegion.examples = QList<Provider::Example>{{"auto", ""}};
    const Provider s3{
        "s3",
        "",
        {option("provider"), amazonRegion, otherRegion, with(option("endpoint"), rule("AWS")),
         with(option("endpoint"), rule("Ceph")), option("acl")}};

    // Traced from the rows: the empty value keeps only the negated region, so its example is
    // "auto". AWS takes the AWS region and endpoint. Ceph is excluded by the negated rule, so it
    // shows no region at all, and its empty region list is never compared. Any other value falls
    // to the negated region. acl has no rule and is secondary in every row.
    const struct {
        const char* value;
        QStringList primary;
        QStringList secondary;
        QList<Provider::Example> region;
    } cases[] = {
        {"", {"provider", "region"}, {"acl"}, {{"auto", ""}}},
        {"AWS", {"provider", "region", "endpoint"}, {"acl"}, examples(3)},
        {"Ceph", {"provider", "endpoint"}, {"acl"}, {}},
        {"Other", {"provider", "region"}, {"acl"}, {{"auto", ""}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value);
        const QList<Provider::Option> primary = OptionPresentation::primary(s3, row.value);
        EXPECT_EQ(names(primary), row.primary);
        EXPECT_EQ(names(OptionPresentation::secondary(s3, row.value)), row.secondary);
        for (const Provider::Option& shown : primary) {
            if (shown.name == "region") {
                // An option without examples compares as an empty list.
                EXPECT_EQ(shown.examples.value_or(QList<Provider::Example>()), row.region);
            }
        }
    }
    // With no provider value, the first option of a repeated name wins.
    const Provider twice{
        "koofr",
        "",
        {with(option("password"), rule("!koofr")), with(option("password"), rule("!other"))}};
    // Both options match when no provider value is given; formOptions returns a list holding only
    // the first.
    EXPECT_EQ(OptionPresentation::formOptions(twice), QList{twice.options[0]});
}

// Traced from the rows: up to twelve examples make a picker and thirteen make plain text, which
// still carries all thirteen. The type must be exactly "bool" to give a switch, and a switch drops
// its examples. A secret, whether named so, flagged as a password or marked sensitive, is a secure
// field with no examples, even when it is a bool or has examples.
TEST(OptionPresentation, FieldKindsFollowSecretsSwitchesAndTheNumberOfExamples) {
    const auto typed = [](const char* type) {
        return [type](Provider::Option& made) { made.type = type; };
    };
    const auto counted = [](int count) {
        return [count](Provider::Option& made) { made.examples = examples(count); };
    };
    const struct {
        const char* what;
        Provider::Option option;
        Kind kind;
        qsizetype examples;
    } cases[] = {
        {"12 examples", with(option("region"), counted(12)), Kind::picker, 12},
        {"13 examples", with(option("region"), counted(13)), Kind::text, 13},
        {"1 example", with(option("region"), counted(1)), Kind::picker, 1},
        {"a switch", with(option("env_auth"), typed("bool")), Kind::toggle, 0},
        {"a switch with examples", with(with(option("env_auth"), typed("bool")), counted(2)),
         Kind::toggle, 0},
        {"a password switch",
         with(with(option("flag"), typed("bool")), [](auto& made) { made.isPassword = true; }),
         Kind::secure, 0},
        {"\"Bool\" is no switch", with(option("flag"), typed("Bool")), Kind::text, 0},
        {"absent examples", option("url"), Kind::text, 0},
        {"no examples", with(option("url"), counted(0)), Kind::text, 0},
        {"a secret with examples", with(option("secret_access_key"), counted(3)), Kind::secure, 0},
        {"a sensitive option", with(option("url"), [](auto& made) { made.sensitive = true; }),
         Kind::secure, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const OptionPresentation::FieldKind kind = OptionPresentation::fieldKind(row.option);
        EXPECT_EQ(kind.kind, row.kind);
        // The count is always compared; the contents only when some are expected, and then they
        // must be the option's own list in its order.
        EXPECT_EQ(kind.examples.size(), row.examples);
        if (row.examples > 0) {
            EXPECT_EQ(kind.examples, *row.option.examples);
        }
    }
}

// Names that must read as secret are listed with names that must not. Capitalised "Secret",
// passphrase, key_file and token_url do not count, and neither does a bool option such as use_key,
// whatever its name. A password flag makes even url a secret.
TEST(OptionPresentation, SecretsByFlagOrByTheLastWordOfTheirName) {
    const auto typed = [](const char* type) {
        return [type](Provider::Option& made) { made.type = type; };
    };
    const struct {
        Provider::Option option;
        bool secret;
    } cases[] = {
        {option("client_secret"), true},
        {option("key"), true},
        {option("account_key"), true},
        {option("bearer_token"), true},
        {option("key_pem"), true},
        {option("service_account_credentials"), true},
        {option("authorization"), true},
        {option("sas_url"), true},
        {option("sse_customer_key_base64"), true},
        {with(option("url"), [](auto& made) { made.isPassword = true; }), true},
        {option("key_file"), false},
        {option("token_url"), false},
        {option("passphrase"), false},
        {option("Secret"), false},
        {with(option("ask_password"), typed("bool")), false},
        {with(option("use_key"), typed("bool")), false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(OptionPresentation::isSecret(row.option), row.secret)
            << row.option.name.toStdString();
    }
}

}  // namespace
}  // namespace zephrilon
