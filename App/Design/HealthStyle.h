#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>

#include "App/Model/Health.h"

namespace zephrilon {

// How a drive's health looks wherever it is shown (the status pill, the tray's drive rows, the
// drive tiles): its symbol, text and tint. Beside them, how the drives' health adds up for the
// tray's icon and summary and the window's headline.
class HealthStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Each drive's health by domain identifier, as the model publishes it.
    using HealthMap = QHash<QString, Health>;

    // Ready and updating are healthy; a drive being checked is not yet, and the others need
    // attention. What is not healthy shows its text beside the drive.
    static bool isHealthy(const Health& health);
    // Whether the user must look at the drive: attention, offline or not showing in the file
    // manager.
    static bool needsAttention(const Health& health);
    // How many of the values need attention. The map's values count, not the drive list.
    static int needAttentionCount(const HealthMap& health);
    // How many of the values are being checked, and "checking <n> drive(s)".
    static int checkingCount(const HealthMap& health);
    static QString checkingText(int count);
    // "<n> drive need attention", "<n> drives need attention": the noun alone takes the plural.
    static QString needAttentionText(int count);
    // The tray's icon: "externaldrive.badge.exclamationmark" while some value needs attention,
    // else "externaldrive" (also for an empty map).
    static QString badgeSymbol(const HealthMap& health);

    Q_INVOKABLE static QString symbol(const zephrilon::Health& health);
    Q_INVOKABLE static QString text(const zephrilon::Health& health) { return health.text(); }
    Q_INVOKABLE static QColor tint(const zephrilon::Health& health);
};

}  // namespace zephrilon
