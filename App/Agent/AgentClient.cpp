/*
 * Gives each assistant host its stored name, title, setup sentence and the snippet that points it
 * at the bridge program beside the app. The snippet quotes the program's path in the host's own
 * syntax: as one POSIX shell word for Claude Code's command, as a JSON string inside Claude
 * Desktop's configuration, and bare for any other host. fromRawValue() reverses rawValue() by
 * trying every case in allCases.
 */
#include "App/Agent/AgentClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace zephrilon {

namespace {

// The path as one word of a POSIX shell: as it stands when every character is one a shell
// leaves alone, else in single quotes, each quote inside written '\''.
QString shellWord(const QString& path) {
    // Anchored at both ends, so one character outside the set forces quoting; an empty path does
    // not match and becomes ''.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9@%+=:,./_-]+\\z"));
    if (plain.match(path).hasMatch()) {
        return path;
    }
    QString quoted = path;
    // Closes the quote, writes an escaped quote, reopens: e.g. /a b's becomes '/a b'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// The path as a JSON string, quotes included.
QString jsonString(const QString& path) {
    // Encoding a one-element array and dropping its brackets leaves the string with Qt's JSON
    // escaping; e.g. ["/x"] gives "/x".
    const QByteArray array = QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

std::optional<AgentClient> AgentClient::fromRawValue(const QString& rawValue) {
    for (const Case kind : allCases) {
        // Compares each case's raw value, so a new case needs only its entry in allCases and in
        // rawValue().
        if (AgentClient(kind).rawValue() == rawValue) {
            return AgentClient(kind);
        }
    }
    return std::nullopt;
}

QString AgentClient::rawValue() const {
    switch (kind_) {
        case Case::claudeCode:
            return QStringLiteral("claudeCode");
        case Case::claudeDesktop:
            return QStringLiteral("claudeDesktop");
        case Case::other:
            return QStringLiteral("other");
    }
    return {};
}

QString AgentClient::title() const {
    switch (kind_) {
        case Case::claudeCode:
            return QStringLiteral("Claude Code");
        case Case::claudeDesktop:
            return QStringLiteral("Claude Desktop");
        case Case::other:
            return QStringLiteral("Other");
    }
    return {};
}

QString AgentClient::instructions() const {
    switch (kind_) {
        case Case::claudeCode:
            return QStringLiteral(
                "Run this once in a terminal. It registers Zephrilon with Claude Code for every "
                "project.");
        case Case::claudeDesktop:
            return QStringLiteral(
                "Add this to Claude Desktop's configuration file, then quit and reopen Claude "
                "Desktop.");
        case Case::other:
            return QStringLiteral(
                "Any assistant that speaks the Model Context Protocol can use this. Run this "
                "program "
                "directly; it talks over standard input and output, and takes no arguments.");
    }
    return {};
}

QString AgentClient::snippet(const QString& helperPath) const {
    switch (kind_) {
        case Case::claudeCode:
            return QStringLiteral("claude mcp add zephrilon --scope user -- ") +
                   shellWord(helperPath);
        case Case::claudeDesktop:
            return QStringLiteral(
                       "{\n"
                       "  \"mcpServers\": {\n"
                       "    \"zephrilon\": {\n"
                       "      \"command\": %1\n"
                       "    }\n"
                       "  }\n"
                       "}")
                .arg(jsonString(helperPath));
        case Case::other:
            return helperPath;
    }
    return {};
}

// The directory of the running executable, not the working directory.
QString AgentClient::helperPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zephrilon-mcp");
}

}  // namespace zephrilon
