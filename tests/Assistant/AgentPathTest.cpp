#include <gtest/gtest.h>

#include "App/Agent/AgentPath.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {
namespace {

TEST(AgentPath, PathsWithEmptyOrDotSegmentsOrDisguisingCharactersAreRefused) {
    enum Verdict { valid, invalid, disguising, reserved };
    const QString upload = RcloneClient::temporaryUploadPrefix;
    const struct {
        QString path;
        Verdict verdict;
    } cases[] = {
        {"", valid},
        {"notes.txt", valid},
        {"Docs/2024/report.pdf", valid},
        {"[/etc]/hostname", valid},  // a folder "[" holding "etc]/hostname"
        {"[", valid},
        {"[etc]/hostname", valid},
        {"..hidden", valid},
        {"a.b/.c", valid},
        {QString::fromUtf16(u"caf\u00e9 \u2014 \u65e5\u672c.txt"), valid},
        {QString::fromUtf16(u"\u00a0no-break \u2028 \u200b.txt"), valid},  // not controls
        {"../[/etc]/hostname", invalid},
        {"a/../b", invalid},
        {"./x", invalid},
        {"x/.", invalid},
        {"/x", invalid},
        {"x/", invalid},
        {"a//b", invalid},
        {".", invalid},
        {"..", invalid},
        {"/", invalid},
        // Controls, and text-direction overrides and isolates, at both ends of each range.
        {QString(QChar(0x00)) + "a.txt", disguising},
        {"a\x1f.txt", disguising},
        {"a\x7f.txt", disguising},
        {QString::fromUtf16(u"a\u0080.txt"), disguising},
        {QString::fromUtf16(u"a\u009f.txt"), disguising},
        {QString::fromUtf16(u"invoice\u202efdp.exe"), disguising},
        {QString::fromUtf16(u"a\u202a.txt"), disguising},
        {QString::fromUtf16(u"a\u2066.txt"), disguising},
        {QString::fromUtf16(u"Folder\u2069/a.txt"), disguising},
        {QString::fromUtf16(u"a\u202f\u2065\u206a.txt"), valid},  // just outside the ranges
        {"../a\n", disguising},                                   // the character is named first
        // The mounts' uploads in flight, at any depth; the prefix inside a name is a plain name.
        {upload + "1234", reserved},
        {"Docs/" + upload + "1234", reserved},
        {upload + "1234/inner.txt", reserved},
        {upload, reserved},
        {"Docs/copy of " + upload + "1234", valid},
        {upload.mid(1) + "1234", valid},
        {"../" + upload, invalid},
    };
    for (const auto& row : cases) {
        const auto refusal = AgentPath::refusal(row.path);
        const std::optional<QString> expected =
            row.verdict == valid        ? std::nullopt
            : row.verdict == invalid    ? std::optional(AgentPath::invalidText())
            : row.verdict == disguising ? std::optional(AgentPath::disguisingText())
                                        : std::optional(AgentPath::noSuchFileText());
        EXPECT_EQ(refusal, expected) << row.path.toStdString();
    }
}

TEST(AgentPath, PathsBeyondTheSystemsLimitsAreRefusedByTheirUtf8Bytes) {
    // Names of 199 characters, "/" after each: the first 4096 characters end inside a name.
    const QString deep = (QString(199, u'a') + u'/').repeated(21);
    const QString accented(128, QChar(0x00e9));  // 128 characters, 256 bytes
    const struct {
        QString path;
        bool tooLong;
    } cases[] = {
        {deep.left(4096), false},
        {deep.left(4097), true},
        {QString(255, u'a'), false},
        {QStringLiteral("Docs/") + QString(256, u'a'), true},
        {accented.left(127) + u'a', false},  // 255 bytes
        {accented, true},
        {QStringLiteral("Docs/") + accented + QStringLiteral("/x.txt"), true},
        // 2,099 characters, 4,178 bytes: names of 99 two-byte characters.
        {(QString(99, QChar(0x00e9)) + u'/').repeated(21).chopped(1), true},
        // Measured first: an overlong path is refused whatever else is wrong with it.
        {QString(900'000, u'\n'), true},
        {(QStringLiteral("../") + QString(250, u'a') + u'/').repeated(300), true},
    };
    for (const auto& row : cases) {
        const auto refusal = AgentPath::refusal(row.path);
        if (row.tooLong) {
            EXPECT_EQ(refusal, AgentPath::tooLongText()) << row.path.left(40).toStdString();
        } else {
            EXPECT_EQ(refusal, std::nullopt) << row.path.left(40).toStdString();
        }
    }
    EXPECT_EQ(AgentPath::tooLongText(),
              "That path is too long: a path can have at most 4096 bytes, and each name in it at "
              "most 255.");
}

}  // namespace
}  // namespace zephrilon
