#include "Shared/Catalog/CatalogFile.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Core/AtomicFile.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {

namespace {

using CatalogFile::Identity;
using CatalogFile::Inspection;

// The first 16 bytes of every SQLite database file.
constexpr char sqliteHeader[] = "SQLite format 3";  // with its closing zero
static_assert(sizeof(sqliteHeader) == 16);

// How long a set-aside waits for another process's to end; that takes milliseconds.
constexpr int folderLockMilliseconds = 1000;

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

Inspection found(Inspection::Verdict verdict, QString reason, std::optional<Identity> file) {
    return {verdict, std::move(reason), file};
}

// The file's first bytes, read through SQLite's own file layer: closing what it opened keeps
// every lock this process holds on the file (the descriptor waits until the last lock goes).
// Empty for an empty file; none when it cannot be read.
std::optional<QByteArray> readHeader(const QByteArray& path, QString& failure) {
    sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr) {
        failure = QStringLiteral("SQLite has no file layer");
        return std::nullopt;
    }
    // The name as SQLite's own open makes it: a link followed to the file it names (the file
    // layer opens nothing through a link), so a catalog that is a link is the file every
    // connection reads.
    std::vector<char> full(size_t(vfs->mxPathname) + 1, '\0');
    int status = vfs->xFullPathname(vfs, path.constData(), int(full.size()), full.data());
    if ((status & 0xff) != SQLITE_OK) {
        failure = QString::fromUtf8(sqlite3_errstr(status));
        return std::nullopt;
    }
    std::vector<sqlite3_int64> storage(size_t(vfs->szOsFile) / sizeof(sqlite3_int64) + 1);
    auto* const file = reinterpret_cast<sqlite3_file*>(storage.data());
    // A database's name as SQLite hands it over: its parameters after it, none here, and two
    // zeros closing them.
    const QByteArray name = QByteArray(full.data()) + QByteArray(2, '\0');
    int flags = 0;
    status =
        vfs->xOpen(vfs, name.constData(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
    if (status != SQLITE_OK) {
        if (file->pMethods != nullptr) {
            file->pMethods->xClose(file);
        }
        failure = QString::fromUtf8(sqlite3_errstr(status));
        return std::nullopt;
    }
    sqlite3_int64 size = 0;
    QByteArray header(sizeof(sqliteHeader), '\0');
    status = file->pMethods->xFileSize(file, &size);
    if (status == SQLITE_OK && size > 0) {
        status = file->pMethods->xRead(file, header.data(), int(header.size()), 0);
        // A shorter file reads as its bytes and zeros, which no database begins with.
        if (status == SQLITE_IOERR_SHORT_READ) {
            status = SQLITE_OK;
        }
    }
    file->pMethods->xClose(file);
    if (status != SQLITE_OK) {
        failure = QString::fromUtf8(sqlite3_errstr(status));
        return std::nullopt;
    }
    return size > 0 ? header : QByteArray();
}

bool isDamage(const SQLite::Exception& error) {
    const int primary = error.getErrorCode() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Renames with the system call alone: QFile::rename copies the file when the rename fails, and
// closing that copy's source descriptor would drop this process's locks on the catalog.
bool renameFile(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The observers of damage met at run time.
struct Observer {
    QObject* receiver;
    std::function<void(const CatalogFile::Damage&)> heard;
};
std::mutex observersMutex;
std::vector<Observer> observers;

}  // namespace

namespace CatalogFile {

std::optional<Identity> identityOf(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return Identity{quint64(status.st_dev), quint64(status.st_ino)};
}

Inspection inspect(const QString& path, bool whole) {
    // The file is named before it is read: should it be set aside and made anew meanwhile,
    // what this finds is never taken for the new file.
    const std::optional<Identity> file = identityOf(path);
    if (!file) {
        return found(Inspection::Verdict::sound, {}, file);
    }
    const QByteArray native = QFile::encodeName(path);
    QString failure;
    const std::optional<QByteArray> header = readHeader(native, failure);
    if (!header) {
        return found(Inspection::Verdict::unknown, failure, file);
    }
    if (header->isEmpty()) {
        return found(Inspection::Verdict::sound, {}, file);
    }
    if (*header != QByteArray(sqliteHeader, sizeof(sqliteHeader))) {
        return found(Inspection::Verdict::damaged,
                     QStringLiteral("the file does not begin as a database does"), file);
    }
    if (!whole) {
        return found(Inspection::Verdict::sound, {}, file);
    }
    try {
        SQLite::Database database(native.toStdString(), SQLite::OPEN_READONLY);
        // As the last connection to close it would otherwise copy the log into the file; the
        // file is only read here.
        sqlite3_db_config(database.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        database.setBusyTimeout(CatalogSql::busyTimeoutMilliseconds);
        SQLite::Statement check(database, "PRAGMA quick_check");
        QStringList problems;
        while (check.executeStep()) {
            problems.append(QString::fromStdString(check.getColumn(0).getString()));
        }
        if (problems != QStringList{QStringLiteral("ok")}) {
            return found(Inspection::Verdict::damaged, problems.value(0), file);
        }
    } catch (const SQLite::Exception& error) {
        return found(isDamage(error) ? Inspection::Verdict::damaged : Inspection::Verdict::unknown,
                     QString::fromUtf8(error.what()), file);
    }
    return found(Inspection::Verdict::sound, {}, file);
}

SetAside setAside(const QString& path, const Identity& file) {
    SetAside outcome;
    // A lock of the folder, not of the catalog: closing its descriptor leaves the locks on the
    // catalog alone.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        outcome.failure = systemError();
        return outcome;
    }
    QElapsedTimer clock;
    clock.start();
    while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || clock.elapsed() >= folderLockMilliseconds) {
            outcome.failure = errno == EWOULDBLOCK
                                  ? QStringLiteral("another process holds the catalog's folder")
                                  : systemError();
            ::close(folder);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (identityOf(path) != file) {
        ::close(folder);
        return outcome;
    }
    const std::optional<QString> aside = AtomicFile::setAside(path);
    if (!aside) {
        outcome.failure = systemError();
        ::close(folder);
        return outcome;
    }
    outcome.aside = aside;
    // The log belongs to the file set aside, not to the catalog made next; the connections
    // still open on the old file keep their log and index as they are.
    const QString log = path + QStringLiteral("-wal");
    if (renameFile(log, *aside + QStringLiteral("-wal"))) {
        QFile::setPermissions(*aside + QStringLiteral("-wal"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ::unlink(QFile::encodeName(log).constData());
    ::unlink(QFile::encodeName(path + QStringLiteral("-shm")).constData());
    ::close(folder);
    return outcome;
}

void observeDamage(QObject* receiver, std::function<void(const Damage&)> heard) {
    const std::lock_guard lock(observersMutex);
    observers.push_back({receiver, std::move(heard)});
}

void stopObservingDamage(QObject* receiver) {
    const std::lock_guard lock(observersMutex);
    std::erase_if(observers,
                  [receiver](const Observer& observer) { return observer.receiver == receiver; });
}

}  // namespace CatalogFile

namespace CatalogSql {

void noteFailure(SQLite::Database& database) noexcept {
    try {
        throw;
    } catch (const SQLite::Exception& error) {
        if (!isDamage(error)) {
            return;
        }
        sqlite3* const connection = database.getHandle();
        const char* const name = sqlite3_db_filename(connection, "main");
        int moved = 0;
        // A file moved since this connection opened it was set aside already: this process
        // follows the new one.
        if (name == nullptr || *name == '\0' ||
            sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
            moved != 0) {
            return;
        }
        const QString path = QFile::decodeName(name);
        const std::optional<Identity> file = CatalogFile::identityOf(path);
        if (!file) {
            return;
        }
        const CatalogFile::Damage damage{path, QString::fromUtf8(error.what()), *file,
                                         CatalogFile::setAside(path, *file)};
        if (damage.outcome.aside) {
            qWarning("the catalog is damaged (%s); it was moved to %s and a new one is made",
                     error.what(), qUtf8Printable(*damage.outcome.aside));
        } else if (!damage.outcome.failure.isEmpty()) {
            qWarning("the catalog is damaged (%s) and could not be set aside: %s", error.what(),
                     qUtf8Printable(damage.outcome.failure));
        } else {
            return;
        }
        const std::lock_guard lock(observersMutex);
        for (const Observer& observer : observers) {
            QMetaObject::invokeMethod(
                observer.receiver, [heard = observer.heard, damage] { heard(damage); },
                Qt::QueuedConnection);
        }
    } catch (...) {
        // Not SQLite's, or the note itself failed (out of memory): the failure goes on as it is.
    }
}

}  // namespace CatalogSql
}  // namespace zephrilon
