// The duplicate service against a real rclone service and a real catalog: drives are remotes
// of the service over temporary folders, catalogued by listing them, and the service makes its
// clients from "runtime.json" as the app does. The *Fuse suite also mounts a drive.

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "App/Engine/DriveClient.h"
#include "App/Engine/DuplicateService.h"
#include "App/Model/AppError.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneError.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using Drive = RuntimeConfig::Drive;

std::string textOf(const std::optional<QString>& text) {
    return text ? text->toStdString() : "(none)";
}

// Runs `cleanup` when the scope ends, also when an assertion returns early.
struct Finally {
    std::function<void()> cleanup;
    ~Finally() { cleanup(); }
};

class DuplicateServiceRclone : public testing::Test {
protected:
    // A new remote of the service; `parameters` as rclone's configuration takes them (secrets
    // in the clear: they are obscured on the way).
    void createRemote(const QString& name, const QString& type,
                      const RcloneClient::Parameters& parameters) {
        const RcloneClient configuration(rclone.baseURL(), QString(), rclone.user(),
                                         rclone.password());
        runToCompletion(configuration.createRemote(name, type, parameters));
    }

    // A drive over a new remote, listed in "runtime.json".
    Drive addDrive(const QString& name, const QString& displayName, const QString& type,
                   const RcloneClient::Parameters& parameters) {
        createRemote(name, type, parameters);
        const Drive drive{"app.zephrilon." + name, displayName, name + ':', type};
        drives.append(drive);
        RuntimeConfig config;
        config.endpoint = {rclone.port(), rclone.user(), rclone.password()};
        config.drives = drives;
        config.write(*RuntimeConfig::defaultURL());
        return drive;
    }

    Drive addFolderDrive(const QString& name, const QString& displayName, const QString& folder) {
        QDir().mkpath(folder);
        return addDrive(name, displayName, QStringLiteral("alias"), {{"remote", folder}});
    }

    // Puts `content` at `path` of the drive, through the service.
    void put(const Drive& drive, const QString& path, const QByteArray& content) {
        const QString local = scratch.filePath(QStringLiteral("upload"));
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const qsizetype slash = path.lastIndexOf(u'/');
        runToCompletion(clientOf(drive).upload(local, slash < 0 ? QString() : path.left(slash),
                                               path.mid(slash + 1)));
    }

    // Lists every folder of the drive into the catalog, as a crawl would.
    void catalogue(const Drive& drive) {
        Catalog catalog(Catalog::defaultURL());
        QStringList folders{QString()};
        while (!folders.isEmpty()) {
            const QString folder = folders.takeFirst();
            const QList<RcloneEntry> entries = runToCompletion(clientOf(drive).list(folder));
            catalog.reconcile(drive.domainIdentifier, folder, entries);
            for (const RcloneEntry& entry : entries) {
                if (entry.isDirectory) {
                    folders.append(entry.path);
                }
            }
        }
    }

    RcloneClient clientOf(const Drive& drive) const {
        return RcloneClient(rclone.baseURL(), drive.remote, rclone.user(), rclone.password());
    }

    std::unique_ptr<DuplicateService> makeService(QList<Drive> serviceDrives) const {
        return std::make_unique<DuplicateService>(std::move(serviceDrives), driveClient,
                                                  Catalog::defaultURL());
    }

    // Drives "one" and "two" over two folders, each holding "pair.bin" with the same bytes,
    // catalogued, and a service over them that has scanned them.
    struct ScannedPair {
        Drive one;
        Drive two;
        std::unique_ptr<DuplicateService> service;
    };
    ScannedPair scannedPair() {
        const Drive one = addFolderDrive("one", "One", storage.filePath("one"));
        const Drive two = addFolderDrive("two", "Two", storage.filePath("two"));
        put(one, "pair.bin", content('p'));
        put(two, "pair.bin", content('p'));
        catalogue(one);
        catalogue(two);
        auto service = makeService(drives);
        service->scan();
        return {one, two, std::move(service)};
    }

    static QByteArray content(char fill, qsizetype size = 70'000) {
        QByteArray bytes(size, fill);
        bytes[0] = 'x';
        return bytes;
    }

    static const DuplicateCandidate& copyOn(const DuplicateGroup& group, const Drive& drive,
                                            const QString& path = QString()) {
        for (const DuplicateCandidate& copy : group.copies) {
            if (copy.domain == drive.domainIdentifier && (path.isEmpty() || copy.path == path)) {
                return copy;
            }
        }
        ADD_FAILURE() << "no copy on " << drive.remote.toStdString() << path.toStdString();
        return group.copies.first();
    }

    static const DuplicateGroup& groupNamed(const DuplicateService& service, const QString& name) {
        for (const DuplicateGroup& group : service.groups()) {
            if (group.name == name) {
                return group;
            }
        }
        ADD_FAILURE() << "no group " << name.toStdString();
        static const DuplicateGroup none;
        return none;
    }

    fixtures::RcloneService rclone;
    QTemporaryDir storage;
    QTemporaryDir scratch;
    QList<Drive> drives;
};

TEST_F(DuplicateServiceRclone, ConfirmsInTheHashTypeEveryCopysDriveSupports) {
    const Drive one = addFolderDrive("one", "One", storage.filePath("one"));
    const Drive two = addFolderDrive("two", "Two", storage.filePath("two"));
    // An encrypted drive keeps no hashes; a hasher over another keeps only crc32 and whirlpool.
    const Drive secret = addDrive("secret", "Secret", "crypt",
                                  {{"remote", storage.filePath("encrypted")}, {"password", "pw"}});
    createRemote("vault", "crypt", {{"remote", storage.filePath("vault")}, {"password", "pw"}});
    const Drive hashed = addDrive("hashed", "Hashed", "hasher",
                                  {{"remote", "vault:"}, {"hashes", "crc32,whirlpool"}});
    put(one, "shared.bin", content('s'));
    put(two, "shared.bin", content('s'));
    put(one, "private.bin", content('p'));
    put(secret, "private.bin", content('p'));
    put(one, "odd.bin", content('o'));
    put(hashed, "odd.bin", content('o'));
    for (const Drive& drive : drives) {
        catalogue(drive);
    }
    const auto service = makeService(drives);
    service->scan();
    ASSERT_EQ(textOf(service->status()), "3 possible duplicates in folders you have opened.");

    // Both local drives keep md5 and sha1 (and more): md5 is chosen.
    const QList<DuplicateGroup> scanned = service->groups();
    const DuplicateGroup shared =
        runToCompletion(service->confirm(groupNamed(*service, "shared.bin")));
    const QString md5 = QString::fromLatin1(
        QCryptographicHash::hash(content('s'), QCryptographicHash::Md5).toHex());
    EXPECT_EQ(copyOn(shared, one).hash, md5);
    EXPECT_EQ(copyOn(shared, two).hash, md5);
    EXPECT_TRUE(shared.isHashConfirmed());
    EXPECT_EQ(service->groups(), scanned) << "confirming changed the groups";

    // Nothing in common: no hashes, no confirmation.
    const DuplicateGroup privateGroup =
        runToCompletion(service->confirm(groupNamed(*service, "private.bin")));
    EXPECT_FALSE(copyOn(privateGroup, one).hash);
    EXPECT_FALSE(copyOn(privateGroup, secret).hash);
    EXPECT_FALSE(privateGroup.isHashConfirmed());

    // None of the preferred types in common: the smallest shared name, crc32.
    const DuplicateGroup odd = runToCompletion(service->confirm(groupNamed(*service, "odd.bin")));
    EXPECT_EQ(copyOn(odd, one).hash, runToCompletion(clientOf(one).hash("odd.bin", "crc32")));
    EXPECT_EQ(copyOn(odd, one).hash->size(), 8);

    // A service that no longer knows drive "two" hashes no copy of the group, and cannot
    // delete the copy on it.
    const auto without = makeService({one, secret, hashed});
    const DuplicateGroup unknown =
        runToCompletion(without->confirm(groupNamed(*service, "shared.bin")));
    EXPECT_FALSE(copyOn(unknown, one).hash);
    EXPECT_FALSE(copyOn(unknown, two).hash);
    try {
        runToCompletion(without->deleteCopy(copyOn(unknown, two)));
        ADD_FAILURE() << "deleted from a drive the service does not know";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "That drive is no longer connected.");
    }
    EXPECT_TRUE(QFile::exists(storage.filePath("two/shared.bin")));
}

TEST_F(DuplicateServiceRclone, DeletingKeepsTheDriveTheCatalogAndTheGroupsInStep) {
    const Drive one = addFolderDrive("one", "One", storage.filePath("one"));
    const Drive two = addFolderDrive("two", "Two", storage.filePath("two"));
    put(one, "x/big.bin", content('b'));
    put(one, "y/big.bin", content('b'));
    put(two, "big.bin", content('b'));
    put(one, "pair.bin", content('p', 100'000));
    put(two, "pair.bin", content('p', 100'000));
    catalogue(one);
    catalogue(two);
    const auto service = makeService(drives);
    service->scan();
    ASSERT_EQ(service->groups().size(), 2);
    EXPECT_EQ(textOf(service->status()), "2 possible duplicates in folders you have opened.");

    // One of three copies: two remain.
    runToCompletion(service->deleteCopy(copyOn(groupNamed(*service, "big.bin"), one, "x/big.bin")));
    EXPECT_FALSE(QFile::exists(storage.filePath("one/x/big.bin")));
    EXPECT_FALSE(Catalog(Catalog::defaultURL()).item(one.domainIdentifier, "x/big.bin"));
    ASSERT_EQ(groupNamed(*service, "big.bin").copies.size(), 2);

    // One of two: the group goes.
    runToCompletion(service->deleteCopy(copyOn(groupNamed(*service, "pair.bin"), two)));
    EXPECT_FALSE(QFile::exists(storage.filePath("two/pair.bin")));
    ASSERT_EQ(service->groups().size(), 1);
    EXPECT_EQ(textOf(service->status()), "1 possible duplicate in folders you have opened.");

    // A copy the file system will not let go: rclone's error passes on, and nothing changes.
    const QString stuck = storage.filePath("one/y/big.bin");
    if (QProcess::execute("chattr", {"+i", stuck}) != 0) {
        GTEST_SKIP() << "chattr +i is not supported here";
    }
    {
        const Finally unlock{[&] { QProcess::execute("chattr", {"-i", stuck}); }};
        const DuplicateGroup before = service->groups().first();
        try {
            runToCompletion(service->deleteCopy(copyOn(before, one, "y/big.bin")));
            ADD_FAILURE() << "deleted an immutable file";
        } catch (const RcloneError& error) {
            EXPECT_EQ(error.kind(), RcloneError::Case::backend) << error.what();
        }
        EXPECT_TRUE(QFile::exists(stuck));
        EXPECT_TRUE(Catalog(Catalog::defaultURL()).item(one.domainIdentifier, "y/big.bin"));
        EXPECT_EQ(service->groups().first(), before);
    }

    // With the catalog gone after the deletion, the deletion still counts.
    const QString catalogPath = Catalog::defaultURL();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(catalogPath + suffix);
    }
    ASSERT_TRUE(QDir().mkdir(catalogPath));  // a folder where the file was
    const Finally restore{[&] { QDir().rmdir(catalogPath); }};
    runToCompletion(service->deleteCopy(copyOn(service->groups().first(), two)));
    EXPECT_FALSE(QFile::exists(storage.filePath("two/big.bin")));
    EXPECT_TRUE(service->groups().isEmpty());
}

TEST_F(DuplicateServiceRclone, TwoDrivesOverOneFolderAreNotTwoCopies) {
    // "a:" and "b:" over one folder, and "sub:" over a subfolder of "a:": one file, three
    // names. "c:" holds a true copy in another folder.
    const Drive a = addFolderDrive("a", "A", storage.filePath("shared"));
    const Drive b = addFolderDrive("b", "B", storage.filePath("shared"));
    const Drive sub = addDrive("sub", "Sub", "alias", {{"remote", "a:sub"}});
    const Drive c = addFolderDrive("c", "C", storage.filePath("elsewhere"));
    put(a, "sub/f.bin", content('f'));
    put(c, "f.bin", content('f'));
    for (const Drive& drive : drives) {
        catalogue(drive);
    }
    const auto service = makeService(drives);
    service->scan();
    ASSERT_EQ(service->groups().size(), 1);
    const DuplicateGroup group = runToCompletion(service->confirm(service->groups().first()));
    ASSERT_EQ(group.copies.size(), 4);
    EXPECT_TRUE(group.isHashConfirmed());

    const auto expectRefused = [&](const DuplicateCandidate& copy) {
        SCOPED_TRACE(copy.id().toStdString());
        const qsizetype copies = service->groups().first().copies.size();
        try {
            runToCompletion(service->deleteCopy(copy));
            ADD_FAILURE() << "deleted the file through another drive";
        } catch (const AppError& error) {
            EXPECT_EQ(error.description(),
                      "These copies are the same file, reached through two drives. Nothing was "
                      "deleted.");
        }
        EXPECT_TRUE(QFile::exists(storage.filePath("shared/sub/f.bin")));
        EXPECT_EQ(service->groups().first().copies.size(), copies);
    };
    expectRefused(copyOn(group, a));
    expectRefused(copyOn(group, b));
    expectRefused(copyOn(group, sub));

    runToCompletion(service->deleteCopy(copyOn(group, c)));
    EXPECT_FALSE(QFile::exists(storage.filePath("elsewhere/f.bin")));
    ASSERT_EQ(service->groups().size(), 1);
    EXPECT_EQ(service->groups().first().copies.size(), 3);
    // What is left is one file seen three times: none of them may go.
    expectRefused(copyOn(group, sub));
}

TEST_F(DuplicateServiceRclone, AFileReachedThroughTwoDrivesIsNeverDeletedAsACopy) {
    using fixtures::ServedFolder;
    ServedFolder sftp(ServedFolder::Protocol::sftp, storage.filePath("sftp"));
    ServedFolder otherSftp(ServedFolder::Protocol::sftp, storage.filePath("sftp-other"));
    ServedFolder webdav(ServedFolder::Protocol::webdav, storage.filePath("webdav"));
    ServedFolder otherWebdav(ServedFolder::Protocol::webdav, storage.filePath("webdav-other"));
    for (const char* folder : {"sftp", "sftp-other", "webdav", "webdav-other"}) {
        ASSERT_TRUE(QDir().mkpath(storage.filePath(folder)));
    }
    const auto over = [&](const QString& name, const ServedFolder& server) {
        return addDrive(name, name.toUpper(), server.backend(), server.remoteParameters());
    };
    const auto aliasOf = [&](const QString& name, const QString& target) {
        return addDrive(name, name.toUpper(), "alias", {{"remote", target}});
    };
    const auto cryptOver = [&](const QString& name, const QString& folder) {
        return addDrive(name, name.toUpper(), "crypt", {{"remote", folder}, {"password", "pw"}});
    };

    // Each row makes two drives and puts a file of its own name where each of them shows its
    // path: once when they reach one file, twice when they hold two.
    struct Pair {
        Drive first;
        QString firstPath;
        Drive second;
        QString secondPath;
    };
    const struct {
        const char* name;
        std::function<Pair()> make;
        bool oneFile;
    } cases[] = {
        {"two aliases over one folder",
         [&] {
             const QString folder = storage.filePath("aliased");
             QDir().mkpath(folder);
             return Pair{aliasOf("a1", folder), "a.bin", aliasOf("a2", folder), "a.bin"};
         },
         true},
        {"a drive over a subfolder of another",
         [&] {
             const Drive outer = addFolderDrive("outer", "OUTER", storage.filePath("outer"));
             return Pair{outer, "sub/b.bin", aliasOf("inner", "outer:sub"), "b.bin"};
         },
         true},
        {"two sftp remotes on one server",
         [&] {
             return Pair{over("p1", sftp), "c.bin", over("p2", sftp), "c.bin"};
         },
         true},
        {"an alias over a folder of an sftp remote, and another remote on its server",
         [&] {
             over("q0", sftp);
             return Pair{aliasOf("q1", "q0:deep"), "d.bin", over("q2", sftp), "deep/d.bin"};
         },
         true},
        {"two WebDAV remotes on one server",
         [&] {
             return Pair{over("w1", webdav), "e.bin", over("w2", webdav), "e.bin"};
         },
         true},
        {"two encrypted drives over one folder",
         [&] {
             const QString folder = storage.filePath("sealed");
             QDir().mkpath(folder);
             return Pair{cryptOver("c1", folder), "f.bin", cryptOver("c2", folder), "f.bin"};
         },
         true},
        {"two sftp servers over two folders",
         [&] {
             return Pair{over("s1", sftp), "g.bin", over("s2", otherSftp), "g.bin"};
         },
         false},
        {"two WebDAV servers over two folders",
         [&] {
             return Pair{over("v1", webdav), "h.bin", over("v2", otherWebdav), "h.bin"};
         },
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Pair pair = row.make();
        put(pair.first, pair.firstPath, content('f'));
        if (!row.oneFile) {
            put(pair.second, pair.secondPath, content('f'));
        }
        catalogue(pair.first);
        catalogue(pair.second);
        const auto service = makeService({pair.first, pair.second});
        service->scan();
        ASSERT_EQ(service->groups().size(), 1);
        const DuplicateGroup group = service->groups().first();
        try {
            runToCompletion(service->deleteCopy(copyOn(group, pair.second, pair.secondPath)));
            EXPECT_FALSE(row.oneFile) << "deleted the file through another drive";
        } catch (const AppError& error) {
            EXPECT_TRUE(row.oneFile) << error.description().toStdString();
            EXPECT_EQ(error.description(), DuplicateService::sameFile);
        }
        EXPECT_TRUE(runToCompletion(clientOf(pair.first).stat(pair.firstPath)));
        EXPECT_EQ(bool(runToCompletion(clientOf(pair.second).stat(pair.secondPath))), row.oneFile);
        EXPECT_EQ(service->groups().size(), row.oneFile ? 1 : 0);
    }
}

// What the sheet scans counts a file once however many drives reach it: a Local Disk over a
// folder inside an alias drive shows the alias drive's file again, which is no copy and no
// space to save; a true copy elsewhere still is.
TEST_F(DuplicateServiceRclone, ABackgroundScanCountsAFileReachedThroughTwoDrivesOnce) {
    const Drive outer = addFolderDrive("outer", "Outer", storage.filePath("outer"));
    const Drive inner =
        addDrive("inner", "Inner", "alias", {{"remote", storage.filePath("outer/sub")}});
    const Drive elsewhere = addFolderDrive("elsewhere", "Elsewhere", storage.filePath("other"));
    put(outer, "sub/only.bin", content('o'));
    put(outer, "sub/twice.bin", content('t'));
    put(elsewhere, "twice.bin", content('t'));
    for (const Drive& drive : drives) {
        catalogue(drive);
    }
    const auto service = makeService(drives);
    // The catalog alone holds both names twice or more.
    service->scan();
    ASSERT_EQ(service->groups().size(), 2);

    service->scanInBackground();
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !service->isScanning(); }, 120));
    ASSERT_EQ(service->groups().size(), 1) << textOf(service->status());
    const DuplicateGroup& twice = service->groups().first();
    EXPECT_EQ(twice.name, "twice.bin");
    ASSERT_EQ(twice.copies.size(), 2);
    EXPECT_EQ(twice.copies[0].domain, elsewhere.domainIdentifier);
    EXPECT_EQ(twice.copies[1].domain, inner.domainIdentifier);
    EXPECT_EQ(textOf(service->status()), "1 possible duplicate in folders you have opened.");
}

// A folder drive over the drives' own folder (as an older copy could set up) shows another
// drive's file a second time through that drive's mount: the two "copies" are one file, and
// deleting either would delete the only one.
using DuplicateServiceFuse = DuplicateServiceRclone;

TEST_F(DuplicateServiceFuse, ACopyReachedThroughAnotherDrivesMountIsTheSameFile) {
    const Drive docs = addFolderDrive("docs", "Docs", storage.filePath("docs"));
    put(docs, "photos/p.bin", content('p'));
    fixtures::MountedDrive::Options options;
    options.identifier = docs.domainIdentifier;
    options.displayName = docs.displayName;
    options.remote = docs.remote;
    options.backend = docs.backend;
    fixtures::MountedDrive mounted(rclone, options);
    ZEPHRILON_MOUNT_OR_SKIP(mounted);
    ASSERT_TRUE(QFile::exists(mounted.mountPoint() + "/photos/p.bin"));
    const Drive rel = addFolderDrive("rel", "Rel", Paths::cloudStorage());
    catalogue(docs);
    catalogue(rel);
    const auto service = makeService(drives);
    service->scan();
    ASSERT_EQ(service->groups().size(), 1);
    const DuplicateGroup group = service->groups().first();
    ASSERT_EQ(group.copies.size(), 2);
    EXPECT_EQ(copyOn(group, rel).path, "Zephrilon-Docs/photos/p.bin");

    for (const Drive& drive : {rel, docs}) {
        SCOPED_TRACE(drive.displayName.toStdString());
        try {
            runToCompletion(service->deleteCopy(copyOn(group, drive)));
            ADD_FAILURE() << "deleted the only copy";
        } catch (const AppError& error) {
            EXPECT_EQ(error.description(), DuplicateService::sameFile);
        }
        EXPECT_TRUE(QFile::exists(storage.filePath("docs/photos/p.bin")));
        ASSERT_EQ(service->groups().size(), 1);
        EXPECT_EQ(service->groups().first().copies.size(), 2);
    }
}

TEST_F(DuplicateServiceRclone, OfTwoDeletionsInFlightOneIsRefusedAndOneCopyRemains) {
    const auto [one, two, service] = scannedPair();
    ASSERT_EQ(service->groups().size(), 1);
    const DuplicateGroup group = runToCompletion(service->confirm(service->groups().first()));
    ASSERT_TRUE(group.isHashConfirmed());

    // Started together, awaited together.
    QCoro::Task<void> deletions[] = {service->deleteCopy(copyOn(group, one)),
                                     service->deleteCopy(copyOn(group, two))};
    QStringList refusals;
    int done = 0;
    for (QCoro::Task<void>& deletion : deletions) {
        try {
            runToCompletion(std::move(deletion));
            ++done;
        } catch (const AppError& error) {
            refusals.append(error.description());
        }
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(refusals, QStringList{"The last copy is never deleted."});
    EXPECT_NE(QFile::exists(storage.filePath("one/pair.bin")),
              QFile::exists(storage.filePath("two/pair.bin")));
    EXPECT_TRUE(service->groups().isEmpty());

    // The copy that is left is in no group any more: still the last one.
    const DuplicateCandidate left =
        QFile::exists(storage.filePath("one/pair.bin")) ? copyOn(group, one) : copyOn(group, two);
    try {
        runToCompletion(service->deleteCopy(left));
        ADD_FAILURE() << "deleted the last copy";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "The last copy is never deleted.");
    }
    EXPECT_TRUE(runToCompletion(clientOf(one).stat("pair.bin")) ||
                runToCompletion(clientOf(two).stat("pair.bin")));
}

TEST_F(DuplicateServiceRclone, ADeletionThatFailedNoLongerHoldsItsCopy) {
    const auto [one, two, service] = scannedPair();
    ASSERT_EQ(service->groups().size(), 1);
    const DuplicateGroup group = service->groups().first();

    // The copy on "one" will not go; while its deletion runs, the other may not go either.
    const QString stuck = storage.filePath("one/pair.bin");
    if (QProcess::execute("chattr", {"+i", stuck}) != 0) {
        GTEST_SKIP() << "chattr +i is not supported here";
    }
    const Finally unlock{[&] { QProcess::execute("chattr", {"-i", stuck}); }};
    QCoro::Task<void> failing = service->deleteCopy(copyOn(group, one));
    EXPECT_THROW(runToCompletion(service->deleteCopy(copyOn(group, two))), AppError);
    EXPECT_THROW(runToCompletion(std::move(failing)), RcloneError);
    EXPECT_TRUE(QFile::exists(stuck));

    // Once it failed, the copy on "one" stays, and the other is free to go.
    runToCompletion(service->deleteCopy(copyOn(group, two)));
    EXPECT_FALSE(QFile::exists(storage.filePath("two/pair.bin")));
    EXPECT_TRUE(QFile::exists(stuck));
}

TEST_F(DuplicateServiceRclone, TheModelsServiceReadsTheRuntimeFileAtEveryStep) {
    const Drive one = addFolderDrive("one", "One", storage.filePath("one"));
    const Drive two = addFolderDrive("two", "Two", storage.filePath("two"));
    put(one, "shared.bin", content('s'));
    put(two, "shared.bin", content('s'));
    catalogue(one);
    catalogue(two);
    AppModel model;
    model.setDrives(drives);
    const auto service = model.makeDuplicateService();
    EXPECT_EQ(service->drives(), drives);
    service->scan();
    ASSERT_EQ(service->groups().size(), 1);
    const DuplicateGroup group = service->groups().first();

    // The same service, with "runtime.json" gone and back again.
    const QString runtime = *RuntimeConfig::defaultURL();
    ASSERT_TRUE(QFile::rename(runtime, runtime + ".away"));
    EXPECT_FALSE(runToCompletion(service->confirm(group)).isHashConfirmed());
    ASSERT_TRUE(QFile::rename(runtime + ".away", runtime));
    EXPECT_TRUE(runToCompletion(service->confirm(group)).isHashConfirmed());
}

}  // namespace
}  // namespace zephrilon
