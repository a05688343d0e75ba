#include "Platform/Base/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace Brenmoor::Platform {
namespace {

TEST(RandomTest, FillsLargeAndEmptyBuffers) {
    // A buffer larger than one kernel call hands out, so the loop is exercised.
    std::vector<unsigned char> big(40u << 20, 0);
    ASSERT_TRUE(FillRandom(big.data(), big.size()));
    // 40 MiB of zero bytes from a working source is beyond belief; so is a
    // zero tail, which would show the loop stopping early.
    std::size_t zeros = 0;
    for (std::size_t i = big.size() - 4096; i < big.size(); ++i) zeros += big[i] == 0;
    EXPECT_LT(zeros, 100u);
    EXPECT_TRUE(FillRandom(nullptr, 0));
}

TEST(RandomTest, TwoDrawsDiffer) {
    std::array<unsigned char, 32> a{}, b{};
    ASSERT_TRUE(FillRandom(a.data(), a.size()));
    ASSERT_TRUE(FillRandom(b.data(), b.size()));
    EXPECT_NE(a, b);
    const std::string id = RandomId();
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(RandomId(), id);
}

}  // namespace
}  // namespace Brenmoor::Platform
