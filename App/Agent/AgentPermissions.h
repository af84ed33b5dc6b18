#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <array>
#include <optional>

namespace zephrilon {

// What the user lets assistants do: a level per drive, keyed by the drive's domain identifier,
// under one master switch. Kept in the container's "agent-permissions.json".
struct AgentPermissions {
    enum class Level { none, read, readWrite };
    static constexpr std::array<Level, 3> allLevels{Level::none, Level::read, Level::readWrite};
    // "none", "read", "readWrite"
    static QString rawValue(Level level);
    // Matched exactly, case included.
    static std::optional<Level> levelFromRawValue(const QString& rawValue);

    static constexpr const char* fileName = "agent-permissions.json";

    QMap<QString, Level> grants;
    bool isEnabled = false;

    bool operator==(const AgentPermissions&) const = default;

    // Keeps only the grants of the given domain identifiers.
    void prune(const QSet<QString>& keeping);
    // The effective level: none while the switch is off or the drive has no grant.
    Level level(const QString& domainIdentifier) const;
    // `none` removes the drive's grant; the switch is not touched.
    void setLevel(Level level, const QString& domainIdentifier);

    // {"grants":{…},"isEnabled":…}, compact.
    QByteArray encode() const;
    // Both keys required, levels matched exactly; throws DecodingError.
    static AgentPermissions decode(const QByteArray& bytes);
    // The container's file; nothing when it is missing, unreadable or does not decode.
    static std::optional<AgentPermissions> load();
    // Rewrites the container's file; failures are silent.
    void persist() const;
};

}  // namespace zephrilon
