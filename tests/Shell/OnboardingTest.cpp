// First-run onboarding: its steps, texts and states, and the real service it sets up.

#include <gtest/gtest.h>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "../Daemon/DaemonTestSupport.h"
#include "../Design/Pixels.h"
#include "../Model/ModelTesting.h"
#include "App/Design/Theme.h"
#include "App/Engine/DaemonController.h"
#include "App/Shell/CanvasViewModel.h"
#include "App/Shell/OnboardingViewModel.h"
#include "Platform/Core/Defaults.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/RuntimeConfig.h"
#include "ShellTesting.h"
#include "support/ChildProcess.h"
#include "support/VisualItems.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;
using fixtures::ShellState;
using Step = OnboardingViewModel::Step;
using State = DaemonController::State;

// Every text of a step's content, in order, cards' titles and items included.
QStringList texts(const QVariantList& blocks) {
    // Flattens the content blocks into lines in display order. A non-empty title comes first. A
    // mark joins its text with one space, so mark "1" and its text give "1 Zephrilon sets up…".
    // Each button becomes its title in brackets. Nested items follow, recursively.
    QStringList result;
    for (const QVariant& value : blocks) {
        const QVariantMap block = value.toMap();
        if (block.contains("title") && !block.value("title").toString().isEmpty()) {
            result << block.value("title").toString();
        }
        if (block.contains("mark")) {
            result << block.value("mark").toString() + u' ' + block.value("text").toString();
        } else if (block.contains("text")) {
            result << block.value("text").toString();
        }
        // Buttons appear in brackets, so "[Check again]" can be told apart from body text.
        for (const QVariant& button : block.value("buttons").toList()) {
            result << QStringLiteral("[%1]").arg(button.toMap().value("title").toString());
        }
        result << texts(block.value("items").toList());
    }
    return result;
}

// An onboarding sheet on its own, for its view model.
struct Sheet {
    // The view model is built from the shared state before the sheet loads, and the sheet gets it
    // as its viewModel property.
    explicit Sheet(ShellState& state) : viewModel(state.model, state.settings, state.updates) {
        root = fixtures::loadShellView(scene, "OnboardingSheet",
                                       {{"viewModel", QVariant::fromValue(&viewModel)}});
    }

    // The footer is allowed to come to rest first, so the screenshot shows the step's final layout
    // rather than a frame of the spring.
    void screenshot(const QString& name) {
        settle();
        scene.screenshot(QStringLiteral("Onboarding-") + name);
    }
    QQuickItem* find(const QString& name) { return scene.find(name); }
    // Clicks a footer control once the footer stands still, as a user would see it.
    void click(const QString& name) {
        settle();
        scene.click(find(name));
    }
    // Waits for the footer's spring to bring every control and dot to where the step puts it.
    void settle() {
        // Done only once each slot's presence has reached exactly 1 if shown and 0 if not, and
        // each dot's current value is 1 for the step's dot and 0 for the others.
        ASSERT_TRUE(scene.waitUntil([this] {
            for (const char* name : {"skipSlot", "backSlot"}) {
                QQuickItem* slot = find(name);
                if (slot->property("presence").toReal() !=
                    (slot->property("shown").toBool() ? 1 : 0)) {
                    return false;
                }
            }
            for (int dot = 0; dot < 4; ++dot) {
                const qreal current =
                    find(QStringLiteral("dot%1").arg(dot))->property("current").toReal();
                // The step is cast straight to a dot index. This relies on the steps having raw
                // values 0 to 3, which the first test pins down.
                if (current != (dot == static_cast<int>(viewModel.step()) ? 1 : 0)) {
                    return false;
                }
            }
            return true;
        }));
    }

    // The view model is declared before the scene, so it is destroyed after it, and the loaded
    // sheet never outlives the object it binds to.
    OnboardingViewModel viewModel;
    QmlScene scene;
    QQuickItem* root = nullptr;
};

// Raw values 0 to 3 map to the four steps in order; anything outside, such as -1 or 4, gives no
// step.
TEST(Onboarding, StepsComeFromRawValuesZeroToThree) {
    EXPECT_EQ(OnboardingViewModel::stepFromRawValue(0), Step::welcome);
    EXPECT_EQ(OnboardingViewModel::stepFromRawValue(1), Step::howItWorks);
    EXPECT_EQ(OnboardingViewModel::stepFromRawValue(2), Step::service);
    EXPECT_EQ(OnboardingViewModel::stepFromRawValue(3), Step::finder);
    EXPECT_EQ(OnboardingViewModel::stepFromRawValue(-1), std::nullopt);
    EXPECT_EQ(OnboardingViewModel::stepFromRawValue(4), std::nullopt);
}

// Any running port reads the same. needsApproval reads like notRegistered because no approval step
// exists here.
TEST(Onboarding, TheServiceStatusInWords) {
    const struct {
        State state;
        const char* status;
    } cases[] = {
        {State::running(53000), "Running."},
        {State::running(1), "Running."},
        {State::registeredButUnreachable("The background service did not start."),
         "Set up, but not responding yet."},
        {State::notRegistered(), "Not set up yet."},
        // Nothing waits for an approval on this system.
        {State::needsApproval(), "Not set up yet."},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(OnboardingViewModel::serviceStatus(row.state).toStdString(), row.status);
    }
}

TEST(Onboarding, TheFirstThreeStepsAndTheFooter) {
    ShellState state(false);
    Sheet sheet(state);
    ASSERT_NE(sheet.root, nullptr);
    OnboardingViewModel& onboarding = sheet.viewModel;
    // The sheet has a fixed size of 560 by 520.
    EXPECT_EQ(sheet.root->width(), 560);
    EXPECT_EQ(sheet.root->height(), 520);

    EXPECT_EQ(onboarding.step(), Step::welcome);
    EXPECT_EQ(onboarding.title(), "Every cloud you own, in the file manager");
    EXPECT_EQ(texts(onboarding.content()),
              (QStringList{
                  "Connect Amazon S3, Backblaze, an SFTP server, a NAS, Google Drive, Dropbox, "
                  "OneDrive and dozens more. They appear in the file manager's sidebar and "
                  "behave like any other folder.",
                  "Files stay in the cloud until you open one, so a drive with a terabyte in it "
                  "costs nothing on this computer.",
                  "What happens next",
                  "1 Zephrilon sets up a small service on this computer.",
                  "2 Zephrilon checks that this computer can show drives in the file manager.",
                  "3 You connect your first drive.",
                  "Nothing is asked of you without an explanation first. You can stop at any "
                  "point.",
              }));
    // The welcome step can always continue and shows neither back nor skip.
    EXPECT_TRUE(onboarding.canContinue());
    EXPECT_FALSE(onboarding.showsBack());
    EXPECT_FALSE(onboarding.showsSkip());
    EXPECT_EQ(onboarding.primaryTitle(), "Continue");
    EXPECT_FALSE(sheet.find("backButton")->isVisible());
    sheet.screenshot("welcome");

    sheet.scene.click(sheet.find("primaryButton"));
    EXPECT_EQ(onboarding.step(), Step::howItWorks);
    EXPECT_EQ(onboarding.title(), "There is no middleman");
    const QStringList howItWorks = texts(onboarding.content());
    // With no update check set up (as by default), nothing else leaves the computer.
    EXPECT_EQ(howItWorks.value(1),
              "Nothing else leaves this computer. No update check is set up in this copy of "
              "Zephrilon.");
    // From index 3 on come the heading of what is kept locally and its three bullets.
    EXPECT_EQ(howItWorks.mid(3),
              (QStringList{
                  "What is kept on this computer",
                  // The tests keep secrets in the file store.
                  "\u00b7 Your cloud sign-ins, encrypted, with the key kept in a file only this "
                  "account can read.",
                  "\u00b7 The names and sizes of files you have browsed, so folders open "
                  "instantly.",
                  "\u00b7 Nothing else, and nothing anywhere but here. The privacy screen lists "
                  "every file and opens each one in the file manager.",
              }));
    EXPECT_TRUE(sheet.find("backButton")->isVisible());
    sheet.screenshot("how-it-works");
    sheet.click("backButton");
    EXPECT_EQ(onboarding.step(), Step::welcome);

    // Return presses the primary button while it is enabled.
    ASSERT_TRUE(fixtures::focus(&sheet.scene.window()));
    // Two Returns go from welcome, through how-it-works, to the service step.
    QTest::keyClick(&sheet.scene.window(), Qt::Key_Return);
    QTest::keyClick(&sheet.scene.window(), Qt::Key_Return);
    EXPECT_EQ(onboarding.step(), Step::service);
    EXPECT_EQ(onboarding.title(), "A background service");
    EXPECT_EQ(texts(onboarding.content()),
              (QStringList{
                  "Zephrilon uses a small background service to talk to your storage. It runs "
                  "only on this computer, listens only to Zephrilon, and is reachable from "
                  "nowhere else.",
                  "It starts again by itself when you log in, through your desktop's autostart. "
                  "Nothing here needs your approval.",
              }));
    // First run, nothing installed.
    EXPECT_EQ(onboarding.serviceStatus(), "Not set up yet.");
    EXPECT_FALSE(onboarding.serviceRunning());
    EXPECT_TRUE(onboarding.showsSetUp());
    EXPECT_EQ(onboarding.setUpTitle(), "Set it up");
    // On the service step, continuing waits for the service to run, and skip stays hidden until a
    // set-up has been attempted.
    EXPECT_FALSE(onboarding.canContinue());
    EXPECT_FALSE(onboarding.showsSkip());
    EXPECT_FALSE(sheet.find("primaryButton")->isEnabled());
    EXPECT_FALSE(sheet.find("skipButton")->isVisible());
    EXPECT_EQ(sheet.find("serviceStatus")->property("text").toString(), "Not set up yet.");
    sheet.screenshot("service-not-set-up");
    // Neither Return nor the disabled button moves on.
    QTest::keyClick(&sheet.scene.window(), Qt::Key_Return);
    onboarding.primary();
    EXPECT_EQ(onboarding.step(), Step::service);
    // Back still works while continuing is blocked.
    onboarding.back();
    EXPECT_EQ(onboarding.step(), Step::howItWorks);
}

// Tab reaches the footer's controls in the order they show, each ringed in the accent, and
// Space presses the one that has the focus.
TEST(Onboarding, TabRingsTheFooterControlsInTheOrderTheyShow) {
    ShellState state(false);
    Sheet sheet(state);
    ASSERT_NE(sheet.root, nullptr);
    // On how-it-works, both back and primary are shown, so the tab order covers more than one
    // control.
    sheet.viewModel.primary();
    ASSERT_EQ(sheet.viewModel.step(), Step::howItWorks);
    sheet.settle();
    QQuickWindow& window = sheet.scene.window();
    QStringList order;
    // Tab is pressed up to 20 times, stopping once primary has focus, and each focused name is
    // recorded.
    for (int press = 0; press < 20 && fixtures::focusedName(window) != "primaryButton"; ++press) {
        QTest::keyClick(&window, Qt::Key_Tab);
        order << fixtures::focusedName(window);
    }
    // Back must be reached just before primary, in the same left-to-right order the footer shows
    // them.
    EXPECT_EQ(order.mid(order.size() - 2), (QStringList{"backButton", "primaryButton"}))
        << order.join(", ").toStdString();
    const QImage image = sheet.scene.screenshot("Onboarding-tab");
    // The accent-coloured ring to the left of the focused primary button must score at least 0.8
    // on ringLeftOf.
    EXPECT_GE(pixels::ringLeftOf(image, fixtures::sceneRect(sheet.find("primaryButton")),
                                 Theme::accent()),
              0.8);
    QTest::keyClick(&window, Qt::Key_Backtab);
    EXPECT_EQ(fixtures::focusedName(window), "backButton");
    EXPECT_GE(pixels::ringLeftOf(sheet.scene.grab(), fixtures::sceneRect(sheet.find("backButton")),
                                 Theme::accent()),
              0.8);
    // Space presses the focused back button, so the sheet returns to welcome.
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_EQ(sheet.viewModel.step(), Step::welcome);
}

// A step change moves the footer on its spring: the dots change colour and "Back" comes in
// over a few frames, not at once.
TEST(Onboarding, TheFooterSpringsToTheNextStep) {
    ShellState state(false);
    Sheet sheet(state);
    ASSERT_NE(sheet.root, nullptr);
    QQuickItem* backSlot = sheet.find("backSlot");
    QQuickItem* dot = sheet.find("dot1");
    EXPECT_FALSE(backSlot->isVisible());
    EXPECT_EQ(dot->property("current").toReal(), 0);

    // Right after the step change the back slot is visible but its presence is still under half,
    // and the next dot has not yet turned current, so nothing jumps.
    sheet.viewModel.primary();
    EXPECT_TRUE(backSlot->isVisible());
    EXPECT_LT(backSlot->property("presence").toReal(), 0.5);
    EXPECT_LT(dot->property("current").toReal(), 0.5);
    // The slot's room follows the spring at every look (how many looks fall while it moves
    // depends on the machine's load, so none is required between the ends).
    const qreal full = sheet.find("backButton")->implicitWidth();
    ASSERT_TRUE(sheet.scene.waitUntil([&] {
        // Presence is clamped because a spring can overshoot past 1 or dip below 0. The slot's
        // width follows round(full × presence); for a full width of 80 at presence 0.5, that gives
        // 40.
        const qreal presence = std::clamp(backSlot->property("presence").toReal(), 0.0, 1.0);
        EXPECT_EQ(backSlot->implicitWidth(), std::round(full * presence));
        return backSlot->property("presence").toReal() == 1 &&
               dot->property("current").toReal() == 1 &&
               sheet.find("dot0")->property("current").toReal() == 0;
    }));
    // At rest, the slot is exactly as wide as the button.
    EXPECT_EQ(backSlot->width(), full);
    EXPECT_EQ(dot->property("color").value<QColor>(), Theme::accent());
    EXPECT_EQ(sheet.find("dot0")->property("current").toReal(), 0);

    // Back to the first step: "Back" goes the same way.
    sheet.viewModel.back();
    EXPECT_TRUE(backSlot->isVisible());
    ASSERT_TRUE(sheet.scene.waitUntil([&] { return !backSlot->isVisible(); }));
}

TEST(Onboarding, TheSecondStepSaysWhatLeavesThisComputerInThisCopy) {
    const struct {
        const char* name;
        QString address;
        QString paragraph;
    } cases[] = {
        {"no update check",
         {},
         "Nothing else leaves this computer. No update check is set up in this copy of "
         "Zephrilon."},
        {"an update check", "https://updates.example.org",
         "The one thing it reaches out for is an update check. It carries a random identifier "
         "used only to count installations, and the version you are running \u2014 nothing "
         "about you, your drives or your files. You can switch the counting off in Privacy."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Both defaults are set before ShellState is built, so the update service reads them when
        // it is created. The key is the same in both rows, so only the address decides the
        // paragraph.
        Defaults::setValue(UpdateService::addressKey, row.address);
        Defaults::setValue(UpdateService::apiKeyKey, QStringLiteral("key"));
        ShellState state(false);
        OnboardingViewModel onboarding(state.model, state.settings, state.updates);
        onboarding.primary();
        EXPECT_EQ(texts(onboarding.content()).value(1), row.paragraph);
    }
    // The defaults are removed so later tests see no update check set up.
    Defaults::remove(UpdateService::addressKey);
    Defaults::remove(UpdateService::apiKeyKey);
}

// The sign-ins line of a child process whose secret store is forced to `backend`.
int signInsLine(const QStringList&) {
    ShellState state(false);
    OnboardingViewModel onboarding(state.model, state.settings, state.updates);
    onboarding.primary();
    const QStringList lines = texts(onboarding.content());
    std::fputs(qPrintable(lines.value(4)), stdout);
    return 0;
}
// The entry is registered under the name startChild uses below.
ZEPHRILON_CHILD_ENTRY(signInsLine, signInsLine);

TEST(Onboarding, TheSignInsLineSaysWhatUnlocksThem) {
    const struct {
        const char* backend;
        const char* line;
    } cases[] = {
        {"file",
         "\u00b7 Your cloud sign-ins, encrypted, with the key kept in a file only this account "
         "can read."},
        {"secret-service",
         "\u00b7 Your cloud sign-ins, encrypted, unlocked by your login keyring."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.backend);
        // The variable is set before the child starts, so the child inherits the backend choice.
        const fixtures::ScopedVariable backend("ZEPHRILON_KEYCHAIN_BACKEND",
                                               QByteArray(row.backend));
        // Separate channels keep anything written to stderr out of the stdout comparison.
        const auto child = fixtures::startChild("signInsLine", {}, QProcess::SeparateChannels);
        // The child is given up to 60000 ms to finish.
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(child->readAllStandardOutput()).toStdString(), row.line);
    }
}

// The service's step against the real service.
class OnboardingRclone : public fixtures::ServiceTest {
protected:
    // Clicks the sheet forward to the service step.
    static void toServiceStep(Sheet& sheet) {
        // Two primary clicks go from welcome, through how-it-works, to the service step.
        sheet.scene.click(sheet.find("primaryButton"));
        sheet.scene.click(sheet.find("primaryButton"));
        ASSERT_EQ(sheet.viewModel.step(), Step::service);
    }
};

TEST_F(OnboardingRclone, SetItUpEndsRunningWithContinueEnabledAndBackKeepsItGoing) {
    ShellState state(false);
    Sheet sheet(state);
    OnboardingViewModel& onboarding = sheet.viewModel;
    toServiceStep(sheet);

    // Clicking set-up marks both installing and attempted at once. The spinner replaces the
    // button, and neither skip nor continue is offered mid-install.
    sheet.scene.click(sheet.find("setUpButton"));
    EXPECT_TRUE(onboarding.installing());
    EXPECT_TRUE(onboarding.attempted());
    EXPECT_TRUE(sheet.find("installing")->isVisible());
    EXPECT_FALSE(sheet.find("setUpButton")->isVisible());
    EXPECT_FALSE(onboarding.showsSkip());
    EXPECT_FALSE(onboarding.canContinue());
    sheet.screenshot("service-installing");

    // Stepping back leaves the installation running.
    sheet.click("backButton");
    EXPECT_EQ(onboarding.step(), Step::howItWorks);
    EXPECT_TRUE(onboarding.installing());
    // The sheet returns to the service step while the install may still be running, then waits up
    // to 60 for it to end.
    sheet.scene.click(sheet.find("primaryButton"));
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !onboarding.installing(); }, 60));

    EXPECT_EQ(onboarding.serviceStatus(), "Running.");
    EXPECT_TRUE(onboarding.serviceRunning());
    EXPECT_FALSE(onboarding.showsSetUp());
    EXPECT_FALSE(onboarding.showsSkip());
    EXPECT_TRUE(onboarding.canContinue());
    EXPECT_FALSE(sheet.find("setUpButton")->isVisible());
    EXPECT_FALSE(sheet.find("installing")->isVisible());
    // A running service shows its status dot in the ok colour.
    EXPECT_EQ(sheet.find("statusDot")->property("color").value<QColor>(), Theme::ok());
    sheet.screenshot("service-running");
    ASSERT_TRUE(fixtures::focus(&sheet.scene.window()));
    // Once the service runs, Return moves on to the last step.
    QTest::keyClick(&sheet.scene.window(), Qt::Key_Return);
    EXPECT_EQ(onboarding.step(), Step::finder);
}

TEST_F(OnboardingRclone, WithoutRcloneItOffersTryAgainSkipAndTheLastStepInEachVariant) {
    ShellState state(false);
    Sheet sheet(state);
    OnboardingViewModel& onboarding = sheet.viewModel;
    // Three probes 100 ms apart make the unreachable verdict arrive quickly, once the service does
    // not answer.
    state.model.daemon().setProbeSchedule(3, std::chrono::milliseconds(100));
    toServiceStep(sheet);
    // The service's restart warning is expected, so it does not count as an unexpected warning in
    // the scene.
    sheet.scene.expectWarning(QRegularExpression("nothing listens on port \\d+; restarting"));
    {
        // rclone is found on the PATH; an empty folder has none.
        const QTemporaryDir empty;
        // PATH names an empty folder only inside this block, so the install cannot find rclone.
        // The install also finishes inside the block.
        const fixtures::ScopedVariable path("PATH", QFile::encodeName(empty.path()));
        sheet.scene.click(sheet.find("setUpButton"));
        ASSERT_TRUE(fixtures::processEventsUntil([&] { return !onboarding.installing(); }, 60));
    }
    EXPECT_EQ(onboarding.serviceStatus(), "Set up, but not responding yet.");
    // After a failed attempt, the button reads "Try again" and skip appears, while continuing is
    // still blocked.
    EXPECT_EQ(onboarding.setUpTitle(), "Try again");
    EXPECT_TRUE(onboarding.showsSetUp());
    EXPECT_TRUE(onboarding.showsSkip());
    EXPECT_FALSE(onboarding.canContinue());
    EXPECT_EQ(sheet.find("setUpButton")->property("text").toString(), "Try again");
    EXPECT_TRUE(sheet.find("skipButton")->isVisible());
    EXPECT_EQ(sheet.find("statusDot")->property("color").value<QColor>(), Theme::warn());
    sheet.screenshot("service-unreachable");

    // Skip jumps straight to the last step even though the service is not running.
    sheet.click("skipButton");
    EXPECT_EQ(onboarding.step(), Step::finder);
    EXPECT_EQ(onboarding.title(), "Drives in the file manager");
    EXPECT_EQ(onboarding.primaryTitle(), "Done");
    const QStringList worthKnowing{
        "Worth knowing about",
        "\u00b7 You can add an encrypted drive \u2014 a folder on a cloud you already use, where "
        "your provider stores the bytes and cannot read them.",
        "\u00b7 You can let Claude work across your drives, one drive at a time, read-only "
        "until you say otherwise.",
        "Both are among the buttons at the top of the main screen, and under \u201cMore you "
        "can do\u201d once a drive is connected.",
    };

    // No drive yet, whether or not this computer can mount.
    EXPECT_EQ(onboarding.finderVariant(), OnboardingViewModel::FinderVariant::noDrives);
    EXPECT_EQ(texts(onboarding.content()),
              QStringList({"Each drive appears in the file manager as a folder in CloudStorage, "
                           "in your home folder.",
                           "Nothing to show yet",
                           "Connect your first drive and it appears there at once."}) +
                  worthKnowing);
    EXPECT_TRUE(onboarding.canContinue());
    sheet.screenshot("finder-no-drives");

    // A drive this computer cannot mount: without fusermount3 every domain is switched off.
    const RuntimeConfig::Drive photos = fixtures::namedDrive("Photos");
    FileProviderRegistry::write(
        {{{photos.domainIdentifier, photos.displayName}, fixtures::mountPointOf("Photos")}});
    state.model.setDrives({photos});
    {
        // With PATH pointing nowhere, fusermount3 cannot be found, so the health refresh judges
        // the drive unmountable.
        const fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
        runToCompletion(state.model.refreshHealth());
        EXPECT_EQ(onboarding.finderVariant(), OnboardingViewModel::FinderVariant::cannotMount);
        const QStringList shown = texts(onboarding.content());
        // Five lines: the lead, the heading, the reason, the instruction and the button, followed
        // by the worth-knowing block.
        ASSERT_EQ(shown.size(), 5 + worthKnowing.size()) << shown.join(" | ").toStdString();
        EXPECT_EQ(shown[0],
                  "Your drives are set up, but this computer cannot mount them yet, so they do "
                  "not appear in the file manager.");
        EXPECT_EQ(shown[1], "What is missing");
        EXPECT_TRUE(shown[2].contains("fusermount3: not found on the PATH"));
        EXPECT_EQ(
            shown.mid(3, 2),
            (QStringList{"Install FUSE (the fuse3 package), then check again.", "[Check again]"}));
        EXPECT_EQ(shown.mid(5), worthKnowing);
        EXPECT_TRUE(onboarding.canContinue());
        auto* reason = sheet.find("reason");
        // The reason is selectable and set in the monospace font, so it can be copied as it is.
        EXPECT_TRUE(reason->property("selectByMouse").toBool());
        EXPECT_EQ(reason->property("font").value<QFont>(), Theme::Font::mono());
        sheet.screenshot("finder-cannot-mount");
    }

    // "Check again" refreshes health: with FUSE back, all is well.
    if (fixtures::DomainTest::canMount()) {
        // "button-refresh" is the "Check again" button; clicking it refreshes health with the
        // normal PATH.
        sheet.scene.click(sheet.find("button-refresh"));
        ASSERT_TRUE(fixtures::processEventsUntil([&] {
            return onboarding.finderVariant() == OnboardingViewModel::FinderVariant::ready;
        }));
        EXPECT_EQ(texts(onboarding.content()),
                  QStringList({"Zephrilon is ready. Your drives are in the file manager, under "
                               "CloudStorage in your home folder.",
                               "Nothing further is needed here."}) +
                      worthKnowing);
        EXPECT_TRUE(onboarding.canContinue());
        sheet.screenshot("finder-ready");
    }
    // The registry is emptied so the drive does not carry over past this test.
    FileProviderRegistry::write({});

    // Back from the last step returns to the service step, where skip is still shown because
    // set-up was attempted.
    sheet.click("backButton");
    EXPECT_EQ(onboarding.step(), Step::service);
    EXPECT_TRUE(onboarding.showsSkip());
}

TEST_F(OnboardingRclone, DoneStoresTheSettingAndTheCanvasInstallsAgainOnTheSamePort) {
    ShellState state(false);
    // The canvas shows the onboarding sheet in its own window, since onboarding has not been
    // completed.
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    QQuickWindow* window = fixtures::shownWindow(scene, "onboardingSheet");
    ASSERT_NE(window, nullptr);
    auto* sheet = window->property("content").value<QQuickItem*>();
    ASSERT_NE(sheet, nullptr);
    auto* onboarding = sheet->property("viewModel").value<OnboardingViewModel*>();
    ASSERT_NE(onboarding, nullptr);

    const auto click = [&](const QString& name) { scene.click(QmlScene::find(*window, name)); };
    click("primaryButton");
    click("primaryButton");
    click("setUpButton");
    // The test waits both for the service to run and for the installing flag to clear before
    // reading the port.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return onboarding->serviceRunning(); }, 60));
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !onboarding->installing(); }, 60));
    const int port = state.model.daemon().state().port;
    click("primaryButton");
    ASSERT_EQ(onboarding->step(), Step::finder);
    QmlScene::screenshot(*window, "Onboarding-finder-in-its-window");

    // The handler records whether the setting was already stored when dismissRequested fired, so
    // the test checks that saving comes before dismissal.
    bool storedFirst = false;
    QObject::connect(onboarding, &OnboardingViewModel::dismissRequested,
                     [&] { storedFirst = state.settings.hasCompletedOnboarding(); });
    // The spies start before Done, so they catch the refresh and the backend load that follow it.
    QSignalSpy refreshed(&state.model, &AppModel::healthChanged);
    QSignalSpy providers(&state.model, &AppModel::providersChanged);
    ASSERT_TRUE(fixtures::focus(window));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(storedFirst);
    // The completion flag is written to the persistent defaults, not just kept in memory.
    EXPECT_TRUE(Defaults::boolValue(AppSettings::onboardingKey));
    EXPECT_TRUE(fixtures::noWindow(scene, "onboardingSheet"));

    // The canvas installs again for the drives (on the same port, so "runtime.json" holds what
    // it held), then refreshes and loads the backends; the test ends only after those, so the
    // reaction never outlives the model.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !refreshed.isEmpty(); }, 60));
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !providers.isEmpty(); }, 60));
    // The daemon runs again on the same port recorded before Done.
    EXPECT_EQ(state.model.daemon().state(), State::running(port));
    const auto config = RuntimeConfig::read(*RuntimeConfig::defaultURL());
    ASSERT_TRUE(config);
    // The runtime file still names that port.
    EXPECT_EQ(config->endpoint.port, port);
    // Remaining queued events are processed before the state is torn down.
    fixtures::settle();
}

}  // namespace
}  // namespace zephrilon
