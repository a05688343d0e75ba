/*
 * Checks that PageMemory starts zeroed, keeps its bytes through Populate and gives them up when
 * moved from.
 */
#include "Platform/Kernel/PageMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

using Brenmoor::Platform::PageMemory;

TEST(PageMemory, StartsZeroedAndPopulatingKeepsWhatItHolds) {
    constexpr size_t kSize = (4u << 20) + 100;  // not a whole number of pages
    PageMemory memory(kSize);
    ASSERT_NE(nullptr, memory.data());
    EXPECT_TRUE(std::all_of(memory.data(), memory.data() + kSize, [](BYTE b) { return b == 0; }));
    // The marks wrap at a byte: offset 0 holds 1, offset 255000 holds 0.
    for (size_t i = 0; i < kSize; i += 1000) memory.data()[i] = static_cast<BYTE>(i / 1000 + 1);
    memory.Populate(0, kSize);
    // With 4 KiB pages the range is widened to start at 4096 and span 905 bytes.
    memory.Populate(5000, 1);         // inside a page
    // Only 10 of the 50 bytes remain.
    memory.Populate(kSize - 10, 50);  // past the end: clipped
    memory.Populate(kSize + 10, 50);  // beyond: nothing
    for (size_t i = 0; i < kSize; i += 1000)
        ASSERT_EQ(static_cast<BYTE>(i / 1000 + 1), memory.data()[i]) << i;

    PageMemory moved(std::move(memory));
    EXPECT_EQ(nullptr, memory.data());
    EXPECT_EQ(kSize, moved.size());
    EXPECT_EQ(1, moved.data()[0]);
    EXPECT_EQ(nullptr, PageMemory(0).data());
}

}  // namespace
