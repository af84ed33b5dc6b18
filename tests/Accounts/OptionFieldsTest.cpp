/*
 * Tests OptionFieldsModel, the list model of form rows built from a provider's options. Each row
 * offers roles for its kind (picker, text with a menu, or toggle), its choices, its value and its
 * help text. The tests check how choices map to stored values, and how `values` (everything kept)
 * differs from `filledValues` (what is sent). They also check that presets come only from options
 * offered, and that changing the provider value re-derives the rows, including the primary and
 * secondary sub-models, by moving rows rather than resetting. The helpers read cells by option
 * name, with cell returning the first matching row.
 */
#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <memory>

#include "AccountsTesting.h"
#include "App/Accounts/OptionFieldsModel.h"

namespace zephrilon {
namespace {

using fixtures::examples;
using fixtures::names;
using fixtures::option;
using Role = OptionFieldsModel::Role;

// The cell of the option's row in this role.
QVariant cell(const OptionFieldsModel& fields, const QString& name, int role) {
    // Scans every row for the first one whose NameRole matches. If none does, the test is failed
    // and an invalid QVariant is returned.
    for (int row = 0; row < fields.rowCount(); ++row) {
        const QModelIndex index = fields.index(row);
        if (index.data(Role::NameRole).toString() == name) {
            return index.data(role);
        }
    }
    ADD_FAILURE() << "no row for " << name.toStdString();
    return {};
}

QStringList rowNames(const QAbstractItemModel& model) {
    QStringList listed;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Only column 0 is read, so the same helper serves the primary and secondary sub-models.
        listed.append(model.index(row, 0).data(Role::NameRole).toString());
    }
    return listed;
}

std::unique_ptr<OptionFieldsModel> fieldsOf(const QList<Provider::Option>& options,
                                            const OptionFieldsModel::Values& values = {}) {
    // The model is a QObject and cannot be copied, so it is handed out on the heap.
    auto fields = std::make_unique<OptionFieldsModel>();
    fields->setProvider({"demo", "", options}, values);
    return fields;
}

// A picker's choices are "Not set" followed by one label per example, so choice i stands for
// example i-1. Choosing 2 here picks "owncloud". An example with neither value nor help still
// takes a slot, as an empty label.
TEST(OptionFields, APickerOffersNotSetAndItsExamplesAndWritesWhatIsChosen) {
    Provider::Option vendor = option("vendor");
    vendor.examples = QList<Provider::Example>{
        {"nextcloud", "Nextcloud"}, {"owncloud", ""}, {"", "Something else"}, {"", ""}};
    OptionFieldsModel fields;
    fields.setProvider({"demo", "", {vendor}}, {});
    EXPECT_EQ(cell(fields, "vendor", Role::KindRole), "picker");
    EXPECT_EQ(
        cell(fields, "vendor", Role::ChoicesRole).toStringList(),
        (QStringList{"Not set", "nextcloud \u2014 Nextcloud", "owncloud", "Something else", ""}));
    EXPECT_EQ(cell(fields, "vendor", Role::ChoiceIndexRole), 0);
    EXPECT_EQ(cell(fields, "vendor", Role::ChoiceTextRole), "Not set");

    fields.choose("vendor", 2);
    EXPECT_EQ(fields.values().value("vendor"), "owncloud");
    EXPECT_EQ(cell(fields, "vendor", Role::ChoiceIndexRole), 2);
    EXPECT_EQ(cell(fields, "vendor", Role::ChoiceTextRole), "owncloud");

    // "Not set" writes the empty string back, which is kept but not sent.
    fields.choose("vendor", 0);
    EXPECT_EQ(fields.values(), (OptionFieldsModel::Values{{"vendor", ""}}));
    EXPECT_TRUE(fields.filledValues().isEmpty());
    EXPECT_EQ(cell(fields, "vendor", Role::ChoiceTextRole), "Not set");

    // A value that is no example (a stored setting) shows as it is.
    fields.setValue("vendor", "sharepoint");
    // Index -1 means the held value matches no example, and the text then shows the raw value.
    EXPECT_EQ(cell(fields, "vendor", Role::ChoiceIndexRole), -1);
    EXPECT_EQ(cell(fields, "vendor", Role::ChoiceTextRole), "sharepoint");
}

// A label joins the value and the help with a dash. When one is empty it is the other alone, and
// it is empty when both are.
TEST(OptionFields, ExamplesAreLabelledByValueAndHelp) {
    const struct {
        Provider::Example example;
        const char* label;
    } cases[] = {
        {{"eu-west-1", "EU (Ireland) Region."}, "eu-west-1 \u2014 EU (Ireland) Region."},
        {{"eu-west-1", ""}, "eu-west-1"},
        {{"", "Leave empty for the default."}, "Leave empty for the default."},
        {{"", ""}, ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(OptionFieldsModel::label(row.example), row.label);
    }
}

// With 100 examples, the field becomes text with a menu, capped at 60 entries, while its help
// counts all 100. Menu indices map straight to examples, with no "Not set" slot, so 59 picks
// "v60". Index 60 is outside the menu and leaves the value as it was.
TEST(OptionFields, ATextFieldsMenuOffersTheFirstSixtySuggestionsAndCountsThemAll) {
    Provider::Option endpoint = option("endpoint");
    endpoint.examples = examples(100);
    const auto made = fieldsOf({endpoint, option("url")});
    OptionFieldsModel& fields = *made;

    EXPECT_EQ(cell(fields, "endpoint", Role::KindRole), "text");
    const QStringList menu = cell(fields, "endpoint", Role::MenuRole).toStringList();
    ASSERT_EQ(menu.size(), 60);
    EXPECT_EQ(menu.first(), "v1 \u2014 Example 1");
    EXPECT_EQ(menu.last(), "v60 \u2014 Example 60");
    EXPECT_EQ(cell(fields, "endpoint", Role::MenuHelpRole), "Choose from 100 known values");
    fields.choose("endpoint", 59);
    EXPECT_EQ(fields.values().value("endpoint"), "v60");
    fields.choose("endpoint", 60);  // not in the menu
    EXPECT_EQ(fields.values().value("endpoint"), "v60");

    // Without suggestions: no menu.
    EXPECT_EQ(cell(fields, "url", Role::KindRole), "text");
    EXPECT_TRUE(cell(fields, "url", Role::MenuRole).toStringList().isEmpty());
    EXPECT_EQ(cell(fields, "url", Role::MenuHelpRole), "");
}

// Only the exact text "true" turns the switch on, so "1", "True" and the empty string all read as
// off. setChecked always writes "true" or "false".
TEST(OptionFields, ASwitchIsOnOnlyOverTrueAndStoresTrueOrFalse) {
    Provider::Option flag = option("env_auth");
    flag.type = "bool";
    const struct {
        const char* stored;
        bool on;
    } cases[] = {{"", false}, {"1", false}, {"True", false}, {"false", false}, {"true", true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stored);
        const auto made = fieldsOf({flag}, {{"env_auth", row.stored}});
        OptionFieldsModel& fields = *made;
        EXPECT_EQ(cell(fields, "env_auth", Role::KindRole), "toggle");
        EXPECT_EQ(cell(fields, "env_auth", Role::CheckedRole), row.on);
        EXPECT_EQ(cell(fields, "env_auth", Role::SwitchTextRole), row.on ? "On" : "Off");
        fields.setChecked("env_auth", true);
        EXPECT_EQ(fields.values().value("env_auth"), "true");
        EXPECT_EQ(cell(fields, "env_auth", Role::SwitchTextRole), "On");
        fields.setChecked("env_auth", false);
        EXPECT_EQ(fields.values().value("env_auth"), "false");
    }
}

// Leading blank lines of the help are skipped, and the summary is the first line with text. The
// title comes from the name, with underscores as spaces and each word capitalised.
TEST(OptionFields, TheSummaryIsTheHelpsFirstLine) {
    Provider::Option silent = option("silent");
    Provider::Option talkative = option("talkative");
    talkative.help = "\n\nConnect to this host.\nE.g. example.com.";
    Provider::Option titled = option("access_key_id");
    const auto made = fieldsOf({silent, talkative, titled});
    const OptionFieldsModel& fields = *made;
    EXPECT_EQ(cell(fields, "silent", Role::SummaryRole), "");
    EXPECT_EQ(cell(fields, "talkative", Role::SummaryRole), "Connect to this host.");
    EXPECT_EQ(cell(fields, "access_key_id", Role::TitleRole), "Access Key Id");
}

// A preset needs a non-empty default on an option that is offered. Here chunk_size is advanced,
// upload_cutoff is hidden, acl is empty and endpoint has no default, so all four are left out.
// region is AWS-only and stays, because the provider preset is itself "AWS".
TEST(OptionFields, PresetsAreTheNonEmptyDefaultsOfTheOptionsOffered) {
    const auto defaulted = [](const char* name, const char* value) {
        Provider::Option made = option(name);
        made.defaultString = QString(value);
        return made;
    };
    Provider::Option advanced = defaulted("chunk_size", "5M");
    advanced.advanced = true;
    Provider::Option hidden = defaulted("upload_cutoff", "200M");
    hidden.hideRaw = 2;
    Provider::Option amazon = defaulted("region", "us-east-1");
    amazon.provider = "AWS";
    Provider::Option service = defaulted("provider", "AWS");
    const Provider provider{"demo",
                            "",
                            {service, defaulted("env_auth", "false"), defaulted("acl", ""),
                             option("endpoint"), advanced, hidden, amazon}};
    EXPECT_EQ(OptionFieldsModel::presets(provider),
              (OptionFieldsModel::Values{
                  {"provider", "AWS"}, {"env_auth", "false"}, {"region", "us-east-1"}}));

    // What is sent: the values that are not empty, of the options offered now.
    OptionFieldsModel fields;
    // Emptying env_auth drops it from what is sent. Switching provider to "Other" also drops the
    // AWS-only region from what is sent, while `values` keeps it.
    fields.setProvider(provider, OptionFieldsModel::presets(provider));
    fields.setValue("env_auth", "");
    fields.setValue("endpoint", "http://127.0.0.1:9");
    EXPECT_EQ(
        fields.filledValues(),
        (OptionFieldsModel::Values{
            {"provider", "AWS"}, {"region", "us-east-1"}, {"endpoint", "http://127.0.0.1:9"}}));
    fields.setValue("provider", "Other");
    EXPECT_EQ(
        fields.filledValues(),
        (OptionFieldsModel::Values{{"provider", "Other"}, {"endpoint", "http://127.0.0.1:9"}}));
    EXPECT_EQ(fields.values().value("region"), "us-east-1");  // kept, should it come back
}

// The s3 provider has several options sharing a name, each limited to certain provider values. A
// leading "!" excludes the listed values instead. The loop sets each provider value in turn. It
// compares the rows against OptionPresentation's primary and secondary lists, and compares each
// field's choice count against its examples.
TEST(OptionFields, AProviderValueDerivesTheRowsAgainAndTheRowsThatStayKeepTheirPlace) {
    const auto ruled = [](const char* name, const char* services, int count) {
        Provider::Option made = option(name);
        made.provider = services;
        made.examples = examples(count);
        return made;
    };
    Provider::Option service = option("provider");
    service.examples = examples(20);
    const Provider s3{"s3",
                      "",
                      {service, option("access_key_id"), option("secret_access_key"),
                       ruled("region", "AWS", 25), ruled("region", "Cloudflare", 1),
                       ruled("region", "!AWS,Cloudflare,Ceph", 2), ruled("endpoint", "AWS", 0),
                       ruled("endpoint", "!AWS", 14), ruled("location_constraint", "AWS", 5),
                       ruled("sse_kms_key_id", "AWS,Ceph", 2), option("acl")}};

    OptionFieldsModel fields;
    // Every signal the model sends must describe its rows as they are (fatal otherwise).
    QAbstractItemModelTester tester(&fields, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester primaryTester(fields.primaryFields(),
                                           QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Expanding before a provider is set is kept through setProvider.
    fields.setExpanded(true);
    fields.setProvider(s3, {});
    EXPECT_TRUE(fields.expanded());
    // Persistent indexes follow rows across inserts and removals. They stay on row 0 and 1 only if
    // the provider and key rows are never removed and rebuilt.
    const QPersistentModelIndex providerRow = fields.index(0);
    const QPersistentModelIndex keyRow = fields.index(1);
    int resets = 0;
    // Counting resets shows that the rows change through row signals only.
    QObject::connect(&fields, &QAbstractItemModel::modelReset, [&resets] { ++resets; });

    for (const char* value : {"", "AWS", "Ceph", "Cloudflare", "Other", "AWS", ""}) {
        SCOPED_TRACE(value);
        fields.setValue("provider", value);
        const QStringList primary = names(OptionPresentation::primary(s3, value));
        const QStringList secondary = names(OptionPresentation::secondary(s3, value));
        EXPECT_EQ(rowNames(fields), primary + secondary);
        EXPECT_EQ(rowNames(*fields.primaryFields()), primary);
        EXPECT_EQ(rowNames(*fields.secondaryFields()), secondary);
        EXPECT_EQ(fields.primaryCount(), primary.size());
        EXPECT_EQ(fields.secondaryCount(), secondary.size());
        for (const Provider::Option& offered : OptionPresentation::formOptions(s3, value)) {
            const qsizetype count = offered.examples ? offered.examples->size() : 0;
            const QString role = count > 12 ? "menu" : "choices";
            const QStringList shown =
                cell(fields, offered.name, count > 12 ? Role::MenuRole : Role::ChoicesRole)
                    .toStringList();
            // More than 12 examples go to a menu with one entry each. For example, the AWS
            // region's 25 gives a menu of 25. Otherwise the choices add "Not set", so the
            // Cloudflare region's single example gives 2 choices, and no examples give none.
            EXPECT_EQ(shown.size(), count > 12   ? count
                                    : count == 0 ? 0
                                                 : count + 1)
                << offered.name.toStdString() << " " << role.toStdString();
        }
        // The fields that stay are the same rows: their controls (and focus) stay.
        EXPECT_EQ(providerRow.row(), 0);
        EXPECT_EQ(providerRow.data(Role::NameRole), "provider");
        EXPECT_EQ(keyRow.data(Role::NameRole), "access_key_id");
    }
    EXPECT_EQ(resets, 0);
    // The button title follows `expanded`, which the provider changes left on.
    EXPECT_EQ(fields.moreOptionsTitle(), "Fewer options");
    fields.setExpanded(false);
    EXPECT_EQ(fields.moreOptionsTitle(), "More options");
}

}  // namespace
}  // namespace zephrilon
