/*
 * Tests AppModel's agent state: the audit log, the undo journal, the permission grants, the call
 * budget and the skill notice. Each test acts through the model and checks the change signals
 * counted by QSignalSpy. Where a file is involved, it also checks what the static load() functions
 * read back from the app-group container. The helpers give entries increasing dates and numbered
 * details or paths, so the order of entries and which ones were evicted can be read from the
 * results.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Model/AppModel.h"
#include "Shared/Config/AppGroup.h"
#include "support/FileMode.h"

namespace zephrilon {
namespace {

using Level = AgentPermissions::Level;

QString containerFile(const char* name) {
    return *AppGroup::containerURL() + '/' + QLatin1String(name);
}

AgentAuditEntry auditEntry(int number) {
    // number shifts the timestamp and appears in the detail, so entry 200 reads "listed 200
    // drive(s)".
    return {QUuid::createUuid(),
            QDateTime::fromSecsSinceEpoch(1'800'000'000 + number, Qt::UTC),
            QStringLiteral("drive_status"),
            std::nullopt,
            QStringLiteral("listed %1 drive(s)").arg(number),
            true};
}

UndoEntry undoEntry(int number) {
    UndoEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.date = QDateTime::fromSecsSinceEpoch(1'800'000'000 + number, Qt::UTC);
    entry.tool = QStringLiteral("write_file");
    entry.drive = QStringLiteral("Work");
    entry.driveDomain = QStringLiteral("app.zephrilon.work");
    entry.path = QStringLiteral("notes-%1.txt").arg(number);
    entry.createdFile = true;
    // Only entry 0 is undone, which lets the test show that the oldest entry is dropped even when
    // it is undone.
    entry.undone = number == 0;
    return entry;
}

TEST(AgentModel, RecordingKeepsTheNewestEntriesInMemoryAndOnDisk) {
    AppModel model;
    QSignalSpy auditChanged(&model, &AppModel::agentAuditChanged);
    QSignalSpy journalChanged(&model, &AppModel::undoJournalChanged);
    // 201 audit and 101 undo records are one past the caps asserted below, 200 and 100.
    for (int number = 0; number <= 200; ++number) {
        model.recordAudit(auditEntry(number));
    }
    for (int number = 0; number <= 100; ++number) {
        model.recordUndo(undoEntry(number));
    }
    // Every record call emits once, including calls that evict an entry.
    EXPECT_EQ(auditChanged.count(), 201);
    EXPECT_EQ(journalChanged.count(), 101);

    // The 201st entry pushed the first out; the 101st the first change, undone or not.
    const auto& audit = model.agentAudit().entries;
    ASSERT_EQ(audit.size(), 200);
    // Entries are newest first: first is number 200 and last number 1, because number 0 was
    // evicted.
    EXPECT_EQ(audit.first().detail, QStringLiteral("listed 200 drive(s)"));
    EXPECT_EQ(audit.last().detail, QStringLiteral("listed 1 drive(s)"));
    EXPECT_EQ(AgentAuditLog::load(), model.agentAudit());
    const auto& journal = model.undoJournal().entries;
    ASSERT_EQ(journal.size(), 100);
    EXPECT_EQ(journal.first().path, QStringLiteral("notes-100.txt"));
    EXPECT_EQ(journal.last().path, QStringLiteral("notes-1.txt"));
    EXPECT_EQ(UndoJournal::load(), model.undoJournal());
    // Both files are written with mode 0600, read and write for the owner only.
    EXPECT_EQ(fixtures::fileMode(containerFile("agent-audit.json")), 0600);
    EXPECT_EQ(fixtures::fileMode(containerFile("agent-undo.json")), 0600);

    // Clearing the log empties it, on disk too.
    model.clearAgentAudit();
    EXPECT_TRUE(model.agentAudit().entries.isEmpty());
    EXPECT_EQ(AgentAuditLog::load(), AgentAuditLog());

    // Assigning the journal writes nothing by itself; persisting does.
    UndoJournal marked = model.undoJournal();
    marked.markUndone(journal.first().id);
    model.setUndoJournal(marked);
    EXPECT_NE(UndoJournal::load(), marked);
    model.persistUndoJournal();
    EXPECT_EQ(UndoJournal::load(), marked);
}

TEST(AgentModel, GrantsAreWrittenOnEveryAssignmentAndWhatReadsOfADamagedFileIsLoaded) {
    AppModel model;
    const RuntimeConfig::Drive work{"app.zephrilon.work", "Work", "work:", "drive"};
    // The grant below uses this drive's domainIdentifier, so the drive list is set first.
    model.setDrives({work});
    QSignalSpy changed(&model, &AppModel::agentPermissionsChanged);
    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.setLevel(Level::readWrite, work.domainIdentifier);
    model.setAgentPermissions(permissions);
    // One assignment gives one signal and one write to disk.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(AgentPermissions::load(), permissions);
    EXPECT_EQ(fixtures::fileMode(containerFile("agent-permissions.json")), 0600);

    // "grants" without "isEnabled": the grant is kept, access stays off until the user turns it
    // on, and the file as it was is kept aside.
    const QByteArray partial = R"({"grants":{"app.zephrilon.work":"read"}})";
    fixtures::writeFile(containerFile("agent-permissions.json"), partial);
    // Loading the partial file is expected to emit once more and to save what it read, so a fresh
    // load() returns the read grant with isEnabled at its default.
    model.loadAgentPermissions();
    AgentPermissions readable;
    readable.setLevel(Level::read, work.domainIdentifier);
    EXPECT_EQ(model.agentPermissions(), readable);
    EXPECT_EQ(AgentPermissions::load(), readable);
    EXPECT_EQ(changed.count(), 2);
}

TEST(AgentModel, TheBudgetAndTheSkillNoticeTellTheirChanges) {
    AppModel model;
    QSignalSpy budget(&model, &AppModel::agentBudgetChanged);
    QSignalSpy notice(&model, &AppModel::skillNoticeChanged);
    // 10 fits the fresh budget; then reserving the whole limit must fail, since 10 is already
    // spent.
    EXPECT_TRUE(model.reserveAgentBudget(10));
    EXPECT_FALSE(model.reserveAgentBudget(model.agentBudget().limit));
    model.refundAgentBudget(10);
    // Only the successful reservation and the refund emit; the refused reservation does not.
    EXPECT_EQ(budget.count(), 2);
    EXPECT_EQ(model.agentBudget().spent, 0);

    model.setSkillNotice(QStringLiteral("Installed."));
    // Setting the same notice again emits nothing.
    model.setSkillNotice(QStringLiteral("Installed."));
    EXPECT_EQ(notice.count(), 1);
    EXPECT_EQ(model.skillNotice(), QStringLiteral("Installed."));
}

}  // namespace
}  // namespace zephrilon
