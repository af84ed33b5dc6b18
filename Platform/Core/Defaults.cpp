#include "Platform/Core/Defaults.h"

#include <QSettings>

#include "Platform/Core/Paths.h"

namespace zephrilon::Defaults {

namespace {

QString settingsFile() {
    Paths::ensurePrivateFolder(Paths::configFolder());
    return Paths::configFolder() + QStringLiteral("/defaults.conf");
}

}  // namespace

QVariant value(const QString& key, const QVariant& fallback) {
    const QSettings store(settingsFile(), QSettings::IniFormat);
    return store.value(key, fallback);
}

bool boolValue(const QString& key, bool fallback) {
    return value(key, fallback).toBool();
}

QString stringValue(const QString& key) {
    return value(key).toString();
}

void setValue(const QString& key, const QVariant& value) {
    QSettings store(settingsFile(), QSettings::IniFormat);
    store.setValue(key, value);
    store.sync();
}

void remove(const QString& key) {
    QSettings store(settingsFile(), QSettings::IniFormat);
    store.remove(key);
    store.sync();
}

}  // namespace zephrilon::Defaults
