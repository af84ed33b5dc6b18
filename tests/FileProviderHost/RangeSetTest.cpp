/*
 * Tests for RangeSet, which holds half-open byte ranges [begin, end) kept sorted and merged.
 * Ranges go in through insert, are read back with ranges, and are queried with missing and
 * contains, then cut down with clipTo and remove.
 */
#include <gtest/gtest.h>

#include "FileProvider/Host/RangeSet.h"

using namespace zephrilon;
using Range = RangeSet::Range;

namespace {

// Inserts in list order, so each case also checks that the result does not depend on insertion
// order.
RangeSet setOf(std::initializer_list<Range> ranges) {
    RangeSet set;
    for (const Range& range : ranges) {
        set.insert(range.begin, range.end);
    }
    return set;
}

}  // namespace

// In the bridging case, {20,30} and {0,10} stay apart until {5,25} overlaps both, which leaves the
// single range {0,30}.
TEST(RangeSet, MergesWhatOverlapsOrTouchesAndKeepsGaps) {
    const struct {
        std::initializer_list<Range> inserted;
        QList<Range> expected;
    } cases[] = {
        {{{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}},
        {{{0, 10}, {10, 20}}, {{0, 20}}},           // touching
        {{{20, 30}, {0, 10}, {5, 25}}, {{0, 30}}},  // bridging two
        {{{0, 100}, {10, 20}}, {{0, 100}}},         // inside
        {{{5, 5}, {7, 3}}, {}},                     // empty and reversed ranges add nothing
        {{{30, 40}, {0, 10}, {10, 30}}, {{0, 40}}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(setOf(row.inserted).ranges(), row.expected);
    }
}

TEST(RangeSet, TellsWhatIsMissingAndWhatIsHeld) {
    const RangeSet set = setOf({{10, 20}, {30, 40}});
    // Gaps are cut to the query: missing(15,35) gives only {20,30}, because 15–20 and 30–35 are
    // held.
    EXPECT_EQ(set.missing(0, 50), (QList<Range>{{0, 10}, {20, 30}, {40, 50}}));
    EXPECT_EQ(set.missing(15, 35), (QList<Range>{{20, 30}}));
    EXPECT_TRUE(set.missing(12, 18).isEmpty());
    EXPECT_EQ(set.missing(20, 30), (QList<Range>{{20, 30}}));
    EXPECT_TRUE(set.contains(10, 20));
    // An empty range counts as held.
    EXPECT_TRUE(set.contains(12, 12));
    EXPECT_FALSE(set.contains(15, 25));
    EXPECT_FALSE(set.contains(0, 1));

    RangeSet clipped = set;
    clipped.clipTo(35);
    EXPECT_EQ(clipped.ranges(), (QList<Range>{{10, 20}, {30, 35}}));
    // Clipping at 30 drops {30,35} whole instead of leaving an empty {30,30}.
    clipped.clipTo(30);
    EXPECT_EQ(clipped.ranges(), (QList<Range>{{10, 20}}));
    clipped.clipTo(0);
    EXPECT_TRUE(clipped.isEmpty());
}

TEST(RangeSet, RemovesWhatItIsToldAndKeepsTheRest) {
    const struct {
        Range removed;
        QList<Range> expected;
    } cases[] = {
        {{0, 5}, {{10, 20}, {30, 40}}},              // before everything
        {{10, 20}, {{30, 40}}},                      // one whole range
        {{12, 15}, {{10, 12}, {15, 20}, {30, 40}}},  // a hole in one
        {{15, 35}, {{10, 15}, {35, 40}}},            // across a gap
        {{0, 100}, {}},                              // all
        {{20, 30}, {{10, 20}, {30, 40}}},            // only the gap
        {{25, 25}, {{10, 20}, {30, 40}}},            // empty
    };
    for (const auto& row : cases) {
        // Each row starts from a fresh set, so one row's removal cannot affect the next.
        RangeSet set = setOf({{10, 20}, {30, 40}});
        set.remove(row.removed.begin, row.removed.end);
        EXPECT_EQ(set.ranges(), row.expected) << row.removed.begin << "-" << row.removed.end;
    }
}
