/*
 * Builds the shell tests' fixtures: drive records made from a display name, a shell state that
 * picks the keychain store and stores the onboarding flag before its other members are built,
 * setup and teardown that point the update check-in at a loopback stub, and helpers that load
 * shell QML views and wait on the windows a slot holds. `shownWindow` and `noWindow` poll a slot's
 * `window` property through the scene until it appears or goes.
 */
#include "ShellTesting.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QGuiApplication>

#include "App/Shell/Shell.h"
#include "App/Updates/ProductLinks.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Desktop/Keychain.h"

namespace zephrilon::fixtures {

// Example: "Drive 2" gives identifier "app.zephrilon.drive 2" and path "drive 2:". Spaces and case
// beyond lowering are kept as given.
RuntimeConfig::Drive namedDrive(const QString& name, const QString& backend) {
    return {QStringLiteral("app.zephrilon.") + name.toLower(), name, name.toLower() + u':',
            backend};
}

QList<RuntimeConfig::Drive> numberedDrives(int count) {
    QList<RuntimeConfig::Drive> drives;
    // Numbering starts at 1, so a count of zero or less gives an empty list.
    for (int index = 1; index <= count; ++index) {
        drives.append(namedDrive(QStringLiteral("Drive %1").arg(index)));
    }
    return drives;
}

namespace {

bool prepare(bool onboarded) {
    // Secrets in the file store, as in the service's tests, unless the test chose a store;
    // chosen now, so that the choice is logged before any view watches the log.
    if (qEnvironmentVariableIsEmpty("ZEPHRILON_KEYCHAIN_BACKEND")) {
        // Set only when unset, so a store chosen in the environment wins.
        qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
    }
    Keychain::usesFileStore();
    Defaults::setValue(AppSettings::onboardingKey, onboarded);
    return onboarded;
}

}  // namespace

// `onboarded` is the first member declared, so `prepare` runs before `AppSettings` and the others
// are constructed and can read the stored flag.
ShellState::ShellState(bool onboarded) : onboarded(prepare(onboarded)) {}

void UpdateStubTest::SetUp() {
    BundleInfo::overrideEntries(QVariantMap{{BundleInfo::shortVersionKey, QStringLiteral("1.4")}});
    Defaults::setValue(UpdateService::addressKey, stub_.baseURL().toString());
    Defaults::setValue(UpdateService::apiKeyKey, QStringLiteral("key"));
}

void UpdateStubTest::TearDown() {
    // Clears the version override. The download-page key is removed too, since tests may set it
    // themselves.
    BundleInfo::overrideEntries(std::nullopt);
    for (const QString& key :
         {UpdateService::addressKey, UpdateService::apiKeyKey, ProductLinks::downloadPageKey}) {
        Defaults::remove(key);
    }
}

QQuickItem* loadCanvas(QmlScene& scene, CanvasViewModel& canvas, AppMenu& menu, QSize size) {
    return loadShellView(scene, QStringLiteral("CanvasView"),
                         {{QStringLiteral("viewModel"), QVariant::fromValue(&canvas)},
                          {QStringLiteral("appMenu"), QVariant::fromValue(&menu)}},
                         size);
}

QQuickItem* loadShellView(QmlScene& scene, const QString& type, const QVariantMap& properties,
                          QSize size) {
    // Registers the shell's types with the engine before the module is loaded from it.
    Shell::install(scene.engine());
    return scene.load(QStringLiteral("Zephrilon.Shell"), type, properties, size);
}

namespace {

QQuickWindow* windowOf(QmlScene& scene, const QString& slot) {
    QQuickItem* holder = scene.find(slot);
    // Null when the slot is not in the scene or holds no window.
    return holder ? holder->property("window").value<QQuickWindow*>() : nullptr;
}

}  // namespace

QQuickWindow* shownWindow(QmlScene& scene, const QString& slot) {
    if (!scene.waitUntil([&] {
            QQuickWindow* window = windowOf(scene, slot);
            return window && window->isExposed();
        })) {
        ADD_FAILURE() << slot.toStdString() << " shows no window";
        return nullptr;
    }
    // Read again after the wait, since the wait's lambda keeps no result.
    return windowOf(scene, slot);
}

bool noWindow(QmlScene& scene, const QString& slot) {
    // False when the wait runs out with a window still held.
    return scene.waitUntil([&] { return windowOf(scene, slot) == nullptr; });
}

bool focus(QWindow* window) {
    window->requestActivate();
    return processEventsUntil([window] { return QGuiApplication::focusWindow() == window; });
}

void settle() {
    // A fixed twenty turns with no condition, so work that should not happen has had its chance.
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
}

}  // namespace zephrilon::fixtures
