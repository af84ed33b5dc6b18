#include <gtest/gtest.h>

#include "App/Agent/AgentPath.h"

namespace zephrilon {
namespace {

TEST(AgentPath, PathsWithEmptyOrDotSegmentsOrDisguisingCharactersAreRefused) {
    enum Verdict { valid, invalid, disguising };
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
    };
    for (const auto& row : cases) {
        const auto refusal = AgentPath::refusal(row.path);
        const std::optional<QString> expected = row.verdict == valid ? std::nullopt
                                                : row.verdict == invalid
                                                    ? std::optional(AgentPath::invalidText())
                                                    : std::optional(AgentPath::disguisingText());
        EXPECT_EQ(refusal, expected) << row.path.toStdString();
    }
}

}  // namespace
}  // namespace zephrilon
