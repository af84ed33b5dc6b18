#include <gtest/gtest.h>

#include "Shared/Updates/UpdateManifest.h"

using namespace zephrilon;
using Verdict = UpdateManifest::Verdict;

namespace {

std::optional<QString> text(const char* value) {
    return QString::fromUtf8(value);
}

std::string describe(const Verdict& verdict) {
    const char* names[] = {"updateAvailable", "updateRequired", "current"};
    return std::string(names[int(verdict.kind)]) + " " + verdict.version.toStdString() + " [" +
           verdict.message.value_or(QStringLiteral("none")).toStdString() + "]";
}

}  // namespace

TEST(UpdateManifest, DecodesOnlyStringsOfAnObjectOrTheFirstObjectOfAnArray) {
    const UpdateManifest empty;
    const struct {
        const char* name;
        QByteArray body;
        UpdateManifest expected;
    } cases[] = {
        {"object",
         R"({"latest_version":"1.4.2","min_version":"1.0","message":" Hi ","notice":"n"})",
         {text("1.4.2"), text("1.0"), text(" Hi "), text("n")}},
        {"extra keys",
         R"({"latest_version":"2","build":7,"x":{"min_version":"9"}})",
         {text("2"), {}, {}, {}}},
        {"non-string values",
         R"({"latest_version":2.1,"min_version":null,"message":["m"],"notice":{"t":"n"}})", empty},
        {"array of two",
         R"([{"min_version":"1.5"},{"min_version":"3.0","notice":"x"}])",
         {{}, text("1.5"), {}, {}}},
        {"array with a non-object", R"([{"min_version":"1.5"},"x"])", empty},
        {"empty array", "[]", empty},
        {"bare string", R"("1.4")", empty},
        {"bare number", "14", empty},
        {"not JSON", "<html>502 Bad Gateway</html>", empty},
        {"empty body", "", empty},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const UpdateManifest decoded = UpdateManifest::decode(row.body);
        EXPECT_EQ(decoded, row.expected);
    }
    // Texts are kept exactly as received, blanks and all.
    EXPECT_EQ(UpdateManifest::decode(R"({"notice":"\n\n"})").notice, text("\n\n"));
}

TEST(UpdateManifest, UsableVersionsAreTrimmedTextsWithANumericCharacter) {
    const struct {
        std::optional<QString> input;
        std::optional<QString> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {text(""), std::nullopt},
        {text("   \t\n"), std::nullopt},
        {text("beta"), std::nullopt},
        {text(" 1.4.2\n"), text("1.4.2")},
        {text("v2"), text("v2")},
        {text("\u0661.\u0662"), text("\u0661.\u0662")},  // Arabic-Indic digits
        {text("\u00BD"), text("\u00BD")},                // ½
        {text("\u216B"), text("\u216B")},                // Ⅻ, a Roman numeral
        {text("\u00B2"), text("\u00B2")},                // a superscript
        {text("\U0001D7D8"), text("\U0001D7D8")},        // a digit outside the basic plane
        {text("\u4E09"), std::nullopt},  // 三: only Unihan gives ideographs a value
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.input.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(UpdateManifest::usable(row.input), row.expected);
    }
}

TEST(UpdateManifest, ComparesVersionsComponentByComponent) {
    const struct {
        const char* a;
        const char* b;
        bool older;
    } cases[] = {
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"1.2b3", "1.22", false},  // 1 and 23
        {"1.2b3", "1.24", true},
        {"1.0rc1", "1.1", false},  // 1 and 01
        {"1.0rc1", "1.2", true},
        {"ver2.0", "2.0", false},
        {"ver2.0", "2.1", true},
        {"1..2", "1.3", true},  // empty components are dropped: 1 and 2
        {"", "0.0.1", true},
        {"", "0.0", false},
        {"0", "1", true},
        {"0", "", false},
        {"2.0", "2.0", false},
        // A component past 64 bits counts as 0; the largest that fits counts as itself.
        {"9223372036854775808", "1", true},
        {"9223372036854775807", "9223372036854775806", false},
        {"1.99999999999999999999", "1.1", true},
        // Arabic-Indic digits are usable but count as 0; so do ½ and Ⅻ.
        {"\u0661.\u0662", "0.1", true},
        {"\u0661.\u0662", "0", false},
        {"\u00BD", "0.0.1", true},
        {"\u216B", "1", true},
        {"1.\u216B", "1", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.a) + " < " + row.b);
        EXPECT_EQ(UpdateManifest::isVersion(QString::fromUtf8(row.a), QString::fromUtf8(row.b)),
                  row.older);
    }
}

TEST(UpdateManifest, VerdictTestsTheMinimumFirstThenTheLatest) {
    const struct {
        const char* name;
        UpdateManifest manifest;
        const char* installed;
        Verdict expected;
    } cases[] = {
        {"below the minimum: the latest to get",
         {text("1.8"), text("2.0"), {}, {}},
         "1.5",
         Verdict::updateRequired("1.8", {})},
        {"below the minimum, no latest",
         {{}, text("2.0"), {}, {}},
         "1.5",
         Verdict::updateRequired("2.0", {})},
        {"an unusable latest gives way to the minimum",
         {text("next"), text("2.0"), {}, {}},
         "1.5",
         Verdict::updateRequired("2.0", {})},
        {"required wins over available",
         {text("3.0"), text("2.0"), text("Please"), {}},
         "1.0",
         Verdict::updateRequired("3.0", "Please")},
        {"above the minimum, below the latest",
         {text(" 2.1 "), text("1.0"), {}, {}},
         "2.0",
         Verdict::updateAvailable("2.1", {})},
        {"at the latest", {text("2.1"), {}, text("New!"), {}}, "2.1", Verdict::current()},
        {"a minimum without a number is ignored",
         {text("2.1"), text("beta"), {}, {}},
         "2.0",
         Verdict::updateAvailable("2.1", {})},
        {"a minimum of spaces is ignored", {{}, text("   "), {}, {}}, "0", Verdict::current()},
        {"the message is trimmed",
         {text("2.1"), {}, text("  Faster sync.\n"), {}},
         "2.0",
         Verdict::updateAvailable("2.1", "Faster sync.")},
        {"a blank message is none",
         {{}, text("9"), text(" \n "), {}},
         "2.0",
         Verdict::updateRequired("9", {})},
        {"no version installed",
         {text("0.0.1"), {}, {}, {}},
         "0",
         Verdict::updateAvailable("0.0.1", {})},
        {"an installed text with spaces is taken as it is",
         {text("1.2"), {}, {}, {}},
         " 1.2 ",
         Verdict::current()},
        {"the empty manifest", {}, "", Verdict::current()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Verdict verdict = row.manifest.verdict(QString::fromUtf8(row.installed));
        EXPECT_EQ(verdict, row.expected) << describe(verdict);
    }
}

TEST(UpdateManifest, VerdictsAreEqualOnlyInCaseVersionAndMessage) {
    EXPECT_EQ(Verdict::current(), Verdict::current());
    EXPECT_NE(Verdict::updateAvailable("2", {}), Verdict::updateRequired("2", {}));
    EXPECT_NE(Verdict::updateAvailable("2", {}), Verdict::updateAvailable("2.0", {}));
    EXPECT_NE(Verdict::updateAvailable("2", {}), Verdict::updateAvailable("2", ""));
    EXPECT_EQ(Verdict::updateRequired("2", "m"), Verdict::updateRequired("2", "m"));
}

TEST(UpdateManifest, BroadcastIsTheTrimmedNoticeWhateverTheVersion) {
    const struct {
        std::optional<QString> notice;
        std::optional<QString> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {text("\n\r\n\u2028"), std::nullopt},
        {text("  Maintenance on Sunday.\n"), text("Maintenance on Sunday.")},
    };
    for (const auto& row : cases) {
        UpdateManifest manifest;
        manifest.notice = row.notice;
        manifest.minimumVersion = text("99");
        EXPECT_EQ(manifest.broadcast(), row.expected);
    }
    EXPECT_EQ(UpdateManifest::decode("not json").broadcast(), std::nullopt);
}
