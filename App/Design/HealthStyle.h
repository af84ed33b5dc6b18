#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

#include "App/Model/Health.h"

namespace zephrilon {

// How a drive's health looks wherever it is shown (the status pill, the tray's drive rows, the
// drive tiles): its symbol, text and tint.
class HealthStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE static QString symbol(const zephrilon::Health& health);
    Q_INVOKABLE static QString text(const zephrilon::Health& health) { return health.text(); }
    Q_INVOKABLE static QColor tint(const zephrilon::Health& health);
};

}  // namespace zephrilon
