#include "Platform/Kernel/Thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

using Brenmoor::Platform::StartThread;

// The handle is signalled once the procedure returned and what it captured is gone,
// not before; closing it then joins the thread.
TEST(Thread, TheHandleIsSignalledWhenTheProcedureHasReturned) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    const HANDLE thread =
        StartThread([released, captured = std::move(captured)] { released.wait(); });
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    release.set_value();
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
}

// Closing the handle of a thread that still runs lets it finish alone.
TEST(Thread, AThreadWhoseHandleIsClosedRunsToItsEnd) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const HANDLE thread = StartThread([released, finished] {
        released.wait();
        finished->set_value();
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    release.set_value();
    done.wait();
}

}  // namespace
