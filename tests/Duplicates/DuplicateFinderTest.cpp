// Grouping catalogued files into likely duplicates.

#include <gtest/gtest.h>
#include <QStringList>

#include "App/Engine/DuplicateFinder.h"

namespace zephrilon {
namespace {

DuplicateCandidate copy(const QString& domain, const QString& driveName, const QString& path,
                        qint64 size) {
    DuplicateCandidate candidate;
    candidate.domain = domain;
    candidate.driveName = driveName;
    candidate.path = path;
    candidate.name = path.section(u'/', -1);
    candidate.size = size;
    return candidate;
}

// Each group on a line of its own: "size name: drive/path, drive/path...".
std::string describe(const QList<DuplicateGroup>& groups) {
    // One line per group, in the finder's order, so a test that compares this text also checks how
    // the groups and their copies are sorted.
    QStringList lines;
    for (const DuplicateGroup& group : groups) {
        QStringList copies;
        for (const DuplicateCandidate& candidate : group.copies) {
            copies.append(candidate.driveName + '/' + candidate.path);
        }
        lines.append(QString::number(group.size) + ' ' + group.name + ": " + copies.join(", "));
    }
    // No groups give an empty string, which equals the join of an empty expected list.
    return lines.join('\n').toStdString();
}

// Each case gives candidates, a minimum size and the expected lines; together they fix which files
// group and in what order groups and copies come back.
TEST(DuplicateFinder, GroupsBySizeAndNameUpToCaseAndComposition) {
    const QString a = QStringLiteral("app.zephrilon.a");
    const QString b = QStringLiteral("app.zephrilon.b");
    struct Case {
        const char* title;
        QList<DuplicateCandidate> candidates;
        qint64 minimumSize;
        QStringList groups;
    };
    // In "equal waste", banana is 200 bytes with one extra copy and apple is 100 bytes with two
    // extra copies, so both come to 200 and the name decides the order. In "a repeated identity",
    // the two identical Alpha entries count as one copy, and only Beta's copy makes a pair.
    const QList<Case> cases{
        {"nothing", {}, 65536, {}},
        {"letter case across drives; the name is the first copy's",
         {copy(b, "Beta", "Photo.JPG", 70000), copy(a, "Alpha", "photo.jpg", 70000)},
         65536,
         {"70000 photo.jpg: Alpha/photo.jpg, Beta/Photo.JPG"}},
        {"composed and decomposed accents",
         {copy(a, "Alpha", "caf\u00e9.txt", 5), copy(a, "Alpha", "x/cafe\u0301.txt", 5)},
         1,
         {"5 caf\u00e9.txt: Alpha/caf\u00e9.txt, Alpha/x/cafe\u0301.txt"}},
        {"a copy number or another size is another file",
         {copy(a, "Alpha", "photo.jpg", 100), copy(a, "Alpha", "photo (1).jpg", 100),
          copy(b, "Beta", "photo.jpg", 101)},
         1,
         {}},
        {"one name beside itself with its accent encoded otherwise: two files",
         {copy(a, "Alpha", "caf\u00e9.txt", 5), copy(a, "Alpha", "cafe\u0301.txt", 5)},
         1,
         {"5 caf\u00e9.txt: Alpha/caf\u00e9.txt, Alpha/cafe\u0301.txt"}},
        {"the same domain and path count once",
         {copy(a, "Alpha", "same", 100), copy(a, "Alpha", "same", 100)},
         1,
         {}},
        {"a repeated identity and a third copy",
         {copy(a, "Alpha", "same", 100), copy(a, "Alpha", "same", 100),
          copy(b, "Beta", "same", 100)},
         1,
         {"100 same: Alpha/same, Beta/same"}},
        {"the threshold: below it never, at it yes",
         {copy(a, "Alpha", "big", 65536), copy(b, "Beta", "big", 65536),
          copy(a, "Alpha", "small", 65535), copy(b, "Beta", "small", 65535)},
         65536,
         {"65536 big: Alpha/big, Beta/big"}},
        {"empty files never, whatever the minimum",
         {copy(a, "Alpha", "empty", 0), copy(b, "Beta", "empty", 0)},
         -5,
         {}},
        {"equal waste: by name descending",
         {copy(a, "Alpha", "apple", 100), copy(b, "Beta", "apple", 100),
          copy(a, "Alpha", "x/apple", 100), copy(a, "Alpha", "banana", 200),
          copy(b, "Beta", "banana", 200)},
         1,
         {"200 banana: Alpha/banana, Beta/banana",
          "100 apple: Alpha/apple, Alpha/x/apple, Beta/apple"}},
        {"more waste first",
         {copy(a, "Alpha", "small", 10), copy(b, "Beta", "small", 10), copy(a, "Alpha", "big", 11),
          copy(b, "Beta", "big", 11)},
         1,
         {"11 big: Alpha/big, Beta/big", "10 small: Alpha/small, Beta/small"}},
        {"names in code-point order: U+1F600 after U+FFFD",
         {copy(a, "Alpha", "\uFFFD", 10), copy(b, "Beta", "\uFFFD", 10),
          copy(a, "Alpha", "\U0001F600", 10), copy(b, "Beta", "\U0001F600", 10)},
         1,
         {"10 \U0001F600: Alpha/\U0001F600, Beta/\U0001F600",
          "10 \uFFFD: Alpha/\uFFFD, Beta/\uFFFD"}},
        {"copies by drive name, then path, in code points; equal ones keep their order",
         {copy(b, "Zed", "f", 10), copy(a, "Alpha", "\U0001F600/f", 10),
          copy(a, "Alpha", "\uFFFD/f", 10), copy("app.zephrilon.d", "alpha", "f", 10),
          copy("app.zephrilon.c", "Alpha", "\U0001F600/f", 10)},
         1,
         {"10 f: Alpha/\uFFFD/f, Alpha/\U0001F600/f, Alpha/\U0001F600/f, Zed/f, alpha/f"}},
    };
    // Each case runs on its own, and SCOPED_TRACE puts its title on any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The groups are compared as one string, so a wrong order fails just as a wrong member
        // does.
        const QList<DuplicateGroup> groups = DuplicateFinder::groups(c.candidates, c.minimumSize);
        EXPECT_EQ(describe(groups), c.groups.join('\n').toStdString());
    }
}

// Checks what a group reports about itself, beyond what describe prints.
TEST(DuplicateFinder, GroupsKnowTheirDrivesIdentityAndConfirmation) {
    const QList<DuplicateGroup> groups = DuplicateFinder::groups(
        {copy("d1", "One", "A/Report.PDF", 100), copy("d1", "One", "B/report.pdf", 100),
         copy("d1", "One", "Cafe\u0301", 50), copy("d2", "Two", "caf\u00e9", 50)},
        1);
    // Stops the test before groups[0] and groups[1] are read if the count is not two.
    ASSERT_EQ(groups.size(), 2);
    // The name is the first copy's as written, not lowercased.
    EXPECT_EQ(groups[0].name, QStringLiteral("Report.PDF"));
    EXPECT_EQ(groups[0].id(), QStringLiteral("100\u0001report.pdf"));
    // Both report copies are on domain "d1", while the café group holds "d1" and "d2".
    EXPECT_FALSE(groups[0].spansDrives());
    EXPECT_TRUE(groups[1].spansDrives());
    // The id lowercases the name as it is, without composing it.
    EXPECT_EQ(groups[1].id(), QStringLiteral("50\u0001cafe\u0301"));

    // Confirmation depends only on the copies' hashes, so each group here is built by hand rather
    // than by the finder.
    struct Case {
        const char* title;
        QList<std::optional<QString>> hashes;
        bool confirmed;
    };
    const QList<Case> cases{
        {"equal hashes", {"ab12", "ab12"}, true},
        {"letter case differs", {"ab12", "AB12"}, false},
        {"a copy without a hash", {"ab12", std::nullopt}, false},
        {"no hashes", {std::nullopt, std::nullopt}, false},
        {"no copies", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DuplicateGroup group;
        for (const std::optional<QString>& hash : c.hashes) {
            // Every copy is the same file "f" of size 1, so only the hash differs from case to
            // case.
            DuplicateCandidate candidate = copy("d1", "One", "f", 1);
            candidate.hash = hash;
            group.copies.append(candidate);
        }
        // Expected true only when every copy has a hash and all of them are equal, letter case
        // included; a group with no copies is never confirmed.
        EXPECT_EQ(group.isHashConfirmed(), c.confirmed);
    }
}

}  // namespace
}  // namespace zephrilon
