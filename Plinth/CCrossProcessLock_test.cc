// The cross-process lock against a forked child that holds the mutex.
#include "Plinth/CCrossProcessLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"

namespace Brenmoor::CoreLibrary {
namespace {

using Testing::KillAfter;
using Testing::Spawn;
using Testing::WaitChild;

const WCHAR kName[] = u"Plinth test lock";

// A child process that takes the lock, tells the parent, and on the parent's word
// releases it and ends. Every wait is bounded.
class HoldingChild {
public:
    HoldingChild()
        : pid_(Spawn([this] {
              ::alarm(20);  // never outlive a stuck parent
              CCrossProcessLock lock(kName);
              if (!lock.Lock(5000)) return 1;
              toParent_.Send('L');
              if (toChild_.Receive(10000) != 'R') return 1;
              lock.Release();
              return 0;
          })) {}
    ~HoldingChild() {
        if (pid_ > 0) KillAfter(pid_, {});
    }
    // True when the child reports that it holds the lock.
    bool WaitUntilHeld() { return toParent_.Receive(10000) == 'L'; }
    // Asks the child to release the lock and exit; its exit status.
    int ReleaseAndExit() {
        toChild_.Send('R');
        return Reaped(WaitChild(pid_));
    }
    void Kill() { Reaped(KillAfter(pid_, {})); }

private:
    int Reaped(int status) {
        pid_ = -1;
        return status;
    }

    // Declared before the child starts: it writes and reads them.
    Testing::Pipe<> toParent_;
    Testing::Pipe<> toChild_;
    pid_t pid_ = -1;
};

TEST(CCrossProcessLock, WaitsForAHolderInAnotherProcess) {
    Testing::TestEnvironment env;
    CCrossProcessLock lock(kName);
    HoldingChild child;
    ASSERT_TRUE(child.WaitUntilHeld());
    EXPECT_FALSE(lock.Lock(50));  // timed out while the child holds it
    EXPECT_EQ(child.ReleaseAndExit(), 0);
    EXPECT_TRUE(lock.Lock(5000));
    lock.Release();
}

TEST(CCrossProcessLock, AHolderKilledWhileHoldingPassesTheLockOn) {
    Testing::TestEnvironment env;
    CCrossProcessLock lock(kName);
    HoldingChild child;
    ASSERT_TRUE(child.WaitUntilHeld());
    child.Kill();
    EXPECT_TRUE(lock.Lock(5000));  // abandoned counts as obtained
    lock.Release();

    HoldingChild next;  // and the object's state agrees with the mutex: it was given up
    EXPECT_TRUE(next.WaitUntilHeld());
    EXPECT_EQ(next.ReleaseAndExit(), 0);
}

TEST(CCrossProcessLock, LockDoesNotCountRecursion) {
    Testing::TestEnvironment env;
    CCrossProcessLock lock(kName);
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_TRUE(lock.Lock(0));
    lock.Release();  // one release gives it up
    HoldingChild child;
    EXPECT_TRUE(child.WaitUntilHeld());
    EXPECT_EQ(child.ReleaseAndExit(), 0);
    lock.Release();  // not held: nothing happens
}

TEST(CCrossProcessLock, DestroyingAHolderReleasesIt) {
    Testing::TestEnvironment env;
    {
        CCrossProcessLock lock(kName);
        ASSERT_TRUE(lock.Lock(0));
    }
    HoldingChild child;
    EXPECT_TRUE(child.WaitUntilHeld());
    EXPECT_EQ(child.ReleaseAndExit(), 0);
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
