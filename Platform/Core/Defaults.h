#pragma once

#include <QString>
#include <QVariant>

namespace zephrilon::Defaults {

// The app's small persistent settings (flags, identities), kept in
// ~/.config/zephrilon/defaults.conf. Keys are the product's own key names.

// The file they are kept in; empty when there is no usable home.
QString fileURL();

QVariant value(const QString& key, const QVariant& fallback = {});
bool boolValue(const QString& key, bool fallback = false);
QString stringValue(const QString& key);
void setValue(const QString& key, const QVariant& value);
void remove(const QString& key);

}  // namespace zephrilon::Defaults
