/*
 * Tests EditDriveViewModel alone, over an AppModel that no service backs, so the drive's settings
 * always load empty. Each test builds a Sheet, which lists the one drive "Work" and a provider
 * catalogue on the model, then points the view model at the model and at that drive's identifier.
 * load() starts the loading and spins events until it ends. The tests check the name and rename
 * warning, when saving is allowed, what a save does, and which values count as changes.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "AccountsTesting.h"
#include "App/Accounts/EditDriveViewModel.h"
#include "App/Model/AppModel.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::option;

// The one drive every Sheet lists and opens; its display name "Work" is what the rename warning
// compares the typed name against.
const RuntimeConfig::Drive work{"app.zephrilon.work", "Work", "work:", "webdav"};

// A backend with a plain option and a secret one.
Provider webdav() {
    // The secret option; the test at 389 expects the fields in the order url, user, pass.
    Provider::Option pass = option("pass");
    pass.isPassword = true;
    return {"webdav", "WebDAV", {option("url"), option("user"), pass}};
}

// The sheet for "Work" over a model without a service: the settings load empty.
struct Sheet {
    explicit Sheet(const QList<Provider>& providers = {webdav()}) {
        model.setDrives({work});
        model.setProviders(providers);
        sheet.setModel(&model);
        sheet.setDomainIdentifier(work.domainIdentifier);
    }

    // Loads, and waits until the settings are in.
    void load() {
        sheet.load();
        // An ASSERT in a helper ends only load(), so a failed wait still lets the calling test run
        // on.
        ASSERT_TRUE(fixtures::processEventsUntil([&] { return !sheet.loading(); }, 20));
    }

    AppModel model;
    EditDriveViewModel sheet;
};

TEST(EditDriveViewModel, TheNameStartsAsTheDrivesAndTheWarningComparesExactly) {
    Sheet made;
    EditDriveViewModel& sheet = made.sheet;
    // Before load() is called the sheet is loading and shows no warning.
    EXPECT_TRUE(sheet.loading());
    EXPECT_FALSE(sheet.showsRenameWarning());
    made.load();
    EXPECT_EQ(sheet.title(), "Edit drive");
    EXPECT_EQ(sheet.backend(), "webdav");
    EXPECT_EQ(sheet.name(), "Work");
    EXPECT_TRUE(sheet.hasOptions());
    EXPECT_EQ(fixtures::names(sheet.fields()->options()), (QStringList{"url", "user", "pass"}));

    const struct {
        const char* name;
        bool warns;
    } cases[] = {
        {"Work", false}, {"Work ", true}, {"work", true},  {" Work", true},
        {"Home", true},  {"", true},      {"Work", false},
    };
    for (const auto& row : cases) {
        sheet.setName(row.name);
        EXPECT_EQ(sheet.showsRenameWarning(), row.warns) << '"' << row.name << '"';
    }
    EXPECT_EQ(sheet.renameWarning(),
              "Renaming re-registers the drive with the system. Your files in the cloud are "
              "untouched, but anything downloaded to this computer becomes a placeholder again "
              "and the folder in the file manager is renamed.");
}

TEST(EditDriveViewModel, SaveWaitsForANameAndAnIdleModel) {
    Sheet made;
    EditDriveViewModel& sheet = made.sheet;
    made.load();
    QSignalSpy saveable(&sheet, &EditDriveViewModel::canSaveChanged);
    EXPECT_TRUE(sheet.canSave());
    made.model.setBusy(true);
    EXPECT_FALSE(sheet.canSave());
    made.model.setBusy(false);
    sheet.setName("");
    EXPECT_FALSE(sheet.canSave());
    sheet.setName("   ");  // spaces are a name here; the model ignores them
    EXPECT_TRUE(sheet.canSave());
    // One emit per flip: busy (false), idle (true), emptied (false), spaces (true).
    EXPECT_EQ(saveable.count(), 4);

    // Nothing is saved while it cannot be.
    QSignalSpy done(&sheet, &EditDriveViewModel::done);
    made.model.setBusy(true);
    // A save while it cannot be does nothing; one processEvents pass lets any queued done signal
    // arrive before the count is read.
    sheet.save();
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 0);
}

TEST(EditDriveViewModel, TrailingSpacesOnlyCloseWithoutRenaming) {
    Sheet made;
    EditDriveViewModel& sheet = made.sheet;
    made.load();
    sheet.setName("Work  ");
    EXPECT_TRUE(sheet.showsRenameWarning());
    QSignalSpy busy(&made.model, &AppModel::isBusyChanged);
    QSignalSpy done(&sheet, &EditDriveViewModel::done);
    // The name differs only by trailing spaces, so the sheet closes, the model never turns busy
    // and the drive keeps its name.
    sheet.save();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 20));
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(made.model.drives(), QList{work});
}

TEST(EditDriveViewModel, ABackendMissingFromTheCatalogueShowsOnlyTheName) {
    // One empty catalogue and one that lacks webdav: both give no option rows and no changes, and
    // only the name shows.
    for (const QList<Provider>& catalogue :
         {QList<Provider>{}, QList<Provider>{{"s3", "Amazon S3", {option("region")}}}}) {
        Sheet made(catalogue);
        made.load();
        EXPECT_FALSE(made.sheet.hasOptions());
        EXPECT_EQ(made.sheet.fields()->rowCount(), 0);
        EXPECT_EQ(made.sheet.name(), "Work");
        EXPECT_TRUE(made.sheet.changes().isEmpty());
    }
}

TEST(EditDriveViewModel, SaveSendsWhatChangedNeverTypeOrTokenAndASecretOnlyWhenTyped) {
    Sheet made;
    EditDriveViewModel& sheet = made.sheet;
    made.load();
    OptionFieldsModel& fields = *sheet.fields();
    // Nothing has been typed yet and the loaded settings are empty, so there is nothing to send.
    EXPECT_TRUE(sheet.changes().isEmpty());
    fields.setValue("url", "https://dav.example");
    fields.setValue("user", "");  // emptied: not sent
    fields.setValue("pass", "new secret");
    fields.setValue("type", "local");  // no field shows these; never sent either way
    fields.setValue("token", "{}");
    // Only url and pass are sent: the emptied user is dropped, and type and token are left out
    // even though they were set.
    EXPECT_EQ(sheet.changes(),
              (QMap<QString, QString>{{"url", "https://dav.example"}, {"pass", "new secret"}}));
}

}  // namespace
}  // namespace zephrilon
