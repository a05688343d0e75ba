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

}  // namespace
}  // namespace Brenmoor::CoreLibrary
