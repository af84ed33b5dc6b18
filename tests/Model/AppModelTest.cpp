/*
 * Tests AppModel's starting state, its spotlight setting kept in the user defaults, which of its
 * properties views may write and which are notified only, and the static order in which providers
 * are shown. Two helpers build Provider values with only a name and description and read the names
 * back in list order for comparison. The first test clears the data and config folders itself, so
 * its checks that neither folder exists show that constructing a model writes nothing to disk.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QMetaProperty>
#include <QSignalSpy>

#include "App/Agent/AgentServer.h"
#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon {
namespace {

// Builds a Provider with only name and description set; every other field keeps its default.
Provider provider(const QString& name, const QString& description) {
    Provider made;
    made.name = name;
    made.description = description;
    return made;
}

// Keeps list order, so comparing the result checks the order as well as which providers are
// present.
QStringList names(const QList<Provider>& providers) {
    QStringList result;
    for (const Provider& provider : providers) {
        result.append(provider.name);
    }
    return result;
}

TEST(AppModel, ANewModelIsEmptyAndHasTouchedNothing) {
    // Both folders are removed first so that the existence checks at the end reflect this
    // constructor alone and not an earlier test.
    QDir(Paths::dataHome()).removeRecursively();
    QDir(Paths::configFolder()).removeRecursively();
    const AppModel model;
    EXPECT_TRUE(model.drives().isEmpty());
    EXPECT_TRUE(model.providers().isEmpty());
    EXPECT_TRUE(model.health().isEmpty());
    EXPECT_FALSE(model.extensionDisabled());
    EXPECT_FALSE(model.extensionOff());
    EXPECT_TRUE(model.blockedByStaleFolder().isEmpty());
    EXPECT_FALSE(model.staleFolderOutcome());
    EXPECT_TRUE(model.lastRegistrationErrors().isEmpty());
    EXPECT_FALSE(model.lastError());
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(model.needsFinderRepair());
    EXPECT_EQ(model.daemon().state(), DaemonController::State::notRegistered());
    EXPECT_EQ(model.agentServer().model(), nullptr);
    EXPECT_EQ(model.agentPermissions(), AgentPermissions());
    EXPECT_FALSE(model.agentPermissions().isEnabled);
    EXPECT_TRUE(model.agentAudit().entries.isEmpty());
    EXPECT_TRUE(model.undoJournal().entries.isEmpty());
    EXPECT_EQ(model.agentBudget().limit, 2147483648);
    EXPECT_EQ(model.agentBudget().spent, 0);
    // No container, support folder or settings file came into being.
    EXPECT_FALSE(QDir(Paths::dataHome()).exists());
    EXPECT_FALSE(QDir(Paths::configFolder()).exists());

    EXPECT_FALSE(model.spotlightEnabled());
}

TEST(AppModel, TheSpotlightSettingLivesInTheUserDefaults) {
    AppModel model;
    QSignalSpy changed(&model, &AppModel::spotlightEnabledChanged);
    // Setting the same value twice must notify once; the spy count of 1 below depends on the
    // second call changing nothing.
    model.setSpotlightEnabled(true);
    model.setSpotlightEnabled(true);
    EXPECT_TRUE(Defaults::boolValue(QStringLiteral("spotlightEnabled")));
    // A freshly built model reads true, so the value lives in the defaults store and not in the
    // instance.
    EXPECT_TRUE(AppModel().spotlightEnabled());
    EXPECT_EQ(changed.count(), 1);
    model.setSpotlightEnabled(false);
    // With true as the fallback, a false here proves the key was written as false rather than
    // removed.
    EXPECT_FALSE(Defaults::boolValue(QStringLiteral("spotlightEnabled"), true));
}

TEST(AppModel, ViewsCanBindAndClearWhatTheySet) {
    const QMetaObject& meta = AppModel::staticMetaObject;
    for (const char* name : {"drives", "providers", "isBusy", "lastError", "shareNotice",
                             "crossCloudNotice", "spotlightEnabled"}) {
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_TRUE(property.isWritable()) << name;
        EXPECT_TRUE(property.hasNotifySignal()) << name;
    }
    for (const char* name : {"health", "extensionDisabled", "extensionOff", "blockedByStaleFolder",
                             "staleFolderOutcome"}) {
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_FALSE(property.isWritable()) << name;
        EXPECT_TRUE(property.hasNotifySignal()) << name;
    }

    AppModel model;
    QSignalSpy busy(&model, &AppModel::isBusyChanged);
    // setProperty returns true only when the meta-property accepted the value, which requires it
    // to be writable.
    EXPECT_TRUE(model.setProperty("isBusy", true));
    EXPECT_TRUE(model.isBusy());
    model.setLastError(QStringLiteral("Something failed."));
    // An empty optional wrapped in a QVariant clears the error through the meta-property, as a
    // view binding would.
    EXPECT_TRUE(model.setProperty("lastError", QVariant::fromValue(std::optional<QString>())));
    EXPECT_FALSE(model.lastError());
    EXPECT_EQ(busy.count(), 1);
}

TEST(AppModel, FeaturedProvidersComeFirstInTheirOrderAndTheRestByDescription) {
    // As rclone lists them: catalogue order, two of the featured backends missing, one
    // spelled the installed rclone's way, and two others with the same description.
    const QList<Provider> catalogue{
        provider("zoho", "Zoho"),
        provider("drive", "Google Drive"),
        provider("alias", "Alias for an existing remote"),
        provider("google cloud storage", "Google Cloud Storage (this is not Google Drive)"),
        provider("local", "Local Disk"),
        provider("s3", "Amazon S3 Compliant Storage Providers"),
        provider("second", "Same"),
        provider("first", "Same"),
        provider("Écrit", "Écrit"),
        provider("box", "Box"),
        provider("ftp", "FTP"),
        provider("lower", "lower case sorts after every capital"),
    };
    // Featured first in their fixed order: s3, drive, google cloud storage, box. The rest sort by
    // raw description bytes: "Alias", "FTP", "Local Disk", the two "Same" (second before first, as
    // in the catalogue), "Zoho", then the lower-case description, then "Écrit", whose non-ASCII
    // first letter sorts after all of them.
    EXPECT_EQ(names(AppModel::displayOrder(catalogue)),
              (QStringList{"s3", "drive", "google cloud storage", "box",
                           // By description: case-sensitive, without locale, equal ones kept
                           // in catalogue order.
                           "alias", "ftp", "local", "second", "first", "zoho", "lower", "Écrit"}));
    EXPECT_TRUE(AppModel::displayOrder({}).isEmpty());
}

}  // namespace
}  // namespace zephrilon
