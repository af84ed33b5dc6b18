/*
 * Tests moving and copying files between drives through AppModel::transferBetweenDrives against a
 * live rclone service, plus two pure helpers: DriveTransfer::jobFailure, which rewrites error
 * texts, and AppModel::transferDestinationPath, which trims the folder. The TransferRclone fixture
 * writes a file into the alias drive's local folder and catalogs it. It then transfers the file to
 * the memory drive or to a stubbed WebDAV drive and checks the outcome, both sides' files, the
 * catalog and the model's published transfer state. Bandwidth limits set through core/bwlimit keep
 * jobs running long enough to watch progress, drive removal, concurrency or cancellation, and
 * TearDown lifts them again. A stub-only test pins the exact request sequence for a non-numeric
 * job id, and a FUSE test checks that a success polls every watched drive in the poller's order.
 */
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include "../Daemon/DaemonTestSupport.h"
#include "../Model/ModelTesting.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveDomain.h"
#include "App/Engine/DriveTransfer.h"
#include "App/Model/TransferLedger.h"
#include "LibraryTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/HttpStub.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::aliasDrive;
using fixtures::memoryDrive;
using Result = TransferOutcome::Result;

// The texts rclone's backends give for a destination without room say so; others stay as they
// came, a rate limit worded as a quota among them.
TEST(TransferText, AFullDestinationIsSaidToHaveNoRoom) {
    // Each row pairs an error text with whether jobFailure should replace it with the no-room
    // sentence.
    const struct {
        const char* error;
        bool full;
    } cases[] = {
        {"preallocate: file too big for remaining disk space", true},
        {"write /srv/a.bin: no space left on device", true},
        {"507 Insufficient Storage", true},
        {"googleapi: Error 403: The user's Drive storage quota has been exceeded., "
         "storageQuotaExceeded",
         true},
        {"Method Not Allowed: 405 Method Not Allowed", false},
        {"googleapi: Error 403: User rate limit exceeded, userRateLimitExceeded", false},
        {"Rate limit: quota exceeded for this minute", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.error);
        const QString error = QString::fromLatin1(each.error);
        // The second argument is the destination's display name: "507 Insufficient Storage"
        // becomes "Full has no room for it.", while the rate-limit rows come back unchanged.
        EXPECT_EQ(DriveTransfer::jobFailure(error, QStringLiteral("Full")),
                  each.full ? QStringLiteral("Full has no room for it.") : error);
    }
}

// Only spaces and slashes are stripped from both ends of the folder; other whitespace and inner
// spaces stay.
TEST(TransferDestination, FolderIsTrimmedOfSpacesAndSlashesOnly) {
    // For example, " /Docs/Sub/ " loses its outer spaces and slashes to give "Docs/Sub", then
    // "/a.txt" is appended. A folder that trims to nothing gives the bare name, and tabs and
    // newlines are kept as they are.
    const struct {
        const char* folder;
        const char* path;
    } cases[] = {
        {"", "a.txt"},
        {"Docs", "Docs/a.txt"},
        {" /Docs/Sub/ ", "Docs/Sub/a.txt"},
        {"//  /", "a.txt"},
        {" ", "a.txt"},
        {"My Docs/Old Stuff", "My Docs/Old Stuff/a.txt"},
        {"\tDocs\n", "\tDocs\n/a.txt"},
    };
    // The folder is streamed into the failure message so a failing row can be told apart.
    for (const auto& row : cases) {
        EXPECT_EQ(AppModel::transferDestinationPath(QString::fromUtf8(row.folder),
                                                    QStringLiteral("a.txt")),
                  QString::fromUtf8(row.path))
            << row.folder;
    }
}

// Runs transfers through the fixture's model_ against the shared rclone service_, whose "local:"
// alias drive exposes service_.localFolder().
class TransferRclone : public fixtures::ServiceModelTest {
protected:
    // Bandwidth limits stay on the shared service, so any limit a test sets must be lifted here or
    // the tests that follow would crawl.
    void TearDown() override { service_.call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}); }

    // A file of `size` bytes at the top of the alias drive, catalogued.
    CatalogItem sourceFile(const QString& name, qint64 size = 1000) {
        // Writing into the local folder puts the file at the top of the alias drive, as the later
        // QFile::exists checks rely on.
        fixtures::writeFile(service_.localFolder() + QLatin1Char('/') + name,
                            QByteArray(size, 'z'));
        // The returned catalog row is what transferBetweenDrives takes as its source.
        return catalogued(aliasDrive(), name);
    }

    // operations/stat answers with an "item" object only when the path exists on mem:; a missing
    // path gives a non-object.
    bool onMemory(const QString& path) const {
        const QJsonObject reply =
            service_.call(QStringLiteral("operations/stat"), {{"fs", "mem:"}, {"remote", path}});
        return reply.value(QStringLiteral("item")).isObject();
    }

    // Defaults to the memory drive and blocks until the transfer coroutine yields its outcome.
    TransferOutcome transfer(const CatalogItem& file, const QString& folder, bool move,
                             const RuntimeConfig::Drive& to = memoryDrive()) {
        return runToCompletion(model_.transferBetweenDrives(file, aliasDrive(), to, folder, move));
    }

    // A WebDAV drive "Full" whose server answers every upload with `status`. rclone's own
    // WebDAV server answers a full disk with 405, and no server that says 507 is among what the
    // project installs: a stand-in answers the few requests of a copy as a WebDAV server does.
    RuntimeConfig::Drive refusingWebDav(fixtures::HttpStub& server, int status) {
        // The root PROPFIND answers 207 with a collection, so rclone takes the remote as a folder.
        // Every PUT answers `status`, and everything else gets 404, so lookups of the file find
        // nothing there.
        server.respond([status](const fixtures::HttpStub::Request& request) {
            if (request.method == "PROPFIND" && request.target == "/") {
                return fixtures::HttpStub::Reply{
                    207,
                    R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)"
                    R"(<d:response><d:href>/</d:href><d:propstat><d:prop><d:resourcetype>)"
                    R"(<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK)"
                    R"(</d:status></d:propstat></d:response></d:multistatus>)",
                    {}};
            }
            if (request.method == "PUT") {
                return fixtures::HttpStub::Reply{status, "", {}};
            }
            return fixtures::HttpStub::Reply{404, "", {}};
        });
        // Registers an rclone remote "full" at the stub's URL; nonInteractive keeps config/create
        // from waiting on questions.
        service_.call(QStringLiteral("config/create"),
                      {{"name", "full"},
                       {"type", "webdav"},
                       {"parameters", QJsonObject{{"url", server.baseURL().toString() + u'/'},
                                                  {"vendor", "other"}}},
                       {"opt", QJsonObject{{"nonInteractive", true}}}});
        // The display name "Full" is what notices name, as in "Full has no room for it.".
        const RuntimeConfig::Drive drive{QStringLiteral("app.zephrilon.full"),
                                         QStringLiteral("Full"), QStringLiteral("full:"),
                                         QStringLiteral("webdav")};
        // The runtime list must include the new drive, or the model would not know the "full:"
        // remote.
        writeRuntime({aliasDrive(), memoryDrive(), drive});
        return drive;
    }

    // Slows rclone's transfers so a job of a few megabytes runs for seconds.
    void throttle() { service_.call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}); }

    // The stats groups of jobs the service holds; each keeps a timer of the service's running.
    QJsonArray statsGroups() {
        QJsonArray jobs;
        for (const QJsonValue& group : service_.call(QStringLiteral("core/group-list"), {})
                                           .value(QStringLiteral("groups"))
                                           .toArray()) {
            // Only groups named "job/..." are counted; the service's other groups are left out of
            // the comparison.
            if (group.toString().startsWith(QStringLiteral("job/"))) {
                jobs.append(group);
            }
        }
        return jobs;
    }
};

// After a copy the source file and its catalog row remain; after a move both are gone and the
// drive's anchor advances by exactly one.
TEST_F(TransferRclone, CopyKeepsTheSourceRowAndMoveTombstonesIt) {
    // Snapshot of the job stats groups before any transfer; the final check requires the same list
    // afterwards.
    const QJsonArray groups = statsGroups();
    const CatalogItem copied = sourceFile(QStringLiteral("copy.txt"));
    // The folder " /Inbox/ " trims to "Inbox", so the file lands at "Inbox/copy.txt".
    const TransferOutcome copy = transfer(copied, QStringLiteral(" /Inbox/ "), false);
    EXPECT_EQ(copy.result, Result::succeeded);
    EXPECT_EQ(copy.notice, QStringLiteral("copy.txt copied to Memory."));
    EXPECT_EQ(copy.destinationPath, QStringLiteral("Inbox/copy.txt"));
    EXPECT_EQ(model_.crossCloudNotice(), copy.notice);
    EXPECT_TRUE(onMemory(QStringLiteral("Inbox/copy.txt")));
    EXPECT_TRUE(QFile::exists(service_.localFolder() + QStringLiteral("/copy.txt")));
    EXPECT_TRUE(Catalog(Catalog::defaultURL()).item(aliasDrive().domainIdentifier, copied.path));

    const CatalogItem moved = sourceFile(QStringLiteral("move.txt"));
    // The anchor is read before the move so the move's single catalog change can be counted.
    const qint64 anchor =
        Catalog(Catalog::defaultURL()).currentAnchor(aliasDrive().domainIdentifier);
    const TransferOutcome move = transfer(moved, QString(), true);
    EXPECT_EQ(move.result, Result::succeeded);
    EXPECT_EQ(move.notice, QStringLiteral("move.txt moved to Memory."));
    EXPECT_TRUE(onMemory(QStringLiteral("move.txt")));
    EXPECT_FALSE(QFile::exists(service_.localFolder() + QStringLiteral("/move.txt")));
    Catalog catalog(Catalog::defaultURL());
    EXPECT_FALSE(catalog.item(aliasDrive().domainIdentifier, moved.path));
    EXPECT_EQ(catalog.currentAnchor(aliasDrive().domainIdentifier), anchor + 1);
    // Once the transfer ends, both the published transfer and its progress are cleared.
    EXPECT_FALSE(model_.crossCloud());
    EXPECT_FALSE(model_.crossCloudProgress());
    EXPECT_EQ(statsGroups(), groups) << "a finished transfer's job leaves its stats group behind";
}

// The model announces the transfer once on start and clears it once on end, and publishes byte
// progress in between.
TEST_F(TransferRclone, PublishesTheTransferAndItsProgressWhileTheJobRuns) {
    // At 2M a second, the 6'000'000-byte file takes about three seconds, long enough for progress
    // reports to arrive.
    throttle();
    const CatalogItem file = sourceFile(QStringLiteral("large.bin"), 6'000'000);
    QList<std::optional<CrossCloudTransfer>> shown;
    QList<CrossCloudProgress> progress;
    // Every change is recorded, clearing included, so the list must be exactly the transfer
    // followed by nullopt.
    QObject::connect(&model_, &AppModel::crossCloudChanged,
                     [&] { shown.append(model_.crossCloud()); });
    // Progress is recorded only while set, because clearing it also emits the signal.
    QObject::connect(&model_, &AppModel::crossCloudProgressChanged, [&] {
        if (model_.crossCloudProgress()) {
            progress.append(*model_.crossCloudProgress());
        }
    });
    EXPECT_EQ(transfer(file, QString(), false).result, Result::succeeded);
    const CrossCloudTransfer expected{QStringLiteral("large.bin"), QStringLiteral("Local"),
                                      QStringLiteral("Memory"), false};
    EXPECT_EQ(shown, (QList<std::optional<CrossCloudTransfer>>{expected, std::nullopt}));
    ASSERT_FALSE(progress.isEmpty());
    // The last report carries the whole file size as its total.
    EXPECT_EQ(progress.last().totalBytes, 6'000'000);
    EXPECT_GT(progress.last().bytes, 0);
    EXPECT_FALSE(model_.crossCloudProgress());
}

// The notice keeps the drive's name as it was when the transfer began and adds that the drive was
// removed.
TEST_F(TransferRclone, ADriveRemovedWhileTheFileTransfersIsNamedAsItWasAndSaidToBeGone) {
    throttle();
    // Two drives are set so the handler below can tell that it has not yet removed the memory
    // drive.
    model_.setDrives({aliasDrive(), memoryDrive()});
    const CatalogItem file = sourceFile(QStringLiteral("large.bin"), 6'000'000);
    // The destination leaves the list once the job runs.
    QObject::connect(&model_, &AppModel::crossCloudProgressChanged, &model_, [this] {
        // The size check makes the removal happen once, on the first progress report.
        if (model_.drives().size() == 2) {
            model_.setDrives({aliasDrive()});
        }
    });
    const TransferOutcome outcome = transfer(file, QString(), false);
    EXPECT_EQ(outcome.result, Result::succeeded);
    EXPECT_EQ(outcome.notice, QStringLiteral("large.bin copied to Memory. Memory was removed "
                                             "meanwhile."));
    EXPECT_EQ(model_.crossCloudNotice(), outcome.notice);
}

// Whether the name is taken by an equal file, a different file or a folder, the transfer fails and
// neither side changes, for both copy and move.
TEST_F(TransferRclone, ATakenNameIsRefusedAndBothItemsStayAsTheyWere) {
    // The destination drive is the same alias, seen under another identity, with a folder
    // that already holds files (or a folder) of the names to transfer.
    const RuntimeConfig::Drive other{QStringLiteral("app.zephrilon.other"), QStringLiteral("Other"),
                                     QStringLiteral("local:"), QStringLiteral("alias")};
    QDir(service_.localFolder()).mkdir(QStringLiteral("Taken"));
    // Source and existing entries get the same modification time, so even a byte-equal file with
    // equal time is refused rather than counted as already there.
    const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-1);
    // Creates the parent folders, writes the content, then sets the time. A failed ASSERT here
    // leaves only the lambda, not the test.
    const auto place = [&](const QString& path, const QByteArray& content) {
        const QString full = service_.localFolder() + QLatin1Char('/') + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
        fixtures::writeFile(full, content);
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    };
    // Each row covers one way the name can be taken, in copy or move.
    const struct {
        const char* name;
        QByteArray source;
        QByteArray existing;  // null: a folder holding one file, "inner.txt"
        bool move;
    } cases[] = {
        {"same-copy.txt", "same bytes", "same bytes", false},
        {"same-move.txt", "same bytes", "same bytes", true},
        {"other-size.txt", "new and longer", "old", false},
        {"folder-copy.txt", "file bytes", QByteArray(), false},
        {"folder-move.txt", "file bytes", QByteArray(), true},
    };
    for (const auto& row : cases) {
        const QString name = QString::fromUtf8(row.name);
        const QString taken = QStringLiteral("Taken/") + name;
        place(name, row.source);
        // A null `existing` makes Taken/<name> a folder by placing inner.txt inside it.
        place(row.existing.isNull() ? taken + QStringLiteral("/inner.txt") : taken,
              row.existing.isNull() ? QByteArray("inner") : row.existing);
        // "other" reaches the same local folder, so its "Taken" is the folder prepared above.
        const TransferOutcome outcome = runToCompletion(
            model_.transferBetweenDrives(catalogued(aliasDrive(), name), aliasDrive(), other,
                                         QStringLiteral("Taken"), row.move));
        EXPECT_EQ(outcome.result, Result::failed) << row.name;
        EXPECT_EQ(
            outcome.notice,
            name + QStringLiteral(
                       " did not transfer: A file with that name is already in that folder."));
        // The source is unchanged even for the move rows.
        EXPECT_EQ(fixtures::readFile(service_.localFolder() + QLatin1Char('/') + name), row.source);
        if (row.existing.isNull()) {
            // Hidden entries are listed too, so anything the transfer left in the folder would
            // show.
            EXPECT_EQ(QDir(service_.localFolder() + QLatin1Char('/') + taken)
                          .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList{QStringLiteral("inner.txt")})
                << row.name;
        } else {
            EXPECT_EQ(fixtures::readFile(service_.localFolder() + QLatin1Char('/') + taken),
                      row.existing);
        }
    }
}

// A failure the service reports is passed on as rclone's own error text, except a full
// destination, which gets the no-room sentence.
TEST_F(TransferRclone, AJobThatEndsInAnErrorGivesRclonesTextUnchanged) {
    fixtures::HttpStub server;
    // A 403 on every upload makes the job fail with an error that jobFailure does not rewrite.
    const RuntimeConfig::Drive refusing = refusingWebDav(server, 403);
    const TransferOutcome outcome =
        transfer(sourceFile(QStringLiteral("refused.txt")), QString(), true, refusing);
    EXPECT_EQ(outcome.result, Result::failed);
    const QString prefix = QStringLiteral("refused.txt did not transfer: ");
    // Checked before the prefix is cut off below.
    ASSERT_TRUE(outcome.notice && outcome.notice->startsWith(prefix));
    // The job's own error text, as rclone keeps it: the one job of the service that failed.
    QStringList errors;
    // All the service's jobs are scanned; the failed one is the only one with an error text.
    const QJsonArray jobs =
        service_.call(QStringLiteral("job/list")).value(QStringLiteral("jobids")).toArray();
    for (const QJsonValue& id : jobs) {
        const QString error =
            service_.call(QStringLiteral("job/status"), {{"jobid", id.toInteger()}})
                .value(QStringLiteral("error"))
                .toString();
        if (!error.isEmpty()) {
            errors.append(error);
        }
    }
    // The notice's text after the prefix must equal that job's error exactly.
    EXPECT_EQ(errors, QStringList{outcome.notice->mid(prefix.size())});
    // The move failed, so the source stays.
    EXPECT_TRUE(QFile::exists(service_.localFolder() + QStringLiteral("/refused.txt")));
    EXPECT_FALSE(model_.crossCloud());

    // A server that says it is full: the drive has no room.
    fixtures::HttpStub full;
    // A 507 answer is recognised as a full destination and named by the drive's display name.
    const RuntimeConfig::Drive fullDrive = refusingWebDav(full, 507);
    const TransferOutcome noRoom =
        transfer(sourceFile(QStringLiteral("report.bin"), 5000), QString(), true, fullDrive);
    EXPECT_EQ(noRoom.result, Result::failed);
    EXPECT_EQ(noRoom.notice,
              QStringLiteral("report.bin did not transfer: Full has no room for it."));
    EXPECT_TRUE(QFile::exists(service_.localFolder() + QStringLiteral("/report.bin")));

    // A file gone from its drive since it was catalogued: nothing starts.
    CatalogItem missing = sourceFile(QStringLiteral("gone.txt"));
    // The catalog row outlives the file, so the transfer is given a source that no longer exists.
    QFile::remove(service_.localFolder() + QStringLiteral("/gone.txt"));
    EXPECT_EQ(transfer(missing, QString(), false).notice,
              QStringLiteral("gone.txt did not transfer: The file is no longer there."));
}

// When the service cannot be reached, the call returns notStarted with no notice, and it neither
// publishes a transfer nor replaces the earlier notice.
TEST_F(TransferRclone, ACallThatCannotStartAfterASuccessSaysSoItself) {
    const TransferOutcome first = transfer(sourceFile(QStringLiteral("first.txt")), {}, false);
    ASSERT_EQ(first.result, Result::succeeded);
    // Removing the runtime file leaves the model nothing to reach the service with.
    QFile::remove(*RuntimeConfig::defaultURL());
    QSignalSpy published(&model_, &AppModel::crossCloudChanged);
    const TransferOutcome second = transfer(sourceFile(QStringLiteral("second.txt")), {}, false);
    EXPECT_EQ(second.result, Result::notStarted);
    EXPECT_FALSE(second.notice);
    EXPECT_EQ(model_.crossCloudNotice(), first.notice);
    EXPECT_TRUE(published.isEmpty());
    EXPECT_FALSE(onMemory(QStringLiteral("second.txt")));
}

TEST_F(TransferRclone, TwoTransfersAtOnceEachGetTheirOwnOutcome) {
    // A kilobyte a second: the slow one runs until the other has its outcome, and is let go
    // only then.
    service_.call(QStringLiteral("core/bwlimit"), {{"rate", "1k"}});
    // At a kilobyte a second, 3'000'000 bytes would take close to an hour, so this job cannot
    // finish while the limit holds.
    const CatalogItem slow = sourceFile(QStringLiteral("slow.bin"), 3'000'000);
    CatalogItem missing = sourceFile(QStringLiteral("missing.txt"));
    QFile::remove(service_.localFolder() + QStringLiteral("/missing.txt"));
    // Both calls are made before either is awaited. The fast failure is awaited first, then the
    // limit is lifted so the slow job can end, and only then is the slow one awaited.
    const auto both = [&]() -> QCoro::Task<std::pair<TransferOutcome, TransferOutcome>> {
        auto first = model_.transferBetweenDrives(slow, aliasDrive(), memoryDrive(), {}, false);
        auto second = model_.transferBetweenDrives(missing, aliasDrive(), memoryDrive(), {}, false);
        TransferOutcome secondOutcome = co_await std::move(second);
        service_.call(QStringLiteral("core/bwlimit"), {{"rate", "off"}});
        TransferOutcome firstOutcome = co_await std::move(first);
        co_return std::pair{firstOutcome, secondOutcome};
    };
    // The pair is returned as (slow outcome, missing outcome).
    const auto [first, second] = runToCompletion(both());
    EXPECT_EQ(first.result, Result::succeeded);
    EXPECT_EQ(first.notice, QStringLiteral("slow.bin copied to Memory."));
    EXPECT_EQ(second.result, Result::failed);
    EXPECT_TRUE(second.notice->startsWith(QStringLiteral("missing.txt did not transfer: ")));
    // The slow one ended last: the shared notice is its own.
    EXPECT_EQ(model_.crossCloudNotice(), first.notice);
}

// A cancelled copy fails with a cancellation notice, stops its rclone job, deletes what it sent
// and empties the transfer ledger.
TEST_F(TransferRclone, CancellingStopsTheJobAndLeavesNothingBehind) {
    // Slow enough that the job cannot end by itself: it is cancelled once it is seen running
    // (its first progress), whatever the machine's load.
    service_.call(QStringLiteral("core/bwlimit"), {{"rate", "10k"}});
    // At 10k a second this takes about five minutes, far longer than the test waits.
    const CatalogItem file = sourceFile(QStringLiteral("cancelled.bin"), 3'000'000);
    CancellationToken cancel;
    std::optional<qint64> job;
    // On the first non-empty progress, the ledger's first entry gives the running job's id, then
    // the token is cancelled. The isCancelled check makes this run once.
    QObject::connect(&model_, &AppModel::crossCloudProgressChanged, [&] {
        if (model_.crossCloudProgress() && !cancel.isCancelled()) {
            const QList<TransferLedger::Entry> entries = TransferLedger::load().entries;
            if (!entries.isEmpty()) {
                job = entries.first().job;
            }
            cancel.cancel();
        }
    });
    const TransferOutcome outcome = runToCompletion(
        model_.transferBetweenDrives(file, aliasDrive(), memoryDrive(), {}, false, false, cancel));
    // Without a job id from the ledger, the status checks below have nothing to ask about.
    ASSERT_TRUE(job);
    EXPECT_EQ(outcome.result, Result::failed);
    EXPECT_EQ(outcome.notice,
              QStringLiteral("Copying cancelled.bin was cancelled; nothing was left on Memory."));
    EXPECT_FALSE(model_.crossCloud());
    // The job was stopped, not left to finish...
    const auto status = [&] {
        return service_.call(QStringLiteral("job/status"), {{"jobid", *job}});
    };
    // The stopped job must still reach finished, and then report no success.
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return status().value(QStringLiteral("finished")).toBool(); }, 120));
    EXPECT_FALSE(status().value(QStringLiteral("success")).toBool());
    // ...and what it sent deleted: the memory drive holds nothing at all.
    EXPECT_EQ(service_
                  .call(QStringLiteral("operations/list"),
                        {{"fs", "mem:"}, {"remote", ""}, {"opt", QJsonObject{{"recurse", true}}}})
                  .value(QStringLiteral("list"))
                  .toArray(),
              QJsonArray());
    // Cancellation also removes the job's entry from the ledger.
    EXPECT_TRUE(TransferLedger::load().entries.isEmpty());
}

// rclone always answers a transfer start with a numeric job id: the odd reply comes from a stub.
TEST(TransferStub, AReplyWithoutANumericJobIdFailsWithoutAStatusRequest) {
    // Clears the data directory so no catalog or ledger from earlier tests is read.
    QDir(Paths::dataHome()).removeRecursively();
    fixtures::HttpStub stub;
    // The stat answers an item only for "a.txt" on "local:", so the source exists and the
    // destination name is free.
    stub.respond([](const fixtures::HttpStub::Request& request) {
        // The file is there, the name at the destination free, and the job has no number.
        if (request.target == "/operations/stat") {
            return fixtures::HttpStub::Reply{
                200,
                request.body.contains(R"("fs":"local:","remote":"a.txt")")
                    ? R"({"item": {"Path": "a.txt", "Name": "a.txt", "Size": 5}})"
                    : R"({"item": null})",
                {}};
        }
        if (request.target == "/core/pid") {
            return fixtures::HttpStub::Reply{200, R"({"pid": 7})", {}};
        }
        // Every other request, the copy start included, gets a jobid that is a string rather than
        // a number.
        return fixtures::HttpStub::Reply{200, R"({"jobid": "seven"})", {}};
    });
    // Points the runtime file at the stub with its own credentials, so the model talks to the stub
    // instead of rclone.
    fixtures::writeRuntime(stub.baseURL().port(), QStringLiteral("u"), QStringLiteral("p"));
    AppModel model;
    CatalogItem file;
    file.name = QStringLiteral("a.txt");
    file.path = QStringLiteral("a.txt");
    const TransferOutcome outcome = runToCompletion(
        model.transferBetweenDrives(file, aliasDrive(), memoryDrive(), QString(), false));
    EXPECT_EQ(outcome.result, Result::failed);
    EXPECT_EQ(outcome.notice, QStringLiteral("a.txt did not transfer: The background service "
                                             "gave an empty answer."));
    QList<QByteArray> targets;
    for (const auto& request : stub.requests()) {
        targets.append(request.target);
    }
    // (The last look finds nothing under the hidden name to delete.)
    EXPECT_EQ(targets,
              (QList<QByteArray>{"/operations/stat", "/operations/fsinfo", "/operations/stat",
                                 "/core/pid", "/operations/copyfile", "/operations/stat"}));
    EXPECT_FALSE(model.crossCloud());
}

}  // namespace
}  // namespace zephrilon

namespace zephrilon {
namespace {

using TransferFuse = fixtures::DomainTest;

// After a successful transfer, every drive the poller watches is polled, in the order given to
// start() rather than the runtime order.
TEST_F(TransferFuse, ASuccessPollsEveryWatchedDriveInTheirOrder) {
    // Skips the test where FUSE is not available.
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive first = fixtures::localDrive(QStringLiteral("First"));
    const RuntimeConfig::Drive second = fixtures::memoryDrive();
    const RuntimeConfig::Drive third = fixtures::localDrive(QStringLiteral("Third"));
    writeRuntime({first, second, third});
    for (const auto& drive : {first, second, third}) {
        // Each drive's domain is registered before the poller watches it.
        runToCompletion(FileProviderManager::add(driveDomain(drive)));
    }
    AppModel model;
    ChangePoller& poller = model.poller();
    // The order third, first, second differs from the runtime order, so the check can tell the two
    // apart.
    poller.start({third, first, second});
    // Waits for the first poll of all three drives so that those polls are not mistaken for the
    // ones the transfer causes.
    ASSERT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return poller.lastPolled().size() == 3;
    }));

    fixtures::writeFile(service_.localFolder() + QStringLiteral("/report.txt"), "report");
    const RcloneClient client(service_.baseURL(), first.remote, service_.user(),
                              service_.password());
    // Lists the first drive through rclone and reconciles the catalog, so report.txt has a row to
    // transfer.
    Catalog(Catalog::defaultURL())
        .reconcile(first.domainIdentifier, QString(), runToCompletion(client.list(QString())));
    const CatalogItem file =
        *Catalog(Catalog::defaultURL()).item(first.domainIdentifier, QStringLiteral("report.txt"));

    // Drives whose poll time differs from this snapshot are recorded once each, in the order their
    // stamps change.
    const ChangePoller::LastPolled before = poller.lastPolled();
    QStringList stamped;
    QObject::connect(&poller, &ChangePoller::lastPolledChanged, [&] {
        for (auto it = poller.lastPolled().cbegin(); it != poller.lastPolled().cend(); ++it) {
            if (it.value() != before.value(it.key()) && !stamped.contains(it.key())) {
                stamped.append(it.key());
            }
        }
    });
    const TransferOutcome outcome =
        runToCompletion(model.transferBetweenDrives(file, first, second, QString(), false));
    EXPECT_EQ(outcome.result, TransferOutcome::Result::succeeded);
    // The polls follow the transfer's answer.
    EXPECT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return stamped.size() == 3;
    }));
    // The poll order must match start()'s order exactly.
    EXPECT_EQ(stamped, (QStringList{third.domainIdentifier, first.domainIdentifier,
                                    second.domainIdentifier}));
    // Stops the poller before the model and the fixture are torn down.
    poller.stop();
}

}  // namespace
}  // namespace zephrilon
