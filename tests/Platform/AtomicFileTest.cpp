#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "Platform/Core/AtomicFile.h"
#include "support/SmallDisk.h"

namespace zephrilon {
namespace {

struct Writer {
    const char* name;
    std::function<void(const QString&, const QByteArray&)> write;
};

const Writer writers[] = {
    {"writePrivate", AtomicFile::writePrivate},
    {"replacePrivate", AtomicFile::replacePrivate},
};

// Both ways of replacing a file: the new bytes whole, readable by the owner alone even where
// the file it replaced was not, nothing else left in the folder; a folder that is not there is
// an error, not a file made elsewhere.
TEST(AtomicFile, AFileIsReplacedWholeAndPrivateWithNothingLeftBeside) {
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("record.json"));
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(5000, 'o'));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

        writer.write(path, QByteArrayLiteral("{\"new\":true}"));

        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), QByteArrayLiteral("{\"new\":true}"));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("record.json")});

        EXPECT_THROW(writer.write(folder.filePath(QStringLiteral("missing/record.json")), "x"),
                     AtomicFileError);
    }
}

// On a disk with no room left, each way of replacing a file fails with the system's reason and
// changes nothing: the file keeps the bytes it had, and nothing is left beside it. Once there
// is room again, the write goes through.
TEST(AtomicFile, OnAFullDiskAWriteFailsAndTheFileKeepsItsBytes) {
    fixtures::SmallDisk disk(1024 * 1024);
    ZEPHRILON_SKIP_WITHOUT_SMALL_DISK(disk);
    const QByteArray good = "{\"drives\": [\"Work\", \"Photos\"]}";
    // Small enough to sit in a buffer until the file is closed, and larger than the disk.
    const QByteArray sizes[] = {QByteArray(530, 'n'), QByteArray(5 * 1024 * 1024, 'n')};
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        const QString path = disk.path() + QStringLiteral("/record-") + writer.name;
        writer.write(path, good);
        ASSERT_TRUE(disk.fill());
        for (const QByteArray& replacement : sizes) {
            SCOPED_TRACE(replacement.size());
            try {
                writer.write(path, replacement);
                ADD_FAILURE() << "the write did not fail";
            } catch (const AtomicFileError& error) {
                EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("No space")))
                    << error.what();
            }
            QFile kept(path);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), good);
            EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
                      (QStringList{QStringLiteral("filler"), QFileInfo(path).fileName()}));
        }
        disk.release();
        writer.write(path, sizes[0]);
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), sizes[0]);
        QFile::remove(path);
    }
}

// A link stays a link: the file it names takes the new bytes.
TEST(AtomicFile, AWriteThroughALinkReplacesTheFileItNames) {
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("elsewhere")));
        const QString target = folder.filePath(QStringLiteral("elsewhere/runtime.json"));
        const QString link = folder.filePath(QStringLiteral("runtime.json"));
        writer.write(target, "old");
        ASSERT_TRUE(QFile::link(target, link));
        writer.write(link, "new");
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
        QFile written(target);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), "new");
        EXPECT_EQ(QDir(folder.filePath(QStringLiteral("elsewhere"))).entryList(QDir::Files),
                  QStringList{QStringLiteral("runtime.json")});
    }
}

// An empty private file where nothing was, made under a name of its own that is gone
// afterwards; a file already there is left as it is.
TEST(AtomicFile, APrivateFileIsCreatedOnlyWhereNothingIsAndNothingElseIsLeft) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("catalog.sqlite"));
    AtomicFile::createPrivate(path);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("catalog.sqlite")});

    {
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    AtomicFile::createPrivate(path);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("catalog.sqlite")});
}

// A file that does not read: the one moved aside is gone from its name, the one copied aside
// stays there as it was until something sound is written over it, both under fresh names.
TEST(AtomicFile, ADamagedFileIsMovedOrCopiedAsideUnderANameOfItsOwn) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("runtime.json"));
    const auto write = [&] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"drives\": [");
    };
    const auto bytes = [](const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    write();
    const auto copy = AtomicFile::keepCopy(path);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(bytes(path), "{\"drives\": [");
    EXPECT_EQ(bytes(*copy), "{\"drives\": [");
    EXPECT_TRUE(copy->startsWith(path + QStringLiteral(".damaged-")));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(*copy).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const auto moved = AtomicFile::setAside(path);
    ASSERT_TRUE(moved.has_value());
    EXPECT_NE(*moved, *copy);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(bytes(*moved), "{\"drives\": [");
    EXPECT_FALSE(AtomicFile::keepCopy(path).has_value()) << "nothing there to copy";
}

}  // namespace
}  // namespace zephrilon
