// The cross-process lock against a forked child that holds the mutex.
#include "Plinth/CCrossProcessLock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Base/TestSupport.h"

namespace Brenmoor::CoreLibrary {
namespace {

const WCHAR kName[] = u"Plinth test lock";

// A child process that takes the lock, tells the parent, and on the parent's word
// releases it and ends. Every wait is bounded.
class HoldingChild {
public:
    HoldingChild() {
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) RunChild();
        ::close(toParent_[1]);
        ::close(toChild_[0]);
    }
    ~HoldingChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(toParent_[0]);
        ::close(toChild_[1]);
    }
    // True when the child reports that it holds the lock.
    bool WaitUntilHeld() { return ReadByte(toParent_[0]) == 'L'; }
    // Asks the child to release the lock and exit; its exit status.
    int ReleaseAndExit() {
        char c = 'R';
        if (::write(toChild_[1], &c, 1) != 1) return -1;
        return Reap();
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        Reap();
    }

private:
    static char ReadByte(int fd) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, 10000) != 1 || ::read(fd, &c, 1) != 1) return 0;
        return c;
    }
    int Reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    [[noreturn]] void RunChild() {
        ::alarm(20);  // never outlive a stuck parent
        ::close(toParent_[0]);
        ::close(toChild_[1]);
        int status = 1;
        {
            CCrossProcessLock lock(kName);
            char c = 'L';
            if (lock.Lock(5000) && ::write(toParent_[1], &c, 1) == 1 &&
                ReadByte(toChild_[0]) == 'R') {
                lock.Release();
                status = 0;
            }
        }
        ::_exit(status);
    }

    int toParent_[2];
    int toChild_[2];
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
