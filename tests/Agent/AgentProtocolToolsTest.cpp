/*
 * Tests the agent's tool catalogue: the order and shape of toolDefinitions(), the JSON schemas
 * built from each Tool's properties and required list, and some exact description texts. tool()
 * finds a tool by name, and compact() writes any value through AnyCodable, so schemas compare as
 * compact JSON text.
 */
#include <gtest/gtest.h>
#include <QStringList>

#include "Shared/Agent/AgentProtocolTools.h"
#include "Shared/Agent/AnyCodable.h"

using namespace zephrilon;

namespace {

// Throws out_of_range for an unknown name, so a misspelt name fails the test rather than returning
// a reference to nothing.
const AgentProtocol::Tool& tool(const QString& name) {
    for (const AgentProtocol::Tool& candidate : AgentProtocol::tools()) {
        if (candidate.name == name) {
            return candidate;
        }
    }
    throw std::out_of_range(name.toStdString());
}

std::string compact(const QVariant& value) {
    QByteArray out;
    // writeJson appends the compact JSON of the value to out.
    AnyCodable(value).writeJson(out);
    return out.toStdString();
}

}  // namespace

TEST(AgentProtocolTools, ListsTheElevenToolsInOrderWithTheirSchemas) {
    QStringList names;
    for (const QVariant& definition : AgentProtocol::toolDefinitions()) {
        const QVariantMap members = definition.toMap();
        // Every definition has exactly these three keys; QVariantMap gives its keys sorted.
        EXPECT_EQ(members.keys(),
                  (QStringList{QStringLiteral("description"), QStringLiteral("inputSchema"),
                               QStringLiteral("name")}));
        names.append(members.value(QStringLiteral("name")).toString());
    }
    // Exactly eleven tools, in this order.
    EXPECT_EQ(names,
              (QStringList{"search_drives", "list_directory", "get_file_info", "read_file",
                           "write_file", "find_duplicates", "storage_summary", "recent_changes",
                           "transfer_file", "propose_cleanup", "drive_status"}));

    // A tool without properties still has empty properties and required members in its schema.
    EXPECT_EQ(compact(tool("drive_status").inputSchema()),
              R"({"properties":{},"required":[],"type":"object"})");
    const AgentProtocol::Tool& transfer = tool("transfer_file");
    EXPECT_EQ(transfer.properties.size(), 6);
    // transfer_file has six properties but only three are required. write_file's drive, path,
    // content shows that required keeps the tool's own order, not alphabetical order.
    EXPECT_EQ(compact(transfer.inputSchema().value("required")),
              R"(["from_drive","path","to_drive"])");
    EXPECT_EQ(compact(tool("write_file").inputSchema().value("required")),
              R"(["drive","path","content"])");
    EXPECT_EQ(compact(tool("get_file_info").inputSchema().value("properties")),
              R"({"drive":{"description":"The drive's name.","type":"string"},)"
              R"("path":{"description":"Path to the file within the drive.","type":"string"}})");
    // These four tools take only optional arguments.
    for (const char* name :
         {"find_duplicates", "storage_summary", "recent_changes", "propose_cleanup"}) {
        EXPECT_TRUE(tool(name).required.isEmpty()) << name;
    }
}

TEST(AgentProtocolTools, DescriptionsSpeakOfThisComputerAndPromiseNoRemoteChangeCheck) {
    // The same property name can carry different descriptions in different tools.
    EXPECT_EQ(tool("read_file").properties.value("drive").description, "The drive's name.");
    EXPECT_EQ(tool("list_directory").properties.value("drive").description,
              "The drive's name, as shown in the file manager.");
    EXPECT_EQ(tool("write_file").description,
              "Write text to a file on a drive. Requires write access for that drive. What it "
              "replaces is kept so the user can undo it. Pass dry_run to plan without writing.");
    // It lists files, never folders.
    EXPECT_EQ(tool("storage_summary").description,
              "Where the space goes: per drive, the largest files known locally, plus the "
              "provider's own total where it reports one. Uses held metadata, so it downloads "
              "nothing.");
    EXPECT_EQ(tool("recent_changes").description,
              QString::fromUtf8("What has changed recently across the connected drives, newest "
                                "first \xe2\x80\x94 useful for \"what did I touch this week\" "
                                "without opening each one."));
    // No tool or property description may contain the words checked here, and tool descriptions
    // use no left curly quote (U+201C).
    for (const AgentProtocol::Tool& each : AgentProtocol::tools()) {
        SCOPED_TRACE(each.name.toStdString());
        EXPECT_FALSE(each.description.contains("Mac"));
        EXPECT_FALSE(each.description.contains("Finder"));
        EXPECT_FALSE(each.description.contains(QChar(0x201C)));  // quotes are plain
        for (const AgentProtocol::Property& property : each.properties) {
            EXPECT_FALSE(property.description.contains("Finder"));
        }
    }
    // Each of these two descriptions has exactly one em dash (U+2014).
    EXPECT_EQ(tool("get_file_info").description.count(QChar(0x2014)), 1);
    EXPECT_EQ(tool("propose_cleanup").description.count(QChar(0x2014)), 1);
}
