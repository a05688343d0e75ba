/*
 * Follows one text through counting, lookup in another case, a cut copy and removal, then tries
 * lengths at and just over the limit. The steps share the process's one table and build on each
 * other, so their order matters.
 */
#include "Platform/Windows/Atom.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AtomTest, TextsAreCountedComparedWithoutCaseAndMayBeLong) {
    const ATOM shop = GlobalAddAtomW(u"Shop");
    ASSERT_GE(shop, 0xC000);
    EXPECT_EQ(GlobalAddAtomW(u"SHOP"), shop);  // counted twice, first case kept
    EXPECT_EQ(GlobalFindAtomW(u"shop"), shop);
    WCHAR buffer[3];
    EXPECT_EQ(GlobalGetAtomNameW(shop, buffer, 3), 2u);  // cut to fit, NUL-terminated
    EXPECT_EQ(std::u16string(buffer), u"Sh");
    EXPECT_EQ(GlobalDeleteAtomW(shop), 0);
    // Two additions less one delete leave a count of 1.
    EXPECT_EQ(GlobalFindAtomW(u"Shop"), shop);
    EXPECT_EQ(GlobalDeleteAtomW(shop), 0);
    EXPECT_EQ(GlobalFindAtomW(u"Shop"), 0);
    EXPECT_EQ(GlobalDeleteAtomW(shop), shop);  // already gone

    const std::u16string longest(kMaxAtomLength, u'n');
    const ATOM big = GlobalAddAtomW(longest.c_str());
    std::u16string text;
    ASSERT_TRUE(Brenmoor::Platform::AtomText(big, &text));
    EXPECT_EQ(text, longest);
    GlobalDeleteAtomW(big);

    const std::u16string tooLong(kMaxAtomLength + 1, u'n');
    for (LPCWSTR refused : {static_cast<LPCWSTR>(nullptr), u"", tooLong.c_str()})
        EXPECT_EQ(GlobalAddAtomW(refused), 0);
    // 0xC123 is given out only when the 291 numbers below it are taken.
    EXPECT_EQ(GlobalGetAtomNameW(0xC123, buffer, 3), 0u);
}

}  // namespace
