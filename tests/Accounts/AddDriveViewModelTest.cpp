/*
 * Checks the add-drive sheet's view model against a six-backend catalogue on an AppModel. It
 * covers the backend list and its search, each backend's list symbol, picking a backend and going
 * back, the separate wizard for "drive", what adding needs and the hint for what is missing, the
 * Local Disk folder, and a sheet with no model. The Sheet fixture gives the model its catalogue
 * and then hands the model to the sheet. Each test drives the sheet through setSearch, choose,
 * back and the field setters, and reads titles, values, canAdd and addHint.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QSignalSpy>
#include <QUrl>

#include "AccountsTesting.h"
#include "App/Accounts/AddDriveViewModel.h"
#include "App/Model/AppModel.h"

namespace zephrilon {
namespace {

using fixtures::option;

// Collects the "name" entry of each row the sheet lists, in list order, so a listing compares as
// plain strings.
QStringList backendNames(const AddDriveViewModel& sheet) {
    QStringList listed;
    for (const QVariant& row : sheet.backends()) {
        listed.append(row.toMap().value("name").toString());
    }
    return listed;
}

// A small catalogue in the model's order.
QList<Provider> catalogue() {
    // Only s3 gets real options: a provider option with one example, a bool defaulting to "false",
    // a region with an empty default, and an advanced chunk size with a default. The pick test
    // expects only env_auth's default to be preset, not chunk_size's or the empty region's.
    Provider::Option provider = option("provider");
    provider.examples = QList<Provider::Example>{{"AWS", "Amazon Web Services"}};
    Provider::Option envAuth = option("env_auth");
    envAuth.type = "bool";
    envAuth.defaultString = "false";
    Provider::Option region = option("region");
    region.defaultString = "";
    Provider::Option chunk = option("chunk_size");
    chunk.advanced = true;
    chunk.defaultString = "5Mi";
    // displayOrder sets the order the sheet lists. For these six entries the search test expects
    // s3, drive, dropbox, google cloud storage, ftp, local.
    return AppModel::displayOrder({
        {"s3", "Amazon S3 Compliant Storage Providers", {provider, envAuth, region, chunk}},
        {"dropbox", "Dropbox", {option("client_id")}},
        {"drive", "Google Drive", {option("client_id")}},
        {"ftp", "FTP Connection", {option("host")}},
        {"local", "Local Disk", {}},
        {"google cloud storage", "Google Cloud Storage (this is not Google Drive)", {}},
    });
}

struct Sheet {
    // The catalogue is set before the sheet gets the model, so the sheet's first listing already
    // holds all six backends.
    Sheet() {
        model.setProviders(catalogue());
        sheet.setModel(&model);
    }

    // Declared before the sheet, so it is destroyed after it and the sheet's model pointer
    // outlives none of its uses.
    AppModel model;
    AddDriveViewModel sheet;
};

TEST(AddDriveViewModel, TheSearchKeepsProvidersByNameDescriptionOrFriendlyName) {
    Sheet made;
    AddDriveViewModel& sheet = made.sheet;
    const QStringList all{"s3", "drive", "dropbox", "google cloud storage", "ftp", "local"};
    EXPECT_EQ(backendNames(sheet), all);
    EXPECT_EQ(sheet.title(), "Add a drive");
    // The count is the catalogue's size, six here.
    EXPECT_EQ(sheet.subtitle(), "6 services and protocols to choose from.");

    // Each case names the backends expected to remain, in list order. Matching ignores case, so
    // "CONNECTION" finds "FTP Connection". " " keeps every backend whose name, description or
    // friendly name holds a space, which drops only dropbox. "gcs" matches nothing, and the empty
    // search keeps all six.
    const struct {
        const char* search;
        QStringList kept;
    } cases[] = {
        {"drop", {"dropbox"}},
        {"CONNECTION", {"ftp"}},
        {"compatible", {"s3"}},  // only in the friendly name "Amazon S3 or compatible"
        {" ", {"s3", "drive", "google cloud storage", "ftp", "local"}},
        {"S3", {"s3"}},  // lower-cased: the description holds "s3"
        {"gcs", {}},
        {"", all},
    };
    for (const auto& row : cases) {
        sheet.setSearch(row.search);
        // The streamed search text names the failing case.
        EXPECT_EQ(backendNames(sheet), row.kept) << '"' << row.search << '"';
    }
    // The subtitle counts the whole catalogue, whatever the search.
    sheet.setSearch("drop");
    EXPECT_EQ(sheet.subtitle(), "6 services and protocols to choose from.");
    sheet.setSearch("storage");
    // With "storage", s3 (its description holds "Storage") is first and google cloud storage
    // second. Its row carries a title without the parenthesis and the storage symbol.
    EXPECT_EQ(sheet.backends().value(1).toMap(), (QVariantMap{{"name", "google cloud storage"},
                                                              {"title", "Google Cloud Storage"},
                                                              {"symbol", "cylinder.split.1x2"}}));
}

// symbol is static, so no model is needed. The last row shows the lookup is case-sensitive: "S3"
// gets "externaldrive", the same as ftp.
TEST(AddDriveViewModel, EachBackendHasItsListSymbol) {
    const struct {
        const char* backend;
        const char* symbol;
    } cases[] = {
        {"s3", "cylinder.split.1x2"},
        {"google cloud storage", "cylinder.split.1x2"},
        {"azureblob", "cylinder.split.1x2"},
        {"b2", "flame"},
        {"sftp", "terminal"},
        {"webdav", "network"},
        {"drive", "triangle"},
        {"google photos", "triangle"},
        {"dropbox", "shippingbox"},
        {"onedrive", "cloud"},
        {"mega", "externaldrive.badge.icloud"},
        {"pcloud", "externaldrive.badge.icloud"},
        {"box", "externaldrive.badge.icloud"},
        {"ftp", "externaldrive"},
        {"S3", "externaldrive"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(AddDriveViewModel::symbol(row.backend), row.symbol) << row.backend;
    }
}

TEST(AddDriveViewModel, PickingABackendStartsFromItsTitleAndPresetsEveryTime) {
    Sheet made;
    AddDriveViewModel& sheet = made.sheet;
    // The search is set first to show that choosing a backend leaves it as it was.
    sheet.setSearch("s");
    sheet.choose("s3");
    ASSERT_TRUE(sheet.configuring());
    EXPECT_EQ(sheet.title(), "Amazon S3 or compatible");
    EXPECT_EQ(sheet.subtitle(), "Amazon S3 Compliant Storage Providers");
    EXPECT_EQ(sheet.displayName(), "Amazon S3 or compatible");
    // Only env_auth's default is preset; the empty region default and the advanced chunk size add
    // nothing.
    EXPECT_EQ(sheet.fields()->values(), (OptionFieldsModel::Values{{"env_auth", "false"}}));
    EXPECT_EQ(sheet.guide()->backend(), "s3");
    EXPECT_TRUE(sheet.guide()->expanded());
    EXPECT_EQ(sheet.search(), "s");

    // Edits made while configuring. back() keeps the display name until the next pick, and
    // choosing s3 again resets the name, the field values and the guide. The fields' expanded
    // state is not reset.
    sheet.setDisplayName("Backups");
    sheet.fields()->setValue("region", "eu-west-1");
    sheet.guide()->toggle();
    sheet.fields()->setExpanded(true);
    sheet.back();
    EXPECT_FALSE(sheet.configuring());
    EXPECT_EQ(sheet.title(), "Add a drive");
    EXPECT_EQ(sheet.displayName(), "Backups");  // kept until the next pick

    sheet.choose("s3");
    EXPECT_EQ(sheet.displayName(), "Amazon S3 or compatible");
    EXPECT_EQ(sheet.fields()->values(), (OptionFieldsModel::Values{{"env_auth", "false"}}));
    EXPECT_TRUE(sheet.guide()->expanded());
    EXPECT_TRUE(sheet.fields()->expanded());  // "More options" stays as it was

    // A self-hosted service's guide starts folded.
    sheet.back();
    // ftp's guide starts folded and has its own title, unlike s3's.
    sheet.choose("ftp");
    EXPECT_FALSE(sheet.guide()->expanded());
    EXPECT_EQ(sheet.guide()->title(), "What you need");
}

TEST(AddDriveViewModel, GoogleDriveOpensItsOwnSetUpAndTheListStays) {
    Sheet made;
    AddDriveViewModel& sheet = made.sheet;
    // The spy counts changes of showingDriveWizard. Choosing "drive" emits it once and does not
    // start configuring. Closing the wizard leaves the sheet on the list.
    QSignalSpy wizard(&sheet, &AddDriveViewModel::showingDriveWizardChanged);
    sheet.choose("drive");
    EXPECT_TRUE(sheet.showingDriveWizard());
    EXPECT_EQ(wizard.count(), 1);
    EXPECT_FALSE(sheet.configuring());
    sheet.setShowingDriveWizard(false);
    EXPECT_FALSE(sheet.configuring());
    EXPECT_EQ(sheet.title(), "Add a drive");
}

// What cannot work is refused before anything is sent, and the hint says what is missing.
TEST(AddDriveViewModel, AddingNeedsANameTheRequiredOptionsAndAnIdleModel) {
    Sheet made;
    AddDriveViewModel& sheet = made.sheet;
    // With nothing picked, adding is refused but the hint stays empty.
    EXPECT_FALSE(sheet.canAdd());  // nothing picked
    EXPECT_EQ(sheet.addHint(), "");
    sheet.choose("dropbox");
    EXPECT_TRUE(sheet.canAdd());
    EXPECT_EQ(sheet.addHint(), "");
    // Empty and whitespace-only names are all refused with the same hint.
    for (const QString name : {"", "   ", "\t "}) {
        sheet.setDisplayName(name);
        EXPECT_FALSE(sheet.canAdd()) << name.toStdString();
        EXPECT_EQ(sheet.addHint(), "Give the drive a name.");
    }
    sheet.setDisplayName("  Work  ");  // spaces around a name are kept, and allowed
    EXPECT_TRUE(sheet.canAdd());

    // A required option without a default, left empty or spaces only.
    Provider::Option host = option("host");
    // host is required with no default, so an empty or blank value blocks adding. port is required
    // but defaults to "21", so clearing it still allows adding, and the empty port is left out of
    // values().
    host.required = true;
    Provider::Option port = option("port");
    port.required = true;
    port.defaultString = "21";
    // The catalogue is swapped on the model while the sheet holds it; the next choose uses the new
    // ftp options.
    made.model.setProviders(AppModel::displayOrder({{"ftp", "FTP Connection", {host, port}}}));
    sheet.choose("ftp");
    EXPECT_FALSE(sheet.canAdd());
    EXPECT_EQ(sheet.addHint(), "Fill in \u201cHost\u201d to add the drive.");
    // The spy starts after the choose, so it counts only changes caused by field edits.
    QSignalSpy changes(&sheet, &AddDriveViewModel::canAddChanged);
    sheet.fields()->setValue("host", "  ");
    EXPECT_FALSE(sheet.canAdd());
    sheet.fields()->setValue("host", "ftp.example.com");
    EXPECT_TRUE(sheet.canAdd());
    EXPECT_GE(changes.count(), 1);
    sheet.fields()->setValue("port", "");  // rclone takes its default
    EXPECT_TRUE(sheet.canAdd());
    // Only the filled host is in values(); the cleared port is dropped.
    EXPECT_EQ(sheet.values(), (QMap<QString, QString>{{"host", "ftp.example.com"}}));

    changes.clear();
    // A busy model blocks adding and emits canAddChanged, though no field changed.
    made.model.setBusy(true);
    EXPECT_FALSE(sheet.canAdd());
    EXPECT_GE(changes.count(), 1);
    made.model.setBusy(false);
    EXPECT_TRUE(sheet.canAdd());

    QSignalSpy done(&sheet, &AddDriveViewModel::done);
    // cancel emits done exactly once.
    sheet.cancel();
    EXPECT_EQ(done.count(), 1);
}

// Local Disk asks for its folder: typed ("~" is the home folder) or from the folder chooser.
TEST(AddDriveViewModel, LocalDiskNeedsAnAbsoluteFolder) {
    Sheet made;
    AddDriveViewModel& sheet = made.sheet;
    sheet.choose("ftp");
    EXPECT_FALSE(sheet.needsFolder());
    // folderParameter appears in values() only for a backend that needs a folder.
    EXPECT_FALSE(sheet.values().contains(AppModel::folderParameter));
    sheet.choose("local");
    EXPECT_TRUE(sheet.needsFolder());
    EXPECT_EQ(sheet.displayName(), "Local Disk");
    EXPECT_FALSE(sheet.canAdd());
    EXPECT_EQ(sheet.addHint(), "Choose the folder the drive shows.");
    // Relative paths and a blank string are refused.
    for (const QString folder : {"Documents", "./Documents", " "}) {
        sheet.setFolder(folder);
        EXPECT_FALSE(sheet.canAdd()) << folder.toStdString();
    }
    sheet.setFolder("~/Documents/");
    EXPECT_TRUE(sheet.canAdd());
    // "~" expands to QDir::homePath() with the rest kept as typed, trailing slash included:
    // "~/Documents/" becomes the home path plus "/Documents/".
    EXPECT_EQ(
        sheet.values(),
        (QMap<QString, QString>{{AppModel::folderParameter, QDir::homePath() + "/Documents/"}}));
    // A folder chosen in the chooser arrives as a URL and is stored as its local path.
    sheet.chooseFolder(QUrl::fromLocalFile("/srv/photos"));
    EXPECT_EQ(sheet.folder(), "/srv/photos");
    EXPECT_TRUE(sheet.canAdd());
    EXPECT_EQ(sheet.addHint(), "");

    // Another backend, then Local Disk again: the folder starts empty.
    sheet.back();
    sheet.choose("local");
    // Choosing Local Disk again clears the folder, so adding is refused until one is given.
    EXPECT_EQ(sheet.folder(), "");
    EXPECT_FALSE(sheet.canAdd());
}

TEST(AddDriveViewModel, WithoutAModelTheListIsEmpty) {
    // No setModel call: the list is empty, the subtitle counts zero, and choose does not start
    // configuring.
    AddDriveViewModel sheet;
    EXPECT_TRUE(sheet.backends().isEmpty());
    EXPECT_EQ(sheet.subtitle(), "0 services and protocols to choose from.");
    sheet.choose("s3");
    EXPECT_FALSE(sheet.configuring());
}

}  // namespace
}  // namespace zephrilon
