/*
 * Exercises the agent tool layer on its own, without a socket: dispatch by exact tool name, the
 * typed argument readers, drive resolution and the access guards, and the session transfer budget.
 * Each test builds an AppModel, calls AgentTools functions against it, and then checks the
 * returned responses and the model's audit log. AgentGuardsTest fixes one set of drives and
 * permissions in SetUp. Audit entries pile up over a test, so later checks also see earlier
 * refusals, and the order of calls in each test matters.
 */
#include <gtest/gtest.h>

#include "App/Agent/AgentTools.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"

namespace zephrilon {
namespace {

using AgentProtocol::Request;
using Level = AgentPermissions::Level;

// The refusal text that follows a drive name; it starts with a space so that "Photos" + advice
// reads as one sentence.
const QString advice = QStringLiteral(
    " is not shared with agents, or does not exist. Grant access in Zephrilon under Agent Access.");

// For example, drive("home", "Home") gives identifier "app.zephrilon.home", display name "Home",
// remote "home:" and backend "s3".
RuntimeConfig::Drive drive(const char* identifier, const char* name) {
    return {QStringLiteral("app.zephrilon.") + QLatin1String(identifier), QLatin1String(name),
            QLatin1String(identifier) + QLatin1Char(':'), QStringLiteral("s3")};
}

// A request whose arguments are the given JSON object, decoded as the bridge decodes it.
Request withArguments(const QByteArray& arguments, const char* tool = "get_file_info") {
    // The bytes are spliced in unescaped, so `arguments` must be well-formed JSON text for the
    // decoded request to carry them.
    return Request::decode(R"({"version":1,"token":"t","tool":")" + QByteArray(tool) +
                           R"(","arguments":)" + arguments + '}');
}

// One line per entry, in the log's own order, with refusals marked, so that a test can compare the
// whole log as one string.
QString summaries(const AgentAuditLog& log) {
    QStringList lines;
    for (const AgentAuditEntry& entry : log.entries) {
        lines.append(entry.summary() + (entry.allowed ? "" : " (refused)"));
    }
    return lines.join('\n');
}

// No drives are set, so the one tool that runs lists nothing, and its audit line reports 0 drives.
TEST(AgentTools, RunsOnlyToolsNamedExactlyAndAuditsNoUnknownName) {
    AppModel model;
    const struct {
        QString tool;
        QString error;  // empty: the tool ran
    } cases[] = {
        {"drive_status", {}},
        {"Drive_status", "Unknown tool Drive_status."},
        {"DRIVE_STATUS", "Unknown tool DRIVE_STATUS."},
        {"drive-status", "Unknown tool drive-status."},
        {" drive_status", "Unknown tool  drive_status."},
        {"", "Unknown tool ."},
        {"delete_everything", "Unknown tool delete_everything."},
    };
    // Only the exact lower-case spelling runs; the error repeats the name verbatim, so a leading
    // space gives a double space and the empty name gives "Unknown tool .".
    for (const auto& row : cases) {
        SCOPED_TRACE(row.tool.toStdString());
        const auto response =
            runToCompletion(AgentTools::run(Request{1, "t", row.tool, {}}, model));
        EXPECT_EQ(response.ok, row.error.isEmpty());
        EXPECT_EQ(response.error.value_or(QString()), row.error);
    }
    // Just one entry: unknown names are refused without being audited.
    EXPECT_EQ(summaries(model.agentAudit()), "drive_status \u2014 listed 0 drive(s)");
}

TEST(AgentTools, ReadsEachArgumentOnlyFromItsOwnJsonKind) {
    // Each reader accepts only its own JSON kind, so the string "20" is not a number. Fractions
    // are cut toward zero (20.7 gives 20, -2.9 gives -2), and 1e300, which lies outside qint64,
    // gives nothing.
    const struct {
        QByteArray json;
        std::optional<QString> text;
        std::optional<bool> flag;
        std::optional<qint64> number;
    } cases[] = {
        {R"("Work")", "Work", {}, {}}, {R"("")", "", {}, {}},      {R"("20")", "20", {}, {}},
        {"true", {}, true, {}},        {"false", {}, false, {}},   {"1", {}, {}, 1},
        {"20.7", {}, {}, 20},          {"-2.9", {}, {}, -2},       {"1e300", {}, {}, {}},
        {"null", {}, {}, {}},          {"[\"Work\"]", {}, {}, {}}, {R"({"a":true})", {}, {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.json.toStdString());
        const Request request = withArguments("{\"key\":" + row.json + '}');
        EXPECT_EQ(AgentTools::text(request, "key"), row.text);
        EXPECT_EQ(AgentTools::flag(request, "key"), row.flag);
        EXPECT_EQ(AgentTools::number(request, "key"), row.number);
    }
    // A missing key gives nothing from all three readers.
    const Request empty = withArguments("{}");
    EXPECT_EQ(AgentTools::text(empty, "key"), std::nullopt);
    EXPECT_EQ(AgentTools::flag(empty, "key"), std::nullopt);
    EXPECT_EQ(AgentTools::number(empty, "key"), std::nullopt);
}

// Two drives whose names differ only in case, the first not shared; a third shared for writing;
// a fourth never granted.
class AgentGuardsTest : public ::testing::Test {
protected:
    // The order is deliberate: "Work" comes before "WORK", so a case-insensitive lookup meets the
    // unshared drive first. Only WORK (read) and Home (readWrite) are shared; Work and Photos get
    // no level.
    void SetUp() override {
        model.setDrives({workLower, workUpper, home, photos});
        AgentPermissions permissions;
        permissions.isEnabled = true;
        permissions.setLevel(Level::read, workUpper.domainIdentifier);
        permissions.setLevel(Level::readWrite, home.domainIdentifier);
        model.setAgentPermissions(permissions);
    }

    // The per-drive levels stay as they are and only the master switch goes off, so any refusal
    // that follows comes from the switch alone.
    void switchOff() {
        AgentPermissions permissions = model.agentPermissions();
        permissions.isEnabled = false;
        model.setAgentPermissions(permissions);
    }

    static QStringList names(const QList<RuntimeConfig::Drive>& drives) {
        QStringList result;
        for (const RuntimeConfig::Drive& each : drives) {
            result.append(each.displayName);
        }
        return result;
    }

    const RuntimeConfig::Drive workLower = drive("work", "Work");
    const RuntimeConfig::Drive workUpper = drive("work2", "WORK");
    const RuntimeConfig::Drive home = drive("home", "Home");
    const RuntimeConfig::Drive photos = drive("photos", "Photos");
    AppModel model;
};

TEST_F(AgentGuardsTest, ResolveTakesTheFirstDriveOfTheNameAndOnlyWhenItIsShared) {
    const struct {
        QByteArray arguments;
        std::optional<QString> resolved;
        QString refusedAs;
    } cases[] = {
        {R"({"drive":"home"})", "Home", {}},
        {R"({"drive":"HOME"})", "Home", {}},
        {R"({"drive":"work"})", {}, "work"},  // the first "work" is not shared
        {R"({"drive":"Photos"})", {}, "Photos"},
        {R"({"drive":"Nowhere"})", {}, "Nowhere"},
        {R"({"drive":7})", {}, "that drive"},
        {R"({"drive":null})", {}, "that drive"},
        {R"({})", {}, "that drive"},
    };
    // Names match regardless of case ("HOME" finds Home). A drive argument that is not a string,
    // or is absent, is refused as "that drive".
    for (const auto& row : cases) {
        SCOPED_TRACE(row.arguments.toStdString());
        const Request request = withArguments(row.arguments);
        const auto resolved = AgentTools::resolve(request, model);
        EXPECT_EQ(resolved ? std::optional(resolved->displayName) : std::nullopt, row.resolved);
        if (resolved) {
            continue;
        }
        const auto refusal = AgentTools::refuse(request, model, QStringLiteral("read_file"));
        EXPECT_FALSE(refusal.ok);
        EXPECT_FALSE(refusal.result);
        EXPECT_EQ(refusal.error, row.refusedAs + advice);
        // The log keeps its newest entry first, so first() is the refusal just made.
        const AgentAuditEntry& entry = model.agentAudit().entries.first();
        EXPECT_EQ(entry.tool, QStringLiteral("read_file"));
        EXPECT_EQ(entry.drive, row.refusedAs);
        EXPECT_EQ(entry.detail, QStringLiteral("not shared with agents"));
        EXPECT_FALSE(entry.allowed);
    }

    // With the switch off, even Home, which is shared for writing, no longer resolves.
    switchOff();
    EXPECT_FALSE(AgentTools::resolve(withArguments(R"({"drive":"Home"})"), model));
}

TEST_F(AgentGuardsTest, ReadableGivesEverySharedDriveOfTheNameOrAnAuditedRefusal) {
    // With no name, every shared drive is returned in the model's order. Allowed lookups add
    // nothing to the audit log.
    auto readable = AgentTools::readable(model, QStringLiteral("storage_summary"), std::nullopt);
    EXPECT_EQ(names(readable.drives), (QStringList{"WORK", "Home"}));
    EXPECT_FALSE(readable.refused);
    // Unlike resolve, every shared drive of the name counts, not only the first of it.
    readable = AgentTools::readable(model, QStringLiteral("storage_summary"), "work");
    EXPECT_EQ(names(readable.drives), QStringList{"WORK"});
    EXPECT_TRUE(model.agentAudit().entries.isEmpty());

    // An unshared name yields no drives and an audited refusal.
    readable = AgentTools::readable(model, QStringLiteral("recent_changes"), "Photos");
    EXPECT_TRUE(readable.drives.isEmpty());
    ASSERT_TRUE(readable.refused);
    EXPECT_EQ(readable.refused->error, "Photos" + advice);

    switchOff();
    // With the switch off and no name, the refusal names no drive and uses its own message.
    readable = AgentTools::readable(model, QStringLiteral("find_duplicates"), std::nullopt);
    ASSERT_TRUE(readable.refused);
    EXPECT_EQ(readable.refused->error,
              QStringLiteral("No drives have been shared with agents. Grant access in Zephrilon "
                             "under Agent Access."));
    // Newest first: the later find_duplicates refusal is listed above recent_changes.
    EXPECT_EQ(summaries(model.agentAudit()),
              "find_duplicates \u2014 no drives granted (refused)\n"
              "recent_changes on Photos \u2014 not shared with agents (refused)");
}

TEST_F(AgentGuardsTest, TheBudgetReservesWhatItLetsThroughAndRefusesWhatWouldPassTheLimit) {
    const qint64 limit = model.agentBudget().limit;
    const auto check = [&](qint64 size) {
        return AgentTools::checkBudget(size, QStringLiteral("read_file"), QStringLiteral("Home"),
                                       model);
    };
    // checkBudget returns nothing when it lets a size through. Zero and negative sizes pass and
    // reserve nothing.
    EXPECT_FALSE(check(0));
    EXPECT_FALSE(check(-5));
    EXPECT_EQ(model.agentBudget().spent, 0);

    // Two requests in flight together: the first holds its share, so the second, which would
    // fit alone, is refused.
    EXPECT_FALSE(check(limit - 1'500'000));
    // spent goes from limit - 1,500,000 to limit - 500,000, so the next 1,000,000 exceeds the
    // 500,000 left and is refused without reserving anything.
    EXPECT_FALSE(check(1'000'000));
    const auto refused = check(1'000'000);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(
        refused->error,
        QStringLiteral("This would go past the transfer limit for this session (500 KB "
                       "left). The limit starts again at 2.15 GB the next time Zephrilon starts."));
    EXPECT_EQ(model.agentBudget().spent, limit - 500'000);

    // A failed transfer gives its share back; then exactly the rest passes, and one byte more
    // does not.
    AgentTools::refundBudget(1'000'000, model);
    // The refund is subtracted: limit - 500,000 - 1,000,000 = limit - 1,500,000.
    EXPECT_EQ(model.agentBudget().spent, limit - 1'500'000);
    EXPECT_FALSE(check(1'500'000));
    // A size equal to what is left passes, which brings spent exactly to the limit; any byte after
    // that is refused.
    EXPECT_EQ(model.agentBudget().spent, limit);
    const auto full = check(1);
    ASSERT_TRUE(full);
    EXPECT_EQ(
        full->error,
        QStringLiteral("This would go past the transfer limit for this session (Zero KB "
                       "left). The limit starts again at 2.15 GB the next time Zephrilon starts."));
    EXPECT_EQ(model.agentBudget().spent, limit);

    // Only the two refusals appear; the sizes it let through were reserved without an audit entry.
    EXPECT_EQ(summaries(model.agentAudit()),
              "read_file on Home \u2014 would exceed the transfer budget (refused)\n"
              "read_file on Home \u2014 would exceed the transfer budget (refused)");
}

}  // namespace
}  // namespace zephrilon
