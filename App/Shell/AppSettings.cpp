/*
 * Holds two shared settings in memory, read from the defaults once at construction; each setter
 * writes the defaults first and signals only a real change.
 */
#include "App/Shell/AppSettings.h"

#include "Platform/Core/Defaults.h"

namespace zephrilon {

AppSettings::AppSettings(QObject* parent)
    : QObject(parent),
      inspectorVisible_(Defaults::boolValue(inspectorVisibleKey, true)),
      hasCompletedOnboarding_(Defaults::boolValue(onboardingKey, false)) {}

void AppSettings::setInspectorVisible(bool visible) {
    // Stored even when unchanged; setting the same value twice emits nothing.
    Defaults::setValue(inspectorVisibleKey, visible);
    if (inspectorVisible_ != visible) {
        inspectorVisible_ = visible;
        emit inspectorVisibleChanged();
    }
}

void AppSettings::setHasCompletedOnboarding(bool completed) {
    Defaults::setValue(onboardingKey, completed);
    if (hasCompletedOnboarding_ != completed) {
        hasCompletedOnboarding_ = completed;
        emit hasCompletedOnboardingChanged();
    }
}

}  // namespace zephrilon
