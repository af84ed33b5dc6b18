/*
 * Describes the eleven tools the bridge offers an assistant and turns them into the JSON Schema
 * maps that the MCP tool listing carries. makeTools builds the list once, and tools keeps it in a
 * function-local static for the rest of the run. toolDefinitions maps each entry through
 * Tool::inputSchema in catalogue order. changesFiles picks out the two tools that alter a drive,
 * and outcomeAdvice and changeUnderWayText give the fixed wording used when such a change goes
 * unanswered.
 */
#include "Shared/Agent/AgentProtocolTools.h"

namespace zephrilon::AgentProtocol {

namespace {

// Each helper pairs a description, decoded from UTF-8, with one of the three JSON Schema type
// names that Property takes.
Property text(const char* description) {
    return {QStringLiteral("string"), QString::fromUtf8(description)};
}

Property integer(const char* description) {
    return {QStringLiteral("integer"), QString::fromUtf8(description)};
}

Property boolean(const char* description) {
    return {QStringLiteral("boolean"), QString::fromUtf8(description)};
}

QList<Tool> makeTools() {
    // Properties shared by several tools are built once and copied into each entry, so their
    // wording is the same wherever they appear.
    const Property driveName = text("The drive's name.");
    const Property filePath = text("Path to the file within the drive.");
    // Used only by storage_summary and recent_changes, neither of which requires its drive
    // argument.
    const Property driveFilter = text("Limit to one drive by name. Omit for all permitted drives.");
    // Each entry holds a name, a description, properties keyed by argument name, and the required
    // names. Every required name is one of the entry's own properties, and a tool without required
    // arguments passes an empty list. The defaults named in the descriptions are text only;
    // nothing here applies them. The order of the entries is the order that tools() and
    // toolDefinitions give.
    return {
        {QStringLiteral("search_drives"),
         QStringLiteral("Search file and folder names across every connected cloud drive at once. "
                        "Uses locally held metadata, so it returns instantly and downloads "
                        "nothing."),
         {{QStringLiteral("query"), text("What to search for. Matches anywhere in the name.")},
          {QStringLiteral("limit"), integer("Maximum results. Defaults to 50.")}},
         {QStringLiteral("query")}},
        {QStringLiteral("list_directory"),
         QStringLiteral("List the contents of a folder on a connected drive."),
         {{QStringLiteral("drive"), text("The drive's name, as shown in the file manager.")},
          {QStringLiteral("path"), text("Folder path within the drive. Empty for the top level.")}},
         {QStringLiteral("drive")}},
        {QStringLiteral("get_file_info"),
         QStringLiteral("Details for one file: size, dates, which drive it is on, and crucially "
                        "whether it is already downloaded to this computer or still a "
                        "placeholder \u2014 reading a placeholder means transferring it."),
         {{QStringLiteral("drive"), driveName}, {QStringLiteral("path"), filePath}},
         {QStringLiteral("drive"), QStringLiteral("path")}},
        {QStringLiteral("read_file"),
         QStringLiteral("Read a file's contents as text. Downloads it first if it is not already "
                        "on this computer, so check get_file_info for large files."),
         {{QStringLiteral("drive"), driveName},
          {QStringLiteral("path"), filePath},
          {QStringLiteral("max_bytes"),
           integer("Refuse to read beyond this size. Defaults to 1048576.")}},
         {QStringLiteral("drive"), QStringLiteral("path")}},
        // No check that the file changed remotely since it was read is made, so the
        // description promises none.
        {QStringLiteral("write_file"),
         QStringLiteral("Write text to a file on a drive. Requires write access for that drive. "
                        "What it replaces is kept so the user can undo it. Pass dry_run to plan "
                        "without writing."),
         {{QStringLiteral("drive"), driveName},
          {QStringLiteral("path"), filePath},
          {QStringLiteral("content"), text("The text to write.")},
          {QStringLiteral("dry_run"), boolean("Report what would happen without doing it. Use "
                                              "this to show the user a plan first.")}},
         {QStringLiteral("drive"), QStringLiteral("path"), QStringLiteral("content")}},
        {QStringLiteral("find_duplicates"),
         QStringLiteral("Find files that appear more than once across the connected drives, "
                        "matched on size and name. Answers \"what is wasting space\" without "
                        "downloading anything. Results are candidates: Zephrilon confirms "
                        "contents by fingerprint before it will delete anything."),
         {{QStringLiteral("minimum_bytes"),
           integer("Ignore files smaller than this. Defaults to 65536.")},
          {QStringLiteral("limit"), integer("Maximum groups to return. Defaults to 25.")}},
         {}},
        {QStringLiteral("storage_summary"),
         QStringLiteral("Where the space goes: per drive, the largest files known locally, plus "
                        "the provider's own total where it reports one. Uses held metadata, so it "
                        "downloads nothing."),
         {{QStringLiteral("drive"), driveFilter},
          {QStringLiteral("limit"), integer("Largest files to list per drive. Defaults to 10.")}},
         {}},
        {QStringLiteral("recent_changes"),
         QStringLiteral("What has changed recently across the connected drives, newest first "
                        "\u2014 useful for \"what did I touch this week\" without opening each "
                        "one."),
         {{QStringLiteral("drive"), driveFilter},
          {QStringLiteral("limit"), integer("Maximum items. Defaults to 25.")}},
         {}},
        {QStringLiteral("transfer_file"),
         QStringLiteral("Copy or move a file from one connected drive to another. Requires write "
                        "access to the destination, and to the source as well when moving, since "
                        "a move deletes the original."),
         {{QStringLiteral("from_drive"), text("The drive the file is on now.")},
          {QStringLiteral("path"), text("Path to the file within that drive.")},
          {QStringLiteral("to_drive"), text("The drive to send it to.")},
          {QStringLiteral("to_folder"), text("Destination folder. Empty for the top level.")},
          {QStringLiteral("move"),
           boolean("Remove the original after copying. Defaults to false.")},
          {QStringLiteral("dry_run"), boolean("Report what would happen without doing it.")}},
         {QStringLiteral("from_drive"), QStringLiteral("path"), QStringLiteral("to_drive")}},
        {QStringLiteral("propose_cleanup"),
         QStringLiteral("One call that answers \"what can I safely get rid of\": duplicate copies, "
                        "and large files that have not changed in a long time. Proposes only "
                        "\u2014 nothing is deleted, and the user acts on it in Zephrilon."),
         {{QStringLiteral("stale_after_days"),
           integer("Treat files untouched for this long as stale. Defaults to 365.")},
          {QStringLiteral("minimum_bytes"),
           integer("Ignore files smaller than this. Defaults to 10485760.")}},
         {}},
        {QStringLiteral("drive_status"),
         QStringLiteral("Which drives are connected, whether each is healthy, how much each keeps "
                        "on this computer, and what the agent is permitted to do with it."),
         {},
         {}},
    };
}

}  // namespace

// Properties come out in key order, as QMap iterates, not in the order makeTools lists them; for
// read_file that is drive, max_bytes, path.
QVariantMap Tool::inputSchema() const {
    QVariantMap schemaProperties;
    for (auto property = properties.begin(); property != properties.end(); ++property) {
        // Each property becomes a map holding only its type and description; the argument name is
        // its key, not a member.
        schemaProperties.insert(
            property.key(), QVariantMap{{QStringLiteral("type"), property->type},
                                        {QStringLiteral("description"), property->description}});
    }
    // required goes in as a QStringList, which AnyCodable's writer writes as an array, giving []
    // when empty.
    return {
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), schemaProperties},
        {QStringLiteral("required"), QVariant(required)},
    };
}

const QList<Tool>& tools() {
    // A function-local static is initialised once, on the first call, even with concurrent
    // callers, and lives to the end of the program, so the returned reference stays valid.
    static const QList<Tool> catalogue = makeTools();
    return catalogue;
}

QVariantList toolDefinitions() {
    QVariantList definitions;
    // New maps are built on every call; the catalogue is read through a const reference and left
    // unchanged.
    for (const Tool& tool : tools()) {
        definitions.append(QVariantMap{
            {QStringLiteral("name"), tool.name},
            {QStringLiteral("description"), tool.description},
            {QStringLiteral("inputSchema"), tool.inputSchema()},
        });
    }
    return definitions;
}

bool changesFiles(const QString& tool) {
    // This is an exact, case-sensitive match: any other name, including an unknown one, counts as
    // not changing files.
    return tool == QLatin1String("write_file") || tool == QLatin1String("transfer_file");
}

QString outcomeAdvice() {
    // This is a complete sentence on its own, so it can end another text, as changeUnderWayText
    // does.
    return QStringLiteral(
        "To learn its outcome, call recent_changes or see the activity in Zephrilon's Agent "
        "Access window before asking for it again.");
}

QString changeUnderWayText() {
    // The first part ends with a space so that the advice joins it as a second sentence.
    return QStringLiteral(
               "Zephrilon has not answered in time, but this change may still be under "
               "way. ") +
           outcomeAdvice();
}

}  // namespace zephrilon::AgentProtocol
