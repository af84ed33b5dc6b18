/*
 * Serves the bundle's entries from a JSON resource, read once and kept, unless tests set an
 * override, which entries() checks first on every call.
 */
#include "Platform/Core/BundleInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace zephrilon::BundleInfo {

namespace {

std::optional<QVariantMap>& overridden() {
    static std::optional<QVariantMap> entries;
    return entries;
}

QVariantMap builtEntries() {
    QFile file(QStringLiteral(":/zephrilon/bundle/info.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A missing resource, invalid JSON or a non-object document all give an empty map.
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

}  // namespace

QVariantMap entries() {
    if (overridden()) {
        return *overridden();
    }
    static const QVariantMap built = builtEntries();
    return built;
}

std::optional<QString> text(const QString& key) {
    const QVariant value = entries().value(key);
    // A number or other non-text value gives nothing rather than a converted string.
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

void overrideEntries(std::optional<QVariantMap> entries) {
    overridden() = std::move(entries);
}

}  // namespace zephrilon::BundleInfo
