#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

// What the app bundle says of itself, as entries of its information list, generated at build
// time: "CFBundleShortVersionString", the version, and "CFBundleVersion", the build number
// (absent when the build was given none).
namespace zephrilon::BundleInfo {

inline const QString shortVersionKey = QStringLiteral("CFBundleShortVersionString");
inline const QString buildNumberKey = QStringLiteral("CFBundleVersion");

QVariantMap entries();
// The entry, when it is present and is text.
std::optional<QString> text(const QString& key);

// Makes entries() give these (any values, text or not) until called again with nothing, when
// the built entries come back. For tests.
void overrideEntries(std::optional<QVariantMap> entries);

}  // namespace zephrilon::BundleInfo
