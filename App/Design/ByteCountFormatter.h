#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Platform/Core/ByteCount.h"

namespace zephrilon {

// Byte counts for QML, as ByteCount.format(bytes): every size a window shows goes through it.
class ByteCountFormatter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ByteCount)
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE static QString format(qint64 byteCount) { return ByteCount::format(byteCount); }
};

}  // namespace zephrilon
