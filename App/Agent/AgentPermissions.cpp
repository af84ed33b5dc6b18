#include "App/Agent/AgentPermissions.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "App/Agent/AgentFiles.h"
#include "Platform/Core/JsonRead.h"

namespace zephrilon {

QString AgentPermissions::rawValue(Level level) {
    switch (level) {
        case Level::none:
            return QStringLiteral("none");
        case Level::read:
            return QStringLiteral("read");
        case Level::readWrite:
            return QStringLiteral("readWrite");
    }
    return {};
}

std::optional<AgentPermissions::Level> AgentPermissions::levelFromRawValue(
    const QString& rawValue) {
    for (const Level level : allLevels) {
        if (AgentPermissions::rawValue(level) == rawValue) {
            return level;
        }
    }
    return std::nullopt;
}

void AgentPermissions::prune(const QSet<QString>& keeping) {
    grants.removeIf([&](const auto& grant) { return !keeping.contains(grant.key()); });
}

AgentPermissions::Level AgentPermissions::level(const QString& domainIdentifier) const {
    return isEnabled ? grants.value(domainIdentifier, Level::none) : Level::none;
}

void AgentPermissions::setLevel(Level level, const QString& domainIdentifier) {
    if (level == Level::none) {
        grants.remove(domainIdentifier);
    } else {
        grants.insert(domainIdentifier, level);
    }
}

QByteArray AgentPermissions::encode() const {
    QJsonObject grantObject;
    for (auto grant = grants.begin(); grant != grants.end(); ++grant) {
        grantObject.insert(grant.key(), rawValue(grant.value()));
    }
    const QJsonObject root{
        {QStringLiteral("grants"), grantObject},
        {QStringLiteral("isEnabled"), isEnabled},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

AgentPermissions AgentPermissions::decode(const QByteArray& bytes) {
    const QJsonObject root = JsonRead::object(bytes);
    AgentPermissions permissions;
    const QJsonObject grantObject = JsonRead::object(root, QStringLiteral("grants"));
    for (auto grant = grantObject.begin(); grant != grantObject.end(); ++grant) {
        const auto level = levelFromRawValue(JsonRead::string(grantObject, grant.key()));
        if (!level) {
            throw DecodingError(QStringLiteral("unknown level for \"%1\"").arg(grant.key()));
        }
        permissions.grants.insert(grant.key(), *level);
    }
    permissions.isEnabled = JsonRead::boolean(root, QStringLiteral("isEnabled"));
    return permissions;
}

std::optional<AgentPermissions> AgentPermissions::load() {
    return AgentFiles::load<AgentPermissions>(QLatin1String(fileName));
}

void AgentPermissions::persist() const {
    AgentFiles::write(QLatin1String(fileName), encode());
}

}  // namespace zephrilon
