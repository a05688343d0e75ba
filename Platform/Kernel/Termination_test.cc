#include "Platform/Kernel/Termination.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "Platform/Base/TestSupport.h"

namespace {

using Brenmoor::Platform::TerminationRequests;

// Counts the calls and lets the test wait for them.
class Calls {
public:
    void Add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Brenmoor::Testing::kPatience,
                                 [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

sighandler_t Disposition(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

TEST(TerminationRequests, SignalsBecomeCallsAndThePreviousDispositionsReturn) {
    ::signal(SIGINT, SIG_IGN);
    {
        Calls calls;
        TerminationRequests requests([&] { calls.Add(); });
        ASSERT_EQ(0, ::raise(SIGTERM)) << "the process lives on";
        EXPECT_TRUE(calls.WaitFor(1));
        ASSERT_EQ(0, ::raise(SIGINT));
        EXPECT_TRUE(calls.WaitFor(2));
        EXPECT_THROW(TerminationRequests([] {}), std::logic_error) << "one object at a time";
    }
    EXPECT_EQ(SIG_DFL, Disposition(SIGTERM));
    EXPECT_EQ(SIG_IGN, Disposition(SIGINT));
    ::signal(SIGINT, SIG_DFL);

    Calls again;
    TerminationRequests next([&] { again.Add(); });  // free to be taken once more
    ASSERT_EQ(0, ::raise(SIGTERM));
    EXPECT_TRUE(again.WaitFor(1));
}

}  // namespace
