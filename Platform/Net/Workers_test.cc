/*
 * Checks that tasks given to RunOnWorker run at the same time, on new threads as well as waiting
 * ones, and that the pool still works in a forked child.
 */
#include "Platform/Net/Workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "Platform/Base/TestSupport.h"

namespace Brenmoor::Platform::Net {
namespace {

using namespace std::chrono_literals;

// Each task waits for the other: they can only finish when both run at once, whether
// the pool had idle threads or not.
bool TwoTasksMeet() {
    std::promise<void> a, b;
    std::promise<bool> metA, metB;
    auto resultA = metA.get_future(), resultB = metB.get_future();
    RunOnWorker([&] {
        a.set_value();
        // The wait has a limit, so a pool that ran the tasks one after the other would give false
        // instead of hanging the test.
        metA.set_value(b.get_future().wait_for(Brenmoor::Testing::kPatience) ==
                       std::future_status::ready);
    });
    RunOnWorker([&] {
        b.set_value();
        metB.set_value(a.get_future().wait_for(Brenmoor::Testing::kPatience) ==
                       std::future_status::ready);
    });
    return resultA.get() && resultB.get();
}

TEST(Workers, TasksRunSideBySideOnNewAndReusedThreads) {
    EXPECT_TRUE(TwoTasksMeet());
    EXPECT_TRUE(TwoTasksMeet()) << "with the first two threads idle";
}

TEST(Workers, AForkedChildRunsTasksThoughItsParentHadIdleThreads) {
    // Makes the parent's pool exist, with threads of its own, before the fork.
    ASSERT_TRUE(TwoTasksMeet());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::promise<void> ran;
        auto done = ran.get_future();
        RunOnWorker([&] { ran.set_value(); });
        // Leaves without the parent's exit handlers or the rest of the test run; the exit status
        // carries the result.
        _exit(done.wait_for(Brenmoor::Testing::kPatience) == std::future_status::ready ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace Brenmoor::Platform::Net
