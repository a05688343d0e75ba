/*
 * Checks the growth arithmetic of CMemBuffer, which bytes survive or are cleared when its size
 * changes, its bit moves, and the guarded memory routines. Expected capacities are worked out from
 * the growth step and the old capacity. Failures are checked through the text of the thrown
 * message, followed by a look at the data that must have stayed intact.
 */
#include "CWCache/MemBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "CWCache/Testing.h"

namespace Brenmoor::CWCache {
namespace {

using Testing::ThrownMessage;
using ::testing::HasSubstr;

TEST(MemBuffer, GrowthStepRoundsToSixteenAndCapacityToWholeSteps) {
    CMemBuffer small(1);
    EXPECT_EQ(small.GetGrowBy(), 16);
    // Zero fits the initial capacity of 0, so nothing is allocated.
    small.SetSize(0);
    EXPECT_EQ(small.GetData(), nullptr);
    small.SetSize(21);
    EXPECT_EQ(small.GetCapacity(), 32);
    CMemBuffer big(17);
    EXPECT_EQ(big.GetGrowBy(), 32);

    CMemBuffer block(4096);
    block.SetSize(1);
    EXPECT_EQ(block.GetCapacity(), 4096);
    block.SetSize(4096);
    EXPECT_EQ(block.GetCapacity(), 4096);
    // One byte too many needs a second step: 4097 rounds up to 8192, and half as much again as
    // 4096, 6144, rounds to the same.
    block.SetSize(4097);
    EXPECT_EQ(block.GetCapacity(), 8192);

    // A large block starts with an eighth to spare: a column read whole takes a
    // batch's inserts in the same block.
    CMemBuffer column;
    column.SetSize(1 << 20);
    const int first = column.GetCapacity();
    // 1048576 plus an eighth, 131072, is 1179648, already a multiple of 16.
    EXPECT_EQ(first, (1 << 20) + (1 << 17));
    column.SetSize((1 << 20) + 10000);
    EXPECT_EQ(column.GetCapacity(), first);
    column.SetSize(first + 1);  // then it grows by half, as any block
    // The request alone would round to 1179664; growth by half gives 1769472, which is larger and
    // wins.
    EXPECT_EQ(column.GetCapacity(), first * 3 / 2);
}

TEST(MemBuffer, ShrinkingKeepsTheBytes) {
    CMemBuffer b(16);
    std::memcpy(b.SetSize(10), "0123456789", 10);
    // Lowering the size only changes the count, so raising it again within the capacity uncovers
    // the same ten bytes.
    b.SetSize(2);
    b.SetSize(10);
    EXPECT_EQ(std::memcmp(b.GetData(), "0123456789", 10), 0);
}

TEST(MemBuffer, NegativeOrHugeSizesFailCleanlyAndKeepTheBlock) {
    CMemBuffer b(16);
    std::memcpy(b.SetSize(4), "abcd", 4);
    EXPECT_THAT(ThrownMessage([&] { b.SetSize(-1); }), HasSubstr("returned NULL"));
    // Rounded up to a multiple of 16 this is 2^31, one more than an int can hold, so it fails
    // before any allocation is tried.
    EXPECT_THAT(ThrownMessage([&] { b.SetSize(0x7FFFFFFF); }), HasSubstr("returned NULL"));
    EXPECT_EQ(b.GetSize(), 4);
    EXPECT_EQ(std::memcmp(b.GetData(), "abcd", 4), 0);
}

TEST(MemBuffer, SetSizeZeroedClearsEveryByteItAdds) {
    CMemBuffer b(16);
    std::memset(b.SetSize(16), 0xFF, 16);
    b.SetSize(4);
    b.SetSizeZeroed(12);  // within the capacity: the old bytes 4..11 are cleared
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.GetData()[i], 0xFF) << i;
    for (int i = 4; i < 12; ++i) EXPECT_EQ(b.GetData()[i], 0) << i;
    // Bytes 12 to 15 still hold 0xFF from the first fill and are carried along when the block
    // grows, so the clearing has to start at the old size, not at the old capacity.
    b.SetSizeZeroed(40);  // grown: the new block's bytes too
    for (int i = 12; i < 40; ++i) EXPECT_EQ(b.GetData()[i], 0) << i;
    b.SetSizeZeroed(2);  // shrinking clears nothing
    EXPECT_EQ(b.GetData()[3], 0xFF);
}

TEST(MemBuffer, MoveBitsHandlesOverlapInBothDirections) {
    // Both signs exercise both copy directions, and all four shifts are shorter than the 20 bits
    // moved, so source and destination overlap. The bits touched lie between 1 and 38, inside the
    // 64 that 8 bytes give.
    for (int shift : {-3, 3, -9, 9}) {
        CMemBuffer b(16);
        b.SetSizeZeroed(8);
        // Reference pattern: bit i set when i % 3 == 0, for bits 10..29.
        for (int i = 10; i < 30; ++i) b.SetBit(i, i % 3 == 0);
        b.MoveBits(10 + shift, 10, 20);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(b.GetBit(10 + shift + i), (10 + i) % 3 == 0) << shift << " " << i;
    }
    CMemBuffer none;
    EXPECT_EQ(none.GetBit(5), 0);
    none.SetBit(5, true);  // no block: nothing happens
}

TEST(MemBuffer, GuardedRoutinesCheckArgumentsInOrderBeforeTouchingMemory) {
    char a[8] = "abcdefg";
    // All three arguments are wrong here, and each following call mends one more, so the message
    // shows which check comes first.
    EXPECT_THAT(ThrownMessage([&] { MemCopy(nullptr, nullptr, -1); }), HasSubstr("NULL Destination"));
    EXPECT_THAT(ThrownMessage([&] { MemCopy(a, nullptr, -1); }), HasSubstr("NULL Source"));
    EXPECT_THAT(ThrownMessage([&] { MemCopy(a, a, -1); }), HasSubstr("Negative length"));
    EXPECT_THAT(ThrownMessage([&] { MemSet(nullptr, 0, 1); }), HasSubstr("NULL Destination"));
    EXPECT_THAT(ThrownMessage([&] { MemSet(a, 0, -1); }), HasSubstr("Negative length"));
    EXPECT_THAT(ThrownMessage([&] { MemMove(a, nullptr, 1); }), HasSubstr("NULL Source"));
    EXPECT_STREQ(a, "abcdefg");
    // The three bytes "abc" land on positions 1 to 3; a plain forward copy would have repeated the
    // first "a" instead.
    MemCopy(a + 1, a, 3);  // overlapping
    EXPECT_STREQ(a, "aabcefg");
}

}  // namespace
}  // namespace Brenmoor::CWCache
