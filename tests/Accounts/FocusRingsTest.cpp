// The keyboard's ring on the toolkit's own controls in the accounts' sheets: a switch and a
// check box show it like every button.

#include <gtest/gtest.h>
#include <QTest>

#include "../Design/Pixels.h"
#include "App/Accounts/Accounts.h"
#include "App/Design/Theme.h"
#include "App/Model/AppModel.h"
#include "Platform/Desktop/Keychain.h"
#include "support/QmlScene.h"
#include "support/VisualItems.h"

namespace zephrilon {
namespace {

// The encrypted-drive sheet over a model with no drive: Tab reaches "Encrypt names" and "I have
// saved my passphrase", and each shows the ring while it has the keyboard, and only then.
TEST(FocusRingsView, TheEncryptedSheetsSwitchAndCheckBoxShowTheRing) {
    AppModel model;
    // Where secrets go is chosen, and logged, once per process: before the scene watches.
    Keychain::usesFileStore();
    fixtures::QmlScene scene(Theme::windowBackground());
    Accounts::install(scene.engine());
    QQuickItem* sheet = scene.load("Zephrilon.Accounts", "EncryptedDriveSheet",
                                   {{"model", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_NE(sheet, nullptr);
    for (const char* name : {"encryptNames", "acknowledged"}) {
        SCOPED_TRACE(name);
        QQuickItem* control = fixtures::visualItem(sheet, name);
        ASSERT_NE(control, nullptr);
        fixtures::scrollIntoView(control);
        const auto ring = [&] {
            return pixels::ringLeftOf(scene.grab(), fixtures::sceneRect(control), Theme::accent());
        };
        EXPECT_LT(ring(), 0.2);
        for (int press = 0; press < 30 && !control->hasActiveFocus(); ++press) {
            QTest::keyClick(&scene.window(), Qt::Key_Tab);
        }
        ASSERT_TRUE(control->hasActiveFocus());
        scene.screenshot(QStringLiteral("EncryptedDriveSheet-tab-%1").arg(name));
        EXPECT_GE(ring(), 0.8);
    }
}

}  // namespace
}  // namespace zephrilon
