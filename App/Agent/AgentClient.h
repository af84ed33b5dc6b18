#pragma once

#include <QString>
#include <array>
#include <optional>

namespace zephrilon {

// An assistant host the Agent Access window sets up, and the text the user copies into it to
// reach the bridge program.
class AgentClient {
public:
    enum class Case { claudeCode, claudeDesktop, other };
    static constexpr std::array<Case, 3> allCases{Case::claudeCode, Case::claudeDesktop,
                                                  Case::other};

    // Where Claude Desktop keeps its configuration on Linux, as the window shows it.
    static inline const QString claudeDesktopConfigPath =
        QStringLiteral("~/.config/Claude/claude_desktop_config.json");

    constexpr AgentClient(Case kind) : kind_(kind) {}  // NOLINT: a case is a client

    // "claudeCode", "claudeDesktop" or "other", matched exactly; nothing for any other text.
    static std::optional<AgentClient> fromRawValue(const QString& rawValue);

    Case kind() const { return kind_; }
    QString rawValue() const;
    // The host's name in the window's choice.
    QString title() const;
    // The sentence above its snippet.
    QString instructions() const;
    // What the user copies for the bridge program at `helperPath`: Claude Code's registration
    // command (the path shell-quoted when it holds anything but letters, digits and
    // "@%+=:,./_-"), Claude Desktop's configuration entry (the path a JSON string), or for any
    // other host the bare path.
    QString snippet(const QString& helperPath) const;

    // The bridge program: zephrilon-mcp beside the running program.
    static QString helperPath();

    bool operator==(const AgentClient&) const = default;

private:
    Case kind_;
};

}  // namespace zephrilon
