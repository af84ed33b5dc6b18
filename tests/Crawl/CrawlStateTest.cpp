// The crawl state file and the crawler's behaviour without a service: no rclone runs here.

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CrawlTesting.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/DecodingError.h"
#include "Shared/Config/AppGroup.h"
#include "support/FileMode.h"

namespace zephrilon {
namespace {

using namespace fixtures;
using Saved = CrawlService::Saved;
using Progress = CrawlService::Progress;

// Tests the crawl state file: its compact JSON encoding, strict decoding, the journal of later
// saves read beside it, and its percent-encoded name in the app group container, then how
// CrawlService restores progress from these files and fails a crawl against a dead client. Tests
// share the container, so each one writes the state and journal files it needs with
// AtomicFile::writePrivate before reading them back. Reading applies the state file first, then
// the journal's lines in order, cut short at the first line that does not apply and, when a
// catalog mark is given, at the mark's line count.
TEST(CrawlStateFile, IsCompactJsonWithTheFinishedDateInSecondsSince2001) {
    const Saved saved{
        {QStringLiteral("b"), QStringLiteral("Résumé/x")},
        {QString(), QStringLiteral("a")},
        42,
        QDateTime::fromString(QStringLiteral("2024-03-01T09:00:00.250Z"), Qt::ISODateWithMs)};
    const QByteArray bytes = saved.encode();
    // No newline or space may appear, so the encoder must write compact JSON; none of the sample
    // strings contains a space that could trip this check.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains(' '));
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    // Exactly four keys: "skipped" is left out here because the saved value has none.
    EXPECT_EQ(object.size(), 4);
    EXPECT_EQ(object[QStringLiteral("frontier")].toArray(),
              QJsonArray({QStringLiteral("b"), QStringLiteral("Résumé/x")}));
    EXPECT_EQ(object[QStringLiteral("visited")].toArray(), QJsonArray({QString(), "a"}));
    EXPECT_EQ(object[QStringLiteral("files")].toInteger(), 42);
    // 2024-03-01 09:00:00.250 UTC is 730,976,400.25 s after 2001-01-01 00:00:00 UTC.
    EXPECT_DOUBLE_EQ(object[QStringLiteral("finished")].toDouble(), 730976400.25);
    // The round trip must keep the 0.250 s fraction, so the date is stored with millisecond
    // precision rather than whole seconds.
    EXPECT_EQ(Saved::decode(bytes), saved);

    Saved unfinished = saved;
    unfinished.finished.reset();
    // An unset finished date drops the key entirely instead of writing null, and still decodes
    // back to an equal value.
    EXPECT_FALSE(QJsonDocument::fromJson(unfinished.encode()).object().contains("finished"));
    EXPECT_EQ(Saved::decode(unfinished.encode()), unfinished);
}

TEST(CrawlStateFile, DecodesTheThreeRequiredKeysAndIgnoresOthers) {
    struct Case {
        const char* json;
        std::optional<Saved> expected;  // none: undecodable
    };
    // The reference instant for "finished" offsets, so -1.5 decodes to 1.5 s before it.
    const QDateTime reference = QDateTime::fromString("2001-01-01T00:00:00Z", Qt::ISODate);
    // Accepted: finished as null or a negative offset, unknown keys, and 3.0 as an integral file
    // count. Rejected: a missing required key, a string or fractional count, non-string list
    // items, "skipped" that is not an array, a string date, 1e300 seconds, a top-level array and
    // truncated JSON.
    const Case cases[] = {
        {R"({"frontier":["a"],"visited":[""],"files":3})", Saved{{"a"}, {""}, 3, {}}},
        {R"({"frontier":[],"visited":[],"files":0,"finished":-1.5,"extra":{"x":1}})",
         Saved{{}, {}, 0, reference.addMSecs(-1500)}},
        {R"({"frontier":[],"visited":[],"files":7,"finished":null})", Saved{{}, {}, 7, {}}},
        {R"({"frontier":[],"visited":["","b"],"files":1,"skipped":["b"]})",
         Saved{{}, {"", "b"}, 1, {}, {"b"}}},
        {R"({"frontier":[],"visited":["","b"],"files":1,"skipped":"b"})", std::nullopt},
        {R"({"frontier":["a"],"visited":[""],"files":3.0})", Saved{{"a"}, {""}, 3, {}}},
        {R"({"visited":[""],"files":3})", std::nullopt},
        {R"({"frontier":["a"],"files":3})", std::nullopt},
        {R"({"frontier":["a"],"visited":[""]})", std::nullopt},
        {R"({"frontier":["a"],"visited":[""],"files":"3"})", std::nullopt},
        {R"({"frontier":["a"],"visited":[""],"files":2.5})", std::nullopt},
        {R"({"frontier":[1],"visited":[""],"files":3})", std::nullopt},
        {R"({"frontier":"a","visited":[""],"files":3})", std::nullopt},
        {R"({"frontier":[],"visited":[],"files":3,"finished":"2024-01-01"})", std::nullopt},
        {R"({"frontier":[],"visited":[],"files":3,"finished":1e300})", std::nullopt},
        {R"([{"frontier":[],"visited":[],"files":3}])", std::nullopt},
        {R"({"frontier":[],"visited":[],"files":3)", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        if (testCase.expected) {
            // SCOPED_TRACE puts the JSON text of the failing case into gtest's message.
            EXPECT_EQ(Saved::decode(testCase.json), *testCase.expected);
        } else {
            EXPECT_THROW(Saved::decode(testCase.json), DecodingError);
        }
    }
}

// The second drive has no state file written here, so after restore only the local drive has a
// progress entry.
TEST(CrawlServiceRestore, LoadsEachStateFileAndLeavesADriveWithoutAReadableOneAlone) {
    const RuntimeConfig::Drive other{QStringLiteral("app.zephrilon.other"), QStringLiteral("Other"),
                                     QStringLiteral("other:"), QStringLiteral("drive")};
    const QDateTime finished = QDateTime::fromString("2025-06-01T12:00:00.125Z", Qt::ISODateWithMs);
    AtomicFile::writePrivate(statePath(localDrive.domainIdentifier),
                             Saved{{}, {"", "a", "b"}, 12, finished}.encode());

    CrawlService crawler;
    crawler.restore({localDrive, other});
    ASSERT_EQ(crawler.progress().size(), 1);
    // Fields in order: visited 3 (the entries "", "a", "b"), frontier 0, files 12, not running,
    // the finished date, no failure.
    const Progress complete{3, 0, 12, false, finished, std::nullopt};
    EXPECT_EQ(crawler.progress().value(localDrive.domainIdentifier), complete);
    EXPECT_TRUE(crawler.progress().value(localDrive.domainIdentifier).isComplete());

    // Corrupt, truncated or shapeless files leave the record as it was.
    for (const QByteArray& corrupt :
         {QByteArray("not json"), QByteArray(R"({"frontier":["x"],"visited":[""]})"),
          QByteArray()}) {
        // Each bad file is written over the good one, and restore must leave the record loaded
        // earlier in place rather than clear it.
        AtomicFile::writePrivate(statePath(localDrive.domainIdentifier), corrupt);
        crawler.restore({localDrive});
        EXPECT_EQ(crawler.progress().value(localDrive.domainIdentifier), complete);
    }

    // An unfinished crawl shows as paused; extra keys are ignored.
    AtomicFile::writePrivate(
        statePath(other.domainIdentifier),
        R"({"frontier":["c","d"],"visited":["","a","b","e"],"files":9,"version":2})");
    crawler.restore({other});
    const Progress paused = crawler.progress().value(other.domainIdentifier);
    // Visited counts four entries, frontier two, files 9; no finished date means the crawl is
    // paused, not complete.
    EXPECT_EQ(paused, (Progress{4, 2, 9, false, std::nullopt, std::nullopt}));
    EXPECT_FALSE(paused.isComplete());
}

TEST(CrawlStateFile, TheJournalBesideItAddsWhatLaterSavesRecorded) {
    const QString domain = localDrive.domainIdentifier;
    const QString journalPath = CrawlService::journalURL(domain).value_or(QString());
    // The journal takes the state file's encoded name with a .journal extension, each dot in the
    // domain written as %2E.
    ASSERT_TRUE(journalPath.endsWith(QStringLiteral("crawl-app%2Ezephrilon%2Elocal.journal")));
    // The state and the journal header name the same journal "j1"; journal lines apply only when
    // the two match.
    const QByteArray state = R"({"frontier":["a","b"],"visited":[""],"files":2,"journal":"j1"})";
    const QByteArray header = "{\"journal\":\"j1\"}\n";
    const QByteArray first = R"({"taken":2,"queued":["a/x","b/y"],"skipped":[],"files":5})"
                             "\n";
    const QByteArray second = R"({"taken":2,"queued":["a/x/z"],"skipped":["b/y"],"files":7})"
                              "\n";
    struct Case {
        const char* title;
        QByteArray state;
        std::optional<QByteArray> journal;
        Saved expected;
    };
    // Tracing the first line: queued a/x and b/y join the frontier [a, b], then two entries are
    // taken into visited, leaving the frontier [a/x, b/y] and visited ["", a, b].
    const Saved atFirst{{"a/x", "b/y"}, {"", "a", "b"}, 5, {}};
    // The second line takes a/x and b/y into visited, queues a/x/z and records b/y as skipped,
    // with 7 files.
    const Saved atSecond{{"a/x/z"}, {"", "a", "b", "a/x", "b/y"}, 7, {}, {"b/y"}};
    // In the "taken 3" case queued entries join the frontier before taking, so [a, b, a/x] is
    // taken whole; in the "taken 5" case [a, b, c] holds only three, so that line is dropped and
    // the state stays as written.
    const Case cases[] = {
        {"no journal", state, std::nullopt, Saved{{"a", "b"}, {""}, 2, {}}},
        {"its header only", state, header, Saved{{"a", "b"}, {""}, 2, {}}},
        {"two saves", state, header + first + second, atSecond},
        // Between two saves the walk reached folders it had queued itself.
        {"folders queued and listed between two saves", state,
         header + R"({"taken":3,"queued":["a/x"],"skipped":[],"files":4})"
                  "\n",
         Saved{{}, {"", "a", "b", "a/x"}, 4, {}}},
        // A crash while a line was written leaves part of it, which is dropped.
        {"the last line cut short", state, header + first + second.left(20), atFirst},
        {"the last line without its end", state, header + first + second.chopped(1), atFirst},
        {"a line not understood ends it", state, header + first + "{\"taken\":\"2\"}\n" + second,
         atFirst},
        {"more taken than queued", state,
         header + R"({"taken":5,"queued":["c"],"skipped":[],"files":9})"
                  "\n",
         Saved{{"a", "b"}, {""}, 2, {}}},
        // A journal begun for another state file (the crash came between the two writes).
        {"another state file's journal", state, "{\"journal\":\"j0\"}\n" + first,
         Saved{{"a", "b"}, {""}, 2, {}}},
        {"a state file without one", R"({"frontier":["a","b"],"visited":[""],"files":2})",
         header + first, Saved{{"a", "b"}, {""}, 2, {}}},
        {"a finished crawl",
         R"({"frontier":[],"visited":[""],"files":2,"finished":1,"journal":"j1"})", header + first,
         Saved{{}, {""}, 2, QDateTime::fromString("2001-01-01T00:00:01Z", Qt::ISODate)}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        AtomicFile::writePrivate(statePath(domain), testCase.state);
        // The previous case's journal is deleted so a case without one really has none.
        QFile::remove(journalPath);
        if (testCase.journal) {
            AtomicFile::writePrivate(journalPath, *testCase.journal);
        }
        // The raw read and the crawler's restored progress must agree; the last Progress field
        // carries the skipped count.
        EXPECT_EQ(readState(domain), testCase.expected);
        CrawlService crawler;
        crawler.restore({localDrive});
        const Saved& expected = testCase.expected;
        EXPECT_EQ(crawler.progress().value(domain),
                  (Progress{expected.visited.size(), expected.frontier.size(), expected.files,
                            false, expected.finished, std::nullopt, expected.skipped.size()}));
    }

    // Given the catalog's mark of the drive, only the lines it counts of this journal apply:
    // a system crash took the others' rows (or the mark of another journal is all it kept).
    AtomicFile::writePrivate(statePath(domain), state);
    AtomicFile::writePrivate(journalPath, header + first + second);
    const Saved atState{{"a", "b"}, {""}, 2, {}};
    // The mark's line count limits how many journal lines apply: 2 or more gives both lines, 1
    // gives the first, 0 gives the state alone; a mark naming j0 or an empty mark applies none,
    // and no mark applies all lines.
    const std::pair<std::optional<Catalog::CrawlMark>, Saved> keptCases[] = {
        {std::nullopt, atSecond},
        // The mark of a line whose append the crash took.
        {Catalog::CrawlMark{"j1", 3}, atSecond},
        {Catalog::CrawlMark{"j1", 2}, atSecond},
        {Catalog::CrawlMark{"j1", 1}, atFirst},
        {Catalog::CrawlMark{"j1", 0}, atState},
        {Catalog::CrawlMark{"j0", 2}, atState},
        {Catalog::CrawlMark{}, atState},
    };
    for (const auto& [kept, expected] : keptCases) {
        SCOPED_TRACE(kept ? kept->journal.toStdString() + ":" + std::to_string(kept->lines)
                          : std::string("all"));
        EXPECT_EQ(CrawlService::saved(domain, kept), expected);
    }
}

// Dots, slashes, spaces and each UTF-8 byte of a non-ASCII character are percent-encoded, so
// "../../outside" becomes one file name in the container and not a path that climbs out of it.
TEST(CrawlStateFile, IsNamedAfterTheDomainEncodedAsOneFileNameInTheContainer) {
    const QString container = AppGroup::containerURL().value_or(QString());
    const struct {
        const char* identifier;
        const char* fileName;
    } cases[] = {
        {"app.zephrilon.local", "crawl-app%2Ezephrilon%2Elocal.json"},
        {"app.zephrilon.a/b", "crawl-app%2Ezephrilon%2Ea%2Fb.json"},
        {"../../outside", "crawl-%2E%2E%2F%2E%2E%2Foutside.json"},
        {"app.zephrilon.Ünï cödé", "crawl-app%2Ezephrilon%2E%C3%9Cn%C3%AF%20c%C3%B6d%C3%A9.json"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.identifier);
        const RuntimeConfig::Drive drive{QString::fromUtf8(row.identifier), QStringLiteral("Odd"),
                                         QStringLiteral("odd:"), QStringLiteral("alias")};
        EXPECT_EQ(statePath(drive.domainIdentifier),
                  container + QLatin1Char('/') + QLatin1String(row.fileName));
        // A crawl that loses the service saves its place there, and a later start finds it.
        CrawlService crawler;
        // A zero pause lets the crawl against the dead client finish without waiting between
        // steps.
        crawler.setPause(std::chrono::milliseconds(0));
        crawler.start(drive, deadClient(drive), openCatalog());
        ASSERT_TRUE(waitFor(
            crawler, [&] { return !crawler.progress().value(drive.domainIdentifier).isRunning; }));
        // The dead client never lists the root, so the saved frontier holds only the root's empty
        // path, with nothing visited and zero files.
        EXPECT_EQ(readState(drive.domainIdentifier), (Saved{{QString()}, {}, 0, {}}));
        CrawlService restarted;
        restarted.restore({drive});
        // Restoring from that file shows one folder left to list and the crawl as paused.
        EXPECT_EQ(restarted.progress().value(drive.domainIdentifier),
                  (Progress{0, 1, 0, false, {}, {}}));
    }
}

TEST(CrawlService, AnUnreachableServiceFailsTheCrawlAndKeepsTheFolderToListFirst) {
    CrawlService crawler;
    crawler.setPause(std::chrono::milliseconds(0));
    const QString domain = localDrive.domainIdentifier;
    crawler.start(localDrive, deadClient(localDrive), openCatalog());
    // The crawl counts as a running task from the moment start returns, before the worker reaches
    // the dead client.
    EXPECT_EQ(crawler.tasks(), QList<QString>{domain});
    EXPECT_TRUE(crawler.progress().value(domain).isRunning);
    ASSERT_TRUE(waitFor(crawler, [&] { return !crawler.progress().value(domain).isRunning; }));

    const Progress failed = crawler.progress().value(domain);
    EXPECT_EQ(failed.failure, CrawlService::lostContact);
    EXPECT_EQ(failed.visited, 0);
    EXPECT_FALSE(failed.isComplete());
    EXPECT_TRUE(crawler.tasks().isEmpty());
    // The root was never listed: it stays first to list, and counts as not visited.
    EXPECT_EQ(readState(domain), (Saved{{QString()}, {}, 0, {}}));
    // Mode 0600 lets only the owner read and write the state file.
    EXPECT_EQ(fileMode(statePath(domain)), 0600);

    // Starting again clears the failure at once and keeps the counts.
    crawler.start(localDrive, deadClient(localDrive), openCatalog());
    // Right after start the failure is already cleared and the crawl shows running, before the
    // second attempt fails the same way.
    EXPECT_EQ(crawler.progress().value(domain), (Progress{0, 0, 0, true, {}, {}}));
    ASSERT_TRUE(waitFor(crawler, [&] { return !crawler.progress().value(domain).isRunning; }));
    EXPECT_EQ(crawler.progress().value(domain).failure, CrawlService::lostContact);
}

TEST(CrawlService, AStateFileThatCannotBeWrittenDoesNotStopTheCrawl) {
    // A folder in the state file's place: every save fails, and the crawl still ends as it
    // would, here with the lost service.
    ASSERT_TRUE(QDir().mkpath(statePath(localDrive.domainIdentifier)));
    CrawlService crawler;
    crawler.setPause(std::chrono::milliseconds(0));
    crawler.start(localDrive, deadClient(localDrive), openCatalog());
    ASSERT_TRUE(waitFor(
        crawler, [&] { return !crawler.progress().value(localDrive.domainIdentifier).isRunning; }));
    // The failure is still lostContact, so the failed saves neither replace that failure nor stop
    // the crawl from ending.
    EXPECT_EQ(crawler.progress().value(localDrive.domainIdentifier).failure,
              CrawlService::lostContact);
}

}  // namespace
}  // namespace zephrilon
