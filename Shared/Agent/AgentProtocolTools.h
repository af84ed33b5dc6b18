#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The tool catalogue an assistant learns from the MCP server's tool listing: the eleven tools
// the app's bridge runs, their descriptions and the JSON Schema of their arguments. The tool
// names and argument keys are the contract with the app's tool dispatch.
namespace zephrilon::AgentProtocol {

struct Property {
    QString type;  // the JSON Schema type: "string", "integer" or "boolean"
    QString description;
};

struct Tool {
    QString name;  // sent as "tool" on the bridge
    QString description;
    QMap<QString, Property> properties;  // keyed by argument name
    QStringList required;                // argument names, in the order given

    // {"type":"object","properties":{key:{"type","description"}…},"required":[…]}, with
    // "properties" and "required" present even when empty.
    QVariantMap inputSchema() const;
};

// The eleven tools, "search_drives" first and "drive_status" last.
const QList<Tool>& tools();
// One {"name","description","inputSchema"} per tool, in catalogue order.
QVariantList toolDefinitions();

// Whether the tool changes what a drive holds: "write_file" and "transfer_file".
bool changesFiles(const QString& tool);
// How an assistant learns the outcome of a change still under way, in the same words wherever
// it is told so: "To learn its outcome, call recent_changes or …".
QString outcomeAdvice();
// The answer to a change the app has not answered within the MCP server's wait.
QString changeUnderWayText();

}  // namespace zephrilon::AgentProtocol
