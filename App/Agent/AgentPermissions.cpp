/*
 * Encodes and decodes the assistant permission record, a map from domain identifier to level plus
 * a master switch, and loads it from the container file. Decoding is strict: a missing key or an
 * unknown level throws. load() works in stages. It gives nothing when there is no file and sets
 * aside whatever non-file stands in its place. When the file does not decode, it keeps a copy,
 * salvages with regular expressions whatever grants and switch value are still readable, and
 * writes those back in place. setLevel never stores none, so grants set through it hold only read
 * or readWrite.
 */
#include "App/Agent/AgentPermissions.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "App/Agent/AgentFiles.h"
#include "Platform/Core/DamagedFiles.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/Logging.h"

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
    // Reached only for a value outside the three enumerators. The empty text it gives matches no
    // level.
    return {};
}

std::optional<AgentPermissions::Level> AgentPermissions::levelFromRawValue(
    const QString& rawValue) {
    // Compares against rawValue itself, so parsing and encoding always use the same text.
    for (const Level level : allLevels) {
        if (AgentPermissions::rawValue(level) == rawValue) {
            return level;
        }
    }
    return std::nullopt;
}

void AgentPermissions::prune(const QSet<QString>& keeping) {
    // Drops the grant of every drive not in keeping; an empty set clears them all.
    grants.removeIf([&](const auto& grant) { return !keeping.contains(grant.key()); });
}

AgentPermissions::Level AgentPermissions::level(const QString& domainIdentifier) const {
    // Grants are kept while the switch is off, so turning it back on restores them as they were.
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
        // A grant whose value is not a string throws in JsonRead, and an unknown string throws
        // below, so one bad grant fails the whole decode.
        const auto level = levelFromRawValue(JsonRead::string(grantObject, grant.key()));
        if (!level) {
            throw DecodingError(QStringLiteral("unknown level for \"%1\"").arg(grant.key()));
        }
        permissions.grants.insert(grant.key(), *level);
    }
    permissions.isEnabled = JsonRead::boolean(root, QStringLiteral("isEnabled"));
    return permissions;
}

namespace {

// What can be read of a file that does not decode: each grant of a known level, and whether
// access is on (off when that cannot be read).
AgentPermissions salvaged(const QByteArray& bytes) {
    // Matches any quoted key followed by a quoted read or readWrite level, wherever it stands in
    // the text. The key group allows backslash escapes, so a key holding an escaped quote is
    // captured whole. A none level is never matched.
    static const QRegularExpression grant(
        QStringLiteral(R"re("((?:[^"\\]|\\.)*)"\s*:\s*"(read|readWrite)")re"));
    static const QRegularExpression enabled(QStringLiteral(R"re("isEnabled"\s*:\s*true\b)re"));
    const QString text = QString::fromUtf8(bytes);
    AgentPermissions permissions;
    for (const QRegularExpressionMatch& match : grant.globalMatch(text)) {
        // The key as JSON writes it, escapes and all.
        const QJsonArray key =
            QJsonDocument::fromJson("[\"" + match.captured(1).toUtf8() + "\"]").array();
        const auto level = AgentPermissions::levelFromRawValue(match.captured(2));
        if (key.size() == 1 && !key.first().toString().isEmpty() && level) {
            permissions.grants.insert(key.first().toString(), *level);
        }
    }
    // Anything but a literal true, including a switch that cannot be read, leaves access off.
    permissions.isEnabled = enabled.match(text).hasMatch();
    return permissions;
}

}  // namespace

std::optional<AgentPermissions> AgentPermissions::load() {
    const auto path = AgentFiles::path(QLatin1String(fileName));
    const QFileInfo info(path.value_or(QString()));
    // A dangling link makes exists() false but isSymLink() true, so it still counts as something
    // in the file's place.
    if (!path || (!info.exists() && !info.isSymLink())) {
        return std::nullopt;
    }
    if (!info.isFile()) {
        // Something else stands in its place: moved away, so that the grants can be saved.
        DamagedFiles::setAside(*path);
        return std::nullopt;
    }
    const auto bytes = AgentFiles::read(QLatin1String(fileName));
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return decode(*bytes);
    } catch (const DecodingError& error) {
        // After logging, control falls through to the salvage path below.
        qCWarning(lcAgent, "%s does not decode: %s", fileName, error.what());
    }
    // The file is kept as it was, and the grants that could be read are saved in its place.
    if (!DamagedFiles::keepCopy(*path)) {
        return std::nullopt;
    }
    AgentPermissions permissions = salvaged(*bytes);
    // persist() fails silently, so the salvaged grants are returned even when they could not be
    // saved.
    permissions.persist();
    return permissions;
}

void AgentPermissions::persist() const {
    AgentFiles::write(QLatin1String(fileName), encode());
}

}  // namespace zephrilon
