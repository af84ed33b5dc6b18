#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace zephrilon {

// The user settings every window shares, kept in the user defaults. The app entry makes one for
// the whole process and every writer goes through it, so a change made in one window (or by
// onboarding) reaches all of them at once, and the next launch.
class AppSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app entry makes the one instance")
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY
                   inspectorVisibleChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE
                   setHasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
public:
    static inline const QString inspectorVisibleKey = QStringLiteral("inspectorVisible");
    // Also read by the model's start-up, which installs the service only once it is true.
    static inline const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");

    // Reads the stored values (true and false when never stored).
    explicit AppSettings(QObject* parent = nullptr);

    bool inspectorVisible() const { return inspectorVisible_; }
    void setInspectorVisible(bool visible);
    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    void setHasCompletedOnboarding(bool completed);

signals:
    void inspectorVisibleChanged();
    void hasCompletedOnboardingChanged();

private:
    bool inspectorVisible_;
    bool hasCompletedOnboarding_;
};

}  // namespace zephrilon
