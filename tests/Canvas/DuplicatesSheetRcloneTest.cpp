// The duplicates sheet's removals over a real rclone service and a real catalog: drives are
// alias remotes over temporary folders, listed in "runtime.json" as the app's are, and the
// sheet's service is the model's own.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "App/Canvas/Canvas.h"
#include "App/Canvas/DuplicatesViewModel.h"
#include "App/Design/Theme.h"
#include "App/Engine/DuplicateService.h"
#include "App/Model/AppModel.h"
#include "CanvasTesting.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/QmlScene.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"

namespace zephrilon {
namespace {

using Drive = RuntimeConfig::Drive;

class DuplicatesSheetRclone : public testing::Test {
protected:
    // A drive over a new folder, listed in "runtime.json" and in the model.
    Drive addDrive(const QString& name, const QString& folder, const QString& type = "alias",
                   RcloneClient::Parameters parameters = {}) {
        QDir().mkpath(folder);
        if (parameters.isEmpty()) {
            parameters = {{"remote", folder}};
        }
        const RcloneClient configuration(rclone_.baseURL(), QString(), rclone_.user(),
                                         rclone_.password());
        runToCompletion(configuration.createRemote(name.toLower(), type, parameters));
        const Drive drive{"app.zephrilon." + name.toLower(), name, name.toLower() + ':', type};
        drives_.append(drive);
        RuntimeConfig config;
        config.endpoint = {rclone_.port(), rclone_.user(), rclone_.password()};
        config.drives = drives_;
        config.write(*RuntimeConfig::defaultURL());
        model_.setDrives(drives_);
        return drive;
    }

    // Writes the file into the folder and catalogues it on the drive.
    void put(const Drive& drive, const QString& folder, const QString& name,
             const QByteArray& content) {
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        fixtures::catalogue(drive, {name}, content.size());
    }

    static QByteArray content(char fill) { return QByteArray(70'000, fill); }

    // A sheet shown over the model, once its first scan is in.
    std::unique_ptr<DuplicatesViewModel> shownSheet() {
        auto sheet = std::make_unique<DuplicatesViewModel>();
        sheet->setModel(&model_);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->scanning(); }, 20'000));
        return sheet;
    }

    // Deletes that copy through the sheet and waits for the removal to end.
    static void removeAndWait(DuplicatesViewModel& sheet, int group, int copy) {
        sheet.remove(group, copy);
        EXPECT_TRUE(sheet.busy());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.busy() && !sheet.scanning(); }, 20'000));
    }

    // Drives "One" and "Two" over folders a and b, each holding `name` with the same size and
    // different contents, and a sheet shown over them.
    std::unique_ptr<DuplicatesViewModel> lookAlikes(const QString& name) {
        const Drive one = addDrive("One", folderA());
        const Drive two = addDrive("Two", folderB());
        put(one, folderA(), name, content('x'));
        put(two, folderB(), name, content('y'));
        return shownSheet();
    }
    QString folderA() const { return storage_.filePath("a"); }
    QString folderB() const { return storage_.filePath("b"); }

    QString errorText() const { return model_.lastError().value_or("(none)"); }

    fixtures::RcloneService rclone_;
    QTemporaryDir storage_;
    QList<Drive> drives_;
    AppModel model_;
};

TEST_F(DuplicatesSheetRclone, EqualCopiesAreDeletedOneAtATime) {
    const QString a = storage_.filePath("a");
    const QString b = storage_.filePath("b");
    const QString c = storage_.filePath("c");
    const Drive one = addDrive("One", a);
    const Drive two = addDrive("Two", b);
    const Drive three = addDrive("Three", c);
    for (const auto& [drive, folder] :
         {std::pair(one, a), std::pair(two, b), std::pair(three, c)}) {
        put(drive, folder, "same.bin", content('s'));
    }
    const auto sheet = shownSheet();
    ASSERT_EQ(sheet->groups().size(), 1);
    ASSERT_EQ(sheet->groups().first().copies.size(), 3);

    // Of three copies one goes: a row of two is left.
    const QString firstDrive = sheet->groups().first().copies.first().driveName;
    removeAndWait(*sheet, 0, 0);
    EXPECT_EQ(model_.lastError(), std::nullopt) << errorText().toStdString();
    ASSERT_EQ(sheet->groups().size(), 1);
    EXPECT_EQ(sheet->groups().first().copies.size(), 2);
    const QString folderOfFirst = firstDrive == "One" ? a : firstDrive == "Two" ? b : c;
    EXPECT_FALSE(QFile::exists(QDir(folderOfFirst).filePath("same.bin")));

    // The next one, after the hashes are fetched again: the group goes, one copy stays.
    removeAndWait(*sheet, 0, 0);
    EXPECT_TRUE(sheet->groups().isEmpty());
    int left = 0;
    for (const QString& folder : {a, b, c}) {
        left += QFile::exists(QDir(folder).filePath("same.bin")) ? 1 : 0;
    }
    EXPECT_EQ(left, 1);
}

// The header counts the groups as they are and says how much of the drives the catalog holds:
// after the last deletion it agrees with the empty list, and after a crawl of every drive it no
// longer speaks of opened folders only.
TEST_F(DuplicatesSheetRclone, TheHeaderFollowsTheDeletionsAndTheIndexedDrives) {
    const Drive one = addDrive("One", folderA());
    const Drive two = addDrive("Two", folderB());
    put(one, folderA(), "same.bin", content('s'));
    put(two, folderB(), "same.bin", content('s'));
    fixtures::QmlScene scene(Theme::windowBackground());
    Canvas::install(scene.engine());
    QQuickItem* shown = scene.load("Zephrilon.Canvas", "DuplicatesSheet",
                                   {{"model", QVariant::fromValue<QObject*>(&model_)}});
    ASSERT_NE(shown, nullptr);
    auto* finder = shown->property("finder").value<DuplicatesViewModel*>();
    ASSERT_NE(finder, nullptr);
    const auto text = [&scene](const char* name) {
        return scene.find(name)->property("text").toString();
    };
    ASSERT_TRUE(scene.waitUntil([&] { return !finder->scanning(); }));
    EXPECT_EQ(text("status"), "1 possible duplicate in folders you have opened.");

    const auto crawl = [this](const Drive& drive) {
        model_.crawler().setPause(std::chrono::milliseconds(0));
        model_.startCrawl(drive);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto progress = model_.crawler().progress().value(drive.domainIdentifier);
                return progress.isComplete() && !progress.isRunning;
            },
            20'000));
    };
    crawl(one);
    EXPECT_EQ(text("status"),
              "1 possible duplicate in the indexed drives and the folders you have opened.");
    crawl(two);
    EXPECT_EQ(text("status"), "1 possible duplicate on your drives.");

    // The first Delete of the first group: its first copy.
    scene.click(qobject_cast<QQuickItem*>(
        fixtures::QmlScene::search(scene.find("group0"), "delete", &QQuickItem::staticMetaObject)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finder->busy(); }, 20'000));
    EXPECT_EQ(model_.lastError(), std::nullopt) << errorText().toStdString();
    scene.grab();
    EXPECT_TRUE(scene.find("empty")->isVisible());
    EXPECT_EQ(text("status"), "No duplicates on your drives.");
    EXPECT_EQ(text("emptyText"), "Every drive is indexed, so this covers all of their files.");
    scene.screenshot("DuplicatesSheet-after-last-deletion");
}

// A deletion the drive refuses: the alert gives the app's sentence with rclone's reason, never
// the error's debug text, and nothing changes.
TEST_F(DuplicatesSheetRclone, ADeletionTheDriveRefusesGivesItsReason) {
    const Drive one = addDrive("One", folderA());
    const Drive two = addDrive("Two", folderB());
    put(one, folderA(), "same.bin", content('s'));
    put(two, folderB(), "same.bin", content('s'));
    const auto sheet = shownSheet();
    ASSERT_EQ(sheet->groups().size(), 1);
    const DuplicateCandidate chosen = sheet->groups().first().copies.first();
    const QString path =
        QDir(chosen.driveName == "One" ? folderA() : folderB()).filePath("same.bin");
    if (QProcess::execute("chattr", {"+i", path}) != 0) {
        GTEST_SKIP() << "chattr +i is not supported here";
    }
    const auto unlock = qScopeGuard([&] { QProcess::execute("chattr", {"-i", path}); });
    removeAndWait(*sheet, 0, 0);
    EXPECT_TRUE(errorText().startsWith("The drive answered: ")) << errorText().toStdString();
    EXPECT_TRUE(errorText().contains("same.bin")) << errorText().toStdString();
    EXPECT_FALSE(errorText().contains("backend(")) << errorText().toStdString();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(sheet->groups().size(), 1);
}

TEST_F(DuplicatesSheetRclone, CopiesThatDifferDeleteNothingAndSayWhy) {
    const QString a = folderA();
    const QString b = folderB();
    const auto sheet = lookAlikes("look-alike.bin");
    ASSERT_EQ(sheet->groups().size(), 1);
    removeAndWait(*sheet, 0, 0);
    EXPECT_EQ(model_.lastError(), DuplicatesViewModel::different);
    EXPECT_TRUE(QFile::exists(QDir(a).filePath("look-alike.bin")));
    EXPECT_TRUE(QFile::exists(QDir(b).filePath("look-alike.bin")));
    // Rescanned: the group is still offered.
    EXPECT_EQ(sheet->groups().size(), 1);
}

TEST_F(DuplicatesSheetRclone, AKeptCopyWhoseServerIsDownIsSaidToBeOutOfReach) {
    const QString a = folderA();
    const QString served = storage_.filePath("served");
    QDir().mkpath(served);
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::sftp, served);
    const Drive one = addDrive("One", a);
    const Drive far = addDrive("Far", served, "sftp", server.remoteParameters());
    put(one, a, "kept.bin", content('k'));
    put(far, served, "kept.bin", content('k'));
    const auto sheet = shownSheet();
    ASSERT_EQ(sheet->groups().size(), 1);
    const QList<DuplicateCandidate> copies = sheet->groups().first().copies;
    const auto onOne = std::find_if(copies.cbegin(), copies.cend(),
                                    [](const auto& copy) { return copy.driveName == "One"; });
    ASSERT_NE(onOne, copies.cend());

    // The service gives up at the first failure to reach the server, rather than retry.
    rclone_.call("options/set", {{"main", QJsonObject{{"LowLevelRetries", 1}}}});
    server.stop();
    removeAndWait(*sheet, 0, int(onOne - copies.cbegin()));
    EXPECT_EQ(model_.lastError(),
              "These could not be checked — Far cannot be reached, so nothing was deleted.");
    EXPECT_TRUE(QFile::exists(QDir(a).filePath("kept.bin")));
}

// One file seen through two drives is no duplicate and no space to save: the sheet leaves it
// out, and its total counts only the true copy elsewhere. (Deleting it is refused word for word:
// DuplicateServiceRclone.)
TEST_F(DuplicatesSheetRclone, TwoDrivesOverOneFolderAreLeftOutOfTheGroupsAndTheTotal) {
    const QString a = storage_.filePath("a");
    const QString b = storage_.filePath("b");
    const Drive one = addDrive("One", a);
    const Drive two = addDrive("Two", a);
    const Drive three = addDrive("Three", b);
    put(one, a, "one-file.bin", content('o'));
    fixtures::catalogue(two, {"one-file.bin"}, 70'000);
    {
        const auto sheet = shownSheet();
        EXPECT_EQ(sheet->groups().size(), 0);
        EXPECT_EQ(sheet->reclaimable(), "Matched on size and name.");
    }
    put(three, b, "one-file.bin", content('o'));
    const auto sheet = shownSheet();
    ASSERT_EQ(sheet->groups().size(), 1);
    const QList<DuplicateCandidate> copies = sheet->groups().first().copies;
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[0].driveName, "One");
    EXPECT_EQ(copies[1].driveName, "Three");
    EXPECT_EQ(sheet->reclaimable(), "Up to 70 KB if you keep one of each.");
    EXPECT_TRUE(QFile::exists(QDir(a).filePath("one-file.bin")));
}

TEST_F(DuplicatesSheetRclone, ARemovalOutlivesItsSheetAndRescanStillWorks) {
    const QString a = folderA();
    const QString b = folderB();
    auto sheet = lookAlikes("differ.bin");
    ASSERT_EQ(sheet->groups().size(), 1);
    sheet->remove(0, 0);
    ASSERT_TRUE(sheet->busy());
    // A second Delete while one runs does nothing; "Rescan" does.
    sheet->remove(0, 1);
    sheet->rescan();
    EXPECT_TRUE(sheet->scanning());
    // The sheet goes; the removal's sentence still arrives.
    sheet.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model_.lastError().has_value(); }, 20'000));
    EXPECT_EQ(model_.lastError(), DuplicatesViewModel::different);
    EXPECT_TRUE(QFile::exists(QDir(a).filePath("differ.bin")));
    EXPECT_TRUE(QFile::exists(QDir(b).filePath("differ.bin")));
}

}  // namespace
}  // namespace zephrilon
