// The duplicates sheet's own texts: the space it could free, over groups as the service makes
// them.

#include <gtest/gtest.h>

#include "App/Canvas/DuplicatesViewModel.h"
#include "Platform/Core/ByteCount.h"

namespace zephrilon {
namespace {

// Builds one group of `copies` copies of a `size`-byte file, each on its own drive identifier d0,
// d1, and so on; zero copies leaves the group empty.
DuplicateGroup groupOf(qint64 size, int copies) {
    DuplicateGroup group{QStringLiteral("file.bin"), size, {}};
    for (int index = 0; index < copies; ++index) {
        group.copies.append({QStringLiteral("d%1").arg(index), QStringLiteral("D"),
                             QStringLiteral("file.bin"), QStringLiteral("file.bin"), size,
                             std::nullopt, std::nullopt});
    }
    return group;
}

TEST(DuplicatesModel, ReclaimableSpaceCountsAllButOneCopyOfEachGroup) {
    const qint64 s = 1'500'000;
    struct Case {
        QList<DuplicateGroup> groups;
        QString text;
    };
    // Three copies of s free 2 × s. Two copies of s plus three of 10 bytes free s + 20. No groups,
    // or a group with no copies, give only the sentence on how files are matched.
    const QList<Case> cases{
        {{}, "Matched on size and name."},
        {{groupOf(s, 0)}, "Matched on size and name."},
        {{groupOf(s, 3)}, "Up to " + ByteCount::format(2 * s) + " if you keep one of each."},
        {{groupOf(s, 2), groupOf(10, 3)},
         "Up to " + ByteCount::format(s + 20) + " if you keep one of each."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DuplicatesViewModel::reclaimableText(c.groups), c.text);
    }
}

}  // namespace
}  // namespace zephrilon
