// Transfers between drives and writes under faults, through the assistant's transfer_file and
// write_file as the app runs them: the real rclone service (killed, and started again as its
// supervisor would), drives served by real `rclone serve webdav` and `rclone serve sftp` servers
// (one of them killed), and sources changed on their server while they are copied. The service is
// throttled, so that a few megabytes take a second or two and each fault strikes at a set byte
// count.

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Model/TransferLedger.h"
#include "AssistantTesting.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/ServedFolder.h"

namespace zephrilon {
namespace {

using fixtures::AssistantRcloneTest;
using fixtures::ServedFolder;

QByteArray md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Bytes that differ all along, so that a file put together wrongly shows in its MD5.
QByteArray content(qint64 size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = quint32(uchar(seed)) * 2654435761u + 1;
    for (qint64 index = 0; index < size; ++index) {
        state = state * 1664525u + 1013904223u;
        bytes[index] = char(state >> 24);
    }
    return bytes;
}

class TransferFaultsRclone : public AssistantRcloneTest {
protected:
    TransferFaultsRclone() {
        addRemote(QStringLiteral("dav"), *dav_, {});
        // A server that keeps no hash: the client is told that the server runs no shell.
        addRemote(QStringLiteral("bare"), *sftp_, {{"shell_type", "none"}});
        // A second folder of this computer: its MD5s, like Local's, are worked out on demand.
        service_.call(QStringLiteral("config/create"),
                      {{"name", "aliased"},
                       {"type", "alias"},
                       {"parameters", QJsonObject{{"remote", made(QStringLiteral("alias"))}}},
                       {"opt", QJsonObject{{"nonInteractive", true}}}});
        model_.setDrives({local(), memory(), davDrive(), sftpDrive(), aliasDrive()});
        writeAllDrives();
        AgentPermissions permissions;
        permissions.isEnabled = true;
        for (const RuntimeConfig::Drive& drive : model_.drives()) {
            permissions.setLevel(AgentPermissions::Level::readWrite, drive.domainIdentifier);
        }
        model_.setAgentPermissions(permissions);
    }

    static RuntimeConfig::Drive davDrive() {
        return {QStringLiteral("app.zephrilon.dav"), QStringLiteral("Dav"), QStringLiteral("dav:"),
                QStringLiteral("webdav")};
    }
    static RuntimeConfig::Drive aliasDrive() {
        return {QStringLiteral("app.zephrilon.aliased"), QStringLiteral("Aliased"),
                QStringLiteral("aliased:"), QStringLiteral("alias")};
    }
    static RuntimeConfig::Drive sftpDrive() {
        return {QStringLiteral("app.zephrilon.bare"), QStringLiteral("Bare"),
                QStringLiteral("bare:"), QStringLiteral("sftp")};
    }

    void addRemote(const QString& name, const ServedFolder& server,
                   QMap<QString, QString> extra) const {
        QJsonObject parameters;
        for (auto [key, value] : server.remoteParameters().asKeyValueRange()) {
            parameters.insert(key, value);
        }
        for (auto [key, value] : extra.asKeyValueRange()) {
            parameters.insert(key, value);
        }
        service_.call(QStringLiteral("config/create"),
                      {{"name", name},
                       {"type", server.backend()},
                       {"parameters", parameters},
                       {"opt", QJsonObject{{"obscure", true}, {"nonInteractive", true}}}});
    }

    void writeAllDrives() const {
        RuntimeConfig config;
        config.endpoint = {service_.port(), service_.user(), service_.password()};
        config.drives = model_.drives();
        config.write(*RuntimeConfig::defaultURL());
    }

    // The folder on this computer that holds the drive's files.
    QString folderOf(const RuntimeConfig::Drive& drive) const {
        if (drive.domainIdentifier == davDrive().domainIdentifier) {
            return storage_.filePath(QStringLiteral("dav"));
        }
        if (drive.domainIdentifier == sftpDrive().domainIdentifier) {
            return storage_.filePath(QStringLiteral("sftp"));
        }
        if (drive.domainIdentifier == aliasDrive().domainIdentifier) {
            return storage_.filePath(QStringLiteral("alias"));
        }
        return service_.localFolder();
    }

    void put(const RuntimeConfig::Drive& drive, const QString& name, const QByteArray& bytes) {
        fixtures::writeFile(folderOf(drive) + u'/' + name, bytes);
        catalogue(drive, QString());
    }

    std::optional<QByteArray> held(const RuntimeConfig::Drive& drive, const QString& name) const {
        QFile file(folderOf(drive) + u'/' + name);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return file.readAll();
    }

    // The files of the drive's folder that uploads in flight left.
    QStringList hidden(const RuntimeConfig::Drive& drive) const {
        return QDir(folderOf(drive))
            .entryList({RcloneClient::temporaryUploadPrefix + u'*'}, QDir::Files | QDir::Hidden);
    }

    // How much of the file `name` has reached the top of the drive's folder, under its name or
    // a hidden one.
    qint64 arrived(const RuntimeConfig::Drive& drive, const QString& name) const {
        qint64 size = 0;
        for (const QFileInfo& file :
             QDir(folderOf(drive))
                 .entryInfoList({name, RcloneClient::temporaryUploadPrefix + u'*'},
                                QDir::Files | QDir::Hidden)) {
            size = std::max(size, file.size());
        }
        return size;
    }

    // Slows the service's transfers to 2 MB a second, and has it give up at the first failure
    // to reach a server rather than retry for half a minute.
    void slowDown() const {
        service_.call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}});
        service_.call(QStringLiteral("options/set"),
                      {{"main", QJsonObject{{"LowLevelRetries", 1}}}});
    }

    // Calls transfer_file while `fault` runs once, as soon as `bytes` of the file have reached
    // the destination's folder.
    AgentProtocol::Response transferStruck(const QVariantMap& arguments,
                                           const RuntimeConfig::Drive& destination, qint64 bytes,
                                           std::function<void()> fault) {
        const QString name = arguments.value(QStringLiteral("path")).toString();
        bool struck = false;
        QTimer watch;
        watch.setInterval(2);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!struck && arrived(destination, name) >= bytes) {
                struck = true;
                fault();
            }
        });
        watch.start();
        const AgentProtocol::Response response = call(QStringLiteral("transfer_file"), arguments);
        EXPECT_TRUE(struck) << "the fault never struck";
        return response;
    }

    // Kills the service now and starts it again a moment later, as its supervisor does.
    void killService() {
        service_.kill();
        QTimer::singleShot(1500, [this] { service_.restart(); });
    }

    // What a next start of the app does with the transfers it finds under way.
    void startAgain() const {
        AppModel next;
        next.setDrives(model_.drives());
        runToCompletion(next.settleUnfinishedTransfers());
    }

    // The folder `name` of the storage, made.
    QString made(const QString& name) const {
        const QString folder = storage_.filePath(name);
        QDir().mkpath(folder);
        return folder;
    }

    QTemporaryDir storage_;
    // Servers without a cache of their folder, so that a file changed in it shows at once, as on
    // a server of the folder's own.
    const QStringList uncached{QStringLiteral("--dir-cache-time"), QStringLiteral("0s")};
    std::unique_ptr<ServedFolder> dav_ = std::make_unique<ServedFolder>(
        ServedFolder::Protocol::webdav, made(QStringLiteral("dav")), uncached);
    std::unique_ptr<ServedFolder> sftp_ = std::make_unique<ServedFolder>(
        ServedFolder::Protocol::sftp, made(QStringLiteral("sftp")), uncached);
};

TEST_F(TransferFaultsRclone, EachFaultLeavesAWholeFileAndAnAnswerThatMatchesTheDrives) {
    constexpr qint64 size = 3'000'000;
    constexpr qint64 strikeAt = 1'000'000;
    enum class Fault {
        service,
        serviceAtTheEnd,
        server,
        appendToSource,
        deleteSource,
        corruptDestination
    };
    struct Row {
        const char* name;
        Fault fault;
        RuntimeConfig::Drive from;
        RuntimeConfig::Drive to;
        bool move;
    };
    const Row rows[] = {
        {"service-mid-copy.bin", Fault::service, local(), davDrive(), true},
        {"service-at-end.bin", Fault::serviceAtTheEnd, davDrive(), local(), true},
        {"server-mid-copy.bin", Fault::server, local(), sftpDrive(), false},
        {"appended-dav.bin", Fault::appendToSource, davDrive(), local(), true},
        {"appended-bare.bin", Fault::appendToSource, sftpDrive(), local(), true},
        {"appended-local.bin", Fault::appendToSource, local(), sftpDrive(), true},
        {"deleted-dav.bin", Fault::deleteSource, davDrive(), local(), true},
        {"deleted-local.bin", Fault::deleteSource, local(), aliasDrive(), true},
        {"corrupted-on-dav.bin", Fault::corruptDestination, local(), davDrive(), true},
    };
    qint64 charged = 0;
    char seed = 'a';
    for (const Row& each : rows) {
        SCOPED_TRACE(each.name);
        const QString name = QString::fromLatin1(each.name);
        const QByteArray original = content(size, seed++);
        put(each.from, name, original);
        slowDown();
        const QVariantMap arguments{{"from_drive", each.from.displayName},
                                    {"path", name},
                                    {"to_drive", each.to.displayName},
                                    {"move", each.move}};
        const qint64 at = each.fault == Fault::serviceAtTheEnd ? size : strikeAt;
        const AgentProtocol::Response answer = transferStruck(arguments, each.to, at, [&] {
            switch (each.fault) {
                case Fault::service:
                case Fault::serviceAtTheEnd:
                    killService();
                    break;
                case Fault::server:
                    sftp_->stop();
                    break;
                case Fault::appendToSource: {
                    QFile source(folderOf(each.from) + u'/' + name);
                    ASSERT_TRUE(source.open(QIODevice::Append));
                    ASSERT_EQ(source.write("14 more bytes\n"), 14);
                    break;
                }
                case Fault::deleteSource:
                    ASSERT_TRUE(QFile::remove(folderOf(each.from) + u'/' + name));
                    break;
                case Fault::corruptDestination: {
                    // Bytes that already arrived are changed on the server, which keeps no hash.
                    const QStringList arriving = hidden(each.to);
                    ASSERT_EQ(arriving.size(), 1);
                    QFile landed(folderOf(each.to) + u'/' + arriving.first());
                    ASSERT_TRUE(landed.open(QIODevice::ReadWrite));
                    ASSERT_TRUE(landed.seek(1000));
                    ASSERT_EQ(landed.write("CORRUPTED"), 9);
                    break;
                }
            }
        });
        const QVariantMap result = answer.ok ? answer.result->value.toMap() : QVariantMap();
        const auto source = held(each.from, name);
        const auto destination = held(each.to, name);

        // Nothing partial under the final name: the destination is absent, or holds the
        // original whole.
        if (destination) {
            EXPECT_EQ(md5(*destination), md5(original));
        }
        // The answer matches the drives.
        if (!answer.ok) {
            EXPECT_FALSE(destination) << answer.error.value_or(QString()).toStdString();
            ASSERT_TRUE(source);
            EXPECT_TRUE(source->startsWith(original));
        } else if (result.value("moved").toBool()) {
            EXPECT_TRUE(destination);
            EXPECT_FALSE(source);
            EXPECT_FALSE(row(each.from, name)) << "the moved file's row stays";
            charged += size;
        } else {
            EXPECT_TRUE(destination);
            ASSERT_TRUE(source);
            charged += size;
        }
        EXPECT_EQ(model_.agentBudget().spent, charged);

        switch (each.fault) {
            case Fault::service:
                // The job was lost with the service; what it wrote is deleted.
                EXPECT_FALSE(answer.ok);
                EXPECT_EQ(answer.error, name + QStringLiteral(" did not transfer: The background "
                                                              "service stopped before the file "
                                                              "was whole."));
                EXPECT_EQ(source, original);
                EXPECT_EQ(hidden(each.to), QStringList());
                break;
            case Fault::serviceAtTheEnd: {
                // The bytes had all arrived: the move is finished, and can be undone.
                ASSERT_TRUE(answer.ok) << answer.error.value_or(QString()).toStdString();
                EXPECT_TRUE(result.value("moved").toBool());
                const QList<UndoEntry> undoable = model_.undoJournal().reversible();
                ASSERT_FALSE(undoable.isEmpty());
                EXPECT_EQ(undoable.first().action, UndoEntry::Action::moved);
                EXPECT_EQ(undoable.first().path, name);
                break;
            }
            case Fault::server:
                // The server could not be asked to delete what it holds: that waits for the
                // next start.
                EXPECT_FALSE(answer.ok);
                EXPECT_EQ(source, original);
                ASSERT_TRUE(sftp_->restart());
                EXPECT_EQ(hidden(each.to).size(), 1);
                startAgain();
                EXPECT_EQ(hidden(each.to), QStringList());
                EXPECT_TRUE(TransferLedger::load().entries.isEmpty());
                break;
            case Fault::appendToSource:
                // The source keeps what was added to it. rclone catches some changes itself and
                // fails the copy; a WebDAV server's file grows unseen by it, and the look after
                // the copy catches that.
                ASSERT_TRUE(source);
                EXPECT_EQ(source->size(), size + 14);
                if (each.from.domainIdentifier == davDrive().domainIdentifier) {
                    EXPECT_TRUE(answer.ok) << answer.error.value_or(QString()).toStdString();
                } else if (!answer.ok) {
                    EXPECT_EQ(answer.error.value_or(QString()).toStdString(),
                              (name + QStringLiteral(" did not transfer: It changed while it was "
                                                     "copied, so it was left as it is. Try "
                                                     "again."))
                                  .toStdString());
                }
                if (answer.ok) {
                    EXPECT_FALSE(result.value("moved").toBool());
                    EXPECT_EQ(result.value("note").toString(),
                              name + QStringLiteral(" changed while it was moved, so it was "
                                                    "copied and left in place."));
                    EXPECT_EQ(model_.undoJournal().reversible().first().action,
                              UndoEntry::Action::copied);
                }
                break;
            case Fault::deleteSource: {
                // The copy is the only one left: it is said so, and undone as a move, which
                // puts the file back rather than deleting it.
                ASSERT_TRUE(answer.ok) << answer.error.value_or(QString()).toStdString();
                EXPECT_TRUE(result.value("moved").toBool());
                EXPECT_EQ(result.value("note").toString(),
                          name + QStringLiteral(" was copied to ") + each.to.displayName +
                              QStringLiteral(", and its original was deleted meanwhile: the "
                                             "copy is the only one left."));
                const UndoEntry undoable = model_.undoJournal().reversible().first();
                EXPECT_EQ(undoable.action, UndoEntry::Action::moved);
                catalogue(each.to, QString());
                runToCompletion(model_.undo(undoable));
                EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
                EXPECT_EQ(held(each.from, name), original);
                EXPECT_FALSE(held(each.to, name));
                break;
            }
            case Fault::corruptDestination:
                // The server's drive has no hash; the bytes read back are not the source's.
                EXPECT_FALSE(answer.ok);
                EXPECT_EQ(answer.error, name + QStringLiteral(" did not transfer: What arrived "
                                                              "differs from the original."));
                EXPECT_EQ(source, original);
                break;
        }
        EXPECT_EQ(hidden(each.to), QStringList());
        EXPECT_TRUE(TransferLedger::load().entries.isEmpty());

        // A retry once the fault is over goes through.
        if (!answer.ok) {
            const AgentProtocol::Response again = call(QStringLiteral("transfer_file"), arguments);
            ASSERT_TRUE(again.ok) << again.error.value_or(QString()).toStdString();
            charged += size;
            EXPECT_EQ(
                md5(held(each.to, name).value_or(QByteArray())),
                md5(each.fault == Fault::appendToSource ? original + "14 more bytes\n" : original));
            EXPECT_EQ(held(each.from, name).has_value(), !each.move);
        }
    }
}

// A drive that keeps no hash: undo knows the file by the MD5 of its bytes, taken when they
// landed, so an edit of the same size in the same second is not taken for the assistant's copy.
TEST_F(TransferFaultsRclone, UndoOnADriveWithoutHashesKnowsAnEditOfTheSameSizeAndSecond) {
    enum class Change { copy, move, create, replace };
    const struct {
        const char* name;
        Change change;
        bool edited;
    } rows[] = {
        {"copied-then-edited.bin", Change::copy, true},
        {"moved-then-edited.bin", Change::move, true},
        {"copied-as-is.bin", Change::copy, false},
        {"written-then-edited.txt", Change::create, true},
        {"rewritten-then-edited.txt", Change::replace, true},
        {"rewritten-as-is.txt", Change::replace, false},
    };
    char seed = 'k';
    for (const auto& each : rows) {
        SCOPED_TRACE(each.name);
        const QString name = QString::fromLatin1(each.name);
        const bool transferred = each.change == Change::copy || each.change == Change::move;
        // A transfer brings a file from Local; a write puts "AAAA\n" on Bare, over "ZZZZ\n" when
        // it replaces a file. The user's edit keeps the size and the time.
        const QByteArray original = transferred ? content(2'000'000, seed++) : "ZZZZ\n";
        if (transferred) {
            put(local(), name, original);
        } else if (each.change == Change::replace) {
            put(sftpDrive(), name, original);
        }
        const AgentProtocol::Response answer =
            transferred
                ? call(QStringLiteral("transfer_file"), {{"from_drive", "Local"},
                                                         {"path", name},
                                                         {"to_drive", "Bare"},
                                                         {"move", each.change == Change::move}})
                : call(QStringLiteral("write_file"),
                       {{"drive", "Bare"}, {"path", name}, {"content", "AAAA\n"}});
        ASSERT_TRUE(answer.ok) << answer.error.value_or(QString()).toStdString();
        const QString landed = folderOf(sftpDrive()) + u'/' + name;
        QByteArray edited = transferred ? original : QByteArray("AAAA\n");
        if (each.edited) {
            const QDateTime time = QFileInfo(landed).lastModified();
            edited.replace(0, 4, transferred ? "EDIT" : "BBBB");
            QFile file(landed);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_EQ(file.write(edited.left(4)), 4);
            ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
        }
        catalogue(sftpDrive(), QString());
        model_.setLastError(std::nullopt);
        runToCompletion(model_.undo(model_.undoJournal().reversible().first()));
        if (each.edited) {
            EXPECT_EQ(model_.lastError(),
                      QStringLiteral("That file has changed since, so it was left as it is."));
            EXPECT_EQ(held(sftpDrive(), name), edited);
            if (transferred) {
                EXPECT_EQ(held(local(), name).has_value(), each.change != Change::move);
            }
        } else {
            EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
            if (transferred) {
                EXPECT_FALSE(held(sftpDrive(), name));
                EXPECT_EQ(held(local(), name), original);
            } else {
                EXPECT_EQ(held(sftpDrive(), name), original);
            }
        }
    }
}

// A drive that keeps no hash: a write counts only once the file is seen to hold its bytes, read
// back, never by its size. The server is stopped while the bytes are on their way and started
// again at once, so that the file can be asked about while it still holds its old bytes, of
// the size of the new.
TEST_F(TransferFaultsRclone, AWriteOnADriveWithoutHashesCountsOnlyWhenItsBytesAreThere) {
    constexpr qsizetype size = 300'000;
    const QByteArray before(size, 'o');
    const QString meant(size, u'n');
    put(sftpDrive(), QStringLiteral("cut.txt"), before);
    put(sftpDrive(), QStringLiteral("whole.txt"), before);
    const QVariantMap arguments{{"drive", "Bare"}, {"path", "cut.txt"}, {"content", meant}};
    // Slowed, so that the server can be stopped while the new bytes are arriving.
    service_.call(QStringLiteral("core/bwlimit"), {{"rate", "300k"}});
    service_.call(QStringLiteral("options/set"), {{"main", QJsonObject{{"LowLevelRetries", 1}}}});
    bool struck = false;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QStringList arriving = hidden(sftpDrive());
        if (!struck && !arriving.isEmpty() &&
            QFileInfo(folderOf(sftpDrive()) + u'/' + arriving.first()).size() > size / 4) {
            struck = true;
            sftp_->stop();
            ASSERT_TRUE(sftp_->restart());
        }
    });
    watch.start();
    const AgentProtocol::Response cut = call(QStringLiteral("write_file"), arguments);
    watch.stop();
    ASSERT_TRUE(struck) << "the server was never stopped";

    // A failure, with its reason in the answer and the audit; the file and the journal as they
    // were.
    ASSERT_FALSE(cut.ok);
    const QString reason = cut.error.value_or(QString());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(held(sftpDrive(), QStringLiteral("cut.txt")), before);
    ASSERT_FALSE(model_.agentAudit().entries.isEmpty());
    const AgentAuditEntry& audited = model_.agentAudit().entries.first();
    EXPECT_EQ(audited.tool, QStringLiteral("write_file"));
    EXPECT_FALSE(audited.allowed);
    EXPECT_EQ(audited.detail, QStringLiteral("cut.txt — ") + reason);
    EXPECT_TRUE(model_.undoJournal().entries.isEmpty());
    EXPECT_EQ(hidden(sftpDrive()), QStringList());

    // Once the server stays, the same write goes through, and so does one of another file.
    for (const char* path : {"cut.txt", "whole.txt"}) {
        SCOPED_TRACE(path);
        const AgentProtocol::Response written =
            call(QStringLiteral("write_file"),
                 {{"drive", "Bare"}, {"path", QString::fromLatin1(path)}, {"content", meant}});
        ASSERT_TRUE(written.ok) << written.error.value_or(QString()).toStdString();
        EXPECT_EQ(written.result->value.toMap().value("written").toString(),
                  QString::fromLatin1(path));
        EXPECT_EQ(held(sftpDrive(), QString::fromLatin1(path)), meant.toLatin1());
        ASSERT_FALSE(model_.undoJournal().reversible().isEmpty());
        EXPECT_EQ(model_.undoJournal().reversible().first().leftMD5,
                  QString::fromLatin1(md5(meant.toLatin1())));
    }
}

// A drive that keeps no hash: writes a run left under way are settled at the next start by the
// bytes the file holds. One whose file kept its old bytes, of the same size as the new, is no
// change; one whose bytes had moved over the file is completed and can be undone.
TEST_F(TransferFaultsRclone, WritesUnderWayOnADriveWithoutHashesAreSettledByTheirBytes) {
    put(sftpDrive(), QStringLiteral("kept.txt"), "old words");
    const UndoEntry kept =
        recordUnfinishedWrite(sftpDrive(), QStringLiteral("kept.txt"), "old words", "new words");
    put(sftpDrive(), QStringLiteral("landed.txt"), "new words");
    const UndoEntry landed =
        recordUnfinishedWrite(sftpDrive(), QStringLiteral("landed.txt"), "old words", "new words");

    AppModel next;
    next.setDrives(model_.drives());
    next.loadUndoJournal();
    runToCompletion(next.settleUnfinishedWrites());
    EXPECT_EQ(held(sftpDrive(), QStringLiteral("kept.txt")), "old words");
    EXPECT_FALSE(UndoJournal::readBackup(*kept.backupFile));
    const QList<UndoEntry> reversible = next.undoJournal().reversible();
    ASSERT_EQ(next.undoJournal().entries.size(), 1);
    ASSERT_EQ(reversible.size(), 1);
    EXPECT_EQ(reversible.first().id, landed.id);

    runToCompletion(next.undo(reversible.first()));
    EXPECT_FALSE(next.lastError()) << next.lastError()->toStdString();
    EXPECT_EQ(held(sftpDrive(), QStringLiteral("landed.txt")), "old words");
}

}  // namespace
}  // namespace zephrilon
