#include <gtest/gtest.h>

#include "Platform/Core/ContentType.h"

namespace zephrilon {
namespace {

TEST(ContentType, ATypeComesFromTheNamesExtensionAloneElseTheGenericType) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"report.pdf", "application/pdf"},
        {"Holiday.JPG", "image/jpeg"},  // extensions match in any case
        {"notes.txt", "text/plain"},
        {"archive.tar.gz", "application/gzip"},    // only the last extension counts
        {"Makefile", "application/octet-stream"},  // no extension: whole names never match
        {"README", "application/octet-stream"},
        {".bashrc", "application/octet-stream"},  // a leading dot starts no extension
        {"trailing.", "application/octet-stream"},
        {"data.zephrilon-unknown", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentType::forFileName(QString::fromUtf8(c.name)).toStdString(), c.type);
    }
}

}  // namespace
}  // namespace zephrilon
