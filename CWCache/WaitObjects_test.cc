/*
 * Runs a mutex and a manual-reset event through a guard and a group against kernel objects, with
 * zero time-outs wherever a wait could otherwise block.
 */
#include "CWCache/WaitObjects.h"

#include <gtest/gtest.h>

#include "Platform/Base/TestSupport.h"

namespace Brenmoor::CWCache {
namespace {

TEST(WaitObjects, GuardsAndGroupsTakeAndReleaseTheirObjects) {
    Brenmoor::Testing::TestEnvironment env;
    CNamedMutex mutex(false, "CWCacheTestMutex");
    CNamedEvent event(true, true, "CWCacheTestEvent");
    {
        CWaitGuard guard(mutex, true);
        EXPECT_TRUE(guard.IsAcquired());
    }
    // The false passed here has no effect, because the existing event keeps its signalled state;
    // both handles then see each Set and Reset.
    CNamedEvent again(false, true, "CWCacheTestEvent");  // opens the existing, signalled event
    EXPECT_TRUE(again.Lock(0));
    ASSERT_TRUE(event.Reset());
    EXPECT_FALSE(again.Lock(0));
    ASSERT_TRUE(event.Set());
    CWaitObject* objects[] = {&event, &mutex};
    CWaitGroup group(objects, 2, false);
    // Index 0 is the event and index 1 the mutex, and both must be ready at once.
    EXPECT_EQ(group.Wait(0, true), WAIT_OBJECT_0);
    EXPECT_TRUE(group.IsHeld(0));
    EXPECT_TRUE(group.IsHeld(1));
    EXPECT_TRUE(group.Release());
    EXPECT_FALSE(group.IsHeld(1));
    CNamedMutex unnamed(false, nullptr);
    EXPECT_TRUE(unnamed.Lock(0));
    EXPECT_TRUE(unnamed.Unlock());
}

}  // namespace
}  // namespace Brenmoor::CWCache
