/*
 * Exercises the agent's saved state: drive permissions, the per-session transfer budget, the audit
 * log with its append-only journal, and the undo journal with its backup files. Most cases build
 * values with the helpers below, persist them into the app group container and load them back.
 * They check file modes, the exact JSON written, and that a damaged file or entry is set aside or
 * dropped without losing the rest. Cases share the one container on disk. The permissions case
 * expects no permissions file to exist when it starts.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "App/Agent/AgentAuditLog.h"
#include "App/Agent/AgentBudget.h"
#include "App/Agent/AgentFiles.h"
#include "App/Agent/AgentPermissions.h"
#include "App/Agent/UndoJournal.h"
#include "Shared/Config/AppGroup.h"
#include "support/FileMode.h"

using namespace zephrilon;
using Level = AgentPermissions::Level;
using Action = UndoEntry::Action;

namespace {

// Builds the path of a named file directly inside the app group container. The container result is
// dereferenced unchecked, so callers rely on a container being available.
QString containerFile(const char* name) {
    return *AppGroup::containerURL() + '/' + QLatin1String(name);
}

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// rather than stopping the run.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing ASSERT_TRUE here returns only from this helper, not from the calling test. WriteOnly
// truncates, so the new bytes replace any earlier content whole.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The JSON object with one member removed.
QByteArray without(const QByteArray& json, const QString& key) {
    // Input that is not a JSON object yields an empty object, so the result is then just "{}".
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.remove(key);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps already-encoded entries, joined by commas by the caller, in the top-level shape the audit
// log and undo journal files use.
QByteArray entriesFile(const QByteArray& entry) {
    return "{\"entries\":[" + entry + "]}";
}

const QDateTime sampleDate =
    QDateTime(QDate(2025, 1, 2), QTime(9, 5, 3, 250), Qt::UTC);  // 757501503.25 s after 2001

// Each call gets a fresh UUID, so no two entries compare equal. The date is the sample date plus
// `number` seconds: auditEntry(2) is 757501505.25 s after 2001. `allowed` holds only for even
// numbers, so an odd number makes a refused read.
AgentAuditEntry auditEntry(int number, std::optional<QString> drive = QStringLiteral("Work")) {
    return {QUuid::createUuid(),
            sampleDate.addSecs(number),
            QStringLiteral("read_file"),
            drive,
            QStringLiteral("read %1").arg(number),
            number % 2 == 0};
}

// The id is upper-cased and brace-free, as written to the file. The three source fields are set
// together, and only when a source drive is given.
UndoEntry undoEntry(Action action, bool createdFile = false,
                    std::optional<QString> sourceDrive = std::nullopt) {
    UndoEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.action = action;
    entry.date = sampleDate;
    entry.tool = action == Action::wrote ? "write_file" : "transfer_file";
    entry.drive = "Home";
    entry.driveDomain = "app.zephrilon.home";
    entry.path = "docs/a.txt";
    entry.createdFile = createdFile;
    if (sourceDrive) {
        entry.sourceDrive = sourceDrive;
        entry.sourceDomain = "app.zephrilon.work";
        entry.sourcePath = "a.txt";
    }
    return entry;
}

}  // namespace

// Grants are kept while the switch is off, but level() reports none for every drive until
// isEnabled is set. Domains match case-sensitively, so "APP.zephrilon.a" gets nothing.
TEST(AgentPermissions, TheSwitchAndTheGrantsDecideTheLevel) {
    AgentPermissions permissions;
    permissions.setLevel(Level::read, "app.zephrilon.a");
    permissions.setLevel(Level::readWrite, "app.zephrilon.b");
    for (const QString drive : {"app.zephrilon.a", "app.zephrilon.b", "app.zephrilon.c"}) {
        EXPECT_EQ(permissions.level(drive), Level::none) << "switch off";
    }
    permissions.isEnabled = true;
    EXPECT_EQ(permissions.level("app.zephrilon.a"), Level::read);
    EXPECT_EQ(permissions.level("app.zephrilon.b"), Level::readWrite);
    EXPECT_EQ(permissions.level("app.zephrilon.c"), Level::none);
    EXPECT_EQ(permissions.level("APP.zephrilon.a"), Level::none);

    const auto grants = permissions.grants;
    // Setting none on a drive that holds no grant leaves the map unchanged.
    permissions.setLevel(Level::none, "app.zephrilon.c");
    EXPECT_EQ(permissions.grants, grants);
    // Setting none removes the key rather than storing none, and leaves the switch on.
    permissions.setLevel(Level::none, "app.zephrilon.a");
    EXPECT_FALSE(permissions.grants.contains("app.zephrilon.a"));
    EXPECT_TRUE(permissions.isEnabled);

    permissions.setLevel(Level::read, "app.zephrilon.a");
    // Keeps only grants whose domain is in the list: b is dropped, and the unknown domain adds
    // nothing.
    permissions.prune({"app.zephrilon.a", "app.zephrilon.gone"});
    EXPECT_EQ(permissions.grants, (QMap<QString, Level>{{"app.zephrilon.a", Level::read}}));
}

TEST(AgentPermissions, FileRoundTripsAndABadFileIsKeptAsideWithWhatReadsOfItKept) {
    // With no file written yet, load gives an empty optional rather than defaults.
    EXPECT_FALSE(AgentPermissions::load());

    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.setLevel(Level::read, "app.zephrilon.a");
    permissions.setLevel(Level::readWrite, "app.zephrilon.b");
    permissions.persist();
    const QString path = containerFile(AgentPermissions::fileName);
    EXPECT_EQ(fixtures::fileMode(path), 0600);
    // Compact JSON with keys in alphabetical order and level names spelled as in the enum.
    EXPECT_EQ(
        readFile(path),
        R"({"grants":{"app.zephrilon.a":"read","app.zephrilon.b":"readWrite"},"isEnabled":true})");
    EXPECT_EQ(AgentPermissions::load(), permissions);

    // A "none" written by other means is still read.
    writeFile(path, R"({"grants":{"app.zephrilon.a":"none"},"isEnabled":true})");
    ASSERT_TRUE(AgentPermissions::load());
    // A none read from disk is kept as an entry, unlike setLevel(none), which removes it.
    EXPECT_EQ(AgentPermissions::load()->grants.value("app.zephrilon.a"), Level::none);

    // A file that does not decode is kept aside whole, and what reads of it is used and
    // written in its place: each grant of a known level, and access on only where it says so.
    struct Bad {
        QByteArray bytes;
        QMap<QString, Level> grants;
        bool isEnabled;
    };
    // Worked rows: the first has no isEnabled, so its read grant loads with the switch off. "Read"
    // and "write" are not known level names and are dropped. Grants given as an array load as
    // none. A string "true" does not turn access on. Bytes that are not JSON load as empty
    // defaults.
    const Bad bad[] = {
        {R"({"grants":{"app.zephrilon.a":"read"}})", {{"app.zephrilon.a", Level::read}}, false},
        {R"({"isEnabled":true})", {}, true},
        {R"({"grants":{"app.zephrilon.a":"Read"},"isEnabled":true})", {}, true},
        {R"({"grants":{"app.zephrilon.a":"write"},"isEnabled":true})", {}, true},
        {R"({"grants":[],"isEnabled":true})", {}, true},
        {R"({"grants":{},"isEnabled":"true"})", {}, false},
        {"not json", {}, false},
    };
    const QDir container = QFileInfo(path).dir();
    // Set-aside copies are named after the file plus ".damaged-" and a suffix. Clearing them
    // before each row lets exactly one be counted per row.
    const QStringList copiesPattern{QStringLiteral("%1.damaged-*").arg(AgentPermissions::fileName)};
    for (const Bad& file : bad) {
        SCOPED_TRACE(file.bytes.toStdString());
        for (const QString& copy : container.entryList(copiesPattern, QDir::Files)) {
            QFile::remove(container.filePath(copy));
        }
        writeFile(path, file.bytes);
        const auto loaded = AgentPermissions::load();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->grants, file.grants);
        EXPECT_EQ(loaded->isEnabled, file.isEnabled);
        // The salvaged value is written back in place, so the file now equals the encoding of what
        // loaded.
        EXPECT_EQ(readFile(path), loaded->encode());
        const QStringList copies = container.entryList(copiesPattern, QDir::Files);
        ASSERT_EQ(copies.size(), 1);
        // The set-aside copy holds the original bytes untouched.
        EXPECT_EQ(readFile(container.filePath(copies.first())), file.bytes);
    }
}

TEST(AgentBudget, ReservesUpToTheLimitAndRefunds) {
    AgentBudget budget;
    // The default limit is 2^31 bytes.
    EXPECT_EQ(budget.limit, 2147483648);
    // reserve succeeds only when the amount fits in what remains, and adds it to spent.
    EXPECT_TRUE(budget.reserve(budget.limit - 10));
    EXPECT_FALSE(budget.reserve(11));
    EXPECT_EQ(budget.spent, budget.limit - 10) << "a refusal reserves nothing";
    EXPECT_EQ(budget.remaining(), 10);
    EXPECT_TRUE(budget.reserve(10)) << "exactly up to the limit passes";
    EXPECT_EQ(budget.remaining(), 0);
    EXPECT_FALSE(budget.reserve(1));
    EXPECT_TRUE(budget.reserve(0));
    // Zero and negative amounts pass and leave spent at the limit.
    EXPECT_TRUE(budget.reserve(-5));
    EXPECT_EQ(budget.spent, budget.limit);

    // Two transfers in flight together: the second sees the first's reservation.
    AgentBudget shared{1000, 0};
    EXPECT_TRUE(shared.reserve(600));
    EXPECT_FALSE(shared.reserve(600));
    shared.refund(600);  // the first one's work failed
    EXPECT_EQ(shared.spent, 0);
    EXPECT_TRUE(shared.reserve(600));

    EXPECT_FALSE(AgentBudget{}.reserve(std::numeric_limits<qint64>::max()));
    EXPECT_EQ((AgentBudget{100, 150}.remaining()), 0) << "never negative";

    // The remaining-bytes text is inserted as given. The limit appears as 2147483648 bytes in
    // decimal gigabytes, rounded to two places: 2.15 GB.
    EXPECT_EQ(AgentBudget::refusal("10 bytes"),
              "This would go past the transfer limit for this session (10 bytes left). The limit "
              "starts again at 2.15 GB the next time Zephrilon starts.");
}

TEST(AgentAuditLog, SummariesWithAndWithoutADrive) {
    AgentAuditEntry entry = auditEntry(1);
    entry.tool = "search_files";
    entry.detail = "12 results for \"report\"";
    // The summary is the tool, then " on " and the drive when one is set, an em dash, and the
    // detail.
    EXPECT_EQ(entry.summary(), "search_files on Work \u2014 12 results for \"report\"");
    entry.drive.reset();
    EXPECT_EQ(entry.summary(), "search_files \u2014 12 results for \"report\"");
}

TEST(AgentAuditLog, FileRoundTripsWithReferenceDatesAndUpperCaseIds) {
    AgentAuditLog log;
    log.entries = {auditEntry(2), auditEntry(1, std::nullopt)};
    // Entries are written in list order, so entries[0] below is auditEntry(2).
    log.persist();
    const QString path = containerFile(AgentAuditLog::fileName);
    EXPECT_EQ(fixtures::fileMode(path), 0600);
    EXPECT_EQ(AgentAuditLog::load(), log);

    const QByteArray bytes = readFile(path);
    // The file is compact JSON on one line.
    EXPECT_FALSE(bytes.contains('\n'));
    const QJsonArray entries = QJsonDocument::fromJson(bytes).object()["entries"].toArray();
    ASSERT_EQ(entries.size(), 2);
    // Dates are stored as seconds since 2001-01-01 UTC: the sample's 757501503.25 plus 2.
    EXPECT_EQ(entries[0]["date"].toDouble(), 757501505.25);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(entries[0]["id"].toString())
                    .hasMatch());
    EXPECT_EQ(entries[0]["drive"], "Work");
    // An absent drive leaves the key out rather than writing null.
    EXPECT_FALSE(entries[1].toObject().contains("drive"));
}

TEST(AgentAuditLog, AnEntryLackingARequiredKeyIsLeftOut) {
    AgentAuditLog log;
    log.entries = {auditEntry(1), auditEntry(2)};
    // mid(12) drops the 12 bytes of `{"entries":[` and chopped(2) drops `]}`, leaving one entry's
    // encoded object.
    const QByteArray entry = AgentAuditLog{{log.entries[0]}}.encode().mid(12).chopped(2);
    const QByteArray other = AgentAuditLog{{log.entries[1]}}.encode().mid(12).chopped(2);
    // Confirms that entries are joined by a bare comma, so hand-built files match what encode
    // writes.
    ASSERT_EQ(entriesFile(entry + ',' + other), log.encode());
    // Drive is optional: removing it decodes as nullopt, not a failure.
    EXPECT_EQ(AgentAuditLog::decode(entriesFile(without(entry, "drive"))).entries[0].drive,
              std::nullopt);
    // Each damaged entry is left out, and the entries around it kept.
    const QList<AgentAuditEntry> kept{log.entries[1]};
    // Damaged forms: an id that is not a UUID, allowed given as a number instead of a boolean, a
    // hand-written entry with an extreme date, and a bare number in place of an object. Each
    // required key is also removed in turn below.
    QList<QByteArray> damaged{
        QByteArray(entry).replace(AgentFiles::uuidText(log.entries[0].id).toUtf8(), "1234"),
        QByteArray(entry).replace("\"allowed\":false", "\"allowed\":0"),
        R"({"id":"00000000-0000-0000-0000-000000000000","date":1e300,)"
        R"("tool":"a","detail":"b","allowed":true})",
        "1",
    };
    for (const char* key : {"id", "date", "tool", "detail", "allowed"}) {
        damaged.append(without(entry, key));
    }
    for (const QByteArray& bad : damaged) {
        EXPECT_EQ(AgentAuditLog::decode(entriesFile(bad + ',' + other)).entries, kept)
            << bad.toStdString();
    }
    // Only damage to the whole file throws: entries that are not an array, a top-level array, or
    // cut-off JSON.
    for (const QByteArray& bad :
         {QByteArray(R"({"entries":{}})"), QByteArray("[]"), QByteArray(R"({"entries":[)")}) {
        EXPECT_THROW(AgentAuditLog::decode(bad), DecodingError) << bad.toStdString();
    }
    // A lower-case id is still read.
    const QByteArray valid = log.encode();
    EXPECT_EQ(AgentAuditLog::decode(QByteArray(valid).replace(
                  AgentFiles::uuidText(log.entries[0].id).toUtf8(),
                  AgentFiles::uuidText(log.entries[0].id).toLower().toUtf8())),
              log);

    writeFile(containerFile(AgentAuditLog::fileName),
              entriesFile(without(entry, "tool") + ',' + other));
    // load applies the same per-entry dropping to a file on disk.
    EXPECT_EQ(AgentAuditLog::load(), AgentAuditLog{kept});
}

TEST(AgentAuditLog, EachKindKeepsItsOwnNewestEntriesSoChangesAreNeverPushedOut) {
    // Every entry here shares one date and the drive "Work", so kind() can only be telling them
    // apart by tool, detail and allowed.
    const auto entry = [](const char* tool, const char* detail, bool allowed) {
        return AgentAuditEntry{QUuid::createUuid(),       sampleDate,
                               QString::fromUtf8(tool),   QStringLiteral("Work"),
                               QString::fromUtf8(detail), allowed};
    };
    using Kind = AgentAuditEntry::Kind;
    const struct {
        AgentAuditEntry entry;
        Kind kind;
    } kinds[] = {
        {entry("write_file", "a.txt — 3 bytes", true), Kind::change},
        {entry("transfer_file", "copied a.txt from Home", true), Kind::change},
        {entry("undo", "reversed: Created a.txt on Work", true), Kind::change},
        {entry("undo", "a.txt — That file has changed since", false), Kind::refusal},
        {entry("write_file", "a.txt — could not be kept for undo", false), Kind::refusal},
        {entry("get_file_info", "not shared with agents", false), Kind::refusal},
        {entry("read_file", "missing.txt — No such file.", false), Kind::refusal},
        {entry("write_file", "dry run: a.txt", true), Kind::look},
        {entry("transfer_file", "dry run: a.txt", true), Kind::look},
        {entry("read_file", "a.txt", true), Kind::look},
        {entry("drive_status", "listed 2 drive(s)", true), Kind::look},
    };
    for (const auto& row : kinds) {
        EXPECT_EQ(row.entry.kind(), row.kind) << row.entry.summary().toStdString();
    }

    // A write, then 300 reads: the newest 200 reads stay beside the write.
    const AgentAuditEntry write = kinds[0].entry;
    // recording returns a new log with the entry put first, so the first entry recorded ends up
    // last.
    AgentAuditLog log = AgentAuditLog().recording(write);
    for (int number = 0; number < 300; ++number) {
        log = log.recording(entry("get_file_info", "a.txt", true));
    }
    // Changes and looks are capped separately at 200 each: 1 write plus the newest 200 of the 300
    // reads.
    ASSERT_EQ(log.entries.size(), 201);
    EXPECT_EQ(log.entries.last(), write);
    log.persist();
    EXPECT_EQ(AgentAuditLog::load(), log);

    // Then 450 refusals: they are capped on their own, the oldest going first, and the write
    // stays whatever else is recorded.
    for (int number = 0; number < 450; ++number) {
        // auditEntry with an odd number is a refused read_file, so all 450 count as refusals.
        log = log.recording(auditEntry(2 * number + 1));  // odd numbers are refusals
    }
    // Of 450 refusals the newest 200 stay: numbers 250 to 449, whose details run from "read 899"
    // down to "read 501". That gives 200 refusals + 200 looks + 1 write = 401, in the order
    // refusals, looks, write.
    ASSERT_EQ(log.entries.size(), 401);
    EXPECT_EQ(log.entries.first().detail, "read 899");
    EXPECT_EQ(log.entries[199].detail, "read 501");
    EXPECT_EQ(log.entries.last(), write);
    EXPECT_EQ(log.entries[399].tool, "get_file_info");

    // The newest 200 changes are kept, and only they.
    for (int number = 0; number < 250; ++number) {
        log = log.recording(entry("write_file", "b.txt — 1 bytes", true));
    }
    // The 250 new writes leave the newest 200 changes, which push out the original write: 200 of
    // each kind.
    ASSERT_EQ(log.entries.size(), 600);
    EXPECT_FALSE(log.entries.contains(write));

    // A longer log written by other means loads whole and is cut at the next entry.
    AgentAuditLog longer;
    for (int number = 0; number < 250; ++number) {
        longer.entries.append(auditEntry(2 * number));  // reads
    }
    longer.persist();
    ASSERT_EQ(AgentAuditLog::load()->entries.size(), 250);
    // auditEntry(999) is a refusal. Recording it trims the 250 loaded reads to 200 looks, plus the
    // one refusal.
    EXPECT_EQ(AgentAuditLog::load()->recording(auditEntry(999)).entries.size(), 201);
}

TEST(AgentAuditLog, ADetailOrDriveIsCutToABoundedLengthWithAnEllipsis) {
    const QString ellipsis(QChar(0x2026));
    // Built as a single UTF-16 surrogate pair.
    const QString pair = QString::fromUtf16(u"\U0001F600");  // two UTF-16 code units
    // The limit counts UTF-16 code units, and a cut result includes the ellipsis within it.
    const qsizetype most = AgentAuditEntry::maximumText;
    const struct {
        QString text;
        QString kept;
    } cases[] = {
        {QString(), QString()},
        {QString(most, u'a'), QString(most, u'a')},
        {QString(most + 1, u'a'), QString(most - 1, u'a') + ellipsis},
        {QString(900'000, u'a'), QString(most - 1, u'a') + ellipsis},
        // A character outside the basic plane is kept whole or not at all.
        {QString(most - 2, u'a') + pair + u'b', QString(most - 2, u'a') + ellipsis},
        {QString(most - 3, u'a') + pair + QStringLiteral("bc"),
         QString(most - 3, u'a') + pair + ellipsis},
    };
    for (const auto& row : cases) {
        const AgentAuditEntry entry{QUuid::createUuid(),
                                    sampleDate,
                                    QStringLiteral("read_file"),
                                    row.text,
                                    row.text,
                                    false};
        const AgentAuditEntry bounded = entry.bounded();
        EXPECT_EQ(bounded.detail, row.kept) << row.text.size();
        EXPECT_EQ(bounded.drive, row.kept) << row.text.size();
        EXPECT_EQ(bounded.id, entry.id);
        EXPECT_EQ(bounded.tool, entry.tool);
    }
    // A missing drive stays missing rather than becoming an empty string.
    EXPECT_EQ(auditEntry(1, std::nullopt).bounded().drive, std::nullopt);
}

TEST(AgentAuditJournal, EntriesGoToTheJournalAndLoadBackWithTheLog) {
    AgentAuditLog log;
    log.entries = {auditEntry(1)};
    AgentAuditJournal journal;
    // append refuses until restart has been given the result of writing the log whole.
    EXPECT_FALSE(journal.append(auditEntry(2)));  // no journal before the log is written whole
    journal.restart(*log.persist());
    const QString logPath = containerFile(AgentAuditLog::fileName);
    const QString journalPath = containerFile(AgentAuditJournal::fileName);
    EXPECT_EQ(fixtures::fileMode(journalPath), 0600);

    // An entry leaves the log file as it is; loading finds it all the same. When the journal
    // is full, the log is written whole and the journal starts again.
    int rewrites = 0;
    // Every third entry has no drive, so the journal carries both forms. append returns false when
    // the journal is full, and the log is then rewritten and the journal restarted.
    for (int number = 2; number < 600; ++number) {
        const AgentAuditEntry entry =
            auditEntry(number, number % 3 ? QStringLiteral("Work") : std::optional<QString>());
        log = log.recording(entry);
        const QByteArray before = readFile(logPath);
        if (journal.append(entry)) {
            EXPECT_EQ(readFile(logPath), before);
        } else {
            journal.restart(*log.persist());
            ++rewrites;
        }
        // The journal file keeps one fixed size whether empty or nearly full; unused space is zero
        // bytes.
        EXPECT_EQ(QFileInfo(journalPath).size(), AgentAuditJournal::size);
        if (number % 50 == 0) {
            // Every 50 entries, load must combine the log file with the journal's lines to match
            // the in-memory log.
            ASSERT_EQ(AgentAuditLog::load(), log) << number;
        }
    }
    EXPECT_GT(rewrites, 0);
    // Roughly 600 appends should fill the journal at least once but not often, bounding how much
    // each journal holds.
    EXPECT_LT(rewrites, 10);
    const AgentAuditEntry last = auditEntry(600);
    ASSERT_TRUE(journal.append(last));
    const AgentAuditLog full = log.recording(last);
    ASSERT_EQ(AgentAuditLog::load(), full);

    // A line cut short by a crash, or damaged, ends what is read back.
    const QByteArray bytes = readFile(journalPath);
    // The first zero byte marks the end of the written text, and the byte before it is the last
    // line's newline. Searching back from two before it finds the newline that ends the previous
    // line; one past that starts the last line.
    const qsizetype lastLine = bytes.lastIndexOf('\n', bytes.indexOf('\0') - 2) + 1;
    QByteArray cut = bytes;
    // Zeroing 30 bytes inside the last line imitates a write cut short. load must then give the
    // log without `last`.
    cut.replace(lastLine + 40, 30, QByteArray(30, '\0'));
    writeFile(journalPath, cut);
    EXPECT_EQ(AgentAuditLog::load(), log);
    QByteArray damaged = bytes;
    // Changing one byte inside the last line also makes load drop that line.
    damaged[lastLine + 100] = damaged[lastLine + 100] == 'x' ? 'y' : 'x';
    writeFile(journalPath, damaged);
    EXPECT_EQ(AgentAuditLog::load(), log);
    writeFile(journalPath, bytes);
    // Restoring the original bytes brings `last` back, showing the damage alone caused it to be
    // dropped.
    EXPECT_EQ(AgentAuditLog::load(), full);

    // A log file replaced by other means is read without the journal of the one before.
    AgentAuditLog other;
    other.entries = {auditEntry(7)};
    // The journal still on disk belongs to the earlier log, so load must not apply it to this one.
    writeFile(logPath, other.encode());
    EXPECT_EQ(AgentAuditLog::load(), other);
}

TEST(UndoJournal, EachActionSaysWhatItDidAndWhatUndoingDoes) {
    const struct {
        UndoEntry entry;
        const char* summary;
        const char* reversal;
    } cases[] = {
        {undoEntry(Action::wrote, true), "Created docs/a.txt on Home", "Delete it again"},
        {undoEntry(Action::wrote, false), "Replaced docs/a.txt on Home",
         "Put the previous contents back"},
        {undoEntry(Action::moved, false, "Work"), "Moved docs/a.txt from Work to Home",
         "Move it back to Work"},
        {undoEntry(Action::moved), "Moved docs/a.txt from ? to Home",
         "Move it back to where it was"},
        {undoEntry(Action::copied, false, "Work"), "Copied docs/a.txt to Home", "Delete the copy"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.entry.summary(), test.summary);
        EXPECT_EQ(test.entry.reversal(), test.reversal);
    }
}

TEST(UndoJournal, ReversibleEntriesAndMarkingOneUndone) {
    UndoJournal journal;
    journal.entries = {undoEntry(Action::copied, false, "Work"), undoEntry(Action::wrote)};
    const UndoJournal before = journal;
    // An unknown id changes nothing.
    journal.markUndone("not-an-id");
    EXPECT_EQ(journal, before);
    // reversible lists the entries not marked undone, in journal order.
    EXPECT_EQ(journal.reversible(), journal.entries);

    journal.markUndone(journal.entries[1].id);
    EXPECT_TRUE(journal.entries[1].undone);
    EXPECT_EQ(journal.reversible(), QList<UndoEntry>{journal.entries[0]});
    journal.markUndone(journal.entries[0].id);
    EXPECT_TRUE(journal.reversible().isEmpty());
}

TEST(UndoJournal, AWriteUnderWayIsNotReversibleUntilItIsReplacedComplete) {
    UndoEntry writing = undoEntry(Action::wrote);
    // A temporary path marks a write still under way, which stays out of reversible.
    writing.temporaryPath = "docs/.zephrilon-upload-1";
    UndoJournal journal;
    journal.entries = {undoEntry(Action::copied, false, "Work"), writing};
    EXPECT_EQ(journal.reversible(), QList<UndoEntry>{journal.entries[0]});

    UndoEntry written = writing;
    written.temporaryPath.reset();
    written.leftSize = 4;
    // replace swaps in the entry with the same id, in place.
    journal.replace(written);
    EXPECT_EQ(journal.entries[1], written);
    EXPECT_EQ(journal.reversible().size(), 2);

    const UndoJournal before = journal;
    // A fresh entry has a new id, so replace finds nothing and leaves the journal as it was;
    // remove of an unknown id does the same.
    journal.replace(undoEntry(Action::wrote));
    journal.remove("not-an-id");
    EXPECT_EQ(journal, before);
    journal.remove(written.id);
    EXPECT_EQ(journal.entries, QList<UndoEntry>{before.entries[0]});
}

TEST(UndoJournal, FileRoundTripsAndLeavesOutAbsentSources) {
    UndoJournal journal;
    UndoEntry replaced = undoEntry(Action::wrote);
    replaced.backupFile = "0A1B2C3D-0000-4000-8000-000000000000.bak";
    // Beyond 32 bits, to check the size survives as a JSON integer.
    replaced.leftSize = 5'000'000'000;
    replaced.leftModified = sampleDate.addMSecs(1);
    replaced.leftMD5 = "0cc175b9c0f1b6a831c399e269772661";
    replaced.temporaryPath = "docs/.zephrilon-upload-1";
    journal.entries = {undoEntry(Action::moved, false, "Work"), replaced};
    journal.entries[0].undone = true;
    journal.persist();
    const QString path = containerFile(UndoJournal::fileName);
    EXPECT_EQ(fixtures::fileMode(path), 0600);
    EXPECT_EQ(UndoJournal::load(), journal);

    const QJsonArray entries =
        QJsonDocument::fromJson(readFile(path)).object()["entries"].toArray();
    EXPECT_EQ(entries[0]["sourceDrive"], "Work");
    // The action is stored by its lower-case name.
    EXPECT_EQ(entries[0]["action"], "moved");
    EXPECT_EQ(entries[1]["date"].toDouble(), 757501503.25);
    for (const char* key : {"sourceDrive", "sourceDomain", "sourcePath"}) {
        EXPECT_FALSE(entries[1].toObject().contains(key)) << key;
    }
    EXPECT_FALSE(entries[0].toObject().contains("backupFile"));
    EXPECT_EQ(entries[1]["leftSize"].toInteger(), 5'000'000'000);
    // Milliseconds survive: the sample date plus 1 ms is 757501503.251.
    EXPECT_EQ(entries[1]["leftModified"].toDouble(), 757501503.251);
    EXPECT_EQ(entries[1]["temporaryPath"], "docs/.zephrilon-upload-1");
    // The left-over fields are optional and omitted when unset.
    for (const char* key : {"leftSize", "leftModified", "leftMD5", "temporaryPath"}) {
        EXPECT_FALSE(entries[0].toObject().contains(key)) << key;
    }
}

TEST(UndoJournal, AnEntryLackingARequiredKeyOrWithAnUnknownActionIsLeftOut) {
    UndoJournal journal;
    journal.entries = {undoEntry(Action::copied, false, "Work"), undoEntry(Action::wrote)};
    journal.entries[0].backupFile = "x.bak";
    // The first entry's text ends at its first '}', which holds because its values contain no
    // braces and it has no nested objects.
    const QByteArray entry = journal.encode().mid(12).chopped(2).split('}').first() + '}';
    const QByteArray other = UndoJournal{{journal.entries[1]}}.encode().mid(12).chopped(2);
    ASSERT_EQ(entriesFile(entry + ',' + other), journal.encode());
    for (const char* key :
         {"sourceDrive", "sourceDomain", "sourcePath", "backupFile", "temporaryPath"}) {
        // Each of these keys is optional, so an entry missing any one of them still decodes.
        EXPECT_EQ(UndoJournal::decode(entriesFile(without(entry, key))).entries.size(), 1) << key;
    }
    // Each damaged entry is left out, and the entries around it kept.
    const QList<UndoEntry> kept{journal.entries[1]};
    // Dropped as well: an action in a different case, a bare number in place of an object, and
    // each required key removed in turn below.
    QList<QByteArray> damaged{
        // What the change left is optional, but of its type when given.
        entry.chopped(1) + ",\"leftSize\":\"5\"}",
        entry.chopped(1) + ",\"temporaryPath\":5}",
        QByteArray(entry).replace("\"copied\"", "\"Copied\""),
        "1",
    };
    for (const char* key : {"id", "action", "date", "tool", "drive", "driveDomain", "path",
                            "createdFile", "undone"}) {
        damaged.append(without(entry, key));
    }
    for (const QByteArray& bad : damaged) {
        EXPECT_EQ(UndoJournal::decode(entriesFile(bad + ',' + other)).entries, kept)
            << bad.toStdString();
    }
    // Only a file that is not an object of entries does not decode.
    for (const QByteArray& bad : {QByteArray("{\"entries\":{}}"), QByteArray("[]"),
                                  QByteArray("{\"entries\":["), QByteArray()}) {
        // Empty bytes also throw, not just malformed JSON.
        EXPECT_THROW(UndoJournal::decode(bad), DecodingError) << bad.toStdString();
    }

    writeFile(containerFile(UndoJournal::fileName),
              entriesFile(without(entry, "undone") + ',' + other));
    EXPECT_EQ(UndoJournal::load(), UndoJournal{kept});
}

TEST(UndoJournal, TheHundredAndFirstEntryDropsTheOldestUndoneOrNot) {
    UndoJournal journal;
    for (int number = 0; number < 101; ++number) {
        UndoEntry entry = undoEntry(Action::wrote);
        entry.path = QString::number(number);
        entry.undone = number == 0;
        // recording puts each new entry first and caps the journal at 100.
        journal = journal.recording(entry);
    }
    // The 101st entry drops the oldest, "0", even though it is undone; the newest, "100", comes
    // first.
    ASSERT_EQ(journal.entries.size(), 100);
    EXPECT_EQ(journal.entries.first().path, "100");
    EXPECT_EQ(journal.entries.last().path, "1");
    journal.persist();
    EXPECT_EQ(UndoJournal::load(), journal);
}

TEST(UndoJournal, BackupsArePrivateFilesNamedByAnUpperCaseUuid) {
    // Includes non-ASCII, a newline, an embedded zero byte and 0xff, to show backups keep
    // arbitrary bytes.
    static const char raw[] = "previous \xc3\xa9 text\n\x00\xff";
    // sizeof counts the literal's terminating zero; subtracting one keeps the embedded zero but
    // drops the terminator.
    const QByteArray bytes(raw, sizeof raw - 1);
    const auto name = UndoJournal::writeBackup(bytes);
    ASSERT_TRUE(name);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.bak$")
                    .match(*name)
                    .hasMatch())
        << name->toStdString();
    const QString folder = containerFile(UndoJournal::backupFolderName);
    // The backup folder is owner-only, and so is each file in it.
    EXPECT_EQ(fixtures::fileMode(folder), 0700);
    EXPECT_EQ(fixtures::fileMode(folder + '/' + *name), 0600);
    EXPECT_EQ(readFile(folder + '/' + *name), bytes);
    EXPECT_EQ(UndoJournal::readBackup(*name), bytes);
    // Each backup gets a new UUID name, so writes never overwrite one another.
    EXPECT_NE(UndoJournal::writeBackup("second"), name);
    // A name from the journal never reaches outside the folder.
    writeFile(*AppGroup::containerURL() + "/outside.bak", "outside");
    // A name with a path component is refused even when the file it points at exists.
    EXPECT_FALSE(UndoJournal::readBackup("../outside.bak"));
    EXPECT_FALSE(UndoJournal::readBackup("missing.bak"));
}

TEST(AgentStateFiles, WithoutAContainerNothingIsReadOrWritten) {
    QTemporaryDir workingFolder;
    const QString previousFolder = QDir::currentPath();
    // Working inside a temporary folder catches any write that falls back to a relative path.
    QDir::setCurrent(workingFolder.path());
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "relative/home");  // no usable home, so no container
    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.persist();
    AgentAuditLog{{auditEntry(1)}}.persist();
    UndoJournal{{undoEntry(Action::copied)}}.persist();
    EXPECT_FALSE(AgentPermissions::load());
    EXPECT_FALSE(AgentAuditLog::load());
    EXPECT_FALSE(UndoJournal::load());
    EXPECT_FALSE(UndoJournal::writeBackup("text"));
    // The environment and folder are restored before the last check. EXPECT failures above do not
    // stop the test, so these lines always run.
    qputenv("HOME", home);
    QDir::setCurrent(previousFolder);
    // Nothing was created even relative to the working folder.
    EXPECT_TRUE(QDir(workingFolder.path()).isEmpty());
}
