/*
 * Runs the agent tools end to end against a running file service through the ToolsRclone fixture.
 * Each test shares the local and memory drives at chosen levels, places files on them, and may
 * catalogue a folder before calling a tool through call(), or start() when it must hold the work
 * pending. It then checks four records the tools keep together: the reply's sentence, the newest
 * audit entry, the session's transfer budget and the undo journal. Some tests also stop, kill or
 * relay the service, or reconfigure its remotes, to reach the paths that failures and stale
 * catalog rows take.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentPath.h"
#include "App/Agent/AgentTools.h"
#include "AssistantTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/ByteCount.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/AnotherUser.h"
#include "support/CountingProxy.h"

namespace zephrilon {
namespace {

using fixtures::AssistantRcloneTest;
using Level = AgentPermissions::Level;

const QString notShared = QStringLiteral(
    " is not shared with agents, or does not exist. Grant access in Zephrilon under Agent Access.");

// Helpers that read the fixture's model_ back after each call. The audit helpers rely on the audit
// list holding its newest entry first.
class ToolsRclone : public AssistantRcloneTest {
protected:
    // Both drives shared at the given levels, the switch on.
    void share(Level local, Level memory, bool enabled = true) {
        // Built from a default AgentPermissions each time, so the set that is passed gives levels
        // only to the two drives named here.
        AgentPermissions permissions;
        permissions.isEnabled = enabled;
        permissions.setLevel(local, this->local().domainIdentifier);
        permissions.setLevel(memory, this->memory().domainIdentifier);
        model_.setAgentPermissions(permissions);
    }

    // The reply's sentence, or "" for a success.
    QString error(const AgentProtocol::Response& reply) const {
        // A failed reply with no text becomes "(no text)", so a missing sentence can never compare
        // equal to the empty string that stands for success.
        return reply.ok ? QString() : reply.error.value_or(QStringLiteral("(no text)"));
    }
    QVariantMap result(const AgentProtocol::Response& reply) const {
        // A failed reply is reported through EXPECT rather than ASSERT, and an empty map comes
        // back, so the rest of the test still runs and reports its own mismatches.
        EXPECT_TRUE(reply.ok) << reply.error.value_or(QString()).toStdString();
        return reply.result ? reply.result->value.toMap() : QVariantMap();
    }
    // The text a read answered with, as its UTF-8 bytes.
    QByteArray content(const AgentProtocol::Response& reply) const {
        // The content field is compared as raw bytes, so a test can check for exact bytes such as
        // a CR LF pair or a trailing newline.
        return result(reply).value(QStringLiteral("content")).toByteArray();
    }

    // The newest audit entry as "tool|drive|detail|allowed", or "" when there is none.
    QString lastAudit() const {
        // With no entries yet, "" comes back, which no expected "tool|drive|detail|allowed" string
        // can equal.
        if (model_.agentAudit().entries.isEmpty()) {
            return QString();
        }
        const AgentAuditEntry& entry = model_.agentAudit().entries.first();
        // Tools that work across drives carry no drive, shown as "-", as in the
        // "find_duplicates|-|..." expectations further down.
        return QStringLiteral("%1|%2|%3|%4")
            .arg(entry.tool, entry.drive.value_or(QStringLiteral("-")), entry.detail,
                 entry.allowed ? QStringLiteral("allowed") : QStringLiteral("refused"));
    }
    // The count of audit entries; a test compares it before and after calls that must be refused
    // without being audited.
    qsizetype audits() const { return model_.agentAudit().entries.size(); }
    // Bytes charged to the session's transfer budget so far.
    qint64 spent() const { return model_.agentBudget().spent; }
};

// Reads are bounded by max_bytes, charged by what they fetch and audited, while malformed paths
// are refused before the catalog, the service or the audit see them.
TEST_F(ToolsRclone, ReadFileIsBoundedChargedAndAudited) {
    share(Level::read, Level::none);
    // Eleven bytes, which is why max_bytes 11 reads and 10 is refused below.
    putLocal(QStringLiteral("notes.txt"), "hello world");
    putLocal(QStringLiteral("Docs/loose.txt"), QByteArray(2000, 'x'));
    putLocal(QStringLiteral("Docs/latin.txt"), "caf\xe9");
    putLocal(QStringLiteral("[/etc]/hostname"), "the drive's own");
    // Catalogues the top folder only, so notes.txt and the "[" folder have rows and Docs/loose.txt
    // has none.
    catalogue(local(), QString());

    // max_bytes is added only when given, so a read without it runs under the tool's default
    // limit.
    const auto read = [&](const char* path, std::optional<qint64> maximum = std::nullopt) {
        QVariantMap arguments{{QStringLiteral("drive"), QStringLiteral("local")},
                              {QStringLiteral("path"), QString::fromUtf8(path)}};
        if (maximum) {
            arguments.insert(QStringLiteral("max_bytes"), *maximum);
        }
        return call(QStringLiteral("read_file"), arguments);
    };

    // Exactly the catalogued size reads, and is charged once; one byte less is refused without
    // the service (stopped here) and gives the reservation back.
    EXPECT_EQ(content(read("notes.txt", 11)), "hello world");
    // A successful read is audited with just the path as its detail.
    EXPECT_EQ(lastAudit(), QStringLiteral("read_file|Local|notes.txt|allowed"));
    // The catalogued 11 bytes are reserved before the fetch and charged once.
    EXPECT_EQ(spent(), 11);
    // With the service stopped, the refusal can only come from the catalogued size; if the tool
    // asked the drive, the call would fail differently.
    service_.stop();
    EXPECT_EQ(error(read("notes.txt", 10)),
              QStringLiteral("That file is 11 bytes, beyond this read's max_bytes (10 bytes)."));
    EXPECT_EQ(lastAudit(), QStringLiteral("read_file|Local|notes.txt — That file is 11 bytes, "
                                          "beyond this read's max_bytes (10 bytes).|refused"));
    // Still 11: the reservation for the refused read was handed back.
    EXPECT_EQ(spent(), 11);
    // Restarted so that the reads below can reach the drive.
    service_.restart();

    // A downloaded file is neither checked against the budget nor charged.
    const auto notes = row(local(), QStringLiteral("notes.txt"));
    // Marks the catalogued row as downloaded, so the read below is served without a fetch or a
    // charge.
    Catalog(Catalog::defaultURL()).setMaterialized(true, notes->id);
    // No max_bytes here, and the test requires only that it succeeds; the budget check below shows
    // it charged nothing.
    EXPECT_TRUE(read("notes.txt").ok);
    EXPECT_EQ(spent(), 11);

    // Not catalogued: sized by the drive, bounded, and charged.
    EXPECT_EQ(error(read("Docs/loose.txt", 1999)),
              QStringLiteral("That file is 2 KB, beyond this read's max_bytes (1999 bytes)."));
    // The drive was asked for the size, and the refusal still charged nothing: 11 as before.
    EXPECT_EQ(spent(), 11);
    // Without max_bytes the default limit applies, which 2000 bytes fit under.
    EXPECT_TRUE(read("Docs/loose.txt").ok);
    // 11 + 2000 = 2011.
    EXPECT_EQ(spent(), 2011);

    // Not text: the sentence and the audit; what came is charged, and nothing is left behind.
    EXPECT_EQ(error(read("Docs/latin.txt")), QStringLiteral("That file is not text."));
    // 2011 plus the 4 bytes of "caf\xe9" gives 2015: the bytes were fetched before they were found
    // not to be text.
    EXPECT_EQ(spent(), 2015);
    // The fetch staged its bytes in a temporary file, which must be gone even though the read
    // failed.
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // A folder named "[" is the drive's, never the machine's.
    EXPECT_EQ(content(read("[/etc]/hostname")), "the drive's own");

    // The top and folders are no files; traversals never reach the catalog or the service.
    for (const char* path : {"", "Docs", "Docs/missing.txt"}) {
        // The empty path (the top), an existing folder and a missing file all get the same
        // sentence, each audited with its own path.
        EXPECT_EQ(error(read(path)), QStringLiteral("No such file.")) << path;
        EXPECT_EQ(lastAudit(), QStringLiteral("read_file|Local|%1 — No such file.|refused")
                                   .arg(QString::fromUtf8(path)));
    }
    // Traversals, empty segments and leading slashes are refused by AgentPath before any audit, so
    // the count stays put.
    const qsizetype before = audits();
    for (const char* path : {"../[/etc]/hostname", "a/../b", "./x", "/x", "a//b"}) {
        EXPECT_EQ(error(read(path)), AgentPath::invalidText()) << path;
    }
    EXPECT_EQ(audits(), before);
    // No path argument at all is refused with its own sentence.
    EXPECT_EQ(error(call(QStringLiteral("read_file"), {{QStringLiteral("drive"), "Local"}})),
              QStringLiteral("A path is required."));
}

// Whatever size the catalog claims, a read pulls from the service at most one byte past the
// tightest of three limits: max_bytes, one reply's room, and the budget left.
TEST_F(ToolsRclone, AReadFetchesNoFurtherThanItsNearestLimitWhateverTheCatalogSays) {
    share(Level::read, Level::none);
    // 100 MB on the drive, catalogued as 8 bytes; reached through a relay that counts what the
    // service sends.
    {
        // Resizing an empty file to 100,000,000 bytes gives a file far beyond every limit without
        // writing its bytes.
        QFile huge(service_.localFolder() + QStringLiteral("/huge.log"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(100'000'000));
    }
    // A stale row claiming 8 bytes, so a check against the catalog alone would let the whole file
    // through.
    RcloneEntry stale;
    stale.path = stale.name = QStringLiteral("huge.log");
    stale.size = 8;
    Catalog(Catalog::defaultURL()).reconcile(local().domainIdentifier, QString(), {stale});
    // The relay counts bytes that come from the service, which is how each case measures what the
    // read actually fetched.
    fixtures::CountingProxy relay(service_.port());
    writeRuntime(true, relay.port());
    // The most content one reply can carry: the protocol's maximum less one, less the encoded size
    // of a success holding empty content, this path and this drive.
    const qint64 room = AgentProtocol::maximumReply - 1 -
                        *AgentTools::success({{QStringLiteral("content"), QByteArray()},
                                              {QStringLiteral("path"), QStringLiteral("huge.log")},
                                              {QStringLiteral("drive"), QStringLiteral("Local")}})
                             .encodedSize();
    // Headers and the service's small JSON replies (the size asked for the refusal).
    constexpr qint64 overhead = 64 * 1024;

    // Each case in turn: the nearest limit, and the budget left before the read.
    const struct {
        // Names the case in the failure trace.
        const char* name;
        // The max_bytes argument, or none for the default.
        std::optional<qint64> maximum;
        // When set, the budget is first reduced so exactly this much is left.
        std::optional<qint64> budgetLeft;
        // The nearest limit in bytes, the one the fetch must stop just past.
        qint64 limit;
        // The sentence the read must refuse with.
        QString error;
    } cases[] = {
        {"the default limit", std::nullopt, std::nullopt, 1'048'576,
         QStringLiteral("That file is 100 MB, beyond this read's max_bytes (1048576 bytes).")},
        {"one reply", 200'000'000, std::nullopt, room,
         QStringLiteral("That file is 100 MB, beyond the %1 one read can return.")
             .arg(ByteCount::format(room))},
        {"the budget", 200'000'000, 1000, 1000,
         QStringLiteral("This would go past the transfer limit for this session (Zero KB left). "
                        "The limit starts again at 2.15 GB the next time Zephrilon starts.")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Reserving remaining minus budgetLeft leaves exactly budgetLeft; for the third case 1000
        // bytes remain.
        if (row.budgetLeft) {
            ASSERT_TRUE(
                model_.reserveAgentBudget(model_.agentBudget().remaining() - *row.budgetLeft));
        }
        // Taken after any reservation, so left is what this read may still spend.
        const qint64 left = model_.agentBudget().remaining();
        const qint64 fetched = relay.bytesFromService();
        const qint64 spentBefore = spent();
        QVariantMap arguments{{QStringLiteral("drive"), QStringLiteral("Local")},
                              {QStringLiteral("path"), QStringLiteral("huge.log")}};
        if (row.maximum) {
            arguments.insert(QStringLiteral("max_bytes"), *row.maximum);
        }
        EXPECT_EQ(error(call(QStringLiteral("read_file"), arguments)), row.error);
        // More than the limit must arrive, since the read needs one byte past it to know the file
        // is larger; at most that one byte plus the overhead may arrive. For the budget case the
        // limit is 1000, so 1001 fetched bytes are charged as min(1001, 1000) = 1000.
        const qint64 came = relay.bytesFromService() - fetched;
        EXPECT_GT(came, row.limit);
        EXPECT_LE(came, row.limit + 1 + overhead);
        // What came is charged, never more than the budget holds.
        EXPECT_EQ(spent() - spentBefore, std::min(row.limit + 1, left));
    }
}

// A failure the drive reports keeps the drive's own words behind a fixed prefix, while an overlong
// name is refused before reaching the drive.
TEST_F(ToolsRclone, ADriveFailureKeepsRclonesReason) {
    share(Level::readWrite, Level::none);
    // A file where the path needs a folder.
    putLocal(QStringLiteral("blocker"), "a file");
    // blocker is a file, so creating blocker/new.txt needs a folder where one cannot be made.
    const QString reason = error(
        call(QStringLiteral("write_file"), {{QStringLiteral("drive"), QStringLiteral("Local")},
                                            {QStringLiteral("path"), "blocker/new.txt"},
                                            {QStringLiteral("content"), QStringLiteral("x")}}));
    // Only the prefix and the end of the reason are fixed; the words between come from the
    // service.
    EXPECT_TRUE(reason.startsWith(QStringLiteral("The drive answered: "))) << reason.toStdString();
    EXPECT_TRUE(reason.endsWith(QStringLiteral("not a directory"))) << reason.toStdString();
    // A name beyond the system's limit never reaches the drive.
    EXPECT_EQ(error(call(QStringLiteral("write_file"),
                         {{QStringLiteral("drive"), QStringLiteral("Local")},
                          {QStringLiteral("path"), QString(300, u'n')},
                          {QStringLiteral("content"), QStringLiteral("x")}})),
              AgentPath::tooLongText());
}

// A folder or a file the service may not read is refused as such, never listed as empty nor
// reported as cut short. Run by RefusedToolsRclone.AsAnotherUser, as another user than root over
// a folder of root's.
TEST_F(ToolsRclone, AFolderOrFileThisUserMayNotReadIsRefusedAsSuch) {
    // The folder exists only when RefusedToolsRclone.AsAnotherUser runs this test as another user;
    // in a plain run the test skips itself.
    const std::optional<QString> folder = fixtures::FolderOfRoot::given();
    if (!folder) {
        GTEST_SKIP() << "run by RefusedToolsRclone.AsAnotherUser, as the user nobody";
    }
    // Points the "local" remote at root's folder, so every path the tools use below lies under it.
    service_.call(
        QStringLiteral("config/update"),
        {{QStringLiteral("name"), QStringLiteral("local")},
         {QStringLiteral("parameters"), QJsonObject{{QStringLiteral("remote"), *folder}}}});
    share(Level::read, Level::none);
    const auto list = [&](const char* path) {
        return call(QStringLiteral("list_directory"),
                    {{QStringLiteral("drive"), QStringLiteral("Local")},
                     {QStringLiteral("path"), QString::fromUtf8(path)}});
    };
    const auto read = [&](const char* path) {
        return call(QStringLiteral("read_file"),
                    {{QStringLiteral("drive"), QStringLiteral("Local")},
                     {QStringLiteral("path"), QString::fromUtf8(path)}});
    };

    // locked has mode 0, so the service cannot list it; the tool says so instead of returning an
    // empty list.
    EXPECT_EQ(error(list("locked")),
              QStringLiteral("Zephrilon is not allowed to open that folder."));
    // unreadable.txt has mode 0600 and belongs to root, so another user can see it in a listing
    // but not read it.
    EXPECT_EQ(error(read("unreadable.txt")),
              QStringLiteral("Zephrilon is not allowed to read that file."));
    EXPECT_EQ(lastAudit(), QStringLiteral("read_file|Local|unreadable.txt — Zephrilon is not "
                                          "allowed to read that file.|refused"));
    // What it may read reads, and an empty folder it may read is empty.
    EXPECT_EQ(result(list("")).value(QStringLiteral("entries")).toList().size(), 4);
    EXPECT_TRUE(result(list("empty")).value(QStringLiteral("entries")).toList().isEmpty());
    EXPECT_EQ(content(read("readable.txt")), "readable\n");
}

// Builds a folder owned by root with chosen modes, then runs the test above as the user nobody
// against it.
TEST(RefusedToolsRclone, AsAnotherUser) {
    fixtures::FolderOfRoot folder;
    // Added before its folder is given mode 0 on the next line, so locked holds a file to be
    // hidden.
    folder.add(QStringLiteral("locked/inside.txt"), "inside\n", 0644);
    folder.add(QStringLiteral("locked"), std::nullopt, 0);
    folder.add(QStringLiteral("empty"), std::nullopt, 0755);
    folder.add(QStringLiteral("unreadable.txt"), "private\n", 0600);
    folder.add(QStringLiteral("readable.txt"), "readable\n", 0644);
    fixtures::expectPassingAsNobody(
        QStringLiteral("ToolsRclone.AFolderOrFileThisUserMayNotReadIsRefusedAsSuch"), &folder);
}

TEST_F(ToolsRclone, ACryptDriveOverALocalFolderFollowsNoLinkUnderItsStoredNames) {
    // Two crypt remotes over folders of "local:", one with encrypted names, one whose names stay
    // as they are (a file's gets ".bin"), each with a drive.
    const auto crypt = [&](const QString& name, const QString& folder, bool encryptNames) {
        // A crypt remote over a folder of the local remote; the drives below store what they are
        // given under that folder.
        QJsonObject parameters{{"remote", "local:" + folder}, {"password", "a password"}};
        if (!encryptNames) {
            // With filename encryption off the stored names stay readable, so plain/note.txt.bin
            // can be named directly below.
            parameters.insert("filename_encryption", "off");
        }
        service_.call(QStringLiteral("config/create"), {{"name", name},
                                                        {"type", "crypt"},
                                                        {"parameters", parameters},
                                                        {"opt", QJsonObject{{"obscure", true}}}});
        // Each crypt remote becomes a drive whose display name is its name in capitals, HIDDEN and
        // OPEN, which the cases below use.
        return RuntimeConfig::Drive{"app.zephrilon." + name, name.toUpper(), name + ':',
                                    QStringLiteral("crypt")};
    };
    const RuntimeConfig::Drive hidden = crypt(QStringLiteral("hidden"), "vault", true);
    const RuntimeConfig::Drive open = crypt(QStringLiteral("open"), "plain", false);
    // Both crypt drives join the two fixture drives; only they get levels below, both readWrite.
    model_.setDrives({local(), memory(), hidden, open});
    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.setLevel(Level::readWrite, hidden.domainIdentifier);
    permissions.setLevel(Level::readWrite, open.domainIdentifier);
    model_.setAgentPermissions(permissions);
    const auto put = [&](const RuntimeConfig::Drive& drive, const QString& path,
                         const QByteArray& content) {
        // Files reach a crypt drive by staging them on the local remote and moving them through
        // the service, so the crypt remote stores them in its own form.
        putLocal(QStringLiteral("staged"), content);
        service_.call(QStringLiteral("operations/movefile"), {{"srcFs", service_.localRemote()},
                                                              {"srcRemote", "staged"},
                                                              {"dstFs", drive.remote},
                                                              {"dstRemote", path}});
    };
    put(hidden, QStringLiteral("inner/kept.txt"), "kept apart\n");
    put(hidden, QStringLiteral("top.txt"), "the drive's own\n");
    put(open, QStringLiteral("note.txt"), "kept apart\n");

    // What is stored for "inner" and "note.txt" moves outside the drives, and a link to it takes
    // its place.
    QTemporaryDir outside;
    const auto moveOut = [&](const QString& stored) {
        const QString inside = service_.localFolder() + u'/' + stored;
        const QString moved = outside.path() + u'/' + QFileInfo(stored).fileName();
        ASSERT_TRUE(QDir().rename(inside, moved)) << stored.toStdString();
        ASSERT_TRUE(QFile::link(moved, inside));
    };
    // The encrypted name of "inner" cannot be written in advance, so it is found as the single
    // folder under vault; top.txt is a file and is not listed.
    const QStringList folders = QDir(service_.localFolder() + QStringLiteral("/vault"))
                                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    // After these moves, a link stands at each stored path and points to the moved folder or file
    // outside.
    moveOut(QStringLiteral("vault/") + folders[0]);
    moveOut(QStringLiteral("plain/note.txt.bin"));

    // Paths reaching through the linked folder are refused with a sentence naming the drive-side
    // path of the link, "inner", not its stored name.
    const QString through = AgentPath::throughLinkText(QStringLiteral("inner"));
    // A path that is itself the link, whether listed, read or written, gets this shorter refusal.
    const QString isLink = AgentPath::linkText();
    const struct {
        const char* tool;
        QVariantMap arguments;
        QString refusal;
    } cases[] = {
        {"read_file", {{"drive", "HIDDEN"}, {"path", "inner/kept.txt"}}, through},
        {"list_directory", {{"drive", "HIDDEN"}, {"path", "inner"}}, isLink},
        {"write_file", {{"drive", "HIDDEN"}, {"path", "inner/new.txt"}, {"content", "x"}}, through},
        {"read_file", {{"drive", "OPEN"}, {"path", "note.txt"}}, isLink},
        {"write_file", {{"drive", "OPEN"}, {"path", "note.txt"}, {"content", "x"}}, isLink},
    };
    for (const auto& row : cases) {
        const QString path = row.arguments.value("path").toString();
        SCOPED_TRACE(path.toStdString());
        // Every case is refused with its own sentence and audited as refused, with the drive as
        // typed and the path.
        EXPECT_EQ(error(call(QString::fromUtf8(row.tool), row.arguments)), row.refusal);
        EXPECT_EQ(lastAudit(),
                  QStringLiteral("%1|%2|%3 — %4|refused")
                      .arg(QString::fromUtf8(row.tool), row.arguments.value("drive").toString(),
                           path, row.refusal));
    }
    // Nothing was written outside.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList{"note.txt.bin"});
    // The moved folder still holds just its one file, so no new.txt was written there.
    EXPECT_EQ(QDir(outside.path() + u'/' + folders[0]).entryList(QDir::Files).size(), 1);

    // What lies in the drives' own folders is served as before.
    EXPECT_EQ(
        content(call(QStringLiteral("read_file"), {{"drive", "HIDDEN"}, {"path", "top.txt"}})),
        "the drive's own\n");
    // A new folder and file on OPEN succeed, so refusals come from links, not from crypt drives as
    // such.
    EXPECT_EQ(error(call(QStringLiteral("write_file"),
                         {{"drive", "OPEN"}, {"path", "fresh/new.txt"}, {"content", "x"}})),
              QString());
}

// A name with a control or text-direction character is refused by every tool, before any write,
// read, audit or charge.
TEST_F(ToolsRclone, NamesThatCouldDisguiseAFileAreRefusedEverywhere) {
    share(Level::readWrite, Level::readWrite);
    putLocal(QStringLiteral("report.txt"), "report");
    catalogue(local(), QString());
    const QStringList names{
        QString::fromUtf16(u"invoice\u202Etxt.exe"),  // right-to-left override
        QString::fromUtf16(u"a\u2066b.txt"),          // left-to-right isolate
        QString::fromUtf16(u"a\u2069b.txt"),          // pop directional isolate
        QString::fromUtf16(u"a\u202Ab.txt"),          // left-to-right embedding
        QStringLiteral("line\nbreak.txt"),           QStringLiteral("tab\there.txt"),
        QString::fromUtf16(u"nul\u0000.txt", 8),     QString::fromUtf16(u"del\u007F.txt"),
        QString::fromUtf16(u"c1\u0085.txt"),         QString::fromUtf16(u"c1\u009F.txt"),
        QStringLiteral("Folder\x1f/file.txt"),
    };
    // A snapshot of the local folder, compared after every call to show nothing was created there.
    const QStringList before =
        QDir(service_.localFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    const qsizetype audited = audits();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const struct {
            const char* tool;
            QVariantMap arguments;
        } calls[] = {
            {"write_file", {{"drive", "Local"}, {"path", name}, {"content", "x"}}},
            {"write_file",
             {{"drive", "Local"}, {"path", name}, {"content", "x"}, {"dry_run", true}}},
            {"read_file", {{"drive", "Local"}, {"path", name}}},
            {"get_file_info", {{"drive", "Local"}, {"path", name}}},
            {"list_directory", {{"drive", "Local"}, {"path", name}}},
            {"transfer_file", {{"from_drive", "Local"}, {"path", name}, {"to_drive", "Memory"}}},
            {"transfer_file",
             {{"from_drive", "Local"},
              {"path", "report.txt"},
              {"to_drive", "Memory"},
              {"to_folder", name}}},
        };
        // Seven calls for each of 11 names, all with the one disguising sentence, covering dry
        // runs and to_folder as well as the path.
        for (const auto& each : calls) {
            EXPECT_EQ(error(call(QString::fromUtf8(each.tool), each.arguments)),
                      AgentPath::disguisingText())
                << each.tool;
        }
    }
    EXPECT_EQ(QDir(service_.localFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              before);
    // The memory drive's top is listed straight through a client, so no tool, audit or catalog
    // stands between the check and the drive.
    EXPECT_TRUE(runToCompletion(RcloneClient(service_.baseURL(), service_.memoryRemote(),
                                             service_.user(), service_.password())
                                    .list(QString()))
                    .isEmpty());
    // None of the 77 refusals was audited, and nothing was charged.
    EXPECT_EQ(audits(), audited);
    EXPECT_EQ(spent(), 0);
}

// A second write to a file that one still in progress holds is refused as busy rather than queued,
// and the file is free again once the first finishes.
TEST_F(ToolsRclone, TwoWritesToOneFileAtOnceMakeOneChange) {
    share(Level::readWrite, Level::none);
    putLocal(QStringLiteral("plan.txt"), "first");
    // start() returns the pending work without running it, so both writes can be begun before
    // either completes.
    const auto write = [&](const char* content) {
        return start(QStringLiteral("write_file"), {{QStringLiteral("drive"), "Local"},
                                                    {QStringLiteral("path"), "plan.txt"},
                                                    {QStringLiteral("content"), content}});
    };
    // Both start before either is done: the second finds the first still at work.
    auto first = write("second");
    auto second = write("third");
    // The first is run to completion before the second, which then finds the file held.
    const AgentProtocol::Response replies[] = {runToCompletion(std::move(first)),
                                               runToCompletion(std::move(second))};
    EXPECT_TRUE(replies[0].ok) << error(replies[0]).toStdString();
    EXPECT_EQ(error(replies[1]), AgentTools::busyText());
    // The only audit entry is the first write's, with its 6 bytes ("second").
    EXPECT_EQ(lastAudit(), QStringLiteral("write_file|Local|plan.txt — 6 bytes|allowed"));
    EXPECT_EQ(localContent(QStringLiteral("plan.txt")), "second");
    // One change means one undo entry; the busy refusal recorded nothing.
    ASSERT_EQ(model_.undoJournal().entries.size(), 1);

    // Once it is done, the file is free again.
    EXPECT_TRUE(runToCompletion(write("fourth")).ok);
    EXPECT_EQ(localContent(QStringLiteral("plan.txt")), "fourth");
}

// A catalogued, undownloaded read is refused before any fetch, and when both apply the sentence
// about a single reply's room wins over the one about the budget.
TEST_F(ToolsRclone, ACataloguedFileIsRefusedBeforeAnyDownloadNoReplyFirstThenTheBudget) {
    share(Level::read, Level::none);
    // Recomputed because the path movie.mkv changes the encoded size of the reply around the
    // content.
    const qint64 room = AgentProtocol::maximumReply - 1 -
                        *AgentTools::success({{QStringLiteral("content"), QByteArray()},
                                              {QStringLiteral("path"), QStringLiteral("movie.mkv")},
                                              {QStringLiteral("drive"), QStringLiteral("Local")}})
                             .encodedSize();
    const QString noReply = QStringLiteral("That file is %1, beyond the %2 one read can return.");
    // Not downloaded, and each beyond the budget a session starts with.
    const struct {
        qint64 size;
        std::optional<qint64> maximum;
        std::optional<qint64> budgetLeft;
        QString error;
        QString audited;
    } cases[] = {
        // No read could return it, whatever it asks for: that is said first.
        {3'000'000'000, std::nullopt, std::nullopt,
         noReply.arg(ByteCount::format(3'000'000'000), ByteCount::format(room)),
         QStringLiteral("movie.mkv — ") +
             noReply.arg(ByteCount::format(3'000'000'000), ByteCount::format(room))},
        {5LL * 1024 * 1024 * 1024, 6'000'000'000, std::nullopt,
         noReply.arg(ByteCount::format(5LL * 1024 * 1024 * 1024), ByteCount::format(room)),
         QStringLiteral("movie.mkv — ") +
             noReply.arg(ByteCount::format(5LL * 1024 * 1024 * 1024), ByteCount::format(room))},
        // One a read can return, beyond what is left of the budget.
        {1'000'000, std::nullopt, 999'999,
         QStringLiteral("This would go past the transfer limit for this session (%1 left). The "
                        "limit starts again at 2.15 GB the next time Zephrilon starts.")
             .arg(ByteCount::format(999'999)),
         QStringLiteral("would exceed the transfer budget")},
    };
    // Each row reconciles movie.mkv again with its own size, replacing the previous row's.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.size);
        RcloneEntry file;
        file.path = file.name = QStringLiteral("movie.mkv");
        file.size = row.size;
        Catalog(Catalog::defaultURL()).reconcile(local().domainIdentifier, QString(), {file});
        // Only the third row reserves, leaving 999,999 bytes against a 1,000,000-byte file.
        if (row.budgetLeft) {
            ASSERT_TRUE(
                model_.reserveAgentBudget(model_.agentBudget().remaining() - *row.budgetLeft));
        }
        const qint64 spentBefore = spent();
        QVariantMap arguments{{QStringLiteral("drive"), QStringLiteral("Local")},
                              {QStringLiteral("path"), QStringLiteral("movie.mkv")}};
        if (row.maximum) {
            arguments.insert(QStringLiteral("max_bytes"), *row.maximum);
        }
        EXPECT_EQ(error(call(QStringLiteral("read_file"), arguments)), row.error);
        // The first two rows audit the path and sentence; the budget row audits a fixed phrase
        // with no path.
        EXPECT_EQ(lastAudit(), QStringLiteral("read_file|Local|%1|refused").arg(row.audited));
        // Each refusal leaves the budget where it was.
        EXPECT_EQ(spent(), spentBefore);
    }
}

// A write keeps the bytes it replaces for undo, or records a creation, and refuses to replace what
// it could not keep.
TEST_F(ToolsRclone, WriteFileKeepsWhatItReplacesAndUndoPutsItBack) {
    share(Level::readWrite, Level::read);
    // "LOCAL" still reaches the drive named Local, and the audit shows the drive's own name.
    const auto write = [&](const char* path, const QString& content, bool dryRun = false) {
        return call(QStringLiteral("write_file"),
                    {{QStringLiteral("drive"), "LOCAL"},
                     {QStringLiteral("path"), QString::fromUtf8(path)},
                     {QStringLiteral("content"), content},
                     {QStringLiteral("dry_run"), dryRun}});
    };

    // Read-only: refused before the other arguments are looked at.
    EXPECT_EQ(error(call(QStringLiteral("write_file"), {{QStringLiteral("drive"), "Memory"}})),
              QStringLiteral("Memory is shared read-only. Grant write access in Zephrilon if you "
                             "intend this."));
    // Refused with a fixed phrase, not the path, since the path was never read.
    EXPECT_EQ(lastAudit(), QStringLiteral("write_file|Memory|write access not granted|refused"));

    // A dry run counts UTF-8 bytes and changes nothing.
    const QVariantMap planned = result(write("new.txt", QStringLiteral("é"), true));
    // "é" is one character but two UTF-8 bytes, and the count reports bytes.
    EXPECT_EQ(planned.value(QStringLiteral("bytes")), qint64(2));
    EXPECT_EQ(planned.value(QStringLiteral("would_replace_existing")), false);
    EXPECT_EQ(planned.value(QStringLiteral("reversible")), true);
    // A dry run is audited with a "dry run:" detail, and no file appears.
    EXPECT_EQ(lastAudit(), QStringLiteral("write_file|Local|dry run: new.txt|allowed"));
    EXPECT_FALSE(localExists(QStringLiteral("new.txt")));

    // A file the catalog has never seen is still replaced with a backup.
    const QByteArray original = "line one\r\nline two é\n";
    // Carries a CR LF pair and a non-ASCII character, so the undo below must restore it byte for
    // byte.
    putLocal(QStringLiteral("Docs/plan.md"), original);
    // The drive is asked, so an uncatalogued file is still seen as existing.
    EXPECT_EQ(result(write("Docs/plan.md", QStringLiteral("rewritten"), true))
                  .value(QStringLiteral("would_replace_existing")),
              true);
    const QVariantMap replaced = result(write("Docs/plan.md", QStringLiteral("rewritten")));
    EXPECT_EQ(replaced.value(QStringLiteral("reversible")), true);
    // The detail counts the 9 bytes of "rewritten".
    EXPECT_EQ(lastAudit(), QStringLiteral("write_file|Local|Docs/plan.md — 9 bytes|allowed"));
    EXPECT_EQ(localContent(QStringLiteral("Docs/plan.md")), "rewritten");
    // The newest journal entry is first.
    const UndoEntry replacement = model_.undoJournal().entries.first();
    // Replacing an existing file keeps a backup rather than marking a creation.
    EXPECT_FALSE(replacement.createdFile);
    EXPECT_TRUE(replacement.backupFile);
    runToCompletion(model_.undo(replacement));
    // undo reports failure through lastError, which must stay empty.
    EXPECT_FALSE(model_.lastError());
    EXPECT_EQ(localContent(QStringLiteral("Docs/plan.md")), original);

    // A new file is a creation, and its undo deletes it.
    EXPECT_EQ(result(write("new.txt", QStringLiteral("é"))).value(QStringLiteral("reversible")),
              true);
    const UndoEntry creation = model_.undoJournal().entries.first();
    // The opposite flags of a replacement: created, nothing backed up, so undo deletes.
    EXPECT_TRUE(creation.createdFile);
    EXPECT_FALSE(creation.backupFile);
    EXPECT_EQ(localContent(QStringLiteral("new.txt")), "\xc3\xa9");
    runToCompletion(model_.undo(creation));
    EXPECT_FALSE(localExists(QStringLiteral("new.txt")));

    // Whatever a file holds, its bytes are kept and put back: text or not, catalogued or not,
    // up to the largest size a backup keeps.
    static const char png[] = "\x89PNG\r\n\x1a\n\x00\x00\xff\xfe";
    const struct {
        const char* path;
        QByteArray bytes;
        bool catalogued;
    } kept[] = {
        {"image.png", QByteArray(png, sizeof png - 1), false},
        {"Docs/latin.txt", "caf\xe9 cr\xe8me", true},
        {"limit.bin", QByteArray(AppModel::agentBackupLimit, '\0'), true},
    };
    for (const auto& row : kept) {
        SCOPED_TRACE(row.path);
        const QString path = QString::fromUtf8(row.path);
        putLocal(path, row.bytes);
        if (row.catalogued) {
            // QFileInfo gives "." for a top-level path, which is catalogued as the empty folder;
            // "Docs/latin.txt" catalogues "Docs".
            catalogue(local(), QFileInfo(path).path() == u"." ? QString() : QFileInfo(path).path());
        }
        EXPECT_EQ(
            result(write(row.path, QStringLiteral("x"), true)).value(QStringLiteral("reversible")),
            true);
        EXPECT_EQ(result(write(row.path, QStringLiteral("x"))).value(QStringLiteral("reversible")),
                  true);
        EXPECT_EQ(localContent(path), "x");
        // Undoes the entry this write just made, the newest.
        runToCompletion(model_.undo(model_.undoJournal().entries.first()));
        EXPECT_FALSE(model_.lastError());
        EXPECT_EQ(localContent(path), row.bytes);
    }

    // One byte more cannot be kept, so it is not replaced: by the catalog's size before
    // anything is fetched, or by what comes when the drive is the only one to say.
    const QString refusal =
        QStringLiteral("That file is too large to keep for undo, so it was not replaced.");
    // One byte beyond the backup limit.
    const QByteArray large(AppModel::agentBackupLimit + 1, 'b');
    putLocal(QStringLiteral("big.log"), large);
    // The top folder was catalogued before big.log existed, so only the drive can size it;
    // Logs/big.log gets a row with its size next.
    putLocal(QStringLiteral("Logs/big.log"), large);
    catalogue(local(), QStringLiteral("Logs"));
    for (const char* path : {"big.log", "Logs/big.log"}) {
        SCOPED_TRACE(path);
        const qsizetype journal = model_.undoJournal().entries.size();
        // A dry run answers as not reversible instead of refusing.
        EXPECT_EQ(
            result(write(path, QStringLiteral("x"), true)).value(QStringLiteral("reversible")),
            false);
        // The real write is refused, leaving the file and the journal as they were.
        EXPECT_EQ(error(write(path, QStringLiteral("x"))), refusal);
        EXPECT_EQ(lastAudit(), QStringLiteral("write_file|Local|%1 — %2|refused")
                                   .arg(QString::fromUtf8(path), refusal));
        EXPECT_EQ(localContent(QString::fromUtf8(path)), large);
        EXPECT_EQ(model_.undoJournal().entries.size(), journal);
    }

    // A folder is not written over.
    putLocal(QStringLiteral("Folder/inside.txt"), "in");
    // A path that is a folder is refused rather than replaced by a file.
    EXPECT_EQ(error(write("Folder", QStringLiteral("x"))),
              QStringLiteral("That path is a folder."));
    EXPECT_EQ(error(write("a//b", QStringLiteral("x"))), AgentPath::invalidText());
    // Content missing, path present: refused with one sentence naming both.
    EXPECT_EQ(error(call(QStringLiteral("write_file"),
                         {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "a.txt"}})),
              QStringLiteral("A path and content are required."));
}

// Whether a write replaces or creates is decided by the drive rather than the catalog, and the
// catalog is updated before the tool replies.
TEST_F(ToolsRclone, TheDriveDecidesWhatAWriteFindsAndWhatItLeavesIsCataloguedAtOnce) {
    share(Level::readWrite, Level::none);
    // Catalogued, then deleted by another program: the drive has nothing there.
    putLocal(QStringLiteral("Docs/gone.txt"), "deleted behind the app's back");
    catalogue(local(), QStringLiteral("Docs"));
    // Removed behind the catalog's back, so its row survives while the drive has nothing.
    ASSERT_TRUE(QFile::remove(service_.localFolder() + QStringLiteral("/Docs/gone.txt")));
    ASSERT_TRUE(row(local(), QStringLiteral("Docs/gone.txt")));

    const QVariantMap written = result(call(
        QStringLiteral("write_file"), {{QStringLiteral("drive"), QStringLiteral("Local")},
                                       {QStringLiteral("path"), QStringLiteral("Docs/gone.txt")},
                                       {QStringLiteral("content"), QStringLiteral("made anew")}}));
    // Treated as a creation because the drive had no file, whatever the row said.
    EXPECT_EQ(written.value(QStringLiteral("reversible")), true);
    EXPECT_EQ(localContent(QStringLiteral("Docs/gone.txt")), "made anew");
    const UndoEntry creation = model_.undoJournal().entries.first();
    EXPECT_TRUE(creation.createdFile);
    EXPECT_FALSE(creation.backupFile);
    // The catalog holds what the write left before the tool answered.
    const auto writtenRow = row(local(), QStringLiteral("Docs/gone.txt"));
    ASSERT_TRUE(writtenRow);
    // 9 is the length of "made anew"; a row still showing the deleted file's size would differ.
    EXPECT_EQ(writtenRow->size, 9);

    runToCompletion(model_.undo(creation));
    EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_FALSE(localExists(QStringLiteral("Docs/gone.txt")));
    // Undoing the creation deletes the file and its catalog row.
    EXPECT_FALSE(row(local(), QStringLiteral("Docs/gone.txt")));
}

// A write whose service dies mid-upload leaves the original intact and a journal entry that the
// next start settles.
TEST_F(ToolsRclone, AWriteCutShortLeavesTheFileWholeAndIsSettledAtTheNextStart) {
    share(Level::readWrite, Level::none);
    const QString path = QStringLiteral("Docs/big.txt");
    const QByteArray original(900'000, 'o');
    putLocal(path, original);
    // Slowed, so that the service can be ended while the new bytes are on their way (the
    // backup of the original is read at that pace too).
    service_.call(QStringLiteral("core/bwlimit"),
                  {{QStringLiteral("rate"), QStringLiteral("300k")}});
    auto writing =
        start(QStringLiteral("write_file"), {{QStringLiteral("drive"), QStringLiteral("Local")},
                                             {QStringLiteral("path"), path},
                                             {QStringLiteral("content"), QString(900'000, u'n')}});
    // Waits until exactly one temporary upload exists and has some bytes, so the kill lands while
    // new bytes are arriving.
    ASSERT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        const QStringList partial = uploadsInFlight();
        return partial.size() == 1 &&
               QFileInfo(service_.localFolder() + u'/' + partial.first()).size() > 0;
    }));
    // Killed rather than stopped, so the upload is cut off as in a crash.
    service_.kill();
    const QString sentence = AgentTools::serviceNotAnsweringText();
    EXPECT_EQ(error(runToCompletion(std::move(writing))), sentence);
    EXPECT_EQ(localContent(path), original);
    EXPECT_EQ(lastAudit(), QStringLiteral("write_file|Local|%1 — %2|refused").arg(path, sentence));
    // What reached the drive stays until the service can be asked again; the change, recorded
    // before it began, is not offered for undo.
    EXPECT_EQ(uploadsInFlight().size(), 1);
    // The entry was recorded before the upload began, carrying the temporary path and a readable
    // backup, but it is not offered for undo.
    ASSERT_EQ(model_.undoJournal().entries.size(), 1);
    const UndoEntry cut = model_.undoJournal().entries.first();
    EXPECT_TRUE(cut.temporaryPath);
    ASSERT_TRUE(cut.backupFile);
    EXPECT_TRUE(UndoJournal::readBackup(*cut.backupFile));
    EXPECT_TRUE(model_.undoJournal().reversible().isEmpty());

    // The next start finds it and cleans up: nothing half written is left, and the failure
    // stays in the audit.
    service_.restart();
    // A fresh model loads the audit and the journal from disk, as a new start would, and settles
    // the unfinished write.
    AppModel next;
    next.setDrives({local(), memory()});
    next.loadAgentAudit();
    next.loadUndoJournal();
    ASSERT_EQ(next.undoJournal().entries.size(), 1);
    runToCompletion(next.settleUnfinishedWrites());
    EXPECT_TRUE(uploadsInFlight().isEmpty()) << uploadsInFlight().join(' ').toStdString();
    EXPECT_EQ(localContent(path), original);
    // The in-memory journal, the stored journal and the backup are all gone after settling.
    EXPECT_TRUE(next.undoJournal().entries.isEmpty());
    EXPECT_EQ(UndoJournal::load(), UndoJournal());
    EXPECT_FALSE(UndoJournal::readBackup(*cut.backupFile));
    ASSERT_FALSE(next.agentAudit().entries.isEmpty());
    // The refused write's audit detail survives the restart unchanged.
    EXPECT_EQ(next.agentAudit().entries.first().detail,
              QStringLiteral("%1 — %2").arg(path, sentence));
}

// Settling after a crash completes a write whose bytes replaced the file and discards one whose
// bytes were still in a temporary file.
TEST_F(ToolsRclone, AWriteACrashCutShortIsCompletedWhenItsBytesHadLanded) {
    // As a run that ended in the middle of two writes leaves them: one whose bytes had moved
    // over the file, one whose bytes were still arriving under their temporary name.
    putLocal(QStringLiteral("landed.txt"), "new words");
    // landed.txt already holds the new bytes, as if the crash came after they moved over the file.
    const UndoEntry landed =
        recordUnfinishedWrite(local(), QStringLiteral("landed.txt"), "old words", "new words");
    putLocal(QStringLiteral("Docs/kept.txt"), "kept");
    const UndoEntry arriving =
        recordUnfinishedWrite(local(), QStringLiteral("Docs/kept.txt"), "kept", "replacement");
    // Only 4 of the 11 bytes of "replacement" reached the temporary path, so the original
    // Docs/kept.txt still stands.
    putLocal(*arriving.temporaryPath, "repl");

    runToCompletion(model_.settleUnfinishedWrites());
    EXPECT_TRUE(uploadsInFlight().isEmpty()) << uploadsInFlight().join(' ').toStdString();
    EXPECT_EQ(localContent(QStringLiteral("Docs/kept.txt")), "kept");
    // The discarded write's backup is removed along with its temporary file.
    EXPECT_FALSE(UndoJournal::readBackup(*arriving.backupFile));
    const QList<UndoEntry> reversible = model_.undoJournal().reversible();
    ASSERT_EQ(model_.undoJournal().entries.size(), 1);
    ASSERT_EQ(reversible.size(), 1);
    EXPECT_EQ(reversible.first().id, landed.id);
    // leftSize is the 9 bytes of "new words", what the completed write left.
    EXPECT_EQ(reversible.first().leftSize, 9);
    // The settled journal is saved too, so the next load matches it.
    EXPECT_EQ(UndoJournal::load(), model_.undoJournal());

    runToCompletion(model_.undo(reversible.first()));
    EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    // Undoing the completed write restores its backup.
    EXPECT_EQ(localContent(QStringLiteral("landed.txt")), "old words");
}

// Listings report their entries and catalogue what they see, so file info afterwards comes from
// what was listed.
TEST_F(ToolsRclone, ListingAndFileInfo) {
    share(Level::read, Level::none);
    putLocal(QStringLiteral("Docs/a.txt"), "aaa");
    putLocal(QStringLiteral("top.txt"), "t");
    const QVariantMap top =
        result(call(QStringLiteral("list_directory"), {{QStringLiteral("drive"), "local"}}));
    // Two entries: the Docs folder and top.txt.
    EXPECT_EQ(top.value(QStringLiteral("entries")).toList().size(), 2);
    // The top is audited as "top level", with the count of items.
    EXPECT_EQ(lastAudit(), QStringLiteral("list_directory|Local|top level — 2 item(s)|allowed"));
    result(call(QStringLiteral("list_directory"),
                {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "Docs"}}));
    EXPECT_EQ(lastAudit(), QStringLiteral("list_directory|Local|Docs — 1 item(s)|allowed"));

    // The listing catalogued what it saw.
    const QVariantMap info =
        result(call(QStringLiteral("get_file_info"),
                    {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "Docs/a.txt"}}));
    EXPECT_EQ(info.value(QStringLiteral("size_bytes")), qint64(3));
    // Not downloaded, so reading it would need a fetch; a folder never does.
    EXPECT_EQ(info.value(QStringLiteral("reading_requires_download")), true);
    EXPECT_EQ(info.value(QStringLiteral("is_folder")), false);
    const QVariantMap folder =
        result(call(QStringLiteral("get_file_info"),
                    {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "Docs"}}));
    EXPECT_EQ(folder.value(QStringLiteral("is_folder")), true);
    EXPECT_EQ(folder.value(QStringLiteral("reading_requires_download")), false);

    const qsizetype before = audits();
    // A missing file and an invalid path are refused without audit entries, as the count shows.
    EXPECT_EQ(error(call(QStringLiteral("get_file_info"),
                         {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "none"}})),
              QStringLiteral("No such file."));
    // Listing a missing folder fails; only the presence of some sentence is checked.
    EXPECT_NE(error(call(QStringLiteral("list_directory"),
                         {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "none"}})),
              QString());
    EXPECT_EQ(error(call(QStringLiteral("list_directory"),
                         {{QStringLiteral("drive"), "Local"}, {QStringLiteral("path"), "/"}})),
              AgentPath::invalidText());
    EXPECT_EQ(audits(), before);
}

// With agent access switched off, every tool but drive_status refuses and is audited as refused,
// even with both drives shared for writing.
TEST_F(ToolsRclone, EveryToolButDriveStatusRefusesWhileTheSwitchIsOff) {
    share(Level::readWrite, Level::readWrite, false);
    putLocal(QStringLiteral("a.txt"), "a");
    const struct {
        const char* tool;
        QVariantMap arguments;
        QString error;
    } cases[] = {
        {"list_directory", {{"drive", "Local"}}, QStringLiteral("Local") + notShared},
        {"get_file_info",
         {{"drive", "Local"}, {"path", "a.txt"}},
         QStringLiteral("Local") + notShared},
        {"read_file", {{"drive", "Local"}, {"path", "a.txt"}}, QStringLiteral("Local") + notShared},
        {"write_file",
         {{"drive", "Local"}, {"path", "a.txt"}, {"content", "b"}},
         QStringLiteral("Local") + notShared},
        {"storage_summary", {{"drive", "Local"}}, QStringLiteral("Local") + notShared},
        {"search_drives",
         {{"query", "a"}},
         QStringLiteral("No drives have been shared with agents. Grant access in Zephrilon under "
                        "Agent Access.")},
        {"find_duplicates",
         {},
         QStringLiteral("No drives have been shared with agents. Grant access in Zephrilon under "
                        "Agent Access.")},
        {"recent_changes",
         {},
         QStringLiteral("No drives have been shared with agents. Grant access in Zephrilon under "
                        "Agent Access.")},
        {"propose_cleanup",
         {},
         QStringLiteral("No drives have been shared with agents. Grant access in Zephrilon under "
                        "Agent Access.")},
        {"transfer_file",
         {{"from_drive", "Local"}, {"path", "a.txt"}, {"to_drive", "Memory"}},
         QStringLiteral("Memory is not shared for writing. Grant write access in Zephrilon if you "
                        "intend this.")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(error(call(QString::fromUtf8(row.tool), row.arguments)), row.error) << row.tool;
        // Each refusal is audited under the tool's name; only the ends of the entry are checked,
        // since drive and detail differ.
        EXPECT_TRUE(lastAudit().startsWith(QString::fromUtf8(row.tool) + u'|')) << row.tool;
        EXPECT_TRUE(lastAudit().endsWith(QStringLiteral("|refused"))) << row.tool;
    }
    EXPECT_EQ(localContent(QStringLiteral("a.txt")), "a");
    // drive_status still answers with the switch off.
    EXPECT_TRUE(call(QStringLiteral("drive_status"), {}).ok);
}

// A drive name is matched without regard to case, and the first match in drive order is the one
// used, even when a later one is shared.
TEST_F(ToolsRclone, NamesThatDifferOnlyInCase) {
    // "LOCAL" comes first and is not shared; "Local" is.
    RuntimeConfig::Drive shadow = local();
    // The same remote as Local under another identifier and display name, listed first and never
    // shared.
    shadow.domainIdentifier = QStringLiteral("app.zephrilon.shadow");
    shadow.displayName = QStringLiteral("LOCAL");
    model_.setDrives({shadow, local(), memory()});
    share(Level::read, Level::none);
    putLocal(QStringLiteral("a.txt"), "a");
    catalogue(local(), QString());

    // "local" matches LOCAL first, which is not shared, so the file is refused although Local
    // shares it.
    EXPECT_EQ(error(call(QStringLiteral("get_file_info"),
                         {{QStringLiteral("drive"), "local"}, {QStringLiteral("path"), "a.txt"}})),
              QStringLiteral("local") + notShared);
    // The audit keeps the caller's spelling "local".
    EXPECT_EQ(lastAudit(), QStringLiteral("get_file_info|local|not shared with agents|refused"));
    // Given the same spelling, storage_summary answers with the shared Local alone, including its
    // catalogued file.
    const QVariantMap summary =
        result(call(QStringLiteral("storage_summary"), {{QStringLiteral("drive"), "local"}}));
    const QVariantList drives = summary.value(QStringLiteral("drives")).toList();
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives.first().toMap().value(QStringLiteral("drive")), QStringLiteral("Local"));
    EXPECT_EQ(drives.first().toMap().value(QStringLiteral("known_files")), qint64(1));
    const QVariantMap recent =
        result(call(QStringLiteral("recent_changes"), {{QStringLiteral("drive"), "local"}}));
    // recent_changes likewise finds Local's one catalogued file.
    EXPECT_EQ(recent.value(QStringLiteral("items")).toList().size(), 1);
}

// Analysis tools accept zero, negative and extreme limits and day counts without error, and answer
// "not ready" without an audit when the catalog cannot open.
TEST_F(ToolsRclone, AnalysisToolsTakeTheirDefaultsForNegativeOrExtremeArguments) {
    share(Level::read, Level::read);
    putLocal(QStringLiteral("a.bin"), QByteArray(70'000, 'a'));
    // The memory remote keeps files in top-level buckets, so its copy lies one folder down.
    putMemory(QStringLiteral("Copies/a.bin"), QByteArray(70'000, 'a'));
    catalogue(local(), QString());
    catalogue(memory(), QStringLiteral("Copies"));

    const QVariantMap duplicates =
        result(call(QStringLiteral("find_duplicates"), {{QStringLiteral("limit"), 0}}));
    EXPECT_TRUE(duplicates.value(QStringLiteral("groups")).toList().isEmpty());
    EXPECT_EQ(duplicates.value(QStringLiteral("reclaimable_bytes")), qint64(0));
    EXPECT_EQ(lastAudit(), QStringLiteral("find_duplicates|-|0 group(s)|allowed"));
    const QVariantMap negative =
        result(call(QStringLiteral("find_duplicates"),
                    {{QStringLiteral("limit"), -5}, {QStringLiteral("minimum_bytes"), -1}}));
    // Negative limit and minimum fall back to defaults, which find the one group across both
    // drives.
    EXPECT_EQ(negative.value(QStringLiteral("groups")).toList().size(), 1);
    EXPECT_EQ(negative.value(QStringLiteral("searched_drives")), qint64(2));
    // The provider's figures where it gives them: the local folder has both, memory none.
    const QVariantMap storage =
        result(call(QStringLiteral("storage_summary"), {{QStringLiteral("limit"), -1}}));
    EXPECT_TRUE(storage.contains(QStringLiteral("on_this_mac_bytes")));
    const QVariantList drives = storage.value(QStringLiteral("drives")).toList();
    ASSERT_EQ(drives.size(), 2);
    EXPECT_TRUE(drives[0].toMap().contains(QStringLiteral("provider_used_bytes")));
    EXPECT_TRUE(drives[0].toMap().contains(QStringLiteral("provider_free_bytes")));
    EXPECT_FALSE(drives[1].toMap().contains(QStringLiteral("provider_used_bytes")));
    EXPECT_FALSE(drives[1].toMap().contains(QStringLiteral("provider_free_bytes")));
    EXPECT_EQ(lastAudit(), QStringLiteral("storage_summary|-|2 drive(s)|allowed"));
    EXPECT_TRUE(call(QStringLiteral("recent_changes"), {{QStringLiteral("limit"), -1}}).ok);
    // The smallest and largest qint64, -1 and 0 must all give the same one group, so no day count
    // overflows the computation.
    for (const qint64 days : {std::numeric_limits<qint64>::min(),
                              std::numeric_limits<qint64>::max(), qint64(-1), qint64(0)}) {
        const QVariantMap proposal = result(call(
            QStringLiteral("propose_cleanup"),
            {{QStringLiteral("stale_after_days"), days}, {QStringLiteral("minimum_bytes"), 1}}));
        EXPECT_EQ(proposal.value(QStringLiteral("duplicates")).toList().size(), 1) << days;
    }
    // The last call, with 0 days, counts both files as stale.
    EXPECT_EQ(lastAudit(),
              QStringLiteral("propose_cleanup|-|1 duplicate group(s), 2 stale file(s)|allowed"));

    // Without a catalog the analysis is not ready, and says so unaudited.
    const qsizetype before = audits();
    // A folder at the catalog's path keeps the catalog from opening, so the tools cannot read it.
    QFile::remove(Catalog::defaultURL());
    QDir().mkpath(Catalog::defaultURL());  // a folder where the file belongs cannot open
    EXPECT_EQ(error(call(QStringLiteral("recent_changes"), {})),
              QStringLiteral("Zephrilon is not ready."));
    // The not-ready answer is left out of the audit.
    EXPECT_EQ(audits(), before);
}

// A transfer needs the source shared, and write access there for a move; it refuses an occupied
// destination, trims the folder and records an undo naming the copy.
TEST_F(ToolsRclone, TransfersNeedASharedSourceAndNeverOverwrite) {
    putLocal(QStringLiteral("Docs/report.txt"), "report");
    putLocal(QStringLiteral("Docs/Sub/x.txt"), "x");
    catalogue(local(), QStringLiteral("Docs"));
    putMemory(QStringLiteral("Inbox/report.txt"), "already there");
    const auto transfer = [&](const char* path, const char* folder, bool move = false) {
        return call(QStringLiteral("transfer_file"),
                    {{QStringLiteral("from_drive"), "local"},
                     {QStringLiteral("path"), QString::fromUtf8(path)},
                     {QStringLiteral("to_drive"), "memory"},
                     {QStringLiteral("to_folder"), QString::fromUtf8(folder)},
                     {QStringLiteral("move"), move}});
    };

    // Memory shared for writing, Local not at all.
    share(Level::none, Level::readWrite);
    EXPECT_EQ(error(transfer("Docs/report.txt", "Out")), QStringLiteral("local") + notShared);
    EXPECT_EQ(lastAudit(), QStringLiteral("transfer_file|local|not shared with agents|refused"));
    share(Level::read, Level::readWrite);
    // Local readable only: a copy could pass, but a move must delete at the source.
    EXPECT_EQ(error(transfer("Docs/report.txt", "Out", true)),
              QStringLiteral("Moving deletes the original, so Local also has to be shared for "
                             "writing. Copy instead, or grant write access there."));
    EXPECT_EQ(lastAudit(),
              QStringLiteral("transfer_file|Local|move needs write access at the source|refused"));
    const qsizetype before = audits();
    // A folder path, a missing file and invalid paths on either side are refused without audit
    // entries.
    EXPECT_EQ(error(transfer("Docs/Sub", "Out")), QStringLiteral("No file at that path on Local."));
    EXPECT_EQ(error(transfer("Docs/none.txt", "Out")),
              QStringLiteral("No file at that path on Local."));
    EXPECT_EQ(error(transfer("Docs/report.txt", "a/../b")), AgentPath::invalidText());
    EXPECT_EQ(error(transfer("../Docs/report.txt", "Out")), AgentPath::invalidText());
    EXPECT_EQ(audits(), before);

    // Something already at the destination: refused, and left as it was.
    EXPECT_EQ(error(transfer("Docs/report.txt", "Inbox")),
              QStringLiteral("There is already a file named report.txt in that folder on Memory."));
    EXPECT_EQ(lastAudit(), QStringLiteral("transfer_file|Memory|destination exists|refused"));
    EXPECT_EQ(service_.download(service_.memoryRemote(), QStringLiteral("Inbox/report.txt")),
              "already there");
    // The refused transfer charged nothing.
    EXPECT_EQ(spent(), 0);

    // The folder is trimmed as the transfer trims it, and the undo record names the copy.
    const QVariantMap copied = result(transfer("Docs/report.txt", " Out/ "));
    EXPECT_EQ(copied.value(QStringLiteral("moved")), false);
    EXPECT_EQ(lastAudit(),
              QStringLiteral("transfer_file|Memory|copied report.txt from Local|allowed"));
    EXPECT_EQ(service_.download(service_.memoryRemote(), QStringLiteral("Out/report.txt")),
              "report");
    // 6 is the length of "report".
    EXPECT_EQ(spent(), 6);
    const UndoEntry copy = model_.undoJournal().entries.first();
    // A copy's undo removes the copy and leaves the source alone.
    EXPECT_EQ(copy.action, UndoEntry::Action::copied);
    EXPECT_EQ(copy.path, QStringLiteral("Out/report.txt"));
    EXPECT_EQ(copy.sourcePath, QStringLiteral("Docs/report.txt"));
    runToCompletion(model_.undo(copy));
    EXPECT_FALSE(model_.lastError());
    EXPECT_TRUE(
        service_.download(service_.memoryRemote(), QStringLiteral("Out/report.txt")).isNull());
    EXPECT_EQ(localContent(QStringLiteral("Docs/report.txt")), "report");
}

// Undoing a move puts the file back into its source folder and removes it from the destination.
TEST_F(ToolsRclone, AMoveIsUndoneBackIntoItsFolder) {
    share(Level::readWrite, Level::readWrite);
    putLocal(QStringLiteral("Docs/plan.txt"), "plan");
    catalogue(local(), QStringLiteral("Docs"));
    const QVariantMap moved =
        result(call(QStringLiteral("transfer_file"), {{QStringLiteral("from_drive"), "Local"},
                                                      {QStringLiteral("path"), "Docs/plan.txt"},
                                                      {QStringLiteral("to_drive"), "Memory"},
                                                      {QStringLiteral("to_folder"), "Archive"},
                                                      {QStringLiteral("move"), true}}));
    EXPECT_EQ(moved.value(QStringLiteral("moved")), true);
    // A move deletes the source.
    EXPECT_FALSE(localExists(QStringLiteral("Docs/plan.txt")));
    const UndoEntry entry = model_.undoJournal().entries.first();
    EXPECT_EQ(entry.action, UndoEntry::Action::moved);
    // The journal names the copy at the destination, folder plus file name.
    EXPECT_EQ(entry.path, QStringLiteral("Archive/plan.txt"));
    catalogue(memory(), QStringLiteral("Archive"));
    runToCompletion(model_.undo(entry));
    EXPECT_FALSE(model_.lastError());
    EXPECT_EQ(localContent(QStringLiteral("Docs/plan.txt")), "plan");
    EXPECT_TRUE(
        service_.download(service_.memoryRemote(), QStringLiteral("Archive/plan.txt")).isNull());
}

// The budget admits a transfer that uses exactly what is left, charges nothing for a dry run, and
// refuses one byte more.
TEST_F(ToolsRclone, ATransferExactlyAtTheBudgetPassesAndADryRunChargesNothing) {
    share(Level::read, Level::readWrite);
    putLocal(QStringLiteral("Docs/a.txt"), "a");
    putLocal(QStringLiteral("Docs/b.txt"), "b");
    // The budget goes by the catalogued size.
    RcloneEntry a;
    a.path = QStringLiteral("Docs/a.txt");
    a.name = QStringLiteral("a.txt");
    // The catalog claims the whole default budget for a.txt, though the file holds one byte, and
    // the charge follows the catalog.
    a.size = AgentBudget::defaultLimit;
    RcloneEntry b = a;
    b.path = QStringLiteral("Docs/b.txt");
    b.name = QStringLiteral("b.txt");
    b.size = 1;
    Catalog(Catalog::defaultURL())
        .reconcile(local().domainIdentifier, QStringLiteral("Docs"), {a, b});
    const auto transfer = [&](const char* path, bool dryRun) {
        return call(QStringLiteral("transfer_file"),
                    {{QStringLiteral("from_drive"), "Local"},
                     {QStringLiteral("path"), QString::fromUtf8(path)},
                     {QStringLiteral("to_drive"), "Memory"},
                     {QStringLiteral("to_folder"), "In"},
                     {QStringLiteral("dry_run"), dryRun}});
    };
    const QVariantMap planned = result(transfer("Docs/a.txt", true));
    // The dry run reports the catalogued size but charges nothing.
    EXPECT_EQ(planned.value(QStringLiteral("size_bytes")), AgentBudget::defaultLimit);
    EXPECT_EQ(lastAudit(), QStringLiteral("transfer_file|Memory|dry run: a.txt|allowed"));
    EXPECT_EQ(spent(), 0);
    EXPECT_TRUE(transfer("Docs/a.txt", false).ok);
    // The transfer equal to the whole budget passes and uses all of it.
    EXPECT_EQ(spent(), AgentBudget::defaultLimit);
    const QString over = QStringLiteral(
        "This would go past the transfer limit for this session (Zero KB left). The limit starts "
        "again at 2.15 GB the next time Zephrilon starts.");
    // b.txt's single byte is now over, and the dry run is refused just as the real transfer is.
    EXPECT_EQ(error(transfer("Docs/b.txt", true)), over);
    EXPECT_EQ(error(transfer("Docs/b.txt", false)), over);
    EXPECT_EQ(lastAudit(),
              QStringLiteral("transfer_file|Memory|would exceed the transfer budget|refused"));
    // The refused b.txt never reached the destination.
    EXPECT_TRUE(service_.download(service_.memoryRemote(), QStringLiteral("In/b.txt")).isNull());
}

// Search spreads its limit evenly over the shared drives, uses a default when the limit is
// negative, and includes only drives that are shared.
TEST_F(ToolsRclone, SearchSplitsItsLimitOverTheSharedDrives) {
    share(Level::read, Level::read);
    for (int index = 0; index < 3; ++index) {
        putLocal(QStringLiteral("report %1.txt").arg(index), "r");
        putMemory(QStringLiteral("Box/report %1.txt").arg(index), "r");
    }
    catalogue(local(), QString());
    catalogue(memory(), QStringLiteral("Box"));
    // A row with size -1 on a drive that is not yet configured; it stays out of results until that
    // drive exists and is shared.
    RcloneEntry sizeless;
    sizeless.path = sizeless.name = QStringLiteral("report unknown.txt");
    sizeless.size = -1;
    Catalog(Catalog::defaultURL())
        .reconcile(QStringLiteral("app.zephrilon.other"), QString(), {sizeless});

    const auto search = [&](qint64 limit) {
        return result(call(QStringLiteral("search_drives"), {{QStringLiteral("query"), "report"},
                                                             {QStringLiteral("limit"), limit}}));
    };
    // A limit of 4 over two shared drives gives 2 from each.
    EXPECT_EQ(search(4).value(QStringLiteral("results")).toList().size(), 4);  // 2 per drive
    EXPECT_EQ(lastAudit(), QStringLiteral("search_drives|-|\"report\" → 4 result(s)|allowed"));
    EXPECT_EQ(search(1).value(QStringLiteral("results")).toList().size(), 1);
    EXPECT_EQ(search(0).value(QStringLiteral("results")).toList().size(), 0);
    // -3 takes the default, which returns all 6 hits.
    const QVariantMap all = search(-3);  // the default, 50
    EXPECT_EQ(all.value(QStringLiteral("results")).toList().size(), 6);
    EXPECT_EQ(all.value(QStringLiteral("searched_drives")), qint64(2));
    const QVariantMap first = all.value(QStringLiteral("results")).toList().first().toMap();
    // Results follow the drive order, so Local's come first.
    EXPECT_EQ(first.value(QStringLiteral("drive")), QStringLiteral("Local"));
    EXPECT_EQ(first.value(QStringLiteral("size_bytes")), qint64(1));

    // A drive's own hits only while it is shared; a row without a size says so.
    RuntimeConfig::Drive other{QStringLiteral("app.zephrilon.other"), QStringLiteral("Other"),
                               QStringLiteral("other:"), QStringLiteral("s3")};
    model_.setDrives({local(), memory(), other});
    // Adding the drive without sharing it changes nothing.
    EXPECT_EQ(search(50).value(QStringLiteral("results")).toList().size(), 6);
    AgentPermissions permissions = model_.agentPermissions();
    permissions.setLevel(Level::read, other.domainIdentifier);
    model_.setAgentPermissions(permissions);
    const QVariantList withOther = search(50).value(QStringLiteral("results")).toList();
    ASSERT_EQ(withOther.size(), 7);
    // The sizeless row comes last, marked as size unknown and without a size_bytes field.
    EXPECT_EQ(withOther.last().toMap().value(QStringLiteral("size_unknown")), true);
    EXPECT_FALSE(withOther.last().toMap().contains(QStringLiteral("size_bytes")));
    // An empty query is refused.
    EXPECT_EQ(error(call(QStringLiteral("search_drives"), {{QStringLiteral("query"), ""}})),
              QStringLiteral("A query is required."));
}

// The query's "%", "_" and "\" are matched as plain characters, never as wildcards or escapes.
TEST_F(ToolsRclone, SearchFindsPercentUnderscoreAndBackslashAsThemselves) {
    share(Level::read, Level::read);
    for (const char* name : {"50% off.txt", "a_b.txt", "back\\slash.txt", "plain.txt"}) {
        putLocal(QString::fromUtf8(name), "r");
    }
    catalogue(local(), QString());
    const auto found = [&](const QString& query) {
        QStringList names;
        for (const QVariant& row :
             result(call(QStringLiteral("search_drives"), {{QStringLiteral("query"), query}}))
                 .value(QStringLiteral("results"))
                 .toList()) {
            names.append(row.toMap().value(QStringLiteral("name")).toString());
        }
        return names;
    };
    EXPECT_EQ(found(QStringLiteral("%")), QStringList{"50% off.txt"});
    EXPECT_EQ(found(QStringLiteral("_")), QStringList{"a_b.txt"});
    EXPECT_EQ(found(QStringLiteral("\\")), QStringList{"back\\slash.txt"});
    // Were "%" taken to stand for any run of characters, "a%t" would match plain.txt; here it
    // matches nothing.
    EXPECT_EQ(found(QStringLiteral("a%t")), QStringList());
}

}  // namespace
}  // namespace zephrilon
