#include "CWCache/StepYield.h"

#include <gtest/gtest.h>

namespace Brenmoor::CWCache {
namespace {

// The steps of a short loop go on; a loop that has held the processor for a
// slice yields, and then again only a slice after that yield; a loop that
// begins later does not pay for the time before it.
TEST(StepYieldTest, ALoopYieldsOnlyOnceItHasRunForASlice) {
    const CStepYield::Clock::time_point t = CStepYield::Clock::now();
    const auto slice = CStepYield::kSlice;
    CStepYield steps;
    steps.Start(t);
    EXPECT_FALSE(steps.Step(t));
    EXPECT_FALSE(steps.Step(t + slice / 2));
    EXPECT_TRUE(steps.Step(t + slice));
    EXPECT_FALSE(steps.Step(t + slice + slice / 2));
    EXPECT_TRUE(steps.Step(t + 2 * slice));

    steps.Start(t + 10 * slice);
    EXPECT_FALSE(steps.Step(t + 10 * slice + slice / 2));
}

}  // namespace
}  // namespace Brenmoor::CWCache
