/*
 * Exercises the lock between processes through forked children, and within one process through
 * several lock objects. Children are forked early and mostly wait on a pipe until the test holds
 * the lock they are to meet; they answer with a character or with their exit code, where 0 is
 * success and other numbers tell which step failed. That a process is still blocked is judged by
 * no character arriving within a short wait.
 */
#include "CWCache/ReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::CWCache {
namespace {

using namespace Brenmoor::Testing;

// GoogleTest builds a new fixture for each test, so `env` is never shared between tests.
class ReadWriteLockTest : public ::testing::Test {
protected:
    Brenmoor::Testing::TestEnvironment env;
};

// Children are forked before the test process takes a lock: a forked child
// would share the parent's lock description and so keep its lock alive.

TEST_F(ReadWriteLockTest, ReadersShareAndExcludeAWriter) {
    // One pipe per child: on a shared pipe either child could take the character meant for the
    // other.
    Pipe goRead, goWrite;
    const pid_t reader = Spawn([&] {
        if (goRead.Receive(10000) != 'r') return 2;
        CReadWriteLock other("DataOrders");
        // The parent still reads, so sharing succeeds and the upgrade must fail. Both timeouts are
        // 0 because the parent is itself waiting for this child to end.
        return other.LockRead(0) && !other.LockWrite(0) ? 0 : 1;
    });
    const pid_t excluded = Spawn([&] {
        if (goWrite.Receive(10000) != 'w') return 2;
        CReadWriteLock other("DataOrders");
        // The 50 ms attempt also covers a wait that starts and then runs out.
        return !other.LockRead(0) && !other.LockWrite(0) && !other.LockRead(50) ? 0 : 1;
    });
    CReadWriteLock lock("DataOrders");
    ASSERT_TRUE(lock.LockRead(INFINITE));
    goRead.Send('r');
    EXPECT_EQ(WaitChild(reader), 0);
    ASSERT_TRUE(lock.Unlock());
    ASSERT_TRUE(lock.LockWrite(INFINITE));
    goWrite.Send('w');
    EXPECT_EQ(WaitChild(excluded), 0);
}

TEST_F(ReadWriteLockTest, AWriterWaitsForEveryReader) {
    Pipe events, release, go;
    // Reader B holds on until told to release.
    const pid_t readerB = Spawn([&] {
        CReadWriteLock b("T");
        if (!b.LockRead(INFINITE)) return 1;
        events.Send('b');
        return release.Receive(10000) == 'x' ? 0 : 2;
    });
    const pid_t writer = Spawn([&] {
        if (go.Receive(10000) != 'g') return 2;
        CReadWriteLock w("T");
        if (!w.LockWrite(INFINITE)) return 1;
        events.Send('w');
        return 0;
    });
    // B must hold its lock before the writer is let go, or the writer could get in first.
    ASSERT_EQ(events.Receive(10000), 'b');
    CReadWriteLock a("T");
    ASSERT_TRUE(a.LockRead(INFINITE));
    go.Send('g');
    EXPECT_EQ(events.Receive(100), 0);
    a.Unlock();  // B still reads: the writer must keep waiting
    EXPECT_EQ(events.Receive(200), 0);
    // B returns on this character, and the destructor of its lock object releases the last read
    // hold.
    release.Send('x');
    EXPECT_EQ(events.Receive(10000), 'w');
    EXPECT_EQ(WaitChild(readerB), 0);
    EXPECT_EQ(WaitChild(writer), 0);
}

TEST_F(ReadWriteLockTest, AReaderWaitsForTheWriter) {
    Pipe events, go;
    const pid_t reader = Spawn([&] {
        if (go.Receive(10000) != 'g') return 2;
        CReadWriteLock r("T");
        if (!r.LockRead(INFINITE)) return 1;
        events.Send('r');
        return 0;
    });
    CReadWriteLock w("T");
    // Taken before 'g' is sent, so the reader is sure to find the table locked.
    ASSERT_TRUE(w.LockWrite(INFINITE));
    go.Send('g');
    EXPECT_EQ(events.Receive(200), 0);
    w.Unlock();
    EXPECT_EQ(events.Receive(10000), 'r');
    EXPECT_EQ(WaitChild(reader), 0);
}

TEST_F(ReadWriteLockTest, TwoProcessesThatReadThenCommitBothFinish) {
    const auto readThenCommit = [](const Meet& meet) {
        CReadWriteLock lock("Shared");
        if (!lock.LockRead(INFINITE)) return 1;
        if (!meet()) return 2;  // both hold the read lock now
        // Each process now wants what the other's read hold prevents. This returns in both only
        // because a waiting upgrade gives its own read hold up.
        if (!lock.LockWrite(INFINITE)) return 3;
        // Holding on for a moment makes it likely that the other process really has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.Unlock();
        return 0;
    };
    EXPECT_EQ(RunMeeting(readThenCommit, readThenCommit), std::make_pair(0, 0));
}

TEST_F(ReadWriteLockTest, AKilledHolderReleasesTheTable) {
    // One round for each kind of hold. `lock` ends with the loop body, so the next child is forked
    // while the parent holds nothing.
    for (bool writer : {true, false}) {
        Pipe events;
        const pid_t holder = Spawn([&] {
            CReadWriteLock lock("Killed");
            if (!(writer ? lock.LockWrite(INFINITE) : lock.LockRead(INFINITE))) return 1;
            events.Send('h');
            ::pause();
            return 0;
        });
        ASSERT_EQ(events.Receive(10000), 'h');
        CReadWriteLock lock("Killed");
        // A write attempt conflicts with either kind of hold, so its failure shows that the child
        // really has the lock.
        EXPECT_FALSE(lock.LockWrite(0));
        EXPECT_EQ(KillAfter(holder, {}), kSignalled);
        EXPECT_TRUE(lock.LockWrite(10000)) << writer;
        lock.Unlock();
    }
}

TEST_F(ReadWriteLockTest, LockNamesFoldLetterCaseAndAnEmptyNameIsOneLock) {
    EXPECT_EQ(CReadWriteLock::LockFilePath("DataOrders"),
              CReadWriteLock::LockFilePath("dataORDERS"));
    EXPECT_NE(CReadWriteLock::LockFilePath("DataOrders"),
              CReadWriteLock::LockFilePath("DataOrder"));
    // Two lock objects conflict even inside one process, so a refusal here proves that both names
    // lead to one lock, without a child.
    CReadWriteLock upper("DataOrders"), lower("dataorders");
    ASSERT_TRUE(upper.LockWrite(0));
    EXPECT_FALSE(lower.LockRead(0));
    CReadWriteLock unnamed(nullptr), empty("");
    ASSERT_TRUE(unnamed.LockWrite(0));
    EXPECT_FALSE(empty.LockRead(0));
}

TEST_F(ReadWriteLockTest, ASoleReaderUpgradesInPlaceAndUnlockIsHarmlessWhenIdle) {
    CReadWriteLock lock("Upgrade");
    EXPECT_TRUE(lock.Unlock());
    ASSERT_TRUE(lock.LockRead(INFINITE));
    // With a timeout of 0 there is no waiting, so success means the read hold was converted on the
    // spot.
    ASSERT_TRUE(lock.LockWrite(0));
    EXPECT_TRUE(lock.IsWriteHeld());
    CReadWriteLock other("Upgrade");
    EXPECT_FALSE(other.LockRead(0));
}

TEST_F(ReadWriteLockTest, AThreadNeverWaitsForAHoldItKeepsThroughAnotherObject) {
    using Brenmoor::CoreLibrary::XAbcBase;
    CReadWriteLock a("Self"), b("SELF");
    ASSERT_TRUE(a.LockRead(INFINITE));
    ASSERT_TRUE(b.LockRead(INFINITE));
    EXPECT_THROW(b.LockWrite(INFINITE), XAbcBase) << "only this thread could end the wait";
    EXPECT_TRUE(b.IsReadHeld()) << "refused before the read hold was given up";
    // Unlike the refused call above, this one gets as far as trying and costs `b` its read hold;
    // the next LockWrite starts from nothing.
    EXPECT_FALSE(b.LockWrite(0)) << "a bounded wait just runs out";
    a.Unlock();
    ASSERT_TRUE(b.LockWrite(INFINITE));
    EXPECT_THROW(a.LockRead(INFINITE), XAbcBase);
    // Another thread of the process is refused while the write hold lasts, and waits
    // as usual (no error) until it ends.
    std::atomic<bool> refused{false};
    std::thread other([&] {
        CReadWriteLock c("self");
        refused = !c.LockRead(0);
        EXPECT_TRUE(c.LockRead(INFINITE));
    });
    // Unlocking before the thread has been refused could let its first attempt succeed.
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] { return refused.load(); }));
    b.Unlock();
    other.join();
    // `b` has unlocked and `c` went with its thread, so neither a lock nor a remembered holder
    // stands in the way.
    EXPECT_TRUE(a.LockWrite(INFINITE)) << "nothing of the others is left";
}

}  // namespace
}  // namespace Brenmoor::CWCache
