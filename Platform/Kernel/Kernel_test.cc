/*
 * Checks mutexes, events, multiple waits and FileLock across threads and forked processes. Most
 * tests set up a TestEnvironment first and then create their objects in it. Child processes report
 * through their exit code, where 0 means success, and events or a pipe fix the order of steps
 * between parent and child. Threads stand in for other owners, because a mutex lets its own thread
 * in again.
 */
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Brenmoor::Platform::FileLock;
using Brenmoor::Testing::KillAfter;
using Brenmoor::Testing::Pipe;
using Brenmoor::Testing::Spawn;
using Brenmoor::Testing::WaitChild;

// Keeps a handle closed at the end of a test.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        // A test that closes the handle itself must set h to null, or it would be closed twice.
        if (h != nullptr) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

// The thread ends right after its wait, so a mutex it obtained is left abandoned and the next
// waiter gets WAIT_ABANDONED. The join makes `result` ready to read.
DWORD WaitInOtherThread(HANDLE h, DWORD milliseconds) {
    DWORD result = 0;
    std::thread([&] { result = WaitForSingleObject(h, milliseconds); }).join();
    return result;
}

// A static object's destructor may open a named object after the exiting thread's
// own destructors have run (a module's shutdown): the name still resolves.
TEST(Kernel, ANamedObjectOpensAtExitAfterTheThreadsDestructors) {
    const pid_t child = Spawn([] {
        // Opens the name once on this thread before exit, so that the handler below runs with
        // per-thread state that has already been used.
        CloseHandle(CreateMutexW(nullptr, FALSE, u"AtExit"));
        std::atexit([] {
            const HANDLE m = CreateMutexW(nullptr, FALSE, u"AtExit");
            // std::_Exit ends the process at once with status 2, replacing the 0 passed to
            // std::exit.
            if (m == nullptr) std::_Exit(2);
            CloseHandle(m);
        });
        // std::exit destroys the calling thread's thread_local objects first and runs the atexit
        // handlers afterwards, which is the order under test. The return below is not reached.
        std::exit(0);
        return 1;
    });
    EXPECT_EQ(WaitChild(child), 0);
}
TEST(Kernel, MutexIsRecursiveAndOwnedByOneThread) {
    Brenmoor::Testing::TestEnvironment env;
    // The same steps run for an unnamed and a named mutex. The cast gives both list elements one
    // type; a bare nullptr would not match the string.
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"Recursive"}) {
        // Created with initial ownership, so this is level one. The wait below makes it two, the
        // two successful releases bring it to one and then zero, and a third release must fail.
        Handle m(CreateMutexW(nullptr, TRUE, name));
        ASSERT_NE(m.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
        EXPECT_EQ(WaitInOtherThread(m, 20), WAIT_TIMEOUT);    // a timed wait that runs out

        DWORD releasedByOther = TRUE;
        // The error code is read in the thread whose call failed, before that thread ends.
        std::thread([&] { releasedByOther = ReleaseMutex(m) ? 0 : GetLastError(); }).join();
        EXPECT_EQ(releasedByOther, ERROR_NOT_OWNER);

        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_EQ(WaitInOtherThread(m, 0), WAIT_TIMEOUT) << "one level is still held";
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        // The other thread takes it and ends without releasing it.
        EXPECT_EQ(WaitInOtherThread(m, 1000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED) << "its owner thread ended";
        // WAIT_ABANDONED still grants ownership, so it needs a release like any other successful
        // wait.
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
        EXPECT_TRUE(ReleaseMutex(m));
    }
}

TEST(Kernel, NamedObjectsExistWhileAHandleIsOpen) {
    Brenmoor::Testing::TestEnvironment env;
    Handle first(CreateEventW(nullptr, TRUE, FALSE, u"Shared"));
    ASSERT_NE(first.h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    {
        // Asks for an automatic event that starts signalled. If those flags were applied, the wait
        // below would succeed instead of timing out. The narrow-character call must also reach the
        // same object as the wide one.
        Handle second(CreateEventA(nullptr, FALSE, TRUE,
                                   "Shared"));  // flags of an existing event are ignored
        ASSERT_NE(second.h, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
        Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Shared"));
        ASSERT_NE(opened.h, nullptr);
        EXPECT_TRUE(SetEvent(opened));
        // Two successful waits in a row through different handles show both that the state is
        // shared and that a wait does not reset it.
        EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "still manual reset";
    }
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"shared"), nullptr)
        << "names are case-sensitive";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Shared"), nullptr) << "an event holds the name";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // `second` and `opened` were closed at the end of the block above, so this is the last handle.
    // The failed opens in between must not have kept the object alive.
    CloseHandle(first.h);
    first.h = nullptr;
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Shared"), nullptr) << "the last handle closed";
    Handle again(CreateEventW(nullptr, TRUE, FALSE, u"Shared"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT)
        << "made anew, with the new initial state";

    // One character over the limit is refused; substr(1) drops one and leaves exactly MAX_PATH,
    // the longest name accepted.
    std::u16string tooLong(MAX_PATH + 1, u'x');
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    Handle longest(CreateMutexW(nullptr, FALSE, tooLong.substr(1).c_str()));
    EXPECT_NE(longest.h, nullptr);
}

TEST(Kernel, MutexAndEventAreSharedBetweenProcesses) {
    Brenmoor::Testing::TestEnvironment env;
    // Both events are made before the fork, so the child's OpenEventW calls are sure to find them.
    Handle held(CreateEventW(nullptr, TRUE, FALSE, u"ChildHolds"));
    Handle release(CreateEventW(nullptr, FALSE, FALSE, u"ParentSaysRelease"));
    pid_t child = Spawn([] {
        // The child has to be the creator, as only then does the initial-owner flag take effect.
        // It signals `held` afterwards, and the parent does not touch the mutex until that
        // arrives.
        HANDLE m = CreateMutexW(nullptr, TRUE, u"SharedMutex");
        HANDLE heldEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ChildHolds");
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, u"ParentSaysRelease");
        if (m == nullptr || GetLastError() != ERROR_SUCCESS || heldEvent == nullptr ||
            go == nullptr)
            return 1;
        SetEvent(heldEvent);
        // Exit code 2 means that the parent's signal never came, 3 that the release failed, and 1
        // that the setup failed.
        if (WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) return 2;
        return ReleaseMutex(m) ? 0 : 3;
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    Handle m(CreateMutexW(nullptr, TRUE, u"SharedMutex"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT)
        << "the child owns it; initial owner was ignored";
    EXPECT_TRUE(SetEvent(release));
    // The child releases the mutex before it exits, hence WAIT_OBJECT_0 and not WAIT_ABANDONED.
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Kernel, AKilledHolderDoesNotBlockTheNextWaiter) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string lockPath = (env / "locks" / "table.lock").string();
    Handle held(CreateEventW(nullptr, TRUE, FALSE, u"Held"));
    pid_t child = Spawn([&] {
        HANDLE m = CreateMutexA(nullptr, FALSE, "Holder");
        FileLock lock(lockPath);
        if (m == nullptr || WaitForSingleObject(m, 0) != WAIT_OBJECT_0 ||
            !lock.TryLock(FileLock::Mode::Exclusive))
            return 1;
        HANDLE instance = CreateMutexW(nullptr, FALSE, u"Instance");  // a single-instance marker
        HANDLE heldEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Held");
        if (instance == nullptr) return 1;
        // Sent only when the mutex, the file lock and the marker are all in place, so the parent's
        // checks cannot run too early.
        SetEvent(heldEvent);
        ::pause();
        return 0;
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    // Opened while the child is alive, so the object outlives it and can report the abandonment.
    // `Instance` is deliberately not opened here: with the child as its only holder, it must be
    // gone afterwards.
    Handle m(OpenMutexA(SYNCHRONIZE, FALSE, "Holder"));
    ASSERT_NE(m.h, nullptr);
    FileLock lock(lockPath);
    // Even a shared lock is refused, because the child holds the file exclusively.
    EXPECT_FALSE(lock.TryLock(FileLock::Mode::Shared));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

    KillAfter(child, {});
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m)) << "an abandoned mutex is owned by the waiter";
    EXPECT_TRUE(lock.LockFor(FileLock::Mode::Exclusive, 10s));
    Handle instance(CreateMutexW(nullptr, FALSE, u"Instance"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "its only holder died, so it ceased to exist";
}

TEST(Kernel, AForkedChildClosingInheritedHandlesLeavesTheParentsObjects) {
    Brenmoor::Testing::TestEnvironment env;
    Pipe go;
    // Forked first, so that it finds the event through its file, not through an inherited mapping.
    pid_t checker = Spawn([&] {
        // Exit code 2 means that the go-ahead never came, and 1 that the event was lost or had
        // changed.
        if (go.Receive(10000) != 'x') return 2;
        // Asks for an unsignalled event, so the successful wait below is possible only if the
        // parent's signalled record was joined and not a fresh one made.
        HANDLE again = CreateEventW(nullptr, TRUE, FALSE, u"Inherited");
        return again != nullptr && GetLastError() == ERROR_ALREADY_EXISTS &&
                       WaitForSingleObject(again, 0) == WAIT_OBJECT_0
                   ? 0
                   : 1;
    });
    Handle e(CreateEventW(nullptr, TRUE, TRUE, u"Inherited"));
    HANDLE inherited = e.h;
    // This child closes its inherited copy and is waited for before the checker gets its go-ahead.
    // Its close must neither release the parent's hold nor delete the file.
    EXPECT_EQ(WaitChild(Spawn([inherited] { return CloseHandle(inherited) ? 0 : 1; })), 0);
    go.Send('x');
    EXPECT_EQ(WaitChild(checker), 0);
}

TEST(Kernel, ManualResetReleasesEveryWaiterAutomaticResetOne) {
    Brenmoor::Testing::TestEnvironment env;
    for (BOOL manual : {TRUE, FALSE}) {
        Handle e(CreateEventW(nullptr, manual, FALSE, nullptr));
        std::atomic<int> passed{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(e, Brenmoor::Testing::kPatienceMs) == WAIT_OBJECT_0)
                    ++passed;
            });
        // A set before a wait is caught all the same: the waiters need not block first.
        SetEvent(e);
        // One set lets all three waiters through a manual event but only one through an automatic
        // event; the loop below then lets in the second and the third.
        const int expected = manual ? 3 : 1;
        EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] { return passed >= expected; }))
            << (manual ? "manual" : "automatic");
        EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // Waits for each waiter to pass before setting again, since setting an automatic event
        // that is still signalled has no further effect and a waiter would be left behind.
        for (int more = 2; !manual && more <= 3; ++more) {  // one set per waiter
            SetEvent(e);
            EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] { return passed >= more; }));
        }
        for (auto& t : waiters) t.join();
        EXPECT_EQ(passed.load(), 3);
        // Each automatic set let exactly one waiter through: had one let two, the last
        // set would have found nobody and stayed.
        EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ResetEvent(e);
        EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
    }
}

TEST(Kernel, EventWakesAWaiterInAnotherProcess) {
    Brenmoor::Testing::TestEnvironment env;
    Handle e(CreateEventW(nullptr, FALSE, FALSE, u"Wake"));
    pid_t child = Spawn([] {
        HANDLE w = OpenEventW(SYNCHRONIZE, FALSE, u"Wake");
        return w != nullptr && WaitForSingleObject(w, 10000) == WAIT_OBJECT_0 ? 0 : 1;
    });
    // Gives the child time to block first. If it is late, the event stays set until its wait takes
    // it, so the test passes either way.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(Kernel, WaitForMultipleObjects) {
    Brenmoor::Testing::TestEnvironment env;
    // Starting states: `a` automatic and unset, `b` automatic and set, `c` manual and set, `m` a
    // free mutex.
    Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle c(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    Handle m(CreateMutexW(nullptr, FALSE, u"Group"));
    HANDLE any[] = {a, b, c};
    // `a` at index 0 is unset, so `b` at index 1 wins and is reset by the wait. The next call
    // therefore reaches `c` at index 2.
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 1)
        << "lowest signalled index";
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 2) << "b was consumed";

    HANDLE all[] = {a, c, m};
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 20), WAIT_TIMEOUT);
    // The helper thread gets the mutex and ends without releasing it, which is why the wait for
    // all three below reports it as abandoned, at index 2.
    EXPECT_EQ(WaitInOtherThread(m, 0), WAIT_OBJECT_0) << "a failed wait for all took nothing";
    SetEvent(a);
    DWORD result = 0;
    std::thread([&] { result = WaitForMultipleObjects(3, all, TRUE, 10000); }).join();
    EXPECT_EQ(result, WAIT_ABANDONED_0 + 2) << "all taken; the mutex's owner thread had ended";
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT) << "the automatic event was taken";

    // A waiter for all enters as soon as the last object is set.
    ResetEvent(c);
    std::thread waiter([&] { result = WaitForMultipleObjects(2, all, TRUE, 10000); });
    // With `c` still reset, setting `a` alone must not end the wait; the pause gives the waiter a
    // chance to see this half-ready state.
    SetEvent(a);
    std::this_thread::sleep_for(20ms);
    SetEvent(c);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);

    // A wait for all rejects a list that names the same object twice.
    HANDLE twice[] = {a, a};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(0, any, FALSE, 0), WAIT_FAILED);
    HANDLE bad[] = {a, nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Kernel, FileLockModes) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "a" / "b.lock").string();
    // Three objects on one path act as three independent holders, although they live in one
    // thread.
    FileLock reader1(path), reader2(path), writer(path);
    EXPECT_TRUE(reader1.TryLock(FileLock::Mode::Shared));
    EXPECT_TRUE(reader2.TryLock(FileLock::Mode::Shared));
    EXPECT_FALSE(writer.TryLock(FileLock::Mode::Exclusive))
        << "OFD locks conflict inside one process";
    // Both readers still hold the lock, so the timed attempt runs out as well.
    EXPECT_FALSE(writer.LockFor(FileLock::Mode::Exclusive, 20ms));
    reader1.Unlock();
    {
        // The move carries the held lock along, so it ends with `gone` and not with `reader2`.
        // Together with the unlock above, that clears both readers out of the writer's way.
        FileLock gone = std::move(reader2);
        EXPECT_TRUE(gone.IsLocked());
    }  // destroyed: lock dropped
    EXPECT_TRUE(writer.TryLock(FileLock::Mode::Exclusive));
    EXPECT_FALSE(reader1.TryLock(FileLock::Mode::Shared));
    // A default-constructed lock has no file, so it throws instead of returning false.
    EXPECT_THROW(FileLock().Lock(FileLock::Mode::Shared), std::runtime_error);
}

TEST(Kernel, TheChangeCountIsSeenByEveryHolderOfTheLockFile) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "count.lock").string();
    {
        // The inner block ends the writer's exclusive hold; otherwise the reader's Lock below
        // would wait for it.
        FileLock writer(path);
        writer.Lock(FileLock::Mode::Exclusive);
        EXPECT_EQ(writer.ChangeCount(), 0u);
        writer.CountChange();
        writer.CountChange();
    }
    FileLock reader(path);
    reader.Lock(FileLock::Mode::Shared);
    EXPECT_EQ(reader.ChangeCount(), 2u) << "kept in the file, past the holder that counted";
    EXPECT_THROW(FileLock().ChangeCount(), std::runtime_error);
}

TEST(Kernel, AWaitingWriterGoesBeforeReadersThatComeAfterIt) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string path = (env / "fair.lock").string();
    FileLock reader(path), writer(path), later(path);
    ASSERT_TRUE(reader.TryLock(FileLock::Mode::Shared));
    std::atomic<bool> entered{false};
    std::thread waiting([&] {
        writer.Lock(FileLock::Mode::Exclusive);
        entered = true;
    });
    // Once the writer waits at the gate, a new reader is turned away although the
    // lock is only read-held.
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
        // Succeeds for as long as the writer has not yet arrived. The lock must then be given back
        // at once, or this reader would itself hold the writer up.
        if (!later.TryLock(FileLock::Mode::Shared)) return true;
        later.Unlock();
        return false;
    }));
    EXPECT_FALSE(later.LockFor(FileLock::Mode::Shared, 30ms));
    // The first reader still holds its lock, so the writer is waiting too and nobody new gets in.
    EXPECT_FALSE(entered);
    reader.Unlock();  // the hold granted before the writer came ends
    waiting.join();
    EXPECT_TRUE(entered && writer.IsExclusive());
    std::thread readerWaits([&] { later.Lock(FileLock::Mode::Shared); });
    // If the reader has not reached its Lock by then, it finds the lock already downgraded and
    // enters all the same.
    std::this_thread::sleep_for(20ms);
    writer.Lock(FileLock::Mode::Shared);  // a downgrade lets the waiting reader in
    readerWaits.join();
    EXPECT_TRUE(later.IsLocked() && !later.IsExclusive());
    // `writer` and `later` both hold shared locks now, so an exclusive one is refused.
    EXPECT_FALSE(reader.TryLock(FileLock::Mode::Exclusive));
}

TEST(Kernel, Identity) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD other = 0;
    // A second thread must get another id, while on Linux the main thread's id equals the process
    // id.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentProcessId()) << "the main thread";
    // A forked child's thread is a thread of its own, also after the parent's asked.
    const DWORD parent = GetCurrentThreadId();
    const pid_t child = Spawn([&] {
        // The parent has already asked for its id before the fork, so a value remembered from then
        // would show up here as equal to `parent`.
        return GetCurrentThreadId() != parent &&
                       GetCurrentThreadId() == static_cast<DWORD>(::getpid())
                   ? 0
                   : 1;
    });
    EXPECT_EQ(WaitChild(child), 0);
}

}  // namespace
