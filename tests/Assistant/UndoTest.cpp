/*
 * Tests the assistant's undo against a running rclone service through the shared
 * AssistantRcloneTest fixture. Most tests build an entry with `entry`, stamp it with `noted` using
 * the size and time a stat reports at its path, then record and undo it with `undo`. They check
 * the outcome with `expectReversed` (marked undone in memory and on disk, one "undo" audit line)
 * or `expectKept` (still reversible, nothing audited, lastError gives the reason). Other tests
 * grant writing on Local with `shareLocalForWriting` and make changes through the write_file tool,
 * so the journal holds entries the tool wrote itself. lastError is cleared before each repeated
 * undo because the checks compare it exactly.
 */
#include <gtest/gtest.h>
#include <QFileInfo>
#include <QUuid>
#include <functional>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Engine/ChangePoller.h"
#include "AssistantTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {
namespace {

using fixtures::AssistantRcloneTest;

// Builds a bare journal entry with a fresh upper-case UUID without braces and the current UTC
// time. It carries no left size, time or backup, which the tests that expect undo to refuse rely
// on.
UndoEntry entry(UndoEntry::Action action, const RuntimeConfig::Drive& drive, const QString& path) {
    UndoEntry made;
    made.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    made.action = action;
    made.date = QDateTime::currentDateTimeUtc();
    // Only the wrote action maps to write_file; every other action is labelled transfer_file.
    made.tool = action == UndoEntry::Action::wrote ? QStringLiteral("write_file")
                                                   : QStringLiteral("transfer_file");
    made.drive = drive.displayName;
    made.driveDomain = drive.domainIdentifier;
    made.path = path;
    return made;
}

// Fixture whose helpers all act on the shared model_ and service_, in the order noted, then undo,
// then one of the expect checks.
class UndoRclone : public AssistantRcloneTest {
protected:
    // Assistants may write on "Local", as the tools that make the changes need.
    void shareLocalForWriting() {
        // Replaces any earlier permissions with ones that enable the assistant and grant readWrite
        // on Local alone.
        AgentPermissions permissions;
        permissions.isEnabled = true;
        permissions.setLevel(AgentPermissions::Level::readWrite, local().domainIdentifier);
        model_.setAgentPermissions(permissions);
    }

    // The entry with what is at its path now noted as what the change left, as the tools note
    // it right after a change.
    UndoEntry noted(UndoEntry change) const {
        // Only two drives are told apart: an entry on any domain other than Local's is looked up
        // on Memory.
        const RuntimeConfig::Drive drive =
            change.driveDomain == local().domainIdentifier ? local() : memory();
        // Stats the path through a separate RcloneClient on the drive's remote. If the stat fails,
        // the test fails but the entry comes back unchanged, without a left size or time.
        const auto left = runToCompletion(
            RcloneClient(service_.baseURL(), drive.remote, service_.user(), service_.password())
                .stat(change.path));
        EXPECT_TRUE(left) << change.path.toStdString();
        if (left) {
            change.leftSize = left->size;
            change.leftModified = left->modTime;
        }
        return change;
    }

    // Records the entry, undoes it and gives the journal's copy of it afterwards.
    UndoEntry undo(const UndoEntry& change) {
        // Recording comes first, so the journal holds the entry that undo then marks and that the
        // lookup below finds by id.
        model_.recordUndo(change);
        runToCompletion(model_.undo(change));
        const auto& entries = model_.undoJournal().entries;
        // The journal's copy is returned because the caller's copy never shows whether undo marked
        // it undone.
        const auto found =
            std::find_if(entries.cbegin(), entries.cend(),
                         [&](const UndoEntry& each) { return each.id == change.id; });
        EXPECT_NE(found, entries.cend());
        return *found;
    }

    // The entry is undone in memory and on disk, and "undo" audited with its summary.
    void expectReversed(const UndoEntry& change) {
        EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        // Reloads the journal from disk, so the check covers what was saved as well as what is
        // held in memory; each test records one entry, so the first stored entry is this one.
        const auto stored = UndoJournal::load();
        ASSERT_TRUE(stored);
        ASSERT_FALSE(stored->entries.isEmpty());
        EXPECT_TRUE(stored->entries.first().undone);
        EXPECT_TRUE(model_.undoJournal().reversible().isEmpty());
        ASSERT_FALSE(model_.agentAudit().entries.isEmpty());
        const AgentAuditEntry& audit = model_.agentAudit().entries.first();
        EXPECT_EQ(audit.tool, QStringLiteral("undo"));
        EXPECT_EQ(audit.drive, change.drive);
        EXPECT_EQ(audit.detail, QStringLiteral("reversed: ") + change.summary());
        EXPECT_TRUE(audit.allowed);
        // The audit saved to disk must equal the one in memory.
        EXPECT_EQ(AgentAuditLog::load(), model_.agentAudit());
    }

    // The entry stays reversible, nothing is audited, and lastError says why.
    void expectKept(const UndoEntry& after, const QString& error) {
        EXPECT_FALSE(after.undone);
        // Exactly one reversible entry is expected, because each test records only the entry it
        // undoes.
        EXPECT_EQ(model_.undoJournal().reversible().size(), 1);
        EXPECT_TRUE(model_.agentAudit().entries.isEmpty());
        EXPECT_EQ(model_.lastError(), error);
    }
};

TEST_F(UndoRclone, ACreatedFileIsDeletedAndEveryWatchedDriveIsPolledInOrder) {
    putLocal(QStringLiteral("Docs/new.txt"), "made by an assistant");
    catalogue(local(), QStringLiteral("Docs"));
    // Registered domains without a host: each poll reaches for the host, fails and logs it,
    // which shows which drives are polled and in what order.
    FileProviderDomain first;
    first.identifier = memory().domainIdentifier;
    first.displayName = memory().displayName;
    FileProviderDomain second;
    second.identifier = local().domainIdentifier;
    second.displayName = local().displayName;
    // Memory is registered first and Local second, with folders under the cloud storage path but
    // no host process.
    FileProviderRegistry::write({{first, Paths::cloudStorage() + QStringLiteral("/M")},
                                 {second, Paths::cloudStorage() + QStringLiteral("/L")}});
    fixtures::CategoryLog log("app.zephrilon.poller");
    const auto polls = [&] { return log.lines().filter(QStringLiteral("signal failed")); };
    // The first two "signal failed" lines come from starting the poller, one per drive.
    model_.poller().start({memory(), local()});
    ASSERT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return polls().size() == 2;
    }));

    // Notes the size and time the file has now, so undo can tell it is still the file the
    // assistant left.
    const UndoEntry change =
        noted(entry(UndoEntry::Action::wrote, local(), QStringLiteral("Docs/new.txt")));
    UndoEntry created = change;
    // createdFile makes undo delete the file instead of restoring a backup.
    created.createdFile = true;
    undo(created);
    expectReversed(created);
    EXPECT_TRUE(created.summary().startsWith(QStringLiteral("Created ")));
    EXPECT_FALSE(localExists(QStringLiteral("Docs/new.txt")));
    EXPECT_FALSE(row(local(), QStringLiteral("Docs/new.txt")));
    // Lines after the first two come from the undo: it polls every watched drive in the order they
    // were started, not only the drive it changed.
    EXPECT_EQ(polls().mid(2), (QStringList{QStringLiteral("signal failed for Memory"),
                                           QStringLiteral("signal failed for Local")}));
    model_.poller().stop();
}

TEST_F(UndoRclone, AReplacedFileGetsItsPreviousBytesBack) {
    const QByteArray before = "line one\ncafé ☕\n";
    putLocal(QStringLiteral("notes.txt"), "overwritten");
    UndoEntry replaced =
        noted(entry(UndoEntry::Action::wrote, local(), QStringLiteral("notes.txt")));
    // The backup holds the bytes from before the write, including non-ASCII text, and undo writes
    // them back over "overwritten".
    replaced.backupFile = UndoJournal::writeBackup(before);
    ASSERT_TRUE(replaced.backupFile);
    undo(replaced);
    expectReversed(replaced);
    EXPECT_EQ(localContent(QStringLiteral("notes.txt")), before);
}

TEST_F(UndoRclone, ACopyIsDeleted) {
    putMemory(QStringLiteral("Inbox/report.pdf"), "pdf bytes");
    putLocal(QStringLiteral("report.pdf"), "the original");
    UndoEntry copied =
        noted(entry(UndoEntry::Action::copied, memory(), QStringLiteral("Inbox/report.pdf")));
    // A copy keeps its source; undo deletes only the copy on Memory and leaves the source on Local
    // as it was.
    copied.sourceDrive = local().displayName;
    copied.sourceDomain = local().domainIdentifier;
    copied.sourcePath = QStringLiteral("report.pdf");
    undo(copied);
    expectReversed(copied);
    EXPECT_TRUE(
        service_.download(service_.memoryRemote(), QStringLiteral("Inbox/report.pdf")).isNull());
    EXPECT_EQ(localContent(QStringLiteral("report.pdf")), "the original");
}

TEST_F(UndoRclone, FailuresLeaveTheEntryReversibleAndSayWhy) {
    putLocal(QStringLiteral("kept.txt"), "still here");

    // Neither noted nor backed up: undo refuses with the same message it gives when the backup
    // file has gone.
    UndoEntry noBackup = entry(UndoEntry::Action::wrote, local(), QStringLiteral("kept.txt"));
    expectKept(undo(noBackup),
               QStringLiteral("The previous contents were not kept, so this cannot be put back."));
    EXPECT_EQ(localContent(QStringLiteral("kept.txt")), "still here");
}

TEST_F(UndoRclone, AMissingBackupIsNotPutBack) {
    putLocal(QStringLiteral("kept.txt"), "still here");
    UndoEntry lost = noted(entry(UndoEntry::Action::wrote, local(), QStringLiteral("kept.txt")));
    lost.backupFile = UndoJournal::writeBackup("x");
    ASSERT_TRUE(lost.backupFile);
    // Removes the backup from the app group's undo folder, so the entry names a file that is no
    // longer there.
    ASSERT_TRUE(
        QFile::remove(*AppGroup::containerURL() + QStringLiteral("/undo/") + *lost.backupFile));
    expectKept(undo(lost),
               QStringLiteral("The previous contents were not kept, so this cannot be put back."));
    EXPECT_EQ(localContent(QStringLiteral("kept.txt")), "still here");
}

TEST_F(UndoRclone, ARemovedDriveIsNamed) {
    // This drive is never added to the model, so undo names it by its display name.
    const RuntimeConfig::Drive gone{QStringLiteral("app.zephrilon.gone"), QStringLiteral("Gone"),
                                    QStringLiteral("gone:"), QStringLiteral("s3")};
    UndoEntry created = entry(UndoEntry::Action::wrote, gone, QStringLiteral("a.txt"));
    created.createdFile = true;
    expectKept(undo(created), QStringLiteral("Gone is no longer connected."));
}

TEST_F(UndoRclone, AServiceThatCannotBeReachedIsReported) {
    putMemory(QStringLiteral("Inbox/copy.txt"), "copy");
    UndoEntry copied =
        noted(entry(UndoEntry::Action::copied, memory(), QStringLiteral("Inbox/copy.txt")));
    // The service stops after the stat in noted, so only undo's own call fails. Its error starts
    // with "Could not undo that: " followed by the service's reason.
    service_.stop();
    const UndoEntry after = undo(copied);
    EXPECT_FALSE(after.undone);
    ASSERT_TRUE(model_.lastError());
    EXPECT_TRUE(model_.lastError()->startsWith(QStringLiteral("Could not undo that: ")))
        << model_.lastError()->toStdString();
    EXPECT_TRUE(model_.agentAudit().entries.isEmpty());
}

TEST_F(UndoRclone, AMoveBackNeedsItsSourceAndItsFile) {
    UndoEntry noSource = entry(UndoEntry::Action::moved, memory(), QStringLiteral("a.txt"));
    // The source drive is not among the model's drives, so a move back has nowhere to go.
    noSource.sourceDrive = QStringLiteral("Elsewhere");
    noSource.sourceDomain = QStringLiteral("app.zephrilon.elsewhere");
    noSource.sourcePath = QStringLiteral("a.txt");
    expectKept(undo(noSource), QStringLiteral("The drive it came from is no longer connected."));
}

TEST_F(UndoRclone, AMovedFileNoLongerCataloguedIsNotLookedFor) {
    // Memory has no catalogue row for a.txt, so undo stops with this message and the service is
    // never asked.
    UndoEntry moved = entry(UndoEntry::Action::moved, memory(), QStringLiteral("a.txt"));
    moved.sourceDrive = local().displayName;
    moved.sourceDomain = local().domainIdentifier;
    moved.sourcePath = QStringLiteral("Docs/a.txt");
    expectKept(undo(moved), QStringLiteral("That file is no longer where it was moved to."));
}

TEST_F(UndoRclone, AMovedFileGoesBackToItsFolderUnlessThatPlaceIsTaken) {
    putMemory(QStringLiteral("Inbox/a.txt"), "moved content");
    catalogue(memory(), QStringLiteral("Inbox"));
    UndoEntry moved =
        noted(entry(UndoEntry::Action::moved, memory(), QStringLiteral("Inbox/a.txt")));
    moved.sourceDrive = local().displayName;
    moved.sourceDomain = local().domainIdentifier;
    moved.sourcePath = QStringLiteral("Docs/a.txt");

    // Something has taken the old place: nothing moves, and the entry stays.
    putLocal(QStringLiteral("Docs/a.txt"), "newer");
    // The refusal names both the file and the drive by display name, and neither side is touched.
    expectKept(undo(moved), QStringLiteral("Could not undo that: There is already a file named "
                                           "a.txt in that folder on Local."));
    EXPECT_EQ(localContent(QStringLiteral("Docs/a.txt")), "newer");
    EXPECT_EQ(service_.download(service_.memoryRemote(), QStringLiteral("Inbox/a.txt")),
              "moved content");

    // With the blocking file gone and lastError cleared, the same entry is undone again; it stayed
    // reversible, so the second attempt is allowed.
    QFile::remove(service_.localFolder() + QStringLiteral("/Docs/a.txt"));
    model_.setLastError(std::nullopt);  // as the window does once it has shown the error
    runToCompletion(model_.undo(moved));
    expectReversed(moved);
    EXPECT_EQ(localContent(QStringLiteral("Docs/a.txt")), "moved content");
    EXPECT_TRUE(service_.download(service_.memoryRemote(), QStringLiteral("Inbox/a.txt")).isNull());
}

TEST_F(UndoRclone, AFailedMoveBackIsNotCountedAsDone) {
    // Its old place lies under what is now a file, so the move back fails.
    putMemory(QStringLiteral("Inbox/back.txt"), "x");
    catalogue(memory(), QStringLiteral("Inbox"));
    // "blocker" is a file, so the folder blocker/ needed for blocker/back.txt cannot be made.
    putLocal(QStringLiteral("blocker"), "a file where the folder was");
    UndoEntry moved =
        noted(entry(UndoEntry::Action::moved, memory(), QStringLiteral("Inbox/back.txt")));
    moved.sourceDrive = local().displayName;
    moved.sourceDomain = local().domainIdentifier;
    moved.sourcePath = QStringLiteral("blocker/back.txt");
    const UndoEntry after = undo(moved);
    EXPECT_FALSE(after.undone);
    ASSERT_TRUE(model_.lastError());
    EXPECT_TRUE(model_.lastError()->startsWith(QStringLiteral("Could not undo that: ")));
    // The message is undo's own, not the transfer tool's "did not transfer" wording.
    EXPECT_FALSE(model_.lastError()->contains(QStringLiteral("did not transfer")));
    EXPECT_TRUE(model_.agentAudit().entries.isEmpty());
    EXPECT_EQ(service_.download(service_.memoryRemote(), QStringLiteral("Inbox/back.txt")), "x");
}

TEST_F(UndoRclone, WhatWasDoneToTheFileSinceIsNeverUndone) {
    shareLocalForWriting();
    const QString changed = QStringLiteral("That file has changed since, so it was left as it is.");
    const QString path = QStringLiteral("notes.txt");
    const QString full = service_.localFolder() + QStringLiteral("/notes.txt");
    // Each edit comes after the assistant's write, whether that replaced a file or made one.
    const struct {
        const char* name;
        std::function<void()> edit;
    } edits[] = {
        {"a longer text", [&] { putLocal(path, "the user's own, longer text"); }},
        // Same size, and the time put back as the write left it: only the content tells.
        {"the same size at the same time",
         [&] {
             // The edit keeps the write's size and time: "by USER" and "by user" are both 7 bytes,
             // and the modification time is set back, so only the content shows the change.
             const QDateTime written = QFileInfo(full).lastModified();
             putLocal(path, "by USER");
             QFile file(full);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
         }},
        {"deleted", [&] { QFile::remove(full); }},
    };
    for (const bool replacing : {true, false}) {
        for (const auto& row : edits) {
            SCOPED_TRACE(std::string(row.name) + (replacing ? ", replacing" : ", creating"));
            // Each round starts with no file. When replacing, "before" is put first, so the write
            // saves a backup instead of marking createdFile.
            QFile::remove(full);
            if (replacing) {
                putLocal(path, "before");
            }
            ASSERT_TRUE(call(QStringLiteral("write_file"), {{QStringLiteral("drive"), "Local"},
                                                            {QStringLiteral("path"), path},
                                                            {QStringLiteral("content"), "by user"}})
                            .ok);
            // The newest entry comes first in the journal.
            const UndoEntry written = model_.undoJournal().entries.first();
            EXPECT_EQ(written.createdFile, !replacing);
            row.edit();
            const QByteArray edited = localContent(path);
            const bool existed = localExists(path);
            model_.setLastError(std::nullopt);
            runToCompletion(model_.undo(written));
            // All three edits, deletion included, give the same refusal. The file is left as the
            // edit made it, and the entry is still first among the reversible ones, unchanged.
            EXPECT_EQ(model_.lastError(), changed);
            EXPECT_EQ(localExists(path), existed);
            EXPECT_EQ(localContent(path), edited);
            EXPECT_EQ(model_.undoJournal().reversible().first(), written);
        }
    }
}

TEST_F(UndoRclone, TwoWritesOfOneFileAreUndoneNewestFirstBackToTheOriginal) {
    shareLocalForWriting();
    const QString path = QStringLiteral("notes.txt");
    putLocal(path, "the original");
    for (const char* content : {"AAAA", "BBBB"}) {
        ASSERT_TRUE(call(QStringLiteral("write_file"), {{QStringLiteral("drive"), "Local"},
                                                        {QStringLiteral("path"), path},
                                                        {QStringLiteral("content"), content}})
                        .ok);
    }
    // Reversible entries are listed newest first: writes[0] wrote "BBBB" and writes[1] wrote
    // "AAAA".
    const QList<UndoEntry> writes = model_.undoJournal().reversible();
    ASSERT_EQ(writes.size(), 2);

    // Undoing the newer puts "AAAA" back with a time of its own; the same bytes saved again
    // later by someone else would look the same. The content is what the older write left.
    runToCompletion(model_.undo(writes[0]));
    EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_EQ(localContent(path), "AAAA");
    QFile file(service_.localFolder() + u'/' + path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Sets the time a minute ahead, so it no longer matches what the older write left. The older
    // undo still goes through because the content is still "AAAA".
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                 QFileDevice::FileModificationTime));
    runToCompletion(model_.undo(writes[1]));
    EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_EQ(localContent(path), "the original");
    EXPECT_TRUE(model_.undoJournal().reversible().isEmpty());
}

TEST_F(UndoRclone, AChangeIsUndoneOnceAndByOneUndoAtATime) {
    putLocal(QStringLiteral("made.txt"), "made by an assistant");
    UndoEntry created = noted(entry(UndoEntry::Action::wrote, local(), QStringLiteral("made.txt")));
    created.createdFile = true;
    model_.recordUndo(created);

    // Two at once: the second finds the first at work, and only one audit entry follows.
    auto first = model_.undo(created);
    runToCompletion(model_.undo(created));
    EXPECT_EQ(model_.lastError(), QStringLiteral("That change is already being undone."));
    model_.setLastError(std::nullopt);
    runToCompletion(std::move(first));
    EXPECT_FALSE(model_.lastError());
    EXPECT_FALSE(localExists(QStringLiteral("made.txt")));
    EXPECT_EQ(model_.agentAudit().entries.size(), 1);

    // Later, a file of that name is someone else's: the entry, even a copy read before it was
    // undone, is not undone again.
    putLocal(QStringLiteral("made.txt"), "someone else's");
    // `created` is a copy read before the undo and is still marked not undone, yet the journal's
    // record makes undo refuse, leaving the new file and the single audit line as they were.
    runToCompletion(model_.undo(created));
    EXPECT_EQ(model_.lastError(), QStringLiteral("That change has already been undone."));
    EXPECT_EQ(localContent(QStringLiteral("made.txt")), "someone else's");
    EXPECT_EQ(model_.agentAudit().entries.size(), 1);
}

}  // namespace
}  // namespace zephrilon
