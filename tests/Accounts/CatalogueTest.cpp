/*
 * Checks option presentation and the option fields model against the provider catalogue of a
 * running rclone service, so the forms are tested on the options they really get. It covers which
 * options count as secrets and show as secure fields, that no option name is offered twice for any
 * provider value, and that each S3 service gets exactly one region field with its own examples.
 * The fixture fetches the catalogue in SetUp. Its lookups record a failure and return an empty
 * value, rather than stopping, when a backend or option is missing.
 */
#include <gtest/gtest.h>
#include <QSet>

#include "AccountsTesting.h"
#include "App/Accounts/OptionFieldsModel.h"
#include "App/Accounts/OptionPresentation.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/RcloneService.h"

namespace zephrilon {
namespace {

// rclone's own provider catalogue, from a running service: the options the forms really get.
class CatalogueRclone : public testing::Test {
protected:
    void SetUp() override {
        const RcloneClient client(service_.baseURL(), QString(), service_.user(),
                                  service_.password());
        // Waits for the provider list. The size check fails the test when the service answers with
        // 30 backends or fewer.
        catalogue_ = runToCompletion(client.providers());
        ASSERT_GT(catalogue_.size(), 30);
    }

    const Provider& provider(const QString& name) const {
        for (const Provider& provider : catalogue_) {
            if (provider.name == name) {
                return provider;
            }
        }
        // A missing backend records a failure and returns a static empty Provider, so later option
        // lookups on it report "no option" instead of reading invalid memory.
        ADD_FAILURE() << "no backend " << name.toStdString();
        static const Provider none;
        return none;
    }

    // The first option of that name.
    Provider::Option option(const QString& backend, const QString& name) const {
        // Option names can repeat for different providers; this returns the first match.
        for (const Provider::Option& option : provider(backend).options) {
            if (option.name == name) {
                return option;
            }
        }
        ADD_FAILURE() << "no option " << backend.toStdString() << " " << name.toStdString();
        // Returns a default-constructed option after recording the failure.
        return {};
    }

    fixtures::RcloneService service_;
    QList<Provider> catalogue_;
};

// Each listed option must be a secret and show as a secure field. The second list holds options
// that must stay plain, among them ids, file paths and flags.
TEST_F(CatalogueRclone, SecretsRcloneDoesNotMarkAreSecretsAllTheSame) {
    const struct {
        const char* backend;
        const char* option;
    } secrets[] = {
        {"s3", "secret_access_key"},
        {"drive", "client_secret"},
        {"dropbox", "client_secret"},
        {"onedrive", "client_secret"},
        {"box", "client_secret"},
        {"google cloud storage", "client_secret"},
        {"b2", "key"},
        {"azureblob", "key"},
        {"azureblob", "sas_url"},
        {"webdav", "bearer_token"},
        {"webdav", "pass"},
        {"sftp", "key_pem"},
        {"sftp", "pass"},
    };
    for (const auto& row : secrets) {
        const Provider::Option found = option(row.backend, row.option);
        EXPECT_TRUE(OptionPresentation::isSecret(found)) << row.backend << " " << row.option;
        EXPECT_EQ(OptionPresentation::fieldKind(found).kind,
                  OptionPresentation::FieldKind::Case::secure)
            << row.backend << " " << row.option;
    }
    const struct {
        const char* backend;
        const char* option;
    } plain[] = {
        {"s3", "access_key_id"}, {"s3", "sse_kms_key_id"},  {"sftp", "key_file"},
        {"sftp", "pubkey_file"}, {"sftp", "key_use_agent"}, {"drive", "token_url"},
        {"drive", "auth_url"},   {"s3", "env_auth"},        {"sftp", "ask_password"},
    };
    for (const auto& row : plain) {
        EXPECT_FALSE(OptionPresentation::isSecret(option(row.backend, row.option)))
            << row.backend << " " << row.option;
    }
}

TEST_F(CatalogueRclone, EveryServiceOfEveryBackendOffersEachOptionOnce) {
    for (const Provider& backend : catalogue_) {
        // The empty string stands for no provider chosen. Every example value of the provider
        // option is checked after it.
        QStringList values{QString()};
        for (const Provider::Option& option : backend.options) {
            if (option.name == OptionPresentation::providerOption && option.examples) {
                for (const Provider::Example& example : *option.examples) {
                    values.append(example.value);
                }
            }
        }
        for (const QString& value : values) {
            // The primary and secondary lists together must not hold a name twice, so the set of
            // names must be as large as the list.
            const QStringList offered =
                fixtures::names(OptionPresentation::primary(backend, value) +
                                OptionPresentation::secondary(backend, value));
            EXPECT_EQ(QSet<QString>(offered.cbegin(), offered.cend()).size(), offered.size())
                << backend.name.toStdString() << " with \"" << value.toStdString() << "\"";
        }
    }
}

TEST_F(CatalogueRclone, EachS3ServiceShowsOneRegionFieldWithItsOwnExamples) {
    const Provider& s3 = provider("s3");
    for (const char* value : {"", "AWS", "Cloudflare", "Other"}) {
        SCOPED_TRACE(value);
        // The region option of the catalogue meant for this service.
        Provider::Option meant;
        for (const Provider::Option& option : s3.options) {
            // The first region option that applies to this provider value is the one the form is
            // expected to show.
            if (option.name == "region" && option.appliesTo(value)) {
                meant = option;
                break;
            }
        }
        ASSERT_TRUE(meant.examples && !meant.examples->isEmpty());
        // For no provider and for "Other", the region option that applies has a provider filter
        // starting with "!". For a named service its filter is exactly that value.
        if (QString(value).isEmpty() || QString(value) == "Other") {
            EXPECT_TRUE(meant.provider.startsWith('!'));
        } else {
            EXPECT_EQ(meant.provider, value);
        }

        OptionFieldsModel fields;
        // Builds the form as if the provider option were set to this value.
        fields.setProvider(s3, {{"provider", value}});
        int regions = 0;
        for (int row = 0; row < fields.rowCount(); ++row) {
            const QModelIndex index = fields.index(row);
            if (index.data(OptionFieldsModel::NameRole) != "region") {
                continue;
            }
            ++regions;
            QStringList labels;
            for (const Provider::Example& example : *meant.examples) {
                labels.append(OptionFieldsModel::label(example));
            }
            // More than 12 examples show as a menu of their labels. Twelve or fewer show as
            // choices led by "Not set".
            if (meant.examples->size() > 12) {
                EXPECT_EQ(index.data(OptionFieldsModel::MenuRole).toStringList(), labels);
            } else {
                EXPECT_EQ(index.data(OptionFieldsModel::ChoicesRole).toStringList(),
                          QStringList{"Not set"} + labels);
            }
        }
        // Exactly one region row per service, whatever the catalogue's duplicates.
        EXPECT_EQ(regions, 1);
    }
}

}  // namespace
}  // namespace zephrilon
