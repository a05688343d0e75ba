/*
 * Checks the span list first on small hand-worked lists, then on random ones against a std::set of
 * record numbers. The helpers give two views of a list: SpansOf reads the stored runs, empty ones
 * included, while Walk goes through the cursor and sees only records. Tests that care how runs are
 * split compare the first view, and those that care about membership and order compare the second.
 * Walk moves the cursor, so a test that needs a position seeks afterwards.
 */
#include "CWCache/SpanList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "CWCache/Testing.h"

namespace Brenmoor::CWCache {
namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;  // (first, length)

Spans SpansOf(const CSpanList& list) {
    Spans out;
    for (LONG i = 0; i < list.GetSpanCount(); ++i) out.emplace_back(list.GetSpans()[i].first, list.GetSpans()[i].length);
    return out;
}

void Fill(CSpanList& list, const Spans& spans) {
    // Add takes an exclusive end, so the length is converted: (5, 2) becomes Add(5, 7).
    for (auto [first, length] : spans) list.Add(first, first + length);
}

std::vector<LONG> Walk(CSpanList& list) {
    std::vector<LONG> out;
    for (LONG p = list.MoveFirst(); p != -1; p = list.MoveNext()) out.push_back(p);
    return out;
}

TEST(SpanList, WalkSkipsEmptySpansAndStaysAtTheEnd) {
    CSpanList list;
    list.Add(0, 5);
    list.Add(5, 5);
    list.Add(8, 10);
    // The lengths are 5, 0 and 2; the empty span at 5 counts for nothing.
    EXPECT_EQ(list.GetTotal(), 7);
    EXPECT_EQ(Walk(list), (std::vector<LONG>{0, 1, 2, 3, 4, 8, 9}));
    EXPECT_EQ(list.MoveNext(), -1);
    // Record 6 lies in the gap between 4 and 8.
    EXPECT_FALSE(list.Seek(6));
    EXPECT_TRUE(list.Seek(9));
    EXPECT_EQ(list.MoveLast(), 9);
    CSpanList empty;
    EXPECT_EQ(empty.MoveFirst(), -1);
    EXPECT_EQ(empty.MoveNext(), -1);
}

TEST(SpanList, DeleteCurrentShiftsLaterSpans) {
    CSpanList list;
    Fill(list, {{0, 3}, {5, 2}});
    ASSERT_TRUE(list.Seek(2));
    // Record 2 ends its span, so the cursor passes to the next one, whose start has just moved
    // from 5 to 4.
    EXPECT_EQ(list.DeleteCurrent(), 4);
    EXPECT_EQ(SpansOf(list), (Spans{{0, 2}, {4, 2}}));
    EXPECT_EQ(list.GetTotal(), 4);

    CSpanList mid;
    Fill(mid, {{0, 3}, {5, 2}});
    ASSERT_TRUE(mid.Seek(1));
    // The cursor stays at 1 because the old record 2 has taken that number.
    EXPECT_EQ(mid.DeleteCurrent(), 1);
    EXPECT_EQ(SpansOf(mid), (Spans{{0, 2}, {4, 2}}));

    CSpanList broken;
    Fill(broken, {{0, 1}});
    ASSERT_EQ(broken.MoveFirst(), 0);
    // Emptying the span under the cursor keeps index and position valid, so DeleteCurrent gets
    // past its early return and reaches the throw.
    broken.SetSpanLength(0);
    EXPECT_THAT(Testing::ThrownMessage([&] { broken.DeleteCurrent(); }), ::testing::HasSubstr("Invalid count on delete"));
}

TEST(SpanList, UnionMergesOverlapsKeepsTouchingSpansAndChangesTheFirstInput) {
    CSpanList a, b, out;
    Fill(a, {{0, 3}, {10, 2}});
    Fill(b, {{2, 4}, {12, 1}});
    out.Union(a, b);
    // Here 0..3 and 2..6 overlap and become (0, 6), while 10..12 only touches 12..13, so both
    // stay.
    EXPECT_EQ(SpansOf(out), (Spans{{0, 6}, {10, 2}, {12, 1}}));
    // The first span of a was lengthened in place from 3 to 6, so an input must not be reused as
    // if unchanged.
    EXPECT_EQ(SpansOf(a), (Spans{{0, 6}, {10, 2}}));

    CSpanList c, d, touching;
    Fill(c, {{0, 3}});
    Fill(d, {{3, 2}});
    touching.Union(c, d);
    EXPECT_EQ(SpansOf(touching), (Spans{{0, 3}, {3, 2}}));
}

TEST(SpanList, SwapAndCopyFrom) {
    CSpanList a, b;
    Fill(a, {{0, 3}});
    Fill(b, {{5, 1}, {9, 4}});
    a.Swap(b);
    EXPECT_EQ(a.GetTotal(), 5);
    EXPECT_EQ(b.GetTotal(), 3);
    CSpanList copy;
    copy.CopyFrom(a);
    EXPECT_EQ(copy.GetTotal(), 5);  // the total travels with the spans
    EXPECT_EQ(Walk(copy), (std::vector<LONG>{5, 9, 10, 11, 12}));
}

// Random ascending, non-overlapping span lists (empty spans included) checked
// against a set of records for walks, Seek, Union and DeleteCurrent.
Spans RandomSpans(std::mt19937& rng) {
    Spans spans;
    LONG at = static_cast<LONG>(rng() % 4);
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
        const LONG length = static_cast<LONG>(rng() % 4);  // 0 allowed
        spans.emplace_back(at, length);
        // A step of 0 to 2 past the end yields touching spans as well as gaps.
        at += length + static_cast<LONG>(rng() % 3);
    }
    return spans;
}

std::set<LONG> Records(const Spans& spans) {
    std::set<LONG> out;
    for (auto [first, length] : spans)
        for (LONG r = first; r < first + length; ++r) out.insert(r);
    return out;
}

TEST(SpanList, FollowsASetModel) {
    // The fixed seed and plain modulo arithmetic give the same cases on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        const Spans sa = RandomSpans(rng);
        const Spans sb = RandomSpans(rng);
        CSpanList a, b, u;
        Fill(a, sa);
        Fill(b, sb);
        const std::set<LONG> ra = Records(sa);
        const std::vector<LONG> expectWalk(ra.begin(), ra.end());
        ASSERT_EQ(Walk(a), expectWalk);
        // The highest record possible is 35: start 3, six spans advancing by 5, then a last span
        // of 3. The range therefore covers misses on both sides.
        for (LONG r = -1; r < 40; ++r) ASSERT_EQ(a.Seek(r), ra.count(r) == 1) << r;

        // Union rewinds both inputs itself, so the cursor left by the Seek loop does not matter.
        // It may lengthen a or b, which is why the model was taken from sa and the deletion below
        // fills a new list.
        u.Union(a, b);
        std::set<LONG> ru = ra;
        for (LONG r : Records(sb)) ru.insert(r);
        ASSERT_EQ(Walk(u), std::vector<LONG>(ru.begin(), ru.end()));
        ASSERT_EQ(u.GetTotal(), static_cast<LONG>(ru.size()));
        for (LONG i = 1; i < u.GetSpanCount(); ++i)  // ascending, no overlap
            ASSERT_GE(u.GetSpans()[i].first, u.GetSpans()[i - 1].first + u.GetSpans()[i - 1].length);

        // Delete a random member of the model: later records move down by one.
        CSpanList d;
        Fill(d, sa);
        // Without a record there is no victim, and the modulo below would divide by zero.
        if (ra.empty()) continue;
        const LONG victim = *std::next(ra.begin(), static_cast<long>(rng() % ra.size()));
        ASSERT_TRUE(d.Seek(victim));
        const LONG position = d.DeleteCurrent();
        std::set<LONG> rd;
        for (LONG r : ra)
            if (r != victim) rd.insert(r > victim ? r - 1 : r);
        const auto next = rd.lower_bound(victim);
        // The first remaining record at or above the victim's number is the expected position. For
        // records 0, 1, 2, 5, 6 and victim 2 the model becomes 0, 1, 4, 5, giving 4; with none
        // left above, it is -1.
        ASSERT_EQ(position, next == rd.end() ? -1 : *next);
        ASSERT_EQ(Walk(d), std::vector<LONG>(rd.begin(), rd.end()));
        ASSERT_EQ(d.GetTotal(), static_cast<LONG>(rd.size()));
    }
}

}  // namespace
}  // namespace Brenmoor::CWCache
