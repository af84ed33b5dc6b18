// The catalog's file as every process must treat it: looked at and set aside through SQLite
// alone, so this process's locks on it stay, and a connection closed on a file set aside leaves
// the new catalog's log and index alone.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>
#include <limits>
#include <memory>

#include "CatalogTesting.h"
#include "Shared/Catalog/CatalogFile.h"
#include "support/CatalogFiles.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::testDrive;
using Verdict = CatalogFile::Inspection::Verdict;

QString catalogPath() {
    return Catalog::defaultURL();
}

// Where a catalog that is a link leads: a folder beside the container's.
QString linkedPath() {
    return QFileInfo(catalogPath()).path() + QStringLiteral("-elsewhere/catalog.sqlite");
}

// Clears the container's catalog files, those set aside included, and what a link led to.
void clearCatalogs() {
    const QFileInfo catalog(catalogPath());
    QDir folder(catalog.path());
    for (const QString& name :
         folder.entryList({catalog.fileName() + QStringLiteral("*")}, QDir::Files | QDir::System)) {
        folder.remove(name);
    }
    QDir(QFileInfo(linkedPath()).path()).removeRecursively();
}

// `arrange` made at the far end of a link that stands where the catalog goes.
std::function<void()> throughALink(std::function<void()> arrange) {
    return [arrange] {
        arrange();
        QDir().mkpath(QFileInfo(linkedPath()).path());
        const QFileInfo catalog(catalogPath());
        QDir folder(catalog.path());
        for (const QString& name :
             folder.entryList({catalog.fileName() + QStringLiteral("*")}, QDir::Files)) {
            QFile::rename(folder.filePath(name), QFileInfo(linkedPath()).path() + u'/' + name);
        }
        QFile::link(linkedPath(), catalogPath());
    };
}

// A catalog of a few hundred rows, closed (its log copied into the file).
void makeCatalog() {
    QList<RcloneEntry> entries;
    for (int index = 0; index < 500; ++index) {
        entries.append(
            fixtures::file(QStringLiteral("file %1.txt").arg(index), index, fixtures::t1));
    }
    Catalog(catalogPath()).reconcile(testDrive, QString(), entries);
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CatalogFile, InspectingTheFileKeepsThisProcesssLockOnIt) {
    clearCatalogs();
    makeCatalog();
    Catalog open(catalogPath());
    ASSERT_EQ(open.allItems(testDrive, 10).size(), 10);
    ASSERT_TRUE(fixtures::lockHolders(catalogPath()).contains(::getpid()));

    const CatalogFile::Inspection found = CatalogFile::inspect(catalogPath());
    EXPECT_EQ(found.verdict, Verdict::sound) << found.reason.toStdString();
    EXPECT_EQ(found.file, CatalogFile::identityOf(catalogPath()));
    EXPECT_TRUE(fixtures::lockHolders(catalogPath()).contains(::getpid()));
    EXPECT_EQ(CatalogFile::inspect(catalogPath(), false).verdict, Verdict::sound);
    EXPECT_TRUE(fixtures::lockHolders(catalogPath()).contains(::getpid()));
    EXPECT_EQ(open.allItems(testDrive, 1000).size(), 500);
}

// What a look finds, and that it changes nothing: a file that is no database is never opened,
// so the log beside it is not applied to it.
TEST(CatalogFile, ALookTellsADamagedFileFromASoundOneAndChangesNothing) {
    const QByteArray noise = QByteArray("not a database, ").repeated(4096);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Verdict verdict;
        Verdict header;  // what the first bytes alone say
    };
    const QList<Case> cases{
        {"no file", [] {}, Verdict::sound, Verdict::sound},
        {"an empty file", [] { write(catalogPath(), {}); }, Verdict::sound, Verdict::sound},
        {"a sound catalog", makeCatalog, Verdict::sound, Verdict::sound},
        {"a file shorter than a header", [] { write(catalogPath(), "SQLite"); }, Verdict::damaged,
         Verdict::damaged},
        {"a file that is no database, with a log",
         [&] {
             write(catalogPath(), noise);
             write(catalogPath() + QStringLiteral("-wal"), "the old file's log");
         },
         Verdict::damaged, Verdict::damaged},
        {"a catalog whose table of rows lost its first page",
         [] {
             makeCatalog();
             fixtures::zeroRootPage(catalogPath(), QStringLiteral("item"));
         },
         Verdict::damaged, Verdict::sound},
        // A link is followed, as every connection follows it.
        {"a sound catalog through a link", throughALink(makeCatalog), Verdict::sound,
         Verdict::sound},
        {"a file that is no database through a link",
         throughALink([&] { write(catalogPath(), noise); }), Verdict::damaged, Verdict::damaged},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        clearCatalogs();
        row.arrange();
        const QByteArray before = read(catalogPath());
        const QByteArray logBefore = read(catalogPath() + QStringLiteral("-wal"));
        const CatalogFile::Inspection found = CatalogFile::inspect(catalogPath());
        EXPECT_EQ(found.verdict, row.verdict) << found.reason.toStdString();
        EXPECT_EQ(found.verdict == Verdict::damaged, !found.reason.isEmpty())
            << found.reason.toStdString();
        EXPECT_EQ(CatalogFile::inspect(catalogPath(), false).verdict, row.header);
        EXPECT_EQ(read(catalogPath()), before);
        EXPECT_EQ(read(catalogPath() + QStringLiteral("-wal")), logBefore);
    }
}

// A file is set aside only while the path still names it, once, with its log; another process
// holding the container leaves it where it is.
TEST(CatalogFile, SettingAsideMovesTheNamedFileWithItsLogOnly) {
    clearCatalogs();
    write(catalogPath(), "damaged");
    write(catalogPath() + QStringLiteral("-wal"), "its log");
    write(catalogPath() + QStringLiteral("-shm"), "its index");
    const auto damaged = CatalogFile::identityOf(catalogPath());
    ASSERT_TRUE(damaged);

    // Another process holds the container's lock.
    const int container = ::open(QFile::encodeName(QFileInfo(catalogPath()).path()),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(container, 0);
    auto release = qScopeGuard([container] { ::close(container); });
    ASSERT_EQ(::flock(container, LOCK_EX), 0);
    const CatalogFile::SetAside held = CatalogFile::setAside(catalogPath(), *damaged);
    EXPECT_FALSE(held.aside);
    EXPECT_FALSE(held.failure.isEmpty());
    EXPECT_TRUE(fixtures::catalogsSetAside().isEmpty());
    release.dismiss();
    ::close(container);

    const CatalogFile::SetAside moved = CatalogFile::setAside(catalogPath(), *damaged);
    ASSERT_TRUE(moved.aside);
    EXPECT_TRUE(moved.failure.isEmpty());
    EXPECT_EQ(fixtures::catalogsSetAside(), QStringList{QFileInfo(*moved.aside).fileName()});
    EXPECT_EQ(read(*moved.aside), "damaged");
    EXPECT_EQ(read(*moved.aside + QStringLiteral("-wal")), "its log");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(QFileInfo::exists(catalogPath() + QLatin1String(suffix))) << suffix;
    }

    // The catalog made next is not the file named: it stays.
    makeCatalog();
    const CatalogFile::SetAside again = CatalogFile::setAside(catalogPath(), *damaged);
    EXPECT_FALSE(again.aside);
    EXPECT_TRUE(again.failure.isEmpty());
    EXPECT_EQ(fixtures::catalogsSetAside().size(), 1);
    EXPECT_EQ(Catalog(catalogPath()).allItems(testDrive, 1000).size(), 500);
}

// A connection met the damage: the file is set aside at once and the observers hear of it; the
// next open makes a new catalog. A connection still open on the old file, closed last, leaves
// the new catalog's log and index where they are.
TEST(CatalogFile, DamageMetByAConnectionSetsTheFileAsideAndTheOldConnectionLeavesTheNewOneAlone) {
    clearCatalogs();
    makeCatalog();
    auto old = std::make_unique<Catalog>(catalogPath());
    ASSERT_EQ(old->allItems(testDrive, 1000).size(), 500);
    fixtures::zeroRootPage(catalogPath(), QStringLiteral("item"));

    QObject receiver;
    QList<CatalogFile::Damage> heard;
    CatalogFile::observeDamage(&receiver,
                               [&](const CatalogFile::Damage& damage) { heard.append(damage); });
    auto stop = qScopeGuard([&] { CatalogFile::stopObservingDamage(&receiver); });
    EXPECT_THROW(Catalog(catalogPath()).allItems(testDrive, 1000), SQLite::Exception);
    ASSERT_EQ(fixtures::catalogsSetAside().size(), 1);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !heard.isEmpty(); }, 5));
    EXPECT_EQ(heard.size(), 1);
    EXPECT_EQ(heard.first().path, catalogPath());
    ASSERT_TRUE(heard.first().outcome.aside);
    EXPECT_EQ(QFileInfo(*heard.first().outcome.aside).fileName(),
              fixtures::catalogsSetAside().first());
    EXPECT_FALSE(heard.first().error.isEmpty());

    // The new catalog, written to, while the old connection is still open.
    Catalog fresh(catalogPath());
    fresh.reconcile(testDrive, QString(), {fixtures::file("new.txt", 1, fixtures::t2)});
    ASSERT_TRUE(QFileInfo::exists(catalogPath() + QStringLiteral("-wal")));
    // Reading the old file again finds it damaged but moved already: nothing more is set aside.
    EXPECT_THROW(old->allItems(testDrive, 1000), SQLite::Exception);
    old.reset();
    EXPECT_TRUE(QFileInfo::exists(catalogPath() + QStringLiteral("-wal")));
    EXPECT_TRUE(QFileInfo::exists(catalogPath() + QStringLiteral("-shm")));
    EXPECT_EQ(Catalog(catalogPath()).allItems(testDrive, 10).size(), 1);
    EXPECT_EQ(fixtures::catalogsSetAside().size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.size(), 1);
    EXPECT_EQ(fixtures::integrityCheck(catalogPath()), QStringLiteral("ok"));
}

}  // namespace
}  // namespace zephrilon
