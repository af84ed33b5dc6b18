#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Platform/FileProvider/UploadJournal.h"

using namespace zephrilon;

namespace {

UploadJournalEntry entry(const QString& key, const QString& path, bool closed = false) {
    return UploadJournalEntry{key, path, std::nullopt, QByteArray(), closed};
}

QHash<QString, UploadJournalEntry> readIn(const QString& folder) {
    return UploadJournal(folder).entries();
}

qsizetype linesIn(const QString& folder) {
    QFile file(folder + "/journal.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().count('\n');
}

}  // namespace

// What a killed host left is what its changes made of the entries, in their order.
TEST(UploadJournal, AHostStartedLaterReadsTheEntriesAsTheLastChangesLeftThem) {
    QTemporaryDir folder;
    UploadJournalEntry edited{"b", "docs/b.txt", QString("id-b"), "v1", true};
    {
        UploadJournal journal(folder.path());
        journal.put(entry("a", "a.txt"));
        journal.put(entry("b", "b.txt"));
        journal.put(entry("c", "c.txt"));
        journal.put(edited);
        journal.remove("a");
        journal.remove("missing");
        journal.put(entry("a", "again.txt", true));
        journal.remove("c");
        // A name that begins with U+FEFF is another file than the name without it.
        journal.put(entry("d", QStringLiteral(u"\uFEFFreport.txt"), true));
    }
    const QHash<QString, UploadJournalEntry> read = readIn(folder.path());
    EXPECT_EQ(read.size(), 3);
    EXPECT_EQ(read.value("a"), entry("a", "again.txt", true));
    EXPECT_EQ(read.value("b"), edited);
    EXPECT_EQ(read.value("d").path, QStringLiteral(u"\uFEFFreport.txt"));
    EXPECT_EQ(QFileInfo(folder.path() + "/journal.json").permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
}

// A journal in steady use (files made and sent one after another, some kept unsent) stays
// small, and what it says survives each rewrite.
TEST(UploadJournal, StaysSmallOverManyChangesAndKeepsWhatIsUnsent) {
    for (const int kept : {0, 3}) {
        QTemporaryDir folder;
        {
            UploadJournal journal(folder.path());
            for (int file = 0; file < kept; ++file) {
                journal.put(entry(QString("kept-%1").arg(file), "kept.txt", true));
            }
            for (int file = 0; file < 3000; ++file) {
                const QString key = QString("sent-%1").arg(file);
                journal.put(entry(key, "sent.txt"));
                journal.put(entry(key, "sent.txt", true));
                journal.remove(key);
            }
        }
        EXPECT_LT(linesIn(folder.path()), 1100) << kept;
        const QHash<QString, UploadJournalEntry> read = readIn(folder.path());
        EXPECT_EQ(read.size(), kept);
        for (int file = 0; file < kept; ++file) {
            EXPECT_EQ(read.value(QString("kept-%1").arg(file)),
                      entry(QString("kept-%1").arg(file), "kept.txt", true));
        }
    }
}

// The single object earlier hosts wrote is read; a line cut short (the system went down while
// it was written) is skipped and does not swallow the next change; keys that do not name a
// staging file are dropped.
TEST(UploadJournal, ReadsEarlierJournalsAndSkipsWhatIsCutShortOrUnsafe) {
    QTemporaryDir folder;
    {
        QFile file(folder.path() + "/journal.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"entries":[{"key":"old","path":"o.txt","baseVersion":"v","closed":true},)"
                   R"({"key":"../escape","path":"e.txt"},{"key":".hidden","path":"h.txt"}],)"
                   R"("version":1})"
                   "\n"
                   R"({"key":"new","path":"n.txt","baseVersion":"","closed":false})"
                   "\n"
                   R"({"key":"cut","path":"c.)");
    }
    {
        UploadJournal journal(folder.path());
        EXPECT_EQ(journal.entries().size(), 2);
        EXPECT_EQ(journal.entries().value("old"),
                  (UploadJournalEntry{"old", "o.txt", std::nullopt, "v", true}));
        journal.put(entry("after", "after.txt", true));
    }
    const QHash<QString, UploadJournalEntry> read = readIn(folder.path());
    EXPECT_EQ(read.keys().size(), 3);
    EXPECT_EQ(read.value("after"), entry("after", "after.txt", true));
    EXPECT_EQ(read.value("new"), entry("new", "n.txt"));
    EXPECT_TRUE(read.contains("old"));
}
