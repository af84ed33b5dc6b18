// The app's windows as the entry runs them: main windows, later launches, desktop search
// results, and the start-up that runs once however many windows appear.

#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "../Daemon/DaemonTestSupport.h"
#include "../Model/ModelTesting.h"
#include "App/Engine/SpotlightIndexer.h"
#include "App/Shell/AppShell.h"
#include "App/Shell/CanvasViewModel.h"
#include "App/Shell/Shell.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "ShellTesting.h"
#include "support/ChildProcess.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;
using fixtures::ShellState;

// Takes the file URLs the app hands to the desktop while it lives (no file manager runs here).
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    OpenedURLs() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedURLs() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;

signals:
    void opening();

public slots:
    void open(const QUrl& url) {
        emit opening();
        urls.append(url);
    }
};

CanvasViewModel* canvasOf(QQuickWindow* window) {
    return window ? window->findChild<CanvasViewModel*>() : nullptr;
}

TEST(AppShell, TheOptionNamesAResultOnlyWithAValue) {
    const struct {
        QStringList arguments;
        std::optional<QString> result;
    } cases[] = {
        {{}, std::nullopt},
        {{"--open-result"}, std::nullopt},
        {{"--open-result", ""}, std::nullopt},
        {{"--reset-domains", "--open-result", "id"}, QStringLiteral("id")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(AppShell::resultToOpen(row.arguments), row.result)
            << row.arguments.join(' ').toStdString();
    }
}

TEST(AppShell, EachMainWindowHasItsOwnCanvasAndALaterLaunchRaisesTheLastUsed) {
    ShellState state;
    QmlScene scene;
    Shell::install(scene.engine());
    AppShell shell(scene.engine(), state.model, state.settings, state.startup, state.updates);
    shell.launch({});
    ASSERT_EQ(shell.mainWindows().size(), 1);
    QQuickWindow* first = shell.mainWindows().first();
    EXPECT_EQ(first->title(), "Zephrilon");
    EXPECT_EQ(first->size(), QSize(1040, 660));
    EXPECT_EQ(first->minimumSize(), QSize(860, 560));

    // "New Window" in the app menu.
    emit shell.appMenu().newWindowRequested();
    ASSERT_EQ(shell.mainWindows().size(), 2);
    QQuickWindow* second = shell.mainWindows().last();
    ASSERT_NE(canvasOf(first), canvasOf(second));
    canvasOf(second)->setShowingDuplicates(true);
    EXPECT_FALSE(canvasOf(first)->showingDuplicates());

    // The one used last comes forward.
    ASSERT_TRUE(fixtures::focus(first));
    EXPECT_EQ(shell.recentMainWindow(), first);
    shell.relaunch({}, QStringLiteral("token"));
    EXPECT_EQ(shell.mainWindows().size(), 2);

    // Closed windows are gone; with none left, a later launch opens one.
    first->close();
    second->close();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return shell.mainWindows().isEmpty(); }));
    shell.relaunch({}, {});
    EXPECT_EQ(shell.mainWindows().size(), 1);

    // "About Zephrilon" twice leaves one About window.
    QQuickWindow* about = shell.showAbout();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->title(), "About Zephrilon");
    EXPECT_EQ(about->width(), 380);
    EXPECT_GE(about->height(), 400);
    emit shell.appMenu().aboutRequested();
    EXPECT_EQ(shell.showAbout(), about);
    QmlScene::screenshot(*about, "About");
    // Legal Notices comes up under its own title.
    auto* notices = QmlScene::find(*about, "notices");
    QTest::mouseClick(
        about, Qt::LeftButton, {},
        notices->mapToScene(QPointF(notices->width() / 2, notices->height() / 2)).toPoint());
    QQuickWindow* sheet = nullptr;
    ASSERT_TRUE(fixtures::processEventsUntil([&] {
        sheet = QmlScene::find(*about, "noticesSheet")->property("window").value<QQuickWindow*>();
        return sheet && sheet->isExposed();
    }));
    EXPECT_EQ(sheet->title(), "Legal Notices");
    sheet->close();

    // Escape closes the About window.
    const QPointer<QQuickWindow> shown(about);
    ASSERT_TRUE(fixtures::focus(about));
    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return !shown || !shown->isVisible(); }));
}

TEST(AppShell, AResultOpensOnceTheStartUpHasReadTheDrives) {
    // A drive the start-up cannot register (this "machine" cannot mount): its result shows the
    // drives' folder.
    ShellState state(false);
    const RuntimeConfig::Drive photos = fixtures::namedDrive("Photos");
    RuntimeConfig{1, {1, QStringLiteral("zephrilon"), QStringLiteral("token")}, {photos}}.write(
        *RuntimeConfig::defaultURL());
    const fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
    OpenedURLs opened;
    QmlScene scene;
    scene.expectWarning(QRegularExpression("could not load providers"));
    scene.expectWarning(QRegularExpression("could not register Photos"));
    Shell::install(scene.engine());
    AppShell shell(scene.engine(), state.model, state.settings, state.startup, state.updates);
    const QString identifier = SpotlightIndexer::identifier(photos.domainIdentifier, "a.txt");
    // The start-up follows the window's first frame; the result opens once it has ended.
    std::optional<AppStartup::Stage> stageAtOpen;
    QObject::connect(&opened, &OpenedURLs::opening, [&] { stageAtOpen = state.startup.stage(); });
    shell.launch({QStringLiteral("--open-result"), identifier});
    EXPECT_EQ(state.startup.stage(), AppStartup::Stage::waiting);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return opened.urls.size() == 1; }, 60));
    EXPECT_EQ(opened.urls.first(), QUrl::fromLocalFile(Paths::cloudStorage()));
    EXPECT_EQ(stageAtOpen, AppStartup::Stage::finished);

    // From a later launch, at once; one that does not decode opens nothing.
    shell.relaunch({QStringLiteral("--open-result"), identifier}, {});
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return opened.urls.size() == 2; }));
    shell.relaunch({QStringLiteral("--open-result"), QStringLiteral("not an identifier")}, {});
    shell.relaunch({QStringLiteral("--open-result")}, {});
    fixtures::settle();
    EXPECT_EQ(opened.urls.size(), 2);
}

// In a process of its own, whose arguments ask to reset the domains: the app's start-up, then
// a second main window. Exits 0 when the drive's host still runs with the same pid.
int secondWindow(const QStringList&) {
    // Onboarding not done: the drive's host uses the test's service, none is installed.
    ShellState state(false);
    QmlScene scene;
    Shell::install(scene.engine());
    AppShell shell(scene.engine(), state.model, state.settings, state.startup, state.updates);
    shell.launch({});
    state.startup.start();
    if (!fixtures::processEventsUntil(
            [&] { return state.startup.stage() == AppStartup::Stage::finished; }, 120)) {
        return 2;
    }
    const qint64 host = fixtures::hostPid(QStringLiteral("app.zephrilon.local"));
    if (host <= 0) {
        return 3;
    }
    QSignalSpy refreshed(&state.model, &AppModel::healthChanged);
    shell.openMainWindow();
    if (!fixtures::processEventsUntil([&] { return refreshed.count() > 0; }, 60)) {
        return 4;
    }
    fixtures::settle();
    return fixtures::hostPid(QStringLiteral("app.zephrilon.local")) == host &&
                   fixtures::mountsAt(fixtures::mountPointOf("Local")) == 1
               ? 0
               : 1;
}
ZEPHRILON_CHILD_ENTRY(secondWindow, secondWindow);

using AppShellFuse = fixtures::DomainTest;

TEST_F(AppShellFuse, ASecondWindowLeavesTheDrivesHostRunningAfterAResetOfTheDomains) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    writeRuntime({fixtures::localDrive("Local")});
    const auto child = fixtures::startChild("secondWindow", {"--reset-domains"});
    ASSERT_TRUE(child->waitForFinished(240000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0);
}

}  // namespace
}  // namespace zephrilon

#include "AppShellTest.moc"
