/*
 * Loads each shared component of the Zephrilon.Design module into a fresh QmlScene, either by name
 * with initial properties or from an inline QML document, then finds child items by objectName to
 * check their properties and rendered pixels. Expected colours come from the theme blended with
 * pixels::over, and are compared either at one pixel with pixels::distance or over an item's scene
 * rectangle with pixels::strongestInk. Every table row builds its own scene, so no focus, hover or
 * property state carries from one case to the next. Interaction goes through the scene's click and
 * hover helpers and through QTest key and mouse events sent to the scene's window.
 */
#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlProperty>
#include <QTest>

#include "App/Design/Theme.h"
#include "App/Model/Health.h"
#include "Monospace.h"
#include "Pixels.h"
#include "support/QmlScene.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

// Module that components are loaded from by name; the inline documents below import it themselves.
const QString module = QStringLiteral("Zephrilon.Design");

// Rounds the item's scene rectangle outward to whole pixels with toAlignedRect, so it can be used
// directly as the area the pixel helpers scan in a screenshot.
QRect sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(item->boundingRect()).toAlignedRect();
}

// Wraps a Health in a QVariant so it can be passed as a component's initial health property.
QVariant health(const Health& value) {
    return QVariant::fromValue(value);
}

// Each Health state maps to one symbol name, one text and one theme tint. Ready, syncing and
// not-registered show fixed text, while attention and offline show the message passed to their
// factory.
TEST(StatusPill, ShowsEachStateWithItsSymbolTextAndTint) {
    const struct {
        const char* name;
        Health health;
        const char* symbol;
        const char* text;
        QColor tint;
    } cases[] = {
        {"ready", Health::ready(), "checkmark.circle.fill", "Ready", Theme::ok()},
        {"syncing", Health::syncing(), "arrow.triangle.2.circlepath", "Updating", Theme::accent()},
        {"not-registered", Health::notRegistered(), "exclamationmark.triangle.fill",
         "Not showing in the file manager", Theme::warn()},
        {"attention", Health::attention("Switched off in System Settings"),
         "exclamationmark.triangle.fill", "Switched off in System Settings", Theme::warn()},
        {"offline", Health::offline("Background service stopped"), "bolt.horizontal.circle.fill",
         "Background service stopped", Theme::critical()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QmlScene scene;
        // A new scene per row, so each Health value is rendered from a clean component.
        QQuickItem* pill = scene.load(module, "StatusPill", {{"health", health(row.health)}});
        ASSERT_NE(pill, nullptr);
        auto* symbol = scene.find("symbol");
        auto* text = scene.find("text");
        ASSERT_TRUE(symbol && text);
        EXPECT_EQ(symbol->property("name").toString().toStdString(), row.symbol);
        EXPECT_EQ(text->property("text").toString().toStdString(), row.text);

        const QImage image = scene.screenshot(QStringLiteral("StatusPill-%1").arg(row.name));
        // The capsule is the tint at 0.12 over the window; symbol and text are in the tint.
        const QColor capsule = pixels::over(row.tint, 0.12, Qt::white);
        // Samples 4 px in from the left edge at mid-height, inside the capsule and left of its
        // content. A distance of 2 allows for rounding of the 0.12 blend.
        EXPECT_LE(pixels::distance(pixels::at(image, 4, image.height() / 2), capsule), 2);
        // strongestInk scores how far the strongest pixel lies from the capsule colour towards the
        // tint, and ink of another colour scores low. So these bounds check the colour as well as
        // the presence of ink: 0.6 for the text, 0.9 for the symbol.
        EXPECT_GE(pixels::strongestInk(image, sceneRect(text), capsule, row.tint), 0.6);
        EXPECT_GE(pixels::strongestInk(image, sceneRect(symbol), capsule, row.tint), 0.9);
    }
}

// First measures the height of a short ready pill. Then attention and offline pills carrying a
// 156-character message in a 180 px scene must keep that height, report one line and mark the text
// truncated.
TEST(StatusPill, ALongMessageStaysOnOneLineAndIsCutShort) {
    QmlScene scene;
    QQuickItem* pill = scene.load(module, "StatusPill", {{"health", health(Health::ready())}});
    ASSERT_NE(pill, nullptr);
    // Reference height for one line, taken from a scene loaded without a size.
    const qreal oneLine = pill->height();

    const QString message = QStringLiteral("The drive could not be reached because ").repeated(4);
    for (const Health& state : {Health::attention(message), Health::offline(message)}) {
        QmlScene narrow;
        // The size argument limits the width to 180 px, far narrower than the message.
        QQuickItem* cut = narrow.load(module, "StatusPill", {{"health", health(state)}}, {180, 0});
        ASSERT_NE(cut, nullptr);
        auto* text = narrow.find("text");
        // Exact equality: any wrap to a second line would make the pill taller than the reference.
        EXPECT_EQ(cut->height(), oneLine);
        EXPECT_EQ(text->property("lineCount").toInt(), 1);
        EXPECT_TRUE(text->property("truncated").toBool());
        // Only the screenshot name depends on the state; the checks above are the same for both.
        narrow.screenshot(state.kind() == Health::Case::attention
                              ? QStringLiteral("StatusPill-long-attention")
                              : QStringLiteral("StatusPill-long-offline"));
    }
}

// Banner with a calls counter, so a test can attach an action from inside the document and count
// how often it runs. actionTitle and action are left unset here and are set per case.
const QByteArray bannerWithCounter = R"(
import QtQuick
import Zephrilon.Design
FixItBanner {
    property int calls: 0
    title: "Not showing in the file manager"
    detail: "Add the drives again so the file manager lists them."
}
)";

// Four rows cover each combination of actionTitle and action; the button may show only when both
// are set, and clicking it must run the action exactly once.
TEST(FixItBanner, ShowsAButtonOnlyWithBothATitleAndAnAction) {
    const struct {
        const char* name;
        bool actionTitle;
        bool action;
    } cases[] = {
        {"title-only", false, false},
        {"action-title-without-action", true, false},
        {"action-without-title", false, true},
        {"with-action", true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QmlScene scene;
        QVariantMap properties;
        if (row.actionTitle) {
            // Left unset in the other rows, so the component's own default stays in place.
            properties["actionTitle"] = "Repair";
        }
        // 420 px wide, with actionTitle passed as an initial property when the row asks for it.
        QQuickItem* banner = scene.loadSource(bannerWithCounter, properties, {420, 0});
        ASSERT_NE(banner, nullptr);
        if (row.action) {
            // A function of the banner's own document, as a view passes its action.
            QQmlExpression setAction(scene.engine().contextForObject(banner), banner,
                                     QStringLiteral("action = () => calls++"));
            // Evaluated in the banner's own context, so calls resolves to the banner's counter.
            // The function is assigned after loading, so the button's visibility must follow a
            // later change of action.
            setAction.evaluate();
            // On failure, prints the QML error text.
            ASSERT_FALSE(setAction.hasError()) << setAction.error().toString().toStdString();
        }
        auto* button = scene.find("action");
        ASSERT_NE(button, nullptr);
        // True only when both inputs are set: a title without an action, or an action without a
        // title, must hide the button.
        EXPECT_EQ(button->isVisible(), row.actionTitle && row.action);
        if (button->isVisible()) {
            scene.click(button);
            // One click gives exactly one call.
            EXPECT_EQ(banner->property("calls").toInt(), 1);
        }
        const QImage image = scene.screenshot(QStringLiteral("FixItBanner-%1").arg(row.name));
        // Filled with the warning colour at 0.10, inside a 1 px border.
        const QColor fill = pixels::over(Theme::warn(), 0.10, Qt::white);
        // Samples 5 px in from the right edge at mid-height, inside the 1 px border, so the pixel
        // is the fill and not the border. Tolerance 2 allows for rounding of the blend.
        EXPECT_LE(pixels::distance(pixels::at(image, image.width() - 5, image.height() / 2), fill),
                  2);
    }
}

// A 360 px banner whose detail is one long sentence repeated four times must wrap onto more than
// four lines, never truncate, and keep every line inside the banner.
TEST(FixItBanner, ALongDetailWrapsAndIsNeverCut) {
    const QString detail = QStringLiteral(
                               "The drive's folder is held by another program, so the file "
                               "manager cannot show it until that program lets go. ")
                               .repeated(4);
    QmlScene scene;
    QQuickItem* banner = scene.load(
        module, "FixItBanner",
        {{"title", "Drive folder in use"}, {"detail", detail}, {"actionTitle", "Repair"}},
        {360, 0});
    ASSERT_NE(banner, nullptr);
    auto* text = scene.find("detail");
    ASSERT_NE(text, nullptr);
    EXPECT_GT(text->property("lineCount").toInt(), 4);
    EXPECT_FALSE(text->property("truncated").toBool());
    // The whole detail lies inside the banner, above its 14 px padding.
    const QRectF inBanner = text->mapRectToItem(banner, text->boundingRect());
    // Bottom of the text must end at or above height minus 14; the extra 0.5 allows for fractional
    // layout positions.
    EXPECT_LE(inBanner.bottom(), banner->height() - 14 + 0.5);
    // The item must be at least as tall as its laid-out text, so no line is clipped by a fixed
    // height.
    EXPECT_GE(text->height(), text->property("contentHeight").toReal());
    scene.screenshot(QStringLiteral("FixItBanner-long-detail"));
}

// A short label in a mono row and a label longer than its column in a body row must both keep the
// label 96 wide and start the value at the same x. The value must also use the requested font and
// be selectable by dragging across it.
TEST(DetailRow, KeepsTheLabelColumn96WideAndTheValueSelectable) {
    const struct {
        const char* name;
        const char* label;
        bool mono;
    } cases[] = {
        {"short-mono", "Port", true},
        {"long-body", "A label much longer than its column", false},
    };
    // Starts at -1, which means no row has run yet. Each later row must place its value at the x
    // recorded by the row before.
    qreal valueX = -1;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QmlScene scene;
        QQuickItem* detail = scene.load(
            module, "DetailRow",
            {{"label", row.label}, {"value", "127.0.0.1:5572"}, {"mono", row.mono}}, {360, 0});
        ASSERT_NE(detail, nullptr);
        auto* label = scene.find("label");
        auto* value = scene.find("value");
        ASSERT_TRUE(label && value);
        EXPECT_EQ(label->width(), 96);
        if (valueX >= 0) {
            // Same x despite the longer label, so the label column does not grow with its text.
            EXPECT_EQ(value->x(), valueX);
        }
        valueX = value->x();

        const QFont font = value->property("font").value<QFont>();
        const QFont expected = row.mono ? Theme::Font::mono() : Theme::Font::body();
        // Family and pixel size must match the theme font. isMonospaced also measures real glyph
        // widths, so a mono family that falls back to a proportional face fails the check.
        EXPECT_EQ(font.family(), expected.family());
        EXPECT_EQ(font.pixelSize(), expected.pixelSize());
        EXPECT_EQ(fixtures::isMonospaced(font), row.mono);

        scene.screenshot(QStringLiteral("DetailRow-%1").arg(row.name));
        // Dragging across the value selects it, for copying.
        const QRect area = sceneRect(value);
        const QPoint from(area.left() + 1, area.center().y());
        // Drags from 1 px inside the value's left edge to 2 px past the end of its text, at
        // mid-height. For example, with the value's left edge at 110 and contentWidth 100, the
        // drag runs from x 111 to x 212 and covers the whole string.
        const QPoint to(area.left() + int(value->property("contentWidth").toReal()) + 2,
                        area.center().y());
        // Events go to the window in scene coordinates, which is what sceneRect returns.
        QTest::mousePress(&scene.window(), Qt::LeftButton, {}, from);
        QTest::mouseMove(&scene.window(), to);
        QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, to);
        EXPECT_EQ(value->property("selectedText").toString().toStdString(), "127.0.0.1:5572");
    }
}

// Card holding one 24 px child that fills the width, so the insets and the surface height can be
// checked exactly.
const QByteArray cardWithContent = R"(
import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
Card {
    Rectangle {
        objectName: "content"
        Layout.fillWidth: true
        implicitHeight: 24
        color: "#dde"
    }
}
)";

// Runs once with a title and once with an empty one. An empty title must hide the heading and put
// the surface at the card's top.
TEST(Card, ShowsItsTitleUpperCasedAboveTheSurfaceAndInsetsTheContent) {
    for (const char* title : {"Connection Details", ""}) {
        SCOPED_TRACE(title);
        QmlScene scene(Theme::windowBackground(), 24);
        QQuickItem* card = scene.loadSource(cardWithContent, {{"title", title}}, {320, 0});
        ASSERT_NE(card, nullptr);
        auto* heading = scene.find("title");
        auto* surface = scene.find("surface");
        auto* content = scene.find("content");
        ASSERT_TRUE(heading && surface && content);
        // Non-empty C string: the titled case. The empty string takes the else branch.
        if (*title) {
            EXPECT_TRUE(heading->isVisible());
            EXPECT_EQ(heading->property("text").toString().toStdString(), "CONNECTION DETAILS");
            // Surface starts at or below the heading's bottom edge.
            EXPECT_GE(surface->y(), heading->height());
        } else {
            // Only the surface shows.
            EXPECT_FALSE(heading->isVisible());
            EXPECT_EQ(surface->y(), 0);
            EXPECT_EQ(card->height(), surface->height());
        }
        const QRectF inSurface = content->mapRectToItem(surface, content->boundingRect());
        // Content is inset 14 px on each side. In the 320 px card it is 320 - 28 = 292 wide, and
        // the surface is 24 + 28 = 52 tall around the 24 px child.
        EXPECT_EQ(inSurface.topLeft(), QPointF(14, 14));
        EXPECT_EQ(inSurface.width(), 320 - 28);
        EXPECT_EQ(surface->height(), 24 + 28);
        scene.screenshot(*title ? QStringLiteral("Card-titled") : QStringLiteral("Card-untitled"));
    }
}

// Toolbar icon whose action counts calls, used both by the hover test and by the focus ring test.
const QByteArray toolbarIconWithCounter = R"(
import QtQuick
import Zephrilon.Design
ToolbarIcon {
    property int calls: 0
    symbol: "sidebar.right"
    help: "Show details"
    action: () => calls++
}
)";

// For active and inactive icons, hovering must change the background fill and border but not the
// symbol colour or any pixel outside the icon. The action must run once on click, and the resting
// fill must come back after unhover.
TEST(ToolbarIcon, HoverChangesOnlyItsFillAndBorder) {
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        QmlScene scene(Theme::windowBackground(), 8);
        QQuickItem* icon = scene.loadSource(toolbarIconWithCounter, {{"active", active}});
        ASSERT_NE(icon, nullptr);
        auto* background = scene.find("background");
        auto* symbol = scene.find("symbol");
        ASSERT_TRUE(background && symbol);
        // Active icons draw in the accent and inactive ones in the secondary colour, whether
        // hovered or not.
        const QColor ink = active ? Theme::accent() : Theme::secondary();
        EXPECT_EQ(symbol->property("color").value<QColor>(), ink);
        EXPECT_EQ(scene.find<QObject>("help")->property("text").toString().toStdString(),
                  "Show details");

        const QString state = active ? QStringLiteral("active") : QStringLiteral("inactive");
        const QImage resting = scene.screenshot(QStringLiteral("ToolbarIcon-%1").arg(state));
        const QColor restingFill = background->property("color").value<QColor>();
        // Resting colours are read before hovering so the hovered ones can be compared against
        // them. border.color is a grouped property, so it is read through QQmlProperty.
        const QColor restingBorder = QQmlProperty::read(background, "border.color").value<QColor>();

        scene.hover(icon);
        // Waits for hoverAmount to reach 1, so the colours are compared after any hover transition
        // ends, not partway through it.
        ASSERT_TRUE(scene.waitUntil([&] { return icon->property("hoverAmount").toReal() == 1; }));
        const QImage hovered =
            scene.screenshot(QStringLiteral("ToolbarIcon-%1-hovered").arg(state));
        EXPECT_NE(background->property("color").value<QColor>(), restingFill);
        EXPECT_NE(QQmlProperty::read(background, "border.color").value<QColor>(), restingBorder);
        EXPECT_EQ(symbol->property("color").value<QColor>(), ink);
        // Outside the icon nothing moved.
        EXPECT_EQ(hovered.copy(0, 0, hovered.width(), 8), resting.copy(0, 0, resting.width(), 8));

        scene.click(icon);
        // Clicking while hovered runs the action once.
        EXPECT_EQ(icon->property("calls").toInt(), 1);

        scene.unhover();
        // Waits for hoverAmount to fall back to 0 before comparing with the resting fill.
        ASSERT_TRUE(scene.waitUntil([&] { return icon->property("hoverAmount").toReal() == 0; }));
        EXPECT_EQ(background->property("color").value<QColor>(), restingFill);
    }
}

// Tab puts a ring in the accent colour around each shared control, and Space then presses it;
// a click gives no ring.
TEST(FocusRing, TabRingsTheControlInTheAccentAndSpacePressesIt) {
    // Button that counts its clicks in calls, like the toolbar icon, so all three rows can check
    // the same property.
    const QByteArray button = R"(
import QtQuick
import Zephrilon.Design
ActionButton {
    property int calls: 0
    text: "Remove"
    onClicked: calls++
}
)";
    const struct {
        const char* name;
        QByteArray document;
        QVariantMap properties;
    } cases[] = {
        {"button", button, {}},
        {"prominent-button", button, {{"prominent", true}}},
        {"toolbar-icon", toolbarIconWithCounter, {}},
    };
    // Scores the accent just outside the control's left edge. Below 0.2 counts as no ring; 0.8 or
    // more counts as a ring drawn.
    const auto ring = [](const QImage& image, const QQuickItem* control) {
        return pixels::ringLeftOf(image, sceneRect(control), Theme::accent());
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        {
            QmlScene scene(Theme::windowBackground(), 8);
            QQuickItem* control = scene.loadSource(row.document, row.properties);
            ASSERT_NE(control, nullptr);
            // No ring before any key is pressed.
            EXPECT_LT(ring(scene.grab(), control), 0.2);
            // One Tab must give the control active focus; the control is the only item in each
            // document.
            QTest::keyClick(&scene.window(), Qt::Key_Tab);
            EXPECT_TRUE(control->hasActiveFocus());
            const QImage ringed = scene.screenshot(QStringLiteral("FocusRing-%1").arg(row.name));
            EXPECT_GE(ring(ringed, control), 0.8);
            QTest::keyClick(&scene.window(), Qt::Key_Space);
            // Space presses the focused control once.
            EXPECT_EQ(control->property("calls").toInt(), 1);
        }
        QmlScene scene(Theme::windowBackground(), 8);
        QQuickItem* control = scene.loadSource(row.document, row.properties);
        ASSERT_NE(control, nullptr);
        scene.click(control);
        EXPECT_EQ(control->property("calls").toInt(), 1);
        // Focus gained by a click must draw no ring.
        EXPECT_LT(ring(scene.grab(), control), 0.2);
    }
}

// Records the addresses QDesktopServices is asked to open, in place of the browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every url passed to open, in order; the link test clears it after each check.
    QList<QUrl> opened;

public slots:
    // Invoked by name through QDesktopServices::setUrlHandler, so it has to remain a slot.
    void open(const QUrl& url) { opened << url; }
};

// Return and Enter press the focused button, as Space does, before the default action of the
// form around it (a Return shortcut, or a Keys handler of an ancestor); a check box keeps
// Return for the form, and a button without the focus takes nothing.
TEST(Buttons, ReturnAndEnterPressTheFocusedButtonBeforeTheFormsDefault) {
    // Form with one focusable item of each kind and two ways to handle Return: a Shortcut when
    // useShortcut is true, otherwise the Column's Keys handler. pressed logs which buttons were
    // clicked, and defaults counts runs of the form's default.
    const QByteArray form = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Zephrilon.Design
Column {
    property var pressed: []
    property int defaults: 0
    property bool useShortcut: true
    function press(name) { pressed = pressed.concat([name]); }
    Keys.onPressed: event => {
        if (!useShortcut && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter))
            defaults++;
    }
    Shortcut {
        enabled: useShortcut
        sequences: ["Return", "Enter"]
        onActivated: defaults++
    }
    ActionButton { objectName: "action"; text: "Add drive"; onClicked: press(objectName) }
    T.Button { objectName: "plain"; width: 40; height: 20; onClicked: press(objectName) }
    T.AbstractButton { objectName: "row"; width: 40; height: 20; onClicked: press(objectName) }
    CheckBox { objectName: "check"; text: "I have saved it"; onClicked: press(objectName) }
    TextField { objectName: "field" }
}
)";
    const struct {
        const char* focused;
        // What the key presses: the button, else the form's default.
        const char* pressed;
        bool byDefault;
    } cases[] = {
        {"action", "action", false}, {"plain", "plain", false}, {"row", "row", false},
        {"check", "", true},         {"field", "", true},
    };
    // 2 handling modes x 2 keys x 5 focused items gives 20 scenes, each loaded fresh.
    for (const bool useShortcut : {true, false}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            for (const auto& row : cases) {
                SCOPED_TRACE(std::string(row.focused) + (useShortcut ? " shortcut " : " keys ") +
                             std::to_string(key));
                QmlScene scene(Qt::white, 8);
                QQuickItem* root = scene.loadSource(form, {{"useShortcut", useShortcut}});
                ASSERT_NE(root, nullptr);
                QQuickItem* focused = scene.find(row.focused);
                // Uses the Tab reason, as if the item were reached by keyboard.
                focused->forceActiveFocus(Qt::TabFocusReason);
                ASSERT_TRUE(focused->hasActiveFocus());
                QTest::keyClick(&scene.window(), key);
                const QStringList pressed = root->property("pressed").toStringList();
                // An empty pressed string in the table means no button may run.
                EXPECT_EQ(pressed, row.pressed[0] ? QStringList{row.pressed} : QStringList());
                // The default runs exactly once when no button takes the key, and never when one
                // does.
                EXPECT_EQ(root->property("defaults").toInt(), row.byDefault ? 1 : 0);
                // Neither key may toggle the check box, whichever item has focus.
                EXPECT_FALSE(scene.find("check")->property("checked").toBool());
            }
        }
    }
    // A disabled button takes no focus and no key: the form's default runs.
    QmlScene scene(Qt::white, 8);
    QQuickItem* root = scene.loadSource(form);
    ASSERT_NE(root, nullptr);
    QQuickItem* action = scene.find("action");
    action->forceActiveFocus(Qt::TabFocusReason);
    // Focus is given first and the button is then disabled, so the key arrives just after the
    // focused button lost its enabled state.
    action->setEnabled(false);
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    EXPECT_TRUE(root->property("pressed").toStringList().isEmpty());
    EXPECT_EQ(root->property("defaults").toInt(), 1);
}

// In prominent and plain styles, a button with a url must render pixel-identical to one without.
// Only the one with a url opens its address, and the fill depends on the style alone.
TEST(ActionButton, LooksTheSameAsAButtonOrALinkAndALinkOpensItsAddress) {
    UrlRecorder recorder;
    // Sends https openings to the recorder instead of a browser until the handler is unset at the
    // end.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    const QUrl address(QStringLiteral("https://console.cloud.google.com/apis/credentials"));
    for (const bool prominent : {true, false}) {
        const QString style = prominent ? QStringLiteral("prominent") : QStringLiteral("plain");
        // Screenshot of the button without a url. The inner loop runs it first, so the link can be
        // compared with it.
        QImage asButton;
        for (const bool link : {false, true}) {
            SCOPED_TRACE((style + (link ? " link" : " button")).toStdString());
            QmlScene scene(Theme::windowBackground(), 4);
            QVariantMap properties{{"text", "Open credentials"}, {"prominent", prominent}};
            if (link) {
                properties["url"] = address;
            }
            QQuickItem* button = scene.load(module, "ActionButton", properties);
            ASSERT_NE(button, nullptr);
            const QImage image = scene.screenshot(
                QStringLiteral("ActionButton-%1-%2").arg(style, link ? "link" : "button"));
            if (link) {
                EXPECT_EQ(image, asButton);
                scene.click(button);
                // Exactly one opening, of this address; clearing afterwards leaves the next style
                // to start empty.
                EXPECT_EQ(recorder.opened, QList<QUrl>{address});
                recorder.opened.clear();
            } else {
                asButton = image;
                scene.click(button);
                // A button without a url opens nothing.
                EXPECT_TRUE(recorder.opened.isEmpty());
            }
            const QColor fill = scene.find("background")->property("color").value<QColor>();
            if (prominent) {
                EXPECT_EQ(fill, Theme::accent());
            } else {
                // Plain buttons keep a mostly transparent fill.
                EXPECT_LT(fill.alphaF(), 0.5);
            }
        }
    }
    // Removes the handler before the local recorder goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The toolkit's own controls (a switch that is on, selected text) wear the app's accent, never
// the style's or the desktop's blue.
TEST(ToolkitControls, ASwitchAndASelectionWearTheAccent) {
    QmlScene scene(Qt::white, 8);
    // Uses only the toolkit's Switch and TextField, without the design module, to see what colours
    // they pick up.
    QQuickItem* row = scene.loadSource(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
RowLayout {
    Switch { objectName: "switch"; checked: true }
    TextField {
        objectName: "field"
        text: "selected words"
        Component.onCompleted: selectAll()
        persistentSelection: true
    }
}
)");
    ASSERT_NE(row, nullptr);
    const QImage image = scene.screenshot("ToolkitControls");
    for (const char* name : {"switch", "field"}) {
        SCOPED_TRACE(name);
        // Both the on switch and the selection highlight must reach 0.9 of the way from white to
        // the accent.
        EXPECT_GT(
            pixels::strongestInk(image, sceneRect(scene.find(name)), Qt::white, Theme::accent()),
            0.9);
    }
}

// A pane's bar shows only for an overflow larger than the padding at its foot, and a
// ScrollView's stands at the pane's trailing edge, as tall as the pane.
TEST(PaneScrollBar, ShowsOnlyForARealOverflowAtTheTrailingEdge) {
    // Content heights against a 200 px pane: exactly fitting, 12 px over, and 400 px over. Only
    // the last may show the bar.
    const struct {
        const char* name;
        int contentHeight;
        bool shown;
    } cases[] = {
        {"fits", 200, false},
        {"a-few-pixels-over", 212, false},
        {"well-over", 600, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QmlScene scene(Qt::white, 8);
        // The row's content height is filled into %1, then the text is encoded as UTF-8 for
        // loadSource.
        QQuickItem* pane = scene.loadSource(QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Zephrilon.Design
ScrollView {
    id: scroll
    width: 300
    height: 200
    contentWidth: availableWidth
    ScrollBar.vertical: PaneScrollBar {
        objectName: "bar"
        view: scroll
    }
    Rectangle { implicitWidth: 300; implicitHeight: %1; color: "lightsteelblue" }
}
)")
                                                .arg(row.contentHeight)
                                                .toUtf8(),
                                            {}, {300, 200});
        ASSERT_NE(pane, nullptr);
        auto* bar = scene.find("bar");
        scene.screenshot(QStringLiteral("PaneScrollBar-%1").arg(row.name));
        EXPECT_EQ(bar->isVisible(), row.shown);
        if (row.shown) {
            const QRect place = sceneRect(bar);
            // When shown, the bar's right edge meets the pane's, and it spans the pane's full 200
            // px height.
            EXPECT_EQ(place.right(), sceneRect(pane).right());
            EXPECT_EQ(place.height(), 200);
        }
    }
}

// Checks the label text, the tooltip text, and that the label is drawn in the accent over its
// capsule.
TEST(BetaBadge, ReadsBetaInTheAccentWithItsTooltip) {
    QmlScene scene(Theme::windowBackground(), 4);
    QQuickItem* badge = scene.load(module, "BetaBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(scene.find("label")->property("text").toString().toStdString(), "BETA");
    EXPECT_EQ(scene.find<QObject>("help")->property("text").toString().toStdString(),
              "Beta \u2014 features and stored formats may still change.");
    const QImage image = scene.screenshot(QStringLiteral("BetaBadge"));
    // The capsule is blended over the window background here, not white as in the pill test.
    const QColor capsule = pixels::over(Theme::accent(), 0.12, Theme::windowBackground());
    EXPECT_GE(pixels::strongestInk(image, sceneRect(scene.find("label")), capsule, Theme::accent()),
              0.6);
}

}  // namespace
}  // namespace zephrilon

#include "ComponentsTest.moc"
