/*
 * Tests EncryptedDriveViewModel, the sheet for creating an encrypted drive, over an AppModel whose
 * drives it reads. Sheet builds a filled-in sheet, and each test changes one thing. The tests
 * cover which drives are offered as a base and how the choice holds, and when creating is allowed.
 * They also check the wording of messages and of where the passphrase is kept. Finally, they check
 * that a refused creation leaves every field as typed and emits done only on cancel.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Accounts/EncryptedDriveViewModel.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

// Only this drive has type "crypt"; the sheet is expected to leave it out of the bases.
const RuntimeConfig::Drive vault{"app.zephrilon.vault", "Vault", "vault:", "crypt"};
const RuntimeConfig::Drive work{"app.zephrilon.work", "Work", "work:", "drive"};
const RuntimeConfig::Drive home{"app.zephrilon.home", "Home", "home:", "alias"};

// Reads the "name" key of each row the sheet offers.
QStringList baseNames(const EncryptedDriveViewModel& sheet) {
    QStringList names;
    for (const QVariant& row : sheet.bases()) {
        names.append(row.toMap().value("name").toString());
    }
    return names;
}

// The sheet over a model holding these drives, everything filled in as a user would.
struct Sheet {
    // The model's drives are set before the sheet sees the model. The passphrase and confirmation
    // match at 13 characters and the box is ticked, so the default base, folder and name alone
    // allow creating.
    explicit Sheet(const QList<RuntimeConfig::Drive>& drives = {vault, work, home}) {
        model.setDrives(drives);
        sheet.setModel(&model);
        sheet.setPassphrase("correct horse");
        sheet.setConfirmation("correct horse");
        sheet.setAcknowledged(true);
    }

    // Declared before the sheet, so it is destroyed after the sheet that points to it.
    AppModel model;
    EncryptedDriveViewModel sheet;
};

TEST(EncryptedDriveViewModel, EncryptedDrivesAreNeverOfferedAndTheFirstOtherIsChosen) {
    Sheet made;
    EncryptedDriveViewModel& sheet = made.sheet;
    // Vault is skipped and the model's order is kept.
    EXPECT_EQ(baseNames(sheet), (QStringList{"Work", "Home"}));
    EXPECT_EQ(sheet.baseIndex(), 0);
    EXPECT_EQ(sheet.base(), work);
    EXPECT_EQ(sheet.folder(), "Encrypted");
    EXPECT_EQ(sheet.displayName(), "Encrypted");
    EXPECT_TRUE(sheet.encryptFilenames());

    QSignalSpy chosen(&sheet, &EncryptedDriveViewModel::baseChanged);
    // The index counts rows of the filtered list, where 1 is Home.
    sheet.setBaseIndex(1);
    EXPECT_EQ(sheet.base(), home);
    EXPECT_EQ(chosen.count(), 1);
    // An index past the last row is ignored and the choice stays.
    sheet.setBaseIndex(7);  // no such row
    EXPECT_EQ(sheet.base(), home);

    // The choice made on appearing holds when a drive is added before it.
    Sheet fixed({vault, home});
    // Inserting Work before Home moves Home's row to 1, but the chosen drive stays Home.
    fixed.model.setDrives({work, vault, home});
    EXPECT_EQ(fixed.sheet.base(), home);
    EXPECT_EQ(fixed.sheet.baseIndex(), 1);

    // Only encrypted drives, or none: nothing to build on.
    for (const QList<RuntimeConfig::Drive>& drives :
         {QList<RuntimeConfig::Drive>{vault}, QList<RuntimeConfig::Drive>{}}) {
        Sheet none(drives);
        EXPECT_FALSE(none.sheet.hasBase());
        EXPECT_EQ(none.sheet.baseIndex(), -1);
        EXPECT_TRUE(none.sheet.bases().isEmpty());
        EXPECT_FALSE(none.sheet.canCreate());
        EXPECT_EQ(none.sheet.noBaseText(),
                  "Connect a drive first \u2014 an encrypted drive is a folder on one you "
                  "already have.");
    }
}

TEST(EncryptedDriveViewModel, CreateNeedsABaseAFolderANameEightCharactersTwiceAndTheTick) {
    // Each "e" carries a combining accent, so eight letters take 16 code units; left(14) keeps
    // seven whole letters.
    const QString combining = QString("e\u0301").repeated(8);  // 16 code units, 8 letters
    // Five code points in eight UTF-16 code units, shown as a single character.
    const QString family = QString("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one
    const struct {
        const char* name;
        std::function<void(EncryptedDriveViewModel&)> change;
        bool canCreate;
    } cases[] = {
        {"everything there", [](auto&) {}, true},
        {"empty folder", [](auto& sheet) { sheet.setFolder(""); }, false},
        {"a folder of one space (the model refuses it)", [](auto& sheet) { sheet.setFolder(" "); },
         true},
        {"empty name", [](auto& sheet) { sheet.setDisplayName(""); }, false},
        {"7 characters",
         [](auto& sheet) {
             sheet.setPassphrase("1234567");
             sheet.setConfirmation("1234567");
         },
         false},
        {"8 characters",
         [](auto& sheet) {
             sheet.setPassphrase("12345678");
             sheet.setConfirmation("12345678");
         },
         true},
        {"8 letters with combining accents",
         [&](auto& sheet) {
             sheet.setPassphrase(combining);
             sheet.setConfirmation(combining);
         },
         true},
        {"7 letters with combining accents",
         [&](auto& sheet) {
             sheet.setPassphrase(combining.left(14));
             sheet.setConfirmation(combining.left(14));
         },
         false},
        {"7 characters and an emoji sequence",
         [&](auto& sheet) {
             // Seven digits plus the one character make 8, which passes; six digits plus it make
             // 7, which fails although there are 11 code points. Length is counted in characters
             // as shown, not in code points or code units.
             sheet.setPassphrase("1234567" + family);
             sheet.setConfirmation("1234567" + family);
         },
         true},
        {"6 characters and an emoji sequence (8 code points and more)",
         [&](auto& sheet) {
             sheet.setPassphrase("123456" + family);
             sheet.setConfirmation("123456" + family);
         },
         false},
        {"a mismatch", [](auto& sheet) { sheet.setConfirmation("correct horsE"); }, false},
        {"the box not ticked", [](auto& sheet) { sheet.setAcknowledged(false); }, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Sheet made;
        row.change(made.sheet);
        EXPECT_EQ(made.sheet.canCreate(), row.canCreate);
        EXPECT_EQ(made.sheet.createEnabled(), row.canCreate);
        // A busy model holds "Create" back, not canCreate.
        made.model.setBusy(true);
        EXPECT_EQ(made.sheet.canCreate(), row.canCreate);
        EXPECT_FALSE(made.sheet.createEnabled());
    }
}

TEST(EncryptedDriveViewModel, OneMessageLineAMismatchBeforeTheLength) {
    Sheet made;
    EncryptedDriveViewModel& sheet = made.sheet;
    const struct {
        const char* passphrase;
        const char* confirmation;
        const char* message;
        bool warns;
    } cases[] = {
        {"", "", "", false},
        {"short", "", "Use at least 8 characters.", false},
        {"short", "shor", "These do not match.", true},
        {"short", "short", "Use at least 8 characters.", false},
        {"", "typed", "These do not match.", true},
        {"long enough", "long enough", "", false},
        {"long enough", "long", "These do not match.", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.passphrase) + " / " + row.confirmation);
        sheet.setPassphrase(row.passphrase);
        sheet.setConfirmation(row.confirmation);
        EXPECT_EQ(sheet.message(), row.message);
        EXPECT_EQ(sheet.messageWarns(), row.warns);
        EXPECT_EQ(sheet.mismatched(), row.warns);
    }

    // The explanation follows encryptFilenames.
    EXPECT_EQ(sheet.explanation(),
              "Your provider sees neither the contents nor what anything is called.");
    sheet.setEncryptFilenames(false);
    EXPECT_EQ(sheet.explanation(),
              "Names stay readable to your provider, which makes the folder easier to browse "
              "on their website.");

    EXPECT_EQ(sheet.revealTitle(), "Show");
    sheet.setRevealed(true);
    EXPECT_EQ(sheet.revealTitle(), "Hide");
}

// The secret store is chosen once per process (each test runs in its own).
TEST(EncryptedDriveViewModel, WithAKeyringTheConfigurationIsUnlockedByIt) {
    const fixtures::ScopedVariable store("ZEPHRILON_KEYCHAIN_BACKEND", "secret-service");
    EXPECT_EQ(Sheet().sheet.keptWhere(),
              "To keep working without asking you every time, the passphrase is stored on this "
              "computer in the same encrypted configuration as your other credentials, unlocked "
              "by your login keyring.");
}

TEST(EncryptedDriveViewModel, WithoutAKeyringItsKeyIsKeptInAPrivateFile) {
    const fixtures::ScopedVariable store("ZEPHRILON_KEYCHAIN_BACKEND", "file");
    EXPECT_EQ(Sheet().sheet.keptWhere(),
              "To keep working without asking you every time, the passphrase is stored on this "
              "computer in the same encrypted configuration as your other credentials, with the "
              "key kept in a file only this account can read.");
}

TEST(EncryptedDriveViewModel, ARefusedCreationKeepsTheSheetOpenWithEverythingTyped) {
    // No "runtime.json": the model refuses before sending anything.
    Sheet made;
    EncryptedDriveViewModel& sheet = made.sheet;
    // Row 1 is Home, which the sheet must still hold after the refusal.
    sheet.setBaseIndex(1);
    sheet.setFolder(" Private ");
    sheet.setDisplayName("Secrets");
    sheet.setEncryptFilenames(false);
    QSignalSpy done(&sheet, &EncryptedDriveViewModel::done);
    QSignalSpy busy(&made.model, &AppModel::isBusyChanged);
    sheet.create();
    // create() returns before the model finishes, so the test waits for busy to go on and then
    // off.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return busy.count() == 2; }, 20));
    EXPECT_EQ(made.model.lastError(), "The background service is not running.");
    // done is not emitted on failure, so the sheet stays open with each field as typed, spaces
    // included.
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(sheet.base(), home);
    EXPECT_EQ(sheet.folder(), " Private ");
    EXPECT_EQ(sheet.displayName(), "Secrets");
    EXPECT_EQ(sheet.passphrase(), "correct horse");
    EXPECT_EQ(sheet.confirmation(), "correct horse");
    EXPECT_FALSE(sheet.encryptFilenames());
    EXPECT_TRUE(sheet.acknowledged());

    // Nothing happens while the model is busy, or without what creating needs.
    made.model.setBusy(true);
    sheet.create();
    made.model.setBusy(false);
    sheet.setAcknowledged(false);
    sheet.create();
    QCoreApplication::processEvents();
    // The refused creation gave two changes and the test's own setBusy calls two more, so neither
    // later create() reached the model.
    EXPECT_EQ(busy.count(), 4);  // only the test's own
    EXPECT_EQ(done.count(), 0);

    // Cancel emits done once, whatever is filled in.
    sheet.cancel();
    EXPECT_EQ(done.count(), 1);
}

}  // namespace
}  // namespace zephrilon
