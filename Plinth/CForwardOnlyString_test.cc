#include "Plinth/CForwardOnlyString.h"

#include <gtest/gtest.h>

#include <string>

namespace Brenmoor::CoreLibrary {
namespace {

std::u16string Text(const CForwardOnlyString& s) {
    return s.c_str() == nullptr ? std::u16string() : std::u16string(s.c_str(), s.Length());
}

TEST(CForwardOnlyString, EmptyHasNoBuffer) {
    CForwardOnlyString s;
    EXPECT_EQ(s.c_str(), nullptr);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_TRUE(s.Append(nullptr));
    EXPECT_TRUE(s.Append(u""));
    EXPECT_TRUE(s.Append(u"abc", 0));
    EXPECT_FALSE(s.Append(u'x', 0));
    EXPECT_FALSE(s.Append(u'x', -3));
    EXPECT_EQ(s.c_str(), nullptr);
    EXPECT_EQ(s.getUsed(), 0u);
}

TEST(CForwardOnlyString, AppendsKeepTheTerminatorAndTheByteCount) {
    CForwardOnlyString s;
    s += u"ab";
    s += u'c';
    s.Append(u'-', 3);
    s.Append(u"xyz", 2);
    const WCHAR* list[] = {u"1", nullptr, u"23"};
    s.Append(list, 3);
    const int lengths[] = {1, 5, 2};
    s.Append(list, lengths, 3);
    EXPECT_EQ(Text(s), u"abc---xy123123");
    EXPECT_EQ(s.c_str()[s.Length()], 0);
    EXPECT_EQ(s.getUsed(), (s.Length() + 1) * 2);
}

TEST(CForwardOnlyString, ShortTextIsPaddedWithZeroCharacters) {
    CForwardOnlyString s;
    s.Append(u"ab", 4);
    EXPECT_EQ(s.Length(), 4u);
    EXPECT_EQ(Text(s), std::u16string(u"ab\0\0", 4));
}

// A result of many small appends must not reallocate once per aperture step.
TEST(CForwardOnlyString, GrowsGeometrically) {
    CForwardOnlyString s;
    int moves = 0;
    std::size_t allocated = 0;
    for (int i = 0; i < 200000; ++i) {
        s += u'x';
        if (s.getAllocated() != allocated) ++moves, allocated = s.getAllocated();
    }
    EXPECT_EQ(s.Length(), 200000u);
    EXPECT_LT(moves, 40);
}

// The buffer of a large string that goes away is written into by the next large one,
// which keeps its own earlier text and aperture-independent contents.
TEST(CForwardOnlyString, ALargeBufferIsTakenOverByTheNextLargeString) {
    CForwardOnlyString drain;  // takes whatever an earlier test left behind
    drain.Append(u'd', 1 << 20);
    const void* released;
    std::size_t releasedBytes;
    {
        CForwardOnlyString first(3 * 65536);  // an allocation no power of two
        first.Append(u'a', 3 << 20);
        released = first.VoidPtr();
        releasedBytes = first.getAllocated();
    }
    CForwardOnlyString next;
    next.Append(u"head");
    next.Append(u'b', 1 << 20);  // past 1 MiB: the kept buffer is taken over
    EXPECT_EQ(next.VoidPtr(), released);
    EXPECT_EQ(next.getAllocated(), releasedBytes);
    next.Append(u"tail");
    EXPECT_EQ(Text(next), u"head" + std::u16string(1 << 20, u'b') + u"tail");
    EXPECT_EQ(Text(drain), std::u16string(1 << 20, u'd'));
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
