#include <gtest/gtest.h>

#include "App/Agent/AgentPath.h"

namespace zephrilon {
namespace {

TEST(AgentPath, PathsWithEmptyOrDotSegmentsAreRefused) {
    const struct {
        const char* path;
        bool valid;
    } cases[] = {
        {"", true},
        {"notes.txt", true},
        {"Docs/2024/report.pdf", true},
        {"[/etc]/hostname", true},  // a folder "[" holding "etc]/hostname"
        {"[", true},
        {"[etc]/hostname", true},
        {"..hidden", true},
        {"a.b/.c", true},
        {"../[/etc]/hostname", false},
        {"a/../b", false},
        {"./x", false},
        {"x/.", false},
        {"/x", false},
        {"x/", false},
        {"a//b", false},
        {".", false},
        {"..", false},
        {"/", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(AgentPath::isValid(QString::fromUtf8(row.path)), row.valid) << row.path;
    }
}

}  // namespace
}  // namespace zephrilon
