/*
 * Helpers that inspect and damage catalog database files from outside the code under test: locks
 * and open descriptors read from /proc, an integrity check on a connection of its own, the list of
 * set-aside catalogs, and zeroing bytes through dd. zeroRootPage checkpoints the log into the
 * file, looks up the table's root page, closes its connection, and then zeroes that page through
 * zeroBytes.
 */
#include "support/CatalogFiles.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "Shared/Catalog/Catalog.h"

namespace zephrilon::fixtures {

QList<qint64> lockHolders(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    // "1: POSIX  ADVISORY  READ 1234 fe:01:5678 1073741826 1073742335": the holder, then the
    // device (major and minor in hex) and the inode. The device is left out: on some file
    // systems it is not the one stat() gives.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<qint64> holders;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Only POSIX (fcntl) locks count; FLOCK and other kinds of lines are skipped.
        if (fields.size() < 6 || fields[1] != "POSIX") {
            continue;
        }
        const QList<QByteArray> file = fields[5].split(':');
        // SQLite's locks on one file cover several byte ranges, so a holder can appear on several
        // lines; it is listed once.
        if (file.size() == 3 && file[2].toULongLong() == status.st_ino &&
            !holders.contains(fields[4].toLongLong())) {
            holders.append(fields[4].toLongLong());
        }
    }
    return holders;
}

bool holdsOpen(qint64 pid, const QString& path) {
    // A missing file has an empty canonical path, which the check below keeps from matching any
    // descriptor.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& descriptor : descriptors.entryInfoList(QDir::System | QDir::Files)) {
        if (!target.isEmpty() && descriptor.symLinkTarget() == target) {
            return true;
        }
    }
    return false;
}

QString integrityCheck(const QString& path) {
    try {
        SQLite::Database database(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY);
        return QString::fromStdString(database.execAndGet("PRAGMA integrity_check").getString());
    } catch (const SQLite::Exception& error) {
        return QString::fromUtf8(error.what());
    }
}

QStringList catalogsSetAside() {
    const QFileInfo catalog(Catalog::defaultURL());
    QStringList names = QDir(catalog.path())
                            .entryList({catalog.fileName() + QStringLiteral(".damaged-*")},
                                       QDir::Files, QDir::Name);
    // Names ending in -wal are dropped; other files beside a set-aside catalog are kept.
    names.removeIf([](const QString& name) { return name.endsWith(QStringLiteral("-wal")); });
    return names;
}

void zeroRootPage(const QString& path, const QString& table) {
    qint64 page = 0;
    qint64 pageSize = 0;
    {
        // Scoped so that this connection is closed before dd writes the page.
        SQLite::Database database(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE);
        database.setBusyTimeout(5000);
        // The log copied into the file and emptied, so that every connection reads the page
        // from the file.
        SQLite::Statement checkpoint(database, "PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_TRUE(checkpoint.executeStep());
        // The first column of wal_checkpoint is 1 when a reader blocked the checkpoint.
        ASSERT_EQ(checkpoint.getColumn(0).getInt(), 0) << "a reader kept the log";
        SQLite::Statement root(database, "SELECT rootpage FROM sqlite_schema WHERE name = ?");
        root.bind(1, table.toStdString());
        ASSERT_TRUE(root.executeStep()) << table.toStdString();
        page = root.getColumn(0).getInt64();
        pageSize = database.execAndGet("PRAGMA page_size").getInt64();
    }
    // Page 1 holds the schema and is refused. Pages count from 1, so with 4096-byte pages, root
    // page 3 is zeroed from byte 8192 for 4096 bytes.
    ASSERT_GT(page, 1);
    zeroBytes(path, (page - 1) * pageSize, pageSize);
}

void zeroBytes(const QString& path, qint64 offset, qint64 count) {
    QProcess dd;
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path, QStringLiteral("bs=1"),
              QStringLiteral("seek=%1").arg(offset), QStringLiteral("count=%1").arg(count),
              QStringLiteral("conv=notrunc")});
    ASSERT_TRUE(dd.waitForFinished());
    ASSERT_EQ(dd.exitCode(), 0) << dd.readAllStandardError().toStdString();
}

}  // namespace zephrilon::fixtures
