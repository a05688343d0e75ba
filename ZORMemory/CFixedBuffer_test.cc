// The block pool: chains across blocks, exhaustion and its integrity errors.

#include "ZORMemory/CFixedBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace Brenmoor::ZORMemory {
namespace {

// Runs a call and gives the root error number of the exception it raises, or 0 if it raises none,
// so the tests can compare plain numbers. The tests use pools of a few blocks, where exhaustion
// and reuse can be counted by hand.
LONG RootNumber(const std::function<void()>& f) {
    try {
        f();
    } catch (const CoreLibrary::XAbcBase& e) {
        return e.GetRootErrorNumber();
    }
    return 0;
}

TEST(CFixedBufferTest, ValuesSpanBlocksAndFreedBlocksServeAgain) {
    CFixedBuffer pool;
    pool.Configure(16, 4, 3);
    const std::string a(40, 'a');  // three blocks
    LONG ha = pool.Set(a.data(), a.size());
    ASSERT_NE(-1, ha);
    // Four blocks make 64 bytes and the first value holds three of them, although it fills only 40
    // of their 48 bytes.
    EXPECT_EQ(16u, pool.FreeSpace());
    EXPECT_EQ(-1, pool.Set(a.data(), 17)) << "two blocks needed, one free";
    LONG hb = pool.Set("0123456789abcdef", 16);
    ASSERT_NE(-1, hb);
    EXPECT_EQ(0u, pool.FreeSpace());

    std::string back(40, '\0');
    ASSERT_TRUE(pool.Get(ha, back.data()));
    EXPECT_EQ(a, back);
    pool.Delete(ha);
    EXPECT_EQ(48u, pool.FreeSpace());
    // The freed blocks 0, 1 and 2 are popped as 2, 1, 0, so this value reads back correctly only
    // if Get follows the links.
    const std::string c(48, 'c');
    LONG hc = pool.Set(c.data(), c.size());
    ASSERT_NE(-1, hc);
    std::string again(48, '\0');
    ASSERT_TRUE(pool.Get(hc, again.data()));
    EXPECT_EQ(c, again);
    EXPECT_NE(-1, pool.Set("", 0)) << "an empty value takes a handle and no block";
    EXPECT_EQ(-1, pool.Set("", 0)) << "no handle is left";
}

TEST(CFixedBufferTest, ATextIsStoredWithItsTerminatorAcrossBlocks) {
    // The terminator in the text's last block, alone in a block of its own, and in
    // a later block than a text that spans two.
    for (size_t characters : {2047u, 2048u, 3000u}) {
        // With the terminator the sizes are 4096, 4098 and 6002 bytes, which take one, two and two
        // blocks.
        CFixedBuffer pool;
        pool.Configure(CFixedBuffer::kBlockSize, 2, 1);
        const std::u16string text(characters, u'x');
        LONG h = pool.Set(text.data(), characters * 2, 2);
        ASSERT_NE(-1, h) << characters;
        ASSERT_EQ(characters * 2 + 2, pool.Length(h));
        // Filled with question marks so that the final zero must come from the pool.
        std::u16string back(characters + 1, u'?');
        ASSERT_TRUE(pool.Get(h, back.data()));
        EXPECT_EQ(text + u'\0', back) << characters;
    }
}

TEST(CFixedBufferTest, BadHandlesRaise) {
    CFixedBuffer pool;
    pool.Configure(16, 1, 1);
    // With one handle, 0 is the sole index in range, so 1 and -1 test both sides.
    EXPECT_EQ(8965, RootNumber([&] { pool.Delete(1); }));
    EXPECT_EQ(8965, RootNumber([&] { pool.Length(-1); }));
    // One byte is enough, as a refused Get copies nothing.
    char byte;
    EXPECT_FALSE(pool.Get(0, &byte)) << "a free handle has no value";
}

}  // namespace
}  // namespace Brenmoor::ZORMemory
