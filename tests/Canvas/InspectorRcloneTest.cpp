// The inspector over a real rclone service: tests that find a drive listing nothing put up the
// banner, whose button opens the console page that fixes it or tests again; the Index card while
// a crawl runs and after it lost the service; and answers that come back after the panel moved
// on, from a service frozen with SIGSTOP.

#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "../Shell/ShellTesting.h"
#include "App/Canvas/Canvas.h"
#include "App/Canvas/InspectorViewModel.h"
#include "App/Design/Theme.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "support/HttpStub.h"
#include "support/OpenedURLs.h"
#include "support/QmlScene.h"
#include "support/RcloneService.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;
using fixtures::RcloneService;
using Drive = RuntimeConfig::Drive;

class InspectorRclone : public testing::Test {
protected:
    void SetUp() override { useService(service_); }

    // "runtime.json" names this service: every test and crawl from now on goes to it.
    static void useService(const RcloneService& service) {
        RuntimeConfig{1, {service.port(), service.user(), service.password()}, {}}.write(
            *RuntimeConfig::defaultURL());
    }

    // A drive over `folder` (made unless it is to be missing) on that service.
    Drive aliasDrive(const RcloneService& service, const QString& name, const QString& folder) {
        service.call("config/create", {{"name", name.toLower()},
                                       {"type", "alias"},
                                       {"parameters", QJsonObject{{"remote", folder}}}});
        return {"app.zephrilon." + name.toLower(), name, name.toLower() + ':', "alias"};
    }

    // A WebDAV drive whose server refuses every request with this message.
    Drive refusedDrive(fixtures::HttpStub& server, const QByteArray& message) {
        server.answer(403, message);
        service_.call("config/create",
                      {{"name", "dav"},
                       {"type", "webdav"},
                       {"parameters", QJsonObject{{"url", server.baseURL().toString()}}}});
        return {"app.zephrilon.dav", "Dav", "dav:", "webdav"};
    }

    QQuickItem* show(QmlScene& scene, const Drive& drive) {
        model_.setDrives({drive});
        inspector_.setDrive(drive);
        Canvas::install(scene.engine());
        return scene.load("Zephrilon.Canvas", "InspectorView",
                          {{"viewModel", QVariant::fromValue(&inspector_)}}, QSize(320, 0));
    }

    // Runs a test from the Test button and waits for it to end.
    static void testFromButton(QmlScene& scene, const InspectorViewModel& inspector) {
        scene.click(scene.find("testButton"));
        ASSERT_TRUE(scene.waitUntil([&] { return !inspector.testing(); }));
    }

    static QString actionTitle(QmlScene& scene) {
        return scene.find("banner")->findChild<QQuickItem*>("action")->property("text").toString();
    }

    QString folder(const QString& name) const { return storage_.filePath(name); }

    RcloneService service_;
    QTemporaryDir storage_;
    AppModel model_;
    InspectorViewModel inspector_{model_};
};

TEST_F(InspectorRclone, AFixPageOpensFromTheBannerWithoutTestingAgain) {
    fixtures::OpenedURLs opened;
    fixtures::HttpStub server;
    const QUrl console(
        "https://console.developers.google.com/apis/api/drive.googleapis.com/overview?project=42");
    const Drive dav = refusedDrive(
        server, "accessNotConfigured: the API is off. Enable it at " + console.toEncoded() + ".");
    QmlScene scene(Theme::windowBackground());
    ASSERT_NE(show(scene, dav), nullptr);
    EXPECT_FALSE(scene.find("banner")->isVisible());
    testFromButton(scene, inspector_);
    ASSERT_TRUE(scene.find("banner")->isVisible());
    scene.screenshot("InspectorView-banner-link");
    EXPECT_EQ(inspector_.issueMessage(),
              "Connected, but the webdav API is not enabled for that Google Cloud project. Open "
              "the project's API library, enable it, then try again \u2014 Google can take a few "
              "minutes to apply it.");
    EXPECT_EQ(actionTitle(scene), "Open the page that fixes this");

    const qsizetype asked = server.requests().size();
    scene.click(scene.find("banner")->findChild<QQuickItem*>("action"));
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.first(), console) << opened.urls.first().toString().toStdString();
    EXPECT_FALSE(inspector_.testing());
    fixtures::settle();
    EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(InspectorRclone, AHostileConsoleLinkGivesTestAgainAndOpensNothing) {
    fixtures::OpenedURLs opened;
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    fixtures::HttpStub server;
    const Drive dav = refusedDrive(
        server, QStringLiteral("Sign in again at https://console@127.0.0.1:%1/ to go on.")
                    .arg(listener.serverPort())
                    .toUtf8());
    QmlScene scene(Theme::windowBackground());
    ASSERT_NE(show(scene, dav), nullptr);
    testFromButton(scene, inspector_);
    ASSERT_TRUE(scene.find("banner")->isVisible());
    EXPECT_EQ(inspector_.issue()->fixURL, std::nullopt);
    EXPECT_EQ(actionTitle(scene), "Test again");
    scene.screenshot("InspectorView-banner-test-again");

    // "Test again" tests: the server is asked again, and nothing is opened.
    const qsizetype asked = server.requests().size();
    scene.click(scene.find("banner")->findChild<QQuickItem*>("action"));
    EXPECT_TRUE(inspector_.testing());
    EXPECT_EQ(scene.find("testButton")->property("text").toString(), "Testing\u2026");
    EXPECT_FALSE(scene.find("testButton")->isEnabled());
    ASSERT_TRUE(scene.waitUntil([&] { return !inspector_.testing(); }));
    EXPECT_GT(server.requests().size(), asked);
    EXPECT_TRUE(opened.urls.isEmpty());
    fixtures::settle();
    EXPECT_FALSE(listener.hasPendingConnections());
}

TEST_F(InspectorRclone, TheBannerGoesOnceTheDriveListsAgain) {
    const Drive drive = aliasDrive(service_, "Gone", folder("gone"));
    QmlScene scene(Theme::windowBackground());
    ASSERT_NE(show(scene, drive), nullptr);
    testFromButton(scene, inspector_);
    ASSERT_TRUE(inspector_.hasIssue());
    EXPECT_EQ(actionTitle(scene), "Test again");
    EXPECT_FALSE(inspector_.issueMessage().isEmpty());

    EXPECT_FALSE(scene.find("testNote")->isVisible());

    ASSERT_TRUE(QDir().mkpath(folder("gone")));
    scene.click(scene.find("banner")->findChild<QQuickItem*>("action"));
    ASSERT_TRUE(scene.waitUntil([&] { return !inspector_.testing(); }));
    EXPECT_FALSE(inspector_.hasIssue());
    EXPECT_FALSE(scene.find("banner")->isVisible());
    EXPECT_TRUE(scene.find("testNote")->isVisible());
    EXPECT_EQ(scene.find("testNote")->property("text").toString(),
              InspectorViewModel::passedNote());
}

// A drive an older copy set up over the home folder (which holds the drives' own folder) says
// why in the banner once tested, and its index is never started.
TEST_F(InspectorRclone, ADriveOverTheHomeFolderSaysWhyAndIsNotIndexed) {
    ASSERT_TRUE(QDir().mkpath(Paths::cloudStorage()));
    const Drive drive = aliasDrive(service_, "Home", Paths::home());
    QmlScene scene(Theme::windowBackground());
    ASSERT_NE(show(scene, drive), nullptr);
    EXPECT_FALSE(inspector_.hasIssue());
    testFromButton(scene, inspector_);
    const QString why =
        "This folder holds ~/CloudStorage, where your drives appear: a drive over it would show "
        "your drives' files a second time.";
    ASSERT_TRUE(inspector_.hasIssue());
    EXPECT_EQ(inspector_.issueTitle(), "This drive's folder cannot be used");
    EXPECT_EQ(inspector_.issueMessage(), why);
    EXPECT_TRUE(scene.find("banner")->isVisible());
    EXPECT_EQ(inspector_.health(), Health::attention("Choose another folder"));
    scene.screenshot("Inspector-folder-refused");

    inspector_.indexAction();
    EXPECT_EQ(model_.lastError(), why);
    EXPECT_TRUE(model_.crawler().tasks().isEmpty());
}

TEST_F(InspectorRclone, TheIndexCardMovesWhileACrawlRunsAndStopsOnStop) {
    const Drive drive = aliasDrive(service_, "Photos", folder("photos"));
    ASSERT_TRUE(QDir().mkpath(folder("photos/Albums")));
    QmlScene scene(Theme::windowBackground());
    ASSERT_NE(show(scene, drive), nullptr);
    // The service is frozen: the crawl waits on its first listing, with nothing read.
    ASSERT_EQ(::kill(pid_t(service_.pid()), SIGSTOP), 0);
    scene.click(scene.find("indexButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return inspector_.indexing(); }));
    scene.screenshot("InspectorView-indexing");
    EXPECT_TRUE(scene.find("progressBar")->isVisible());
    EXPECT_EQ(inspector_.progressValue(), 0);
    EXPECT_EQ(inspector_.progressTotal(), 1);
    EXPECT_EQ(scene.find("progressFill")->width(), 0);
    EXPECT_EQ(scene.find("indexHeadline")->property("text").toString(), "Indexing\u2026");
    EXPECT_EQ(scene.find("indexButton")->property("text").toString(), "Stop");

    scene.click(scene.find("indexButton"));
    EXPECT_FALSE(inspector_.indexing());
    EXPECT_FALSE(scene.find("progressBar")->isVisible());
    EXPECT_EQ(scene.find("indexButton")->property("text").toString(), "Index this drive");
    ::kill(pid_t(service_.pid()), SIGCONT);

    // Started again, it runs to its end: the card follows without being asked.
    scene.click(scene.find("indexButton"));
    ASSERT_TRUE(scene.waitUntil(
        [&] { return scene.find("indexButton")->property("text").toString() == "Refresh"; }));
    EXPECT_EQ(scene.find("indexHeadline")->property("text").toString(), "0 files indexed");
}

TEST_F(InspectorRclone, ACrawlThatLostTheServiceAfterSomeFoldersIsPartlyIndexed) {
    const Drive drive = aliasDrive(service_, "Photos", folder("photos"));
    for (const char* path : {"photos/a", "photos/b", "photos/c"}) {
        ASSERT_TRUE(QDir().mkpath(folder(path)));
    }
    QmlScene scene(Theme::windowBackground());
    ASSERT_NE(show(scene, drive), nullptr);
    model_.crawler().setPause(std::chrono::milliseconds(300));
    // The service goes as soon as the first folder is read, during the pause after it.
    QObject::connect(&model_.crawler(), &CrawlService::progressChanged, &scene.window(), [&] {
        const auto progress = inspector_.progress();
        if (progress && progress->visited == 1 && progress->isRunning && service_.pid() != 0) {
            service_.kill();
        }
    });
    scene.click(scene.find("indexButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return !inspector_.indexFailure().isEmpty(); }));
    scene.screenshot("InspectorView-index-stopped");
    EXPECT_EQ(scene.find("indexHeadline")->property("text").toString(), "Partly indexed");
    EXPECT_EQ(scene.find("indexDetail")->property("text").toString(),
              "Stopped after 1 folders. Resuming picks up where it left off.");
    EXPECT_TRUE(scene.find("indexFailure")->isVisible());
    EXPECT_EQ(scene.find("indexButton")->property("text").toString(), "Index this drive");
}

// A test of one drive that ends while the panel shows another: the other drive never shows
// the first one's banner, and the test does not end the other's; the first drive keeps it.
TEST_F(InspectorRclone, AnAnswerForADriveNoLongerShownStaysWithItsDrive) {
    const Drive gone = aliasDrive(service_, "Gone", folder("gone"));
    const Drive there = aliasDrive(service_, "There", folder("there"));
    ASSERT_TRUE(QDir().mkpath(folder("there")));
    model_.setDrives({gone, there});
    inspector_.setDrive(gone);

    ASSERT_EQ(::kill(pid_t(service_.pid()), SIGSTOP), 0);
    inspector_.test();
    EXPECT_TRUE(inspector_.testing());
    inspector_.setDrive(there);
    EXPECT_FALSE(inspector_.testing());
    ::kill(pid_t(service_.pid()), SIGCONT);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model_.listingIssue(gone.domainIdentifier).has_value(); }, 20'000));
    fixtures::settle();
    EXPECT_FALSE(inspector_.hasIssue());
    EXPECT_FALSE(inspector_.testing());
    EXPECT_EQ(inspector_.domainIdentifier(), there.domainIdentifier);

    // Back on the first drive, its banner is up; a test again keeps it.
    inspector_.setDrive(gone);
    EXPECT_TRUE(inspector_.hasIssue());
    inspector_.test();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inspector_.testing(); }, 20'000));
    EXPECT_TRUE(inspector_.hasIssue());
    EXPECT_EQ(inspector_.testNote(), "");
}

// Of two tests of one drive that overlap, the later one's outcome stands whichever ends first,
// in the model as in the panel, and the panel reads "Testing…" until the later one has ended.
// "runtime.json" is read at each test, so each test goes to the service it names when it starts: in
// the first the drive lists nothing, in the second it lists.
TEST_F(InspectorRclone, OfTwoOverlappingTestsTheLaterOneStands) {
    RcloneService second;
    const Drive failing = aliasDrive(service_, "Photos", folder("missing"));
    const Drive listing = aliasDrive(second, "Photos", folder("photos"));
    ASSERT_TRUE(QDir().mkpath(folder("photos")));
    ASSERT_EQ(failing, listing);
    model_.setDrives({failing});
    inspector_.setDrive(failing);
    const auto freeze = [](const RcloneService& service, int signal) {
        ASSERT_EQ(::kill(pid_t(service.pid()), signal), 0);
    };

    // The earlier test (nothing listed) ends first, while the later (listed) still waits.
    freeze(service_, SIGSTOP);
    inspector_.test();
    useService(second);
    freeze(second, SIGSTOP);
    inspector_.test();
    freeze(service_, SIGCONT);
    useService(service_);
    // A request sent after the frozen one is answered after it.
    service_.call("operations/list", {{"fs", service_.memoryRemote()}, {"remote", ""}});
    fixtures::settle();
    EXPECT_TRUE(inspector_.testing());
    EXPECT_FALSE(inspector_.hasIssue());
    freeze(second, SIGCONT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inspector_.testing(); }, 20'000));
    EXPECT_FALSE(inspector_.hasIssue());

    // The earlier test (listed) ends last, after the later (nothing listed) has put up its
    // banner: the banner stays.
    useService(second);
    freeze(second, SIGSTOP);
    inspector_.test();
    useService(service_);
    inspector_.test();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inspector_.testing(); }, 20'000));
    EXPECT_TRUE(inspector_.hasIssue());
    freeze(second, SIGCONT);
    useService(second);
    second.call("operations/list", {{"fs", second.memoryRemote()}, {"remote", ""}});
    fixtures::settle();
    EXPECT_TRUE(inspector_.hasIssue());
    EXPECT_FALSE(inspector_.testing());
}

}  // namespace
}  // namespace zephrilon
