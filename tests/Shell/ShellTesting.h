#pragma once

#include <gtest/gtest.h>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include "App/Model/AppModel.h"
#include "App/Shell/AppMenu.h"
#include "App/Shell/AppSettings.h"
#include "App/Shell/AppStartup.h"
#include "App/Shell/CanvasViewModel.h"
#include "App/Updates/UpdateService.h"
#include "Shared/Config/RuntimeConfig.h"
#include "support/HttpStub.h"
#include "support/QmlScene.h"
#include "support/TestApplication.h"

namespace zephrilon::fixtures {

// A drive called `name`, identifier "app.zephrilon.<name in lower case>".
RuntimeConfig::Drive namedDrive(const QString& name, const QString& backend = "alias");
// "Drive 1" to "Drive <count>".
QList<RuntimeConfig::Drive> numberedDrives(int count);

// What the app entry makes for its windows: the model, the shared settings, the start-up and the
// update check-in (which checks in nowhere unless a test sets its address and key).
// Onboarding is stored as done (or not) before the settings are read.
struct ShellState {
    explicit ShellState(bool onboarded = true);

    bool onboarded;
    AppModel model;
    AppSettings settings;
    AppStartup startup{model};
    UpdateService updates;
};

// Check-ins go to a stub of the update service on loopback (the hosted service has no local
// stand-in), for the installed version "1.4"; the settings go again at teardown.
class UpdateStubTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HttpStub stub_;
};

// Loads `type` of Zephrilon.Shell into the scene, with these initial properties.
QQuickItem* loadShellView(QmlScene& scene, const QString& type, const QVariantMap& properties,
                          QSize size = {});

// A main window's canvas for `canvas` in the scene, at the window's default size or `size`.
QQuickItem* loadCanvas(QmlScene& scene, CanvasViewModel& canvas, AppMenu& menu,
                       QSize size = QSize(1040, 660));

// The window a canvas's slot shows (a sheet's, the alert's), once it is showing; null, with the
// test failed, when it does not come.
QQuickWindow* shownWindow(QmlScene& scene, const QString& slot);
// Whether the slot shows no window, once its last one has gone.
bool noWindow(QmlScene& scene, const QString& slot);

// Gives the window the focus, as the user's click would, and waits until it has it: a
// window's shortcuts act only while it has.
bool focus(QWindow* window);

// Turns the event loop for a moment, for work that may happen and should not.
void settle();

}  // namespace zephrilon::fixtures
