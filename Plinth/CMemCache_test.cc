/*
 * Checks the allocation sizes after growing and cutting, the transfer of contents between buffers,
 * and the error numbers of failing calls. The sizes expected follow from the rounding to the
 * aperture and the doubling in SetSize.
 */
#include "Plinth/CMemCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {
namespace {

TEST(CMemCache, GrowsInApertureStepsAndNeverShrinksThroughSetSize) {
    CMemCache cache(20);
    EXPECT_EQ(cache.VoidPtr(), nullptr);
    cache.SetSize(33);  // aperture 20 is 32
    EXPECT_EQ(cache.getAllocated(), 64u);
    cache.SetSize(10);
    EXPECT_EQ(cache.getAllocated(), 64u);
    EXPECT_EQ(cache.getUsed(), 10u);
    cache.SetSize(65);  // at least twice the allocation, so repeated growth is linear
    EXPECT_EQ(cache.getAllocated(), 128u);
    // 300 rounds up to 320, ten steps of 32, which is more than twice 128, so here the rounding
    // decides and not the doubling.
    cache.SetSize(300);
    EXPECT_EQ(cache.getAllocated(), 320u);
}

TEST(CMemCache, SetApetureCutsASingleStepAllocation) {
    CMemCache cache(64);
    cache.SetSize(10);
    EXPECT_EQ(cache.getAllocated(), 64u);
    // The 64 bytes are a single step of the old aperture, so they may be cut; the 10 in use need
    // one step of 16.
    cache.SetApeture(0);  // becomes 16
    EXPECT_EQ(cache.getAllocated(), 16u);
    EXPECT_EQ(cache.getUsed(), 10u);
}

TEST(CMemCache, CopyExchangeAndMakeBstr) {
    CMemCache source(16);
    // Eight bytes cover the three letters and the 0, so xyz is not copied in.
    std::memcpy(source.SetSize(8), u"abc\0xyz", 8);  // text stops at its 0
    CMemCache copy;
    copy.Copy(&source);
    EXPECT_EQ(copy.getUsed(), 8u);
    EXPECT_EQ(std::memcmp(copy.VoidPtr(), source.VoidPtr(), 8), 0);

    BSTR text = nullptr;
    copy.MakeBstr(&text);
    EXPECT_EQ(std::u16string(text), u"abc");
    SysFreeString(text);

    CMemCache unterminated;
    std::memcpy(unterminated.SetSize(4), u"hi", 4);  // no terminator in the bytes in use
    unterminated.MakeBstr(&text);
    EXPECT_EQ(SysStringLen(text), 2u);
    SysFreeString(text);

    CMemCache empty;
    // copy receives the null buffer of empty, so its MakeBstr then gives null and not an empty
    // BSTR.
    empty.Exchange(&copy);
    EXPECT_EQ(copy.VoidPtr(), nullptr);
    EXPECT_EQ(empty.getUsed(), 8u);
    copy.MakeBstr(&text);
    EXPECT_EQ(text, nullptr);
}

TEST(CMemCache, FailuresAreErrorsOfTheFamily) {
    CMemCache cache;
    try {
        cache.MakeBstr(nullptr);
        FAIL();
    } catch (const XAbcBase& e) {
        EXPECT_EQ(e.GetRootErrorNumber(), 773);
        // rfind with position 0 tests for a prefix, so the description may go on after this text.
        EXPECT_EQ(std::u16string(e.GetRootErrorDescription().c_str())
                      .rfind(u"Null passed to CMemCache::MakeBstr.", 0),
                  0u);
    }
    try {
        cache.SetSize(std::numeric_limits<std::size_t>::max() - 3);  // would wrap when rounded up
        FAIL();
    } catch (const XAbcBase& e) {
        EXPECT_EQ(e.GetRootErrorNumber(), 770);
    }
    // The size is refused before anything is allocated, so the cache is still as it was
    // constructed.
    EXPECT_EQ(cache.getAllocated(), 0u);
    EXPECT_EQ(cache.getUsed(), 0u);
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
