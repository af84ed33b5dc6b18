#include "Platform/Core/Defaults.h"

#include <QSettings>

#include "Platform/Core/Paths.h"

namespace zephrilon::Defaults {

namespace {

// Empty when there is no usable home: nothing is then read or kept.
QString settingsFile() {
    const QString folder = Paths::configFolder();
    Paths::ensurePrivateFolder(folder);
    return Paths::join(folder, QStringLiteral("defaults.conf"));
}

}  // namespace

QVariant value(const QString& key, const QVariant& fallback) {
    const QString file = settingsFile();
    if (file.isEmpty()) {
        return fallback;
    }
    const QSettings store(file, QSettings::IniFormat);
    return store.value(key, fallback);
}

bool boolValue(const QString& key, bool fallback) {
    return value(key, fallback).toBool();
}

QString stringValue(const QString& key) {
    return value(key).toString();
}

void setValue(const QString& key, const QVariant& value) {
    const QString file = settingsFile();
    if (file.isEmpty()) {
        return;
    }
    QSettings store(file, QSettings::IniFormat);
    store.setValue(key, value);
    store.sync();
}

void remove(const QString& key) {
    const QString file = settingsFile();
    if (file.isEmpty()) {
        return;
    }
    QSettings store(file, QSettings::IniFormat);
    store.remove(key);
    store.sync();
}

}  // namespace zephrilon::Defaults
