/*
 * Loads the accounts QML module into a test scene and drives its controls through their object
 * names. The controls are OptionField for each field kind, MoreOptionsToggle, SecondaryOptions and
 * SetupGuidePanel. The models behind them, OptionFieldsModel and SetupGuideModel, are filled first
 * and handed in as properties. The tests click, type and hover in the scene, then check both the
 * items' properties and the values the model ends with. Animations are waited out with waitUntil,
 * and screenshots are taken at named points.
 */
#include <gtest/gtest.h>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "AccountsTesting.h"
#include "App/Accounts/Accounts.h"
#include "App/Accounts/OptionFieldsModel.h"
#include "App/Accounts/SetupGuideModel.h"
#include "support/QmlScene.h"
#include "support/TestApplication.h"
#include "support/VisualItems.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

const QString module = QStringLiteral("Zephrilon.Accounts");

// A scene whose engine knows the accounts module.
struct Scene : QmlScene {
    // Installing the module into the engine before anything loads lets the QML import
    // Zephrilon.Accounts resolve.
    Scene() : QmlScene(Qt::white, 12) { Accounts::install(engine()); }
};

// Every field of a form, as the sheets lay them out.
const QByteArray form = R"(
import QtQuick
import QtQuick.Layouts
import Zephrilon.Accounts
ColumnLayout {
    id: form
    property OptionFieldsModel fields
    width: 460
    spacing: 22
    Repeater {
        model: form.fields
        OptionField { Layout.fillWidth: true; fields: form.fields }
    }
}
)";

// One option for each field kind. vendor is a picker with three examples and a two-line help.
// endpoint has twenty examples, above the picker's limit of twelve, so it is text with a
// suggestion menu. url is plain text with no help, pass is a password and env_auth is a bool
// switch.
Provider everyKind() {
    Provider::Option vendor = fixtures::option("vendor");
    vendor.help = "Name of the WebDAV site/service/software you are using.\nMore.";
    vendor.examples = QList<Provider::Example>{
        {"nextcloud", "Nextcloud"}, {"owncloud", "Owncloud"}, {"other", "Other site/service"}};
    Provider::Option endpoint = fixtures::option("endpoint");
    endpoint.help = "Endpoint for S3 API.\n\nRequired when using an S3 clone.";
    endpoint.examples = fixtures::examples(20);
    Provider::Option url = fixtures::option("url");
    Provider::Option pass = fixtures::option("pass");
    pass.isPassword = true;
    pass.help = "Password.";
    Provider::Option envAuth = fixtures::option("env_auth");
    envAuth.type = "bool";
    envAuth.help =
        "Get AWS credentials from runtime (environment variables or EC2/ECS meta data "
        "if no env vars).";
    return {"demo", "", {vendor, endpoint, url, pass, envAuth}};
}

TEST(OptionFieldView, EachKindShowsItsControlAndWritesWhatTheUserDoes) {
    OptionFieldsModel fields;
    // env_auth starts as "1", which the switch reads as off; only a click sets it, and then it
    // stores "true".
    fields.setProvider(everyKind(), {{"env_auth", "1"}});
    Scene scene;
    QQuickItem* root = scene.loadSource(form, {{"fields", QVariant::fromValue(&fields)}});
    ASSERT_NE(root, nullptr);
    scene.screenshot("OptionField-kinds");
    // Finds a field by the object name "option-" plus the option's name; a missing one is reported
    // and comes back null.
    const auto field = [&](const QString& name) {
        QQuickItem* found = fixtures::visualItem(root, "option-" + name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    };

    // Each control as its kind calls for, and the summary's first line under it.
    auto* vendor = field("vendor");
    ASSERT_NE(vendor, nullptr);
    auto* picker = vendor->findChild<QQuickItem*>("picker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->property("displayText"), "Not set");
    // The summary holds only the help's first line.
    EXPECT_EQ(vendor->findChild<QQuickItem*>("summary")->property("text"),
              "Name of the WebDAV site/service/software you are using.");
    auto* pass = field("pass");
    EXPECT_EQ(pass->findChild<QQuickItem*>("entry")->property("echoMode").toInt(), 2);  // Password
    // Neither pass nor url has examples, so neither shows a menu button; url has no help, so it
    // shows no summary.
    EXPECT_FALSE(pass->findChild<QQuickItem*>("menuButton")->isVisible());
    EXPECT_FALSE(field("url")->findChild<QQuickItem*>("menuButton")->isVisible());
    EXPECT_FALSE(field("url")->findChild<QQuickItem*>("summary")->isVisible());

    // A switch over "1" is off until switched; then it stores "true".
    auto* envAuth = field("env_auth");
    EXPECT_EQ(envAuth->findChild<QQuickItem*>("switchText")->property("text"), "Off");
    scene.click(envAuth->findChild<QQuickItem*>("switch"));
    EXPECT_EQ(fields.values().value("env_auth"), "true");
    EXPECT_EQ(envAuth->findChild<QQuickItem*>("switchText")->property("text"), "On");

    // Typing goes to the value; the menu offers the suggestions and sets one.
    auto* endpoint = field("endpoint");
    auto* entry = endpoint->findChild<QQuickItem*>("entry");
    // The entry is clicked first so that it has focus when the keys arrive.
    scene.click(entry);
    fixtures::keyClicks(scene.window(), "http://x");
    EXPECT_EQ(fields.values().value("endpoint"), "http://x");
    auto* menuButton = endpoint->findChild<QQuickItem*>("menuButton");
    ASSERT_TRUE(menuButton->isVisible());
    auto* help = endpoint->findChild<QObject*>("menuHelp");
    // With no delay, the hint opens as soon as the button is hovered.
    help->setProperty("delay", 0);
    scene.hover(menuButton);
    ASSERT_TRUE(scene.waitUntil([&] { return help->property("opened").toBool(); }));
    EXPECT_EQ(help->property("text"), "Choose from 20 known values");
    scene.click(menuButton);
    auto* suggestions = endpoint->findChild<QObject*>("suggestions");
    ASSERT_TRUE(scene.waitUntil([&] { return suggestions->property("opened").toBool(); }));
    scene.screenshot("OptionField-menu-open");
    auto* list = endpoint->findChild<QQuickItem*>("suggestionList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count"), 20);
    QQuickItem* third = nullptr;
    // The list creates its delegates lazily, so itemAtIndex is asked again until the third one
    // exists.
    ASSERT_TRUE(scene.waitUntil([&] {
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, third),
                                  Q_ARG(int, 2));
        return third != nullptr;
    }));
    scene.click(third);
    // The third suggestion's value is "v3"; choosing it writes the model and the entry alike.
    EXPECT_EQ(fields.values().value("endpoint"), "v3");
    EXPECT_EQ(entry->property("text"), "v3");

    // The picker: an example, then "Not set" again.
    fields.choose("vendor", 2);
    EXPECT_EQ(picker->property("displayText"), "owncloud \u2014 Owncloud");
    fields.choose("vendor", 0);
    EXPECT_EQ(picker->property("displayText"), "Not set");
}

TEST(OptionFieldView, AMoreOptionsRowShowsEvenACountOfNought) {
    Scene scene;
    QQuickItem* toggle = scene.load(module, "MoreOptionsToggle",
                                    {{"count", 0}, {"title", "More options"}}, {460, 0});
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(scene.find("count")->property("text"), "0");
    EXPECT_EQ(scene.find("title")->property("text"), "More options");
    EXPECT_EQ(scene.find("chevron")->rotation(), 0);
    scene.screenshot("MoreOptionsToggle");
    // Counts the toggle's clicked signal, which a click on its title must emit once.
    QSignalSpy clicked(toggle, SIGNAL(clicked()));
    scene.click(scene.find("title"));
    EXPECT_EQ(clicked.count(), 1);
    // Setting expanded directly turns the chevron to 90 degrees over its animation.
    toggle->setProperty("expanded", true);
    EXPECT_TRUE(scene.waitUntil([&] { return scene.find("chevron")->rotation() == 90; }));
}

// The options behind "More options" come out, and fold away, over the toggle's 0.15 s rather
// than at once.
TEST(OptionFieldView, TheSecondaryOptionsComeOutAndFoldAwayInTime) {
    OptionFieldsModel fields;
    fields.setProvider(everyKind(), {});
    // No curated row and nothing required, so the password pass is the only primary option and the
    // other four are secondary.
    ASSERT_EQ(fields.secondaryCount(), 4);
    Scene scene;
    QQuickItem* options = scene.load(module, "SecondaryOptions",
                                     {{"fields", QVariant::fromValue(&fields)}}, {460, 0});
    ASSERT_NE(options, nullptr);
    // Before it is shown, it is hidden and takes no height.
    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->implicitHeight(), 0);

    options->setProperty("shown", true);
    // Just after it is shown, reveal is still below 1: it grows rather than jumping.
    EXPECT_LT(options->property("reveal").toReal(), 1);
    QList<qreal> heights;
    // The heights are recorded at each poll, so the test can find one between none and full.
    ASSERT_TRUE(scene.waitUntil([&] {
        heights.append(options->implicitHeight());
        return options->property("reveal").toReal() == 1;
    }));
    EXPECT_EQ(fixtures::visualItems(options, "option-vendor").size(), 1);
    // pass is primary, so the secondary options never hold it.
    EXPECT_EQ(fixtures::visualItems(options, "option-pass").size(), 0);
    // It grew through heights between none and all.
    EXPECT_GT(options->implicitHeight(), 300);
    const qreal full = options->implicitHeight();
    EXPECT_TRUE(std::any_of(heights.cbegin(), heights.cend(),
                            [full](qreal height) { return height > 0 && height < full; }));
    scene.screenshot("SecondaryOptions");

    // Right after hiding it stays visible until the fold finishes, then it ends at zero height.
    options->setProperty("shown", false);
    EXPECT_TRUE(options->isVisible());
    ASSERT_TRUE(scene.waitUntil([&] { return !options->isVisible(); }));
    EXPECT_EQ(options->implicitHeight(), 0);
}

TEST(SetupGuideView, ASelfHostedGuideStartsFoldedAndOpensToItsSteps) {
    SetupGuideModel guide;
    guide.setBackend("sftp");
    Scene scene;
    ASSERT_NE(
        scene.load(module, "SetupGuidePanel", {{"guide", QVariant::fromValue(&guide)}}, {560, 0}),
        nullptr);
    EXPECT_EQ(scene.find("title")->property("text"), "What you need");
    EXPECT_FALSE(scene.find("body")->isVisible());
    scene.screenshot("SetupGuidePanel-sftp-folded");

    // A click on the header sets the model's expanded, which opens the body and turns the chevron.
    scene.click(scene.find("header"));
    EXPECT_TRUE(guide.expanded());
    EXPECT_TRUE(scene.find("body")->isVisible());
    EXPECT_TRUE(scene.waitUntil([&] { return scene.find("chevron")->rotation() == 90; }));
    // Both steps are numbered, and each has a link item, hidden because the self-hosted steps
    // carry no link.
    EXPECT_EQ(fixtures::visualItems(scene.root(), "number").size(), 2);
    const QList<QQuickItem*> links = fixtures::visualItems(scene.root(), "link");
    EXPECT_EQ(links.size(), 2);
    for (const auto* link : links) {
        EXPECT_FALSE(link->isVisible());
    }
    scene.screenshot("SetupGuidePanel-sftp-open");

    scene.click(scene.find("header"));
    EXPECT_FALSE(scene.find("body")->isVisible());
    EXPECT_TRUE(scene.waitUntil([&] { return scene.find("chevron")->rotation() == 0; }));
}

// OpenedURLs collects the URLs the panel asks to open, so the click can be checked.
TEST(SetupGuideView, AHostedGuideNumbersItsStepsAndOpensTheirLinks) {
    fixtures::OpenedURLs opened;
    SetupGuideModel guide;
    guide.setBackend("s3");
    Scene scene;
    ASSERT_NE(
        scene.load(module, "SetupGuidePanel", {{"guide", QVariant::fromValue(&guide)}}, {300, 0}),
        nullptr);
    // At 300 wide, the panel is narrow enough to make the long detail wrap.
    EXPECT_EQ(scene.find("title")->property("text"), "Where to get these details");
    scene.screenshot("SetupGuidePanel-s3-narrow");
    const QList<QQuickItem*> numbers = fixtures::visualItems(scene.root(), "number");
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(numbers[0]->property("text"), "1");
    EXPECT_EQ(numbers[1]->property("text"), "2");
    auto* first = fixtures::visualItem(scene.root(), "step1");
    auto* second = fixtures::visualItem(scene.root(), "step2");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->findChild<QQuickItem*>("link")->isVisible());
    EXPECT_EQ(first->findChild<QQuickItem*>("linkLabel")->property("text"),
              "Open AWS security credentials");
    EXPECT_FALSE(second->findChild<QQuickItem*>("link")->isVisible());
    // A long detail wraps rather than being cut short.
    auto* detail = first->findChild<QQuickItem*>("detail");
    // More than two lines and not truncated: a long detail wraps rather than being cut short.
    EXPECT_GT(detail->property("lineCount").toInt(), 2);
    EXPECT_FALSE(detail->property("truncated").toBool());

    // Clicking the first step's link asks to open exactly that step's URL.
    scene.click(first->findChild<QQuickItem*>("link"));
    EXPECT_EQ(opened.urls,
              QList{QUrl("https://console.aws.amazon.com/iam/home#/security_credentials")});
}

}  // namespace
}  // namespace zephrilon
