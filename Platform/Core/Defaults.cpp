#include "Platform/Core/Defaults.h"

#include <QSettings>

#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"

namespace zephrilon::Defaults {

namespace {

// Empty when there is no usable home: nothing is then read or kept.
QString settingsFile() {
    Paths::ensurePrivateFolder(Paths::configFolder());
    return fileURL();
}

// Writes what changed; a failure leaves the file as it was, and the change is lost.
void save(QSettings& store, const QString& key) {
    store.sync();
    if (store.status() != QSettings::NoError) {
        qCWarning(lcConfig, "cannot save the setting %s in %s", qUtf8Printable(key),
                  qUtf8Printable(store.fileName()));
    }
}

}  // namespace

QString fileURL() {
    return Paths::join(Paths::configFolder(), QStringLiteral("defaults.conf"));
}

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
    save(store, key);
}

void remove(const QString& key) {
    const QString file = settingsFile();
    if (file.isEmpty()) {
        return;
    }
    QSettings store(file, QSettings::IniFormat);
    store.remove(key);
    save(store, key);
}

}  // namespace zephrilon::Defaults
