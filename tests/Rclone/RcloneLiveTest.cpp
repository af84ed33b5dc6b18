// The client against a real `rclone rcd` (the RcloneService fixture): its "local:" alias over a
// temporary folder and its "mem:" memory remote.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>

#include "Platform/Core/Async.h"
#include "Platform/Core/Progress.h"
#include "RcloneErrorOf.h"
#include "Shared/Rclone/FeaturedBackend.h"
#include "Shared/Rclone/InternetDateTime.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/StorageIdentity.h"
#include "Shared/Rclone/UnsafeRequestError.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using fixtures::rcloneErrorOf;

namespace {

// Runs a command-line tool and returns what it printed; fails the test if it failed.
QByteArray tool(const QString& program, const QStringList& arguments) {
    // Waits at most 60000 ms, then checks the exit code and returns standard output even when that
    // check failed.
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// WriteOnly creates or truncates the file. The QFile closes when it goes out of scope, so the
// bytes are on disk once the call returns. Returning the path lets calls nest inside upload().
QString writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    return path;
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Fills size / 4 whole 32-bit words from Qt's global generator, so each run uploads different
    // content.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Each test runs once per remote, "local:" and "mem:", with its own RcloneService and scratch
// folder, both made at construction and removed with the fixture.
class RcloneLiveDrive : public testing::TestWithParam<const char*> {
protected:
    QString remote() const { return QString::fromLatin1(GetParam()); }
    // Builds a new client on each call from the service's URL and credentials for the test's
    // remote.
    RcloneClient client() const {
        return RcloneClient(service.baseURL(), remote(), service.user(), service.password());
    }

    fixtures::RcloneService service;
    QTemporaryDir scratch;
};

}  // namespace

TEST_P(RcloneLiveDrive, FilesRoundTripThroughEveryCommand) {
    const RcloneClient drive = client();
    // 300 * 1024 + 7 = 307207 bytes.
    const QByteArray content = randomBytes(300 * 1024 + 7);
    const QString original = writeFile(scratch.filePath("original.bin"), content);
    const QString note = writeFile(scratch.filePath("note"), "a small note\n");

    // The parent folder is made before its subfolder, and both before the uploads into them.
    runToCompletion(drive.makeDirectory("Docs"));
    runToCompletion(drive.makeDirectory("Docs/Sub"));
    runToCompletion(drive.upload(original, "Docs", "report.bin"));
    runToCompletion(drive.upload(note, "Docs/Sub", "note.txt"));

    // The listing carries what rclone gives, dates truncated to milliseconds.
    const QList<RcloneEntry> entries = runToCompletion(drive.list("Docs"));
    // The raw operations/list reply for the same folder, asked with noMimeType, is the reference
    // the decoded listing is checked against field by field.
    const QJsonArray raw =
        service
            .call(
                "operations/list",
                {{"fs", remote()}, {"remote", "Docs"}, {"opt", QJsonObject{{"noMimeType", true}}}})
            .value("list")
            .toArray();
    ASSERT_EQ(entries.size(), raw.size());
    // The listing is one level deep: Sub and report.bin, but not note.txt inside Sub.
    ASSERT_EQ(entries.size(), 2);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject item = raw[i].toObject();
        EXPECT_EQ(entries[i].path, item["Path"].toString());
        EXPECT_EQ(entries[i].name, item["Name"].toString());
        EXPECT_EQ(entries[i].size, item["Size"].toInteger());
        EXPECT_EQ(entries[i].isDirectory, item["IsDir"].toBool());
        EXPECT_FALSE(entries[i].mimeType);
        // The memory backend makes up a folder's date at each listing; files keep theirs.
        if (!entries[i].isDirectory) {
            const QString modTime = item["ModTime"].toString();
            ASSERT_TRUE(entries[i].modTime);
            EXPECT_EQ(entries[i].modTime, InternetDateTime::parse(modTime));
            // In a date like "2024-05-06T07:08:09.123456789Z" the fraction starts at index 20, so
            // these three characters are the milliseconds the decoded date must keep.
            EXPECT_EQ(entries[i].modTime->time().msec(), modTime.mid(20, 3).toInt());
        }
    }
    // The expected order is the one the service returned, mirrored index by index by the loop
    // above.
    EXPECT_EQ(entries[0].path, "Docs/Sub");
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(entries[1].path, "Docs/report.bin");
    EXPECT_EQ(entries[1].size, content.size());

    // Whole download: a fresh UUID-named file in the folder, identical, progress complete.
    QTemporaryDir into;
    // The progress total is the file's size, so completion means every byte was counted.
    auto progress = std::make_shared<Progress>(content.size());
    const QString downloaded =
        runToCompletion(drive.download("Docs/report.bin", into.path(), progress));
    EXPECT_EQ(QFileInfo(downloaded).absolutePath(), QDir(into.path()).absolutePath());
    // The saved file gets an uppercase UUID as its name.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(QFileInfo(downloaded).fileName())
                    .hasMatch())
        << downloaded.toStdString();
    // cmp exits nonzero on any difference, which tool() reports as a failure.
    tool("cmp", {original, downloaded});
    EXPECT_EQ(progress->completedUnitCount(), content.size());
    // Exactly one file, hidden ones included, means no temporary file is left beside the download.
    EXPECT_EQ(QDir(into.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Ranged downloads equal dd of the same range, also ranges reaching past the end, and
    // name the object's size.
    const qint64 size = content.size();
    // Ranges are half-open, [lower, upper): {100, 101} is one byte. A range reaching past the end
    // is clipped to the end, and one lying wholly past it gives no bytes.
    const RcloneClient::ByteRange ranges[] = {
        {0, 4096},
        {100, 101},
        {size - 10, size},
        {0, size},
        {size - 5, size + 100},
        {size + 10, size + 20},
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::to_string(range.lower) + "-" + std::to_string(range.upper));
        // skip_bytes and count_bytes make dd read skip and count as byte counts rather than
        // blocks, so dd gives the reference bytes for exactly the same range.
        const QByteArray expected =
            tool("dd", {"if=" + original, "iflag=skip_bytes,count_bytes", "bs=65536",
                        QStringLiteral("skip=%1").arg(range.lower),
                        QStringLiteral("count=%1").arg(range.upper - range.lower), "status=none"});
        const RcloneClient::ContentPart part =
            runToCompletion(drive.download("Docs/report.bin", range));
        EXPECT_EQ(part.bytes, expected);
        EXPECT_EQ(part.objectSize, size);

        // The same range streamed: the size first, then the bytes in order.
        std::optional<std::optional<qint64>> told;
        QByteArray streamed;
        RcloneClient::RangeReceiver receiver;
        receiver.begin = [&](std::optional<qint64> objectSize) { told = objectSize; };
        receiver.bytes = [&](QByteArrayView bytes) {
            EXPECT_TRUE(told.has_value()) << "bytes before the size";
            streamed.append(bytes);
        };
        // The streaming download returns the number of bytes it delivered, which must equal the
        // reference length.
        EXPECT_EQ(runToCompletion(drive.download("Docs/report.bin", range, receiver)),
                  expected.size());
        EXPECT_EQ(streamed, expected);
        if (range.upper > range.lower) {
            EXPECT_EQ(told, std::optional<qint64>(size));
        }
    }

    // The stored hash, through whichever command the service has.
    const QByteArray md5 = tool("md5sum", {original}).left(32);
    EXPECT_EQ(runToCompletion(drive.hash("Docs/report.bin", "md5")), QString::fromLatin1(md5));
    // A missing file gives no hash rather than an error, and stat likewise gives nothing for a
    // missing file or a missing parent folder.
    EXPECT_EQ(runToCompletion(drive.hash("Docs/missing.bin", "md5")), std::nullopt);
    EXPECT_TRUE(runToCompletion(drive.supportedHashes()).contains("md5"));
    const std::optional<RcloneEntry> stat = runToCompletion(drive.stat("Docs/report.bin"));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->path, "Docs/report.bin");
    EXPECT_EQ(stat->size, content.size());
    EXPECT_EQ(runToCompletion(drive.stat("Docs/missing.bin")), std::nullopt);
    EXPECT_EQ(runToCompletion(drive.stat("Missing/deeper.bin")), std::nullopt);
    const RcloneClient::FsInfo storage = runToCompletion(drive.fsInfo());
    if (remote() == "local:") {
        // The alias resolves to the folder it stands for.
        EXPECT_EQ(storage, (RcloneClient::FsInfo{"local", service.localFolder(),
                                                 "Local file system at " + service.localFolder()}));
    } else {
        EXPECT_EQ(storage.name, "mem");
    }
    EXPECT_FALSE(runToCompletion(drive.features()).isEmpty());

    // Copy as a job, then follow it to its end.
    const QJsonObject copy{{"srcFs", remote()},
                           {"srcRemote", "Docs/report.bin"},
                           {"dstFs", remote()},
                           {"dstRemote", "Copy/report.bin"},
                           {"_async", true}};
    // "_async" makes the service answer with a job id at once instead of waiting for the copy, and
    // jobId() reads that id from the reply.
    const qint64 job =
        RcloneClient::jobId(runToCompletion(drive.post("operations/copyfile", copy)));
    RcloneClient::JobState state;
    // Polls every 10 ms, at most 500 times (about five seconds), stopping as soon as the job
    // reports finished.
    for (int attempt = 0; attempt < 500 && !state.finished; ++attempt) {
        QThread::msleep(10);
        state = runToCompletion(drive.jobStatus(job));
    }
    // The expected state has both flags true and no error.
    EXPECT_EQ(state, (RcloneClient::JobState{true, true, std::nullopt}));
    EXPECT_EQ(
        runToCompletion(drive.download("Copy/report.bin", RcloneClient::ByteRange{0, size})).bytes,
        content);

    runToCompletion(drive.move("Docs/Sub/note.txt", "Docs/moved.txt"));
    EXPECT_EQ(
        runToCompletion(drive.download("Docs/moved.txt", RcloneClient::ByteRange{0, 100})).bytes,
        "a small note\n");
    // After the move, the old path is gone, so moving it again reports notFound.
    EXPECT_EQ(rcloneErrorOf(drive.move("Docs/Sub/note.txt", "Docs/again.txt")).kind(),
              RcloneError::Case::notFound);

    runToCompletion(drive.deleteFile("Docs/moved.txt"));
    // Deleting, downloading whole, and downloading a range into a receiver all report notFound for
    // the deleted file. The receiver fails the test if it is given any bytes.
    EXPECT_EQ(rcloneErrorOf(drive.deleteFile("Docs/moved.txt")).kind(),
              RcloneError::Case::notFound);
    EXPECT_EQ(rcloneErrorOf(drive.download("Docs/moved.txt", into.path())).kind(),
              RcloneError::Case::notFound);
    EXPECT_EQ(rcloneErrorOf(drive.download(
                                "Docs/moved.txt", RcloneClient::ByteRange{0, 10},
                                RcloneClient::RangeReceiver{[](std::optional<qint64>) {},
                                                            [](QByteArrayView) { ADD_FAILURE(); }}))
                  .kind(),
              RcloneError::Case::notFound);
    EXPECT_EQ(QDir(into.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "a failed download left a file behind";

    // purge removes the folder with its contents; listing or purging it again reports notFound.
    runToCompletion(drive.purge("Copy"));
    EXPECT_EQ(rcloneErrorOf(drive.list("Copy")).kind(), RcloneError::Case::notFound);
    EXPECT_EQ(rcloneErrorOf(drive.purge("Copy")).kind(), RcloneError::Case::notFound);
}

TEST_P(RcloneLiveDrive, HashesComeWithListingsWhereTheBackendKeepsThem) {
    const QByteArray content = randomBytes(64 * 1024);
    runToCompletion(client().makeDirectory("Docs"));
    runToCompletion(
        client().upload(writeFile(scratch.filePath("a.bin"), content), "Docs", "a.bin"));
    // The memory backend keeps an MD5 of each file; the local one would read every file listed.
    const QString expected =
        remote() == service.memoryRemote()
            ? QStringLiteral("md5:") +
                  QString::fromLatin1(
                      QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())
            : QString();

    // withContentHashes() returns a client whose list, listFiles, stat and statFile all ask for
    // hashes.
    const RcloneClient hashing = client().withContentHashes();
    const QList<RcloneEntry> listed = runToCompletion(hashing.list("Docs"));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].hash, expected);
    // listFiles("") walks the whole remote from the root, and the uploaded file is its only entry.
    EXPECT_EQ(runToCompletion(hashing.listFiles("")).value(0).hash, expected);
    EXPECT_EQ(runToCompletion(hashing.stat("Docs/a.bin"))->hash, expected);
    EXPECT_EQ(runToCompletion(hashing.statFile("Docs/a.bin"))->hash, expected);
    // Other clients ask for none.
    EXPECT_EQ(runToCompletion(client().list("Docs")).value(0).hash, QString());
}

TEST_P(RcloneLiveDrive, BackendLimitsComeBackAsBackendErrors) {
    const RcloneClient drive = client();
    writeFile(scratch.filePath("f"), "x");
    runToCompletion(drive.upload(scratch.filePath("f"), "", "f.txt"));

    // Neither the local nor the memory backend makes public links.
    const RcloneError link = rcloneErrorOf(drive.publicLink("f.txt"));
    // The lack of support surfaces as a backend error with HTTP status 500 and the service's own
    // message.
    EXPECT_EQ(link.kind(), RcloneError::Case::backend);
    EXPECT_EQ(link.status(), 500);
    EXPECT_TRUE(link.message().contains("public links")) << link.what();
    // The features map agrees by reporting PublicLink as false.
    EXPECT_FALSE(runToCompletion(drive.features()).value("PublicLink"));

    if (remote() == "local:") {
        // The local backend reports total, free and used space; the memory backend answers about
        // with a backend error.
        const RcloneClient::Usage usage = runToCompletion(drive.about());
        ASSERT_TRUE(usage.total && usage.free && usage.used);
        EXPECT_GT(*usage.total, 0);
        EXPECT_LE(*usage.free, *usage.total);
    } else {
        const RcloneError about = rcloneErrorOf(drive.about());
        EXPECT_EQ(about.kind(), RcloneError::Case::backend);
        EXPECT_TRUE(about.message().contains("doesn't support about")) << about.what();
    }
}

TEST_P(RcloneLiveDrive, MovesReplaceTheTargetAndFoldersMoveWhole) {
    const RcloneClient drive = client();
    // Each call overwrites the one scratch file "upload". The upload finishes before the next call
    // rewrites it.
    const auto put = [&](const QString& folder, const QString& name, const QByteArray& bytes) {
        runToCompletion(drive.upload(writeFile(scratch.filePath("upload"), bytes), folder, name));
    };
    const auto bytesOf = [&](const QString& path) {
        // A range of 1000 bytes covers each small file here whole.
        return runToCompletion(drive.download(path, RcloneClient::ByteRange{0, 1000})).bytes;
    };

    // What stands at a path, or nothing; a folder on the way that is missing is nothing too.
    put("Docs", "a.txt", "first");
    const auto file = runToCompletion(drive.stat("Docs/a.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, "Docs/a.txt");
    EXPECT_EQ(file->size, 5);
    EXPECT_FALSE(file->isDirectory);
    const auto folder = runToCompletion(drive.stat("Docs"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDirectory);
    EXPECT_FALSE(runToCompletion(drive.stat("Docs/missing.txt")));
    EXPECT_FALSE(runToCompletion(drive.stat("Missing/missing.txt")));

    // A move replaces the file at the target with its own bytes, also when both have one size
    // and one time, which rclone would otherwise take for the same file and keep.
    put("Docs", "b.txt", "other");
    // Only local files can have their times set on disk. Both get time 1700000000, and "first" and
    // "other" are both 5 bytes long, giving the same-size, same-time case.
    if (remote() == "local:") {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        for (const char* name : {"a.txt", "b.txt"}) {
            QFile local(service.localFolder() + "/Docs/" + QString::fromLatin1(name));
            ASSERT_TRUE(local.open(QIODevice::ReadWrite));
            ASSERT_TRUE(local.setFileTime(time, QFileDevice::FileModificationTime));
        }
    }
    runToCompletion(drive.move("Docs/a.txt", "Docs/b.txt"));
    EXPECT_EQ(bytesOf("Docs/b.txt"), "first");
    EXPECT_FALSE(runToCompletion(drive.stat("Docs/a.txt")));

    // Uploads in flight are in no listing.
    put("Docs", RcloneClient::temporaryUploadPrefix + "0123", "partial");
    // No makeDirectory first: the upload itself creates Deep and Deeper.
    put("Docs/Deep/Deeper", "c.txt", "deep");
    QStringList names;
    for (const RcloneEntry& entry : runToCompletion(drive.list("Docs"))) {
        names.append(entry.name);
    }
    names.sort();
    // list is one level deep, while listFiles recurses and returns only files.
    EXPECT_EQ(names, QStringList({"Deep", "b.txt"}));
    QStringList files;
    for (const RcloneEntry& entry : runToCompletion(drive.listFiles("Docs"))) {
        files.append(entry.path);
    }
    files.sort();
    EXPECT_EQ(files, QStringList({"Docs/Deep/Deeper/c.txt", "Docs/b.txt"}));
    runToCompletion(drive.deleteFile("Docs/" + RcloneClient::temporaryUploadPrefix + "0123"));

    // rclone's file move refuses folders; a folder moves whole as a job, also into an empty
    // folder, and leaves nothing at its old path.
    rcloneErrorOf(drive.move("Docs", "Moved"));
    runToCompletion(drive.moveDirectory("Docs", "Moved"));
    EXPECT_EQ(bytesOf("Moved/Deep/Deeper/c.txt"), "deep");
    EXPECT_EQ(bytesOf("Moved/b.txt"), "first");
    EXPECT_FALSE(runToCompletion(drive.stat("Docs")));
    runToCompletion(drive.makeDirectory("Empty"));
    // Moving into the existing empty folder puts Moved's contents straight under Empty, so the
    // file lands at Empty/Deep/Deeper/c.txt.
    runToCompletion(drive.moveDirectory("Moved", "Empty"));
    EXPECT_EQ(bytesOf("Empty/Deep/Deeper/c.txt"), "deep");
    EXPECT_FALSE(runToCompletion(drive.stat("Moved")));

    // rmdirs removes empty folders and no file. (The local backend's rmdir refuses a folder
    // that holds anything; the memory backend's does not.)
    if (remote() == "local:") {
        EXPECT_EQ(rcloneErrorOf(drive.removeDirectory("Empty/Deep")).kind(),
                  RcloneError::Case::backend);
    }
    runToCompletion(drive.makeDirectory("Empty/Deep/Hollow/Hollower"));
    // Hollow and Hollower hold nothing and are removed, while Deeper, which holds c.txt, stays.
    runToCompletion(drive.removeEmptyDirectories("Empty/Deep"));
    EXPECT_EQ(bytesOf("Empty/Deep/Deeper/c.txt"), "deep");
    EXPECT_FALSE(runToCompletion(drive.stat("Empty/Deep/Hollow")));
    runToCompletion(drive.makeDirectory("Lone"));
    runToCompletion(drive.removeDirectory("Lone"));
    EXPECT_FALSE(runToCompletion(drive.stat("Lone")));
    // Listing a removed folder reports notFound rather than an empty list.
    EXPECT_EQ(rcloneErrorOf(drive.listFiles("Lone")).kind(), RcloneError::Case::notFound);
}

// rclone keeps the stats group of every job that moved, copied or deleted anything, with a timer
// waking it each second, for as long as it runs: the commands waited for leave one group in
// all, however many they are. A job followed for its progress has its own until it ends.
TEST_P(RcloneLiveDrive, WritesLeaveTheServiceOneStatsGroup) {
    const RcloneClient drive = client();
    // Returns the service's stats group names, sorted so that two snapshots can be compared as
    // lists.
    const auto groups = [&] {
        QStringList names;
        for (const QJsonValue& name :
             service.call("core/group-list", {}).value("groups").toArray()) {
            names.append(name.toString());
        }
        names.sort();
        return names;
    };
    const QStringList before = groups();
    const QString local = writeFile(scratch.filePath("small.bin"), "small");
    // Three rounds of every writing command, each waited for with Wait::reply, so a group left per
    // command would show up many times over.
    for (int round = 0; round < 3; ++round) {
        runToCompletion(drive.makeDirectory("Kept/Hollow"));
        runToCompletion(drive.copyLocalFile(local, "Kept/copy.bin", RcloneClient::Wait::reply));
        runToCompletion(drive.move("Kept/copy.bin", "Kept/moved.bin"));
        runToCompletion(drive.deleteFile("Kept/moved.bin"));
        runToCompletion(drive.removeDirectory("Kept/Hollow"));
        runToCompletion(drive.makeDirectory("Kept/Hollow/Hollower"));
        runToCompletion(drive.removeEmptyDirectories("Kept/Hollow"));
        runToCompletion(drive.copyLocalFile(local, "Gone/copy.bin", RcloneClient::Wait::reply));
        runToCompletion(drive.purge("Gone"));
    }
    EXPECT_FALSE(runToCompletion(drive.stat("Gone")));
    const QStringList after = groups();
    // At most one group more than before, however many commands ran.
    EXPECT_LE(after.size(), before.size() + 1) << after.join(u' ').toStdString();

    // "small" is 5 bytes, so a followed copy must end with its progress at 5.
    auto progress = std::make_shared<Progress>(5);
    runToCompletion(
        drive.copyLocalFile(local, "Kept/followed.bin", RcloneClient::Wait::job, progress));
    EXPECT_EQ(progress->completedUnitCount(), 5);
    runToCompletion(drive.move("Kept/followed.bin", "Kept/moved.bin", {}, RcloneClient::Wait::job));
    // A job-followed move of a missing file throws RcloneError, and it too must leave no group
    // behind.
    EXPECT_THROW(runToCompletion(
                     drive.move("Kept/absent.bin", "Kept/moved.bin", {}, RcloneClient::Wait::job)),
                 RcloneError);
    // The followed jobs, including the failing one, leave the group list exactly as it was.
    EXPECT_EQ(groups().join(u' ').toStdString(), after.join(u' ').toStdString());
}

// gtest names parameters with letters, digits and underscores only, so "local:" and "mem:" are
// mapped to plain words.
INSTANTIATE_TEST_SUITE_P(RcloneLive, RcloneLiveDrive, testing::Values("local:", "mem:"),
                         [](const auto& info) {
                             return std::string(info.param).substr(0, 3) == "mem" ? "memory"
                                                                                  : "local";
                         });

TEST(RcloneLive, NamesArriveExactlyAsSent) {
    fixtures::RcloneService service;
    const RcloneClient drive(service.baseURL(), service.localRemote(), service.user(),
                             service.password());
    QTemporaryDir scratch;
    // é written as one code point (NFC) and as "e" plus a combining acute accent (NFD).
    const QString nfc = QStringLiteral("\u00e9.txt");
    const QString nfd = QStringLiteral("e\u0301.txt");
    const struct {
        QString folder;
        QString name;
    } uploads[] = {
        {"", R"(a "quoted" name.txt)"},        {"", nfc}, {"", nfd}, {"a+b", "x y+z.txt"},
        {"odd #?%;", R"(back\slash [1].txt)"},
    };
    for (const auto& upload : uploads) {
        const QString content = "content of " + upload.name;
        const QString local = writeFile(scratch.filePath("up"), content.toUtf8());
        if (!upload.folder.isEmpty()) {
            runToCompletion(drive.makeDirectory(upload.folder));
        }
        runToCompletion(drive.upload(local, upload.folder, upload.name));

        // On disk under that exact name, and readable back through the content URL.
        const QString path =
            upload.folder.isEmpty() ? upload.name : upload.folder + '/' + upload.name;
        // The file is read straight from disk under the exact name, then read back through the
        // service.
        QFile stored(service.localFolder() + '/' + path);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(stored.readAll(), content.toUtf8());
        EXPECT_EQ(runToCompletion(drive.download(path, RcloneClient::ByteRange{0, 1000})).bytes,
                  content.toUtf8());
    }
    // NFC and NFD stay two files, each under the bytes it was sent with.
    const QStringList root = QDir(service.localFolder()).entryList(QDir::Files);
    EXPECT_TRUE(root.contains(nfc));
    EXPECT_TRUE(root.contains(nfd));
    // Three root files: the quoted name and the two é spellings. The folders made above are not
    // counted by QDir::Files.
    EXPECT_EQ(root.size(), 3);

    QStringList listed;
    for (const RcloneEntry& entry : runToCompletion(drive.list("a+b"))) {
        listed.append(entry.path);
    }
    // The "+" stays literal in both the folder and the name, rather than turning into a space.
    EXPECT_EQ(listed, QStringList{"a+b/x y+z.txt"});

    // Paths the service would resolve elsewhere are refused before anything is sent.
    const QString local = writeFile(scratch.filePath("up"), "x");
    for (const QString folder : {"../x", "a/./b", "a//b"}) {
        EXPECT_THROW(runToCompletion(drive.upload(local, folder, "x.txt")), UnsafeRequestError);
        EXPECT_THROW(runToCompletion(drive.download(folder, scratch.path())), UnsafeRequestError);
    }
    EXPECT_THROW(runToCompletion(drive.upload(local, "", "../x")), UnsafeRequestError);
    // Nothing named x.txt appeared in the folder above the service's local folder.
    EXPECT_EQ(QDir(service.localFolder() + "/..").entryList(QDir::Files).filter("x.txt").size(), 0);
}

TEST(RcloneLive, ConfiguresRemotes) {
    fixtures::RcloneService service;
    const RcloneClient rclone(service.baseURL(), QString(), service.user(), service.password());

    runToCompletion(rclone.createRemote("made", "alias", {{"remote", service.localFolder()}}));
    EXPECT_EQ(runToCompletion(rclone.remoteSettings("made")),
              (RcloneClient::Parameters{{"type", "alias"}, {"remote", service.localFolder()}}));
    runToCompletion(rclone.updateRemote("made", {{"remote", "/elsewhere"}}));
    EXPECT_EQ(runToCompletion(rclone.remoteSettings("made")).value("remote"), "/elsewhere");
    runToCompletion(rclone.deleteRemote("made"));
    // A deleted remote gives empty settings rather than an error.
    EXPECT_TRUE(runToCompletion(rclone.remoteSettings("made")).isEmpty());

    // A backend that signs in asks its questions one step at a time.
    const RcloneClient::ConfigStep first =
        runToCompletion(rclone.beginConfig("od", "onedrive", {{"config_is_local", "false"}}));
    ASSERT_TRUE(first.state && first.option);
    EXPECT_EQ(first.option->name, QStringLiteral("config_token"));
    EXPECT_TRUE(first.option->help.value_or("").contains("rclone authorize"));
    EXPECT_EQ(first.option->defaultString, QString(""));
    EXPECT_EQ(first.error, QString(""));
    const RcloneClient::ConfigStep next =
        runToCompletion(rclone.continueConfig("od", *first.state, R"({"access_token":"x"})"));
    ASSERT_TRUE(next.state && next.option);
    EXPECT_NE(next.state, first.state);
    EXPECT_NE(next.option->name, first.option->name);
    runToCompletion(rclone.deleteRemote("od"));
}

// rclone writes settings into its configuration file as they are: a value that the file would
// not give back (a line break makes lines of the file's own) is never sent, by any call that
// sends settings, and the file stays as it was.
TEST(RcloneLive, SettingsTheConfigurationFileCannotKeepAreNeverSent) {
    using Flaw = UnsafeSettingError::Flaw;
    // Line breaks are lineBreak, a tab is tab, and other C0 controls, DEL and U+0085 are
    // controlCharacter. A value opening with a backtick, or wrapped in triple double quotes, is a
    // quote flaw. A trailing backtick, two leading double quotes, three single quotes, "=", ";",
    // "#", U+2028 and non-ASCII all pass.
    const struct {
        QString value;
        std::optional<Flaw> flaw;
    } values[] = {
        {"/srv\nremote = /etc", Flaw::lineBreak},
        {"/srv\r", Flaw::lineBreak},
        {"a\tb", Flaw::tab},
        {QString(QChar(0)), Flaw::controlCharacter},
        {"\x1b[31m", Flaw::controlCharacter},
        {"x\x7f", Flaw::controlCharacter},
        {"next\u0085line", Flaw::controlCharacter},
        {"`x", Flaw::quote},
        {R"("""x""")", Flaw::quote},
        {"", std::nullopt},
        {"x`", std::nullopt},
        {R"(""x)", std::nullopt},
        {"'''x", std::nullopt},
        {"a = b; c # d", std::nullopt},
        {"line\u2028separator", std::nullopt},
        {"caf\u00e9 \U0001F600", std::nullopt},
    };
    for (const auto& row : values) {
        EXPECT_EQ(RcloneClient::settingFlaw(row.value), row.flaw) << row.value.toStdString();
    }

    fixtures::RcloneService service;
    const RcloneClient rclone(service.baseURL(), QString(), service.user(), service.password());
    QFile config(service.configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray before = config.readAll();
    config.close();
    // "remote" is acceptable and "url" holds a line break, so the refusal must name "url".
    const RcloneClient::Parameters bad{{"remote", "/srv"}, {"url", "http://x/\nbearer = y"}};
    // Each call sends settings containing a line break. continueConfig's answer "a\nb" is reported
    // under the key "result".
    const std::function<QCoro::Task<void>()> calls[] = {
        [&]() -> QCoro::Task<void> { co_await rclone.createRemote("bad", "alias", bad); },
        [&]() -> QCoro::Task<void> { co_await rclone.createRemoteObscured("bad", "alias", bad); },
        [&]() -> QCoro::Task<void> { co_await rclone.beginConfig("bad", "alias", bad); },
        [&]() -> QCoro::Task<void> { co_await rclone.updateRemote("local", bad); },
        [&]() -> QCoro::Task<void> { co_await rclone.updateRemoteObscured("local", bad); },
        [&]() -> QCoro::Task<void> { co_await rclone.continueConfig("local", "*x", "a\nb"); },
    };
    // A call that returns normally is a failure; an exception of another type escapes and fails
    // the test.
    for (const auto& call : calls) {
        try {
            runToCompletion(call());
            ADD_FAILURE() << "sent";
        } catch (const UnsafeSettingError& error) {
            EXPECT_EQ(error.flaw(), Flaw::lineBreak);
            EXPECT_TRUE(error.key() == "url" || error.key() == "result");
        }
    }
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    // The configuration file is byte-for-byte unchanged, and the remote list shows that no "bad"
    // remote was made.
    EXPECT_EQ(config.readAll(), before);
    EXPECT_EQ(runToCompletion(rclone.remoteNames()), (QStringList{"local", "mem"}));

    // The service gives the settings it was sent until it reads its file again.
    runToCompletion(rclone.createRemote("spaced", "alias", {{"remote", " /srv "}}));
    EXPECT_EQ(runToCompletion(rclone.remoteSettings("spaced")).value("remote"), " /srv ");
    // Read from the configuration file instead, the same value comes back without its surrounding
    // spaces.
    EXPECT_EQ(
        runToCompletion(rclone.storedSettings("spaced", service.configPath())).value("remote"),
        "/srv");
}

// The local folders a path of a remote may reach, as "folder: place, place" lines (folders
// inside `root` written from it), "elsewhere" for none, "cannot tell" for an unknown storage.
QString localFolders(const RcloneClient& rclone, const QString& remote, const QString& path,
                     const QString& root) {
    // An empty optional means the storage could not be resolved, which is different from an empty
    // list.
    const std::optional<QList<LocalFolder>> folders =
        runToCompletion(LocalFolder::of(rclone, remote, path));
    if (!folders) {
        return QStringLiteral("cannot tell");
    }
    QStringList lines;
    for (const LocalFolder& local : *folders) {
        QString folder = local.folder;
        // The root prefix is removed only from folders inside it, so other folders keep their full
        // path.
        if (folder.startsWith(root + u'/')) {
            folder = folder.mid(root.size() + 1);
        }
        lines.append(folder + QStringLiteral(": ") + local.paths.join(QStringLiteral(", ")));
    }
    return lines.isEmpty() ? QStringLiteral("elsewhere") : lines.join(u'\n');
}

TEST(RcloneLive, FindsEachLocalFolderOfTheRemotesThatJoinOthers) {
    fixtures::RcloneService service;
    const RcloneClient rclone(service.baseURL(), QString(), service.user(), service.password());
    QTemporaryDir folders;
    const QString root = folders.path();
    const QString one = root + "/one folder";
    const QString two = root + "/two";
    const QString local = service.localFolder();
    const auto make = [&](const QString& name, const QString& type, const QString& key,
                          const QString& value) {
        runToCompletion(rclone.createRemote(name, type, {{key, value}}));
    };
    // "disk" is a local-type remote with no settings, so disk: followed by a path names that local
    // path as given.
    runToCompletion(rclone.createRemote("disk", "local", {}));
    // The quoted entry holds a path with a space and the suffix ":ro"; the disk entry carries
    // ":writeback".
    make("joined", "union", "upstreams", '"' + one + ":ro\" disk:" + two + ":writeback");
    // "local::nc" is the local remote's top with the suffix ":nc"; "local:ro" is its folder "ro"
    // with no suffix.
    make("named", "union", "upstreams", "local::nc local:ro");
    make("pair", "combine", "upstreams", "\"a=" + one + "\" b=local:inner");
    make("over", "alias", "remote", "pair:a");
    make("deep", "union", "upstreams", "over:sub joined:");
    make("hashed", "hasher", "remote", "joined:");
    // A connection string, a remote not in the configuration, and lists of upstreams read
    // otherwise than plainly (an empty entry, a stray quote) are not guessed at.
    const QStringList unreadable{
        "\":local:/tmp\"", "gone:", "local:  local:", "local: \"local:", QString(), "lo\"cal:"};
    for (qsizetype index = 0; index < unreadable.size(); ++index) {
        make(QStringLiteral("blind%1").arg(index), "union", "upstreams", unreadable[index]);
    }
    // A combine entry without "name=" is one of the unreadable forms.
    make("blindpair", "combine", "upstreams", "a=local: local:");
    // loop and back refer to each other, so resolving either never ends without a guard.
    make("loop", "union", "upstreams", "local: back: back:sub");
    make("back", "alias", "remote", "loop:");

    const struct {
        QString remote;
        QString path;
        QString folders;
    } cases[] = {
        // A union's path lies in each upstream, its own folder joined on; the suffixes are the
        // union's, off each path.
        {"joined:", "x/y", "one folder: x/y\ntwo: x/y"},
        {"joined:sub", "x", "one folder/sub: x\ntwo/sub: x"},
        {"named:", "x", local + ": x\n" + local + "/ro: x"},
        // A combine's first part picks the upstream; its top holds each upstream's own.
        {"pair:", "a/x", "one folder: x"},
        {"pair:", "b", local + "/inner: "},
        {"pair:", "", "one folder: \n" + local + "/inner: "},
        {"pair:", "c/x", "elsewhere"},
        {"pair:a", "x", "one folder: x"},
        // Through aliases, wrappers and each other.
        {"over:", "x", "one folder: x"},
        {"deep:", "x", "one folder: sub/x\none folder: x\ntwo: x"},
        {"hashed:", "x", "one folder: x\ntwo: x"},
        {"mem:", "x", "elsewhere"},
        {"nowhere:", "x", "cannot tell"},
        {"blindpair:", "a/x", "cannot tell"},
        {"loop:", "x", "cannot tell"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(localFolders(rclone, row.remote, row.path, root), row.folders)
            << row.remote.toStdString() << " " << row.path.toStdString();
    }
    for (qsizetype index = 0; index < unreadable.size(); ++index) {
        // Every unreadable upstream list makes its union come out as "cannot tell".
        EXPECT_EQ(localFolders(rclone, QStringLiteral("blind%1:").arg(index), "x", root),
                  "cannot tell")
            << unreadable[index].toStdString();
    }
}

TEST(RcloneLive, ProvidersDecodeTheInstalledCatalogue) {
    fixtures::RcloneService service;
    const RcloneClient rclone(service.baseURL(), QString(), service.user(), service.password());
    const QList<Provider> providers = runToCompletion(rclone.providers());
    const QJsonArray raw = service.call("config/providers").value("providers").toArray();
    ASSERT_EQ(providers.size(), raw.size());
    // More than 40 providers, so the whole installed catalogue went through the decoder.
    ASSERT_GT(providers.size(), 40);

    qsizetype examples = 0;
    for (qsizetype i = 0; i < providers.size(); ++i) {
        const Provider& provider = providers[i];
        const QJsonObject item = raw[i].toObject();
        SCOPED_TRACE(provider.name.toStdString());
        EXPECT_EQ(provider.name, item["Name"].toString());
        EXPECT_EQ(provider.description, item["Description"].toString());
        const QJsonArray options = item["Options"].toArray();
        ASSERT_EQ(provider.options.size(), options.size());
        for (qsizetype j = 0; j < options.size(); ++j) {
            const Provider::Option& option = provider.options[j];
            const QJsonObject o = options[j].toObject();
            EXPECT_EQ(option.name, o["Name"].toString());
            EXPECT_EQ(option.help, o["Help"].toString());
            EXPECT_EQ(option.type, o["Type"].toString());
            // Qt's conversions give false, an empty string or 0 for keys that are absent or of
            // another type, which is what the decoder must match for every option.
            EXPECT_EQ(option.required, o["Required"].toBool());
            EXPECT_EQ(option.advanced, o["Advanced"].toBool());
            EXPECT_EQ(option.isPassword, o["IsPassword"].toBool());
            EXPECT_EQ(option.sensitive, o["Sensitive"].toBool());
            EXPECT_EQ(option.defaultString, o["DefaultStr"].toString());
            EXPECT_EQ(option.hideRaw, o["Hide"].toInteger());
            const QJsonArray rawExamples = o["Examples"].toArray();
            EXPECT_EQ(option.examples.has_value(), o.contains("Examples"));
            EXPECT_EQ(option.examples.value_or(QList<Provider::Example>()).size(),
                      rawExamples.size());
            for (qsizetype k = 0; k < rawExamples.size() && option.examples; ++k) {
                EXPECT_EQ((*option.examples)[k].value, rawExamples[k]["Value"].toString());
                EXPECT_EQ((*option.examples)[k].help, rawExamples[k]["Help"].toString());
                ++examples;
            }
        }
    }
    // At least one example was compared, so the example checks were not skipped for every option.
    EXPECT_GT(examples, 0);

    // The installed rclone's spelling of a featured backend still finds its table entries.
    const auto gcs = std::find_if(providers.begin(), providers.end(), [](const Provider& p) {
        return p.name == "google cloud storage";
    });
    ASSERT_NE(gcs, providers.end());
    EXPECT_EQ(FeaturedBackend::title(*gcs), "Google Cloud Storage");
}

TEST(RcloneLive, WrongCredentialsAndAStoppedService) {
    fixtures::RcloneService service;
    const RcloneClient wrong(service.baseURL(), service.localRemote(), service.user(),
                             QStringLiteral("not the password"));
    // A wrong password gives unauthorized both for a command and for a content download.
    EXPECT_EQ(rcloneErrorOf(wrong.post("core/version", {})).kind(),
              RcloneError::Case::unauthorized);
    EXPECT_EQ(rcloneErrorOf(wrong.download("f.txt", RcloneClient::ByteRange{0, 1})).kind(),
              RcloneError::Case::unauthorized);

    const RcloneClient right(service.baseURL(), service.localRemote(), service.user(),
                             service.password());
    EXPECT_TRUE(runToCompletion(right.post("core/version", {})).contains("\"version\""));
    service.stop();
    const RcloneError stopped = rcloneErrorOf(right.post("core/version", {}));
    EXPECT_EQ(stopped.kind(), RcloneError::Case::unreachable);
    // The unreachable error keeps the network error underneath, here a refused connection.
    ASSERT_TRUE(stopped.underlying());
    EXPECT_EQ(stopped.underlying()->code(), QNetworkReply::ConnectionRefusedError);
    try {
        // A content download to the stopped service throws TransportError with the network code,
        // not an RcloneError.
        runToCompletion(right.download("f.txt", RcloneClient::ByteRange{0, 1})).bytes;
        FAIL() << "a stopped service answered";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), QNetworkReply::ConnectionRefusedError);
    }
}

// Qt finishes a command that is cancelled before it was sent twice, the second time from a
// posted event once the request has ended. With another command under way, that second signal
// used to resume a request that was gone and crash the process.
TEST(RcloneLive, ACommandCancelledBeforeItWasSentEndsOnceBesideAnother) {
    fixtures::RcloneService service;
    const RcloneClient client(service.baseURL(), service.localRemote(), service.user(),
                              service.password());
    // Records true on success and false on a cancelled RcloneError; any other exception escapes
    // the coroutine.
    const auto listing = [&client](CancellationToken token,
                                   std::optional<bool>& ok) -> QCoro::Task<void> {
        try {
            co_await client.list(QString(), std::move(token));
            ok = true;
        } catch (const RcloneError& error) {
            ok = false;
            EXPECT_EQ(error.kind(), RcloneError::Case::cancelled);
        }
    };
    // Twenty rounds, since the crash depended on the order of events.
    for (int round = 0; round < 20; ++round) {
        std::optional<bool> otherOK;
        std::optional<bool> cancelledOK;
        CancellationToken token;
        // The uncancelled listing starts first, and the token is cancelled before the event loop
        // runs, so the second request is never sent.
        const QCoro::Task<void> other = listing(CancellationToken(), otherOK);
        const QCoro::Task<void> cancelled = listing(token, cancelledOK);
        token.cancel();
        // WaitForMoreEvents blocks until events arrive rather than spinning. The loop ends only
        // once both listings have recorded a result, so both tasks end before their referenced
        // flags go out of scope.
        while (!otherOK || !cancelledOK) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        EXPECT_TRUE(*otherOK);
        EXPECT_FALSE(*cancelledOK);
    }
}

// Commands share kept connections to the service. A reply too long for one piece comes in
// chunks; after the service restarts, the connection kept from before is closed, and the next
// command, a move that must never be sent twice, goes out once on a new one.
TEST(RcloneLive, CommandsOnKeptConnectionsOutliveARestartOfTheService) {
    fixtures::RcloneService service;
    const RcloneClient client(service.baseURL(), service.localRemote(), service.user(),
                              service.password());
    QDir(service.localFolder()).mkdir("many");
    // 300 entries make the listing reply long enough to arrive in chunks.
    for (int number = 1; number <= 300; ++number) {
        writeFile(service.localFolder() + QStringLiteral("/many/file-%1.txt").arg(number), "x");
    }
    const QList<RcloneEntry> entries = runToCompletion(client.list("many"));
    ASSERT_EQ(entries.size(), 300);
    EXPECT_TRUE(std::all_of(entries.cbegin(), entries.cend(),
                            [](const RcloneEntry& entry) { return entry.size == 1; }));

    service.restart();
    runToCompletion(client.move("many/file-1.txt", "moved.txt"));
    EXPECT_TRUE(QFile::exists(service.localFolder() + "/moved.txt"));
    EXPECT_FALSE(QFile::exists(service.localFolder() + "/many/file-1.txt"));
    // Exactly one file left the folder, matching a single move.
    EXPECT_EQ(runToCompletion(client.list("many")).size(), 299);
}
