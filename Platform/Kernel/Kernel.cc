#include "Platform/Kernel/Kernel.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Kernel/KernelShared.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

using namespace KernelDetail;
using Clock = std::chrono::steady_clock;

// A robust mutex whose owner died may be detected by no wake at all, so waits that
// involve a mutex look again at least this often.
constexpr auto kMutexPollSlice = std::chrono::milliseconds(50);

std::atomic_ref<std::uint32_t> Atomic(std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(word);
}

// Both sides are sequentially consistent (a waiter counts itself, then reads the
// sequence; a signaller bumps the sequence, then reads the count), so either the
// signaller sees the waiter or the waiter sees the new sequence: the wake system call
// is saved when nobody waits without a wake-up being lost.
void SignalChange(SharedRecord* record) {
    Atomic(record->sequence).fetch_add(1);
    if (Atomic(record->sleepers).load() != 0) WakeAll(&record->sequence);
}

Clock::time_point DeadlineAfter(DWORD milliseconds) {
    return milliseconds == INFINITE ? Clock::time_point::max()
                                    : Clock::now() + std::chrono::milliseconds(milliseconds);
}

enum class Take { Busy, Taken };

#ifndef BRENMOOR_THREAD_SANITIZER
// Locks `mutex` within `milliseconds`, on the monotonic clock so that a change of the wall
// clock neither shortens nor stretches the wait.
int LockWithin(pthread_mutex_t* mutex, DWORD milliseconds) {
    struct timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    return ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
}
#endif

// The behaviour shared by mutexes and events: take without waiting, give back what
// was taken when a wait for all fails.
class KernelObject : public HandleObject {
public:
    explicit KernelObject(std::shared_ptr<Mapping> mapping) : mapping_(std::move(mapping)) {}
    SharedRecord* Record() const { return mapping_->Record(); }
    Mapping& Shared() const { return *mapping_; }
    bool IsMutex() const { return Record()->kind == Kind::Mutex; }

    virtual Take TryTake() = 0;
    virtual void GiveBack() = 0;
    // After the whole wait succeeded: whether the take found the mutex abandoned.
    virtual bool TakeAbandonedFlag() { return false; }

private:
    std::shared_ptr<Mapping> mapping_;
};

DWORD WaitOnObjects(KernelObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds,
                    WaitSource* source);

class MutexObject final : public KernelObject {
public:
    using KernelObject::KernelObject;

    DWORD Wait(DWORD milliseconds) override {
        SharedMutex& m = Record()->mutex;
        int r;
        if (milliseconds == 0) {
            r = ::pthread_mutex_trylock(&m.mutex);
            if (r == EBUSY) return WAIT_TIMEOUT;
        } else if (milliseconds == INFINITE) {
            r = ::pthread_mutex_lock(&m.mutex);
        } else {
#ifdef BRENMOOR_THREAD_SANITIZER
            // ThreadSanitizer (GCC 12, clang 14) sees no lock taken through
            // pthread_mutex_clocklock, nor one that pthread_mutex_timedlock takes from a dead
            // owner (EOWNERDEAD), and its interface has no call that clears a dead thread's
            // hold, so it would report the next unlock as one of an unlocked mutex or by
            // another thread. It sees every lock through pthread_mutex_trylock, a dead owner's
            // included: its build waits by trying, as a wait for several objects does.
            KernelObject* self = this;
            return WaitOnObjects(&self, 1, false, milliseconds, nullptr);
#else
            r = LockWithin(&m.mutex, milliseconds);
            if (r == ETIMEDOUT) return WAIT_TIMEOUT;
#endif
        }
        if (!Taken(r)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        return TakeAbandonedFlag() ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    Take TryTake() override {
        return Taken(::pthread_mutex_trylock(&Record()->mutex.mutex)) ? Take::Taken : Take::Busy;
    }

    void GiveBack() override { ReleaseOneLevel(); }

    bool TakeAbandonedFlag() override {
        SharedMutex& m = Record()->mutex;
        bool abandoned = m.abandoned != 0;
        m.abandoned = 0;
        return abandoned;
    }

    // ERROR_SUCCESS, or ERROR_NOT_OWNER when the calling thread does not own it.
    DWORD Release() {
        SharedMutex& m = Record()->mutex;
        int r = ::pthread_mutex_trylock(&m.mutex);
        if (r == EDEADLK) {  // error-checking: the calling thread is the owner
            ReleaseOneLevel();
            return ERROR_SUCCESS;
        }
        if (r == 0 || r == EOWNERDEAD) {  // it was free (or its owner died): put it back as found
            if (r == EOWNERDEAD) {
                ::pthread_mutex_consistent(&m.mutex);
                m.abandoned = 1;
            }
            ::pthread_mutex_unlock(&m.mutex);
            SignalChange(Record());
        }
        return ERROR_NOT_OWNER;
    }

private:
    // Completes a lock or trylock result; true when the calling thread now owns the mutex.
    bool Taken(int r) {
        SharedMutex& m = Record()->mutex;
        switch (r) {
            case 0:
                m.depth = 1;
                break;
            case EDEADLK:
                ++m.depth;
                break;  // recursion by the owner
            case EOWNERDEAD:
                ::pthread_mutex_consistent(&m.mutex);
                m.depth = 1;
                m.abandoned = 1;
                break;
            default:
                return false;
        }
        Shared().localOwnership.fetch_add(1);
        return true;
    }

    void ReleaseOneLevel() {
        SharedMutex& m = Record()->mutex;
        Shared().localOwnership.fetch_sub(1);
        if (m.depth > 1) {
            --m.depth;
            return;
        }
        m.depth = 0;
        ::pthread_mutex_unlock(&m.mutex);
        SignalChange(Record());
    }
};

class EventObject final : public KernelObject {
public:
    using KernelObject::KernelObject;

    DWORD Wait(DWORD milliseconds) override {
        KernelObject* self = this;
        return WaitOnObjects(&self, 1, false, milliseconds, nullptr);
    }

    Take TryTake() override {
        auto signalled = Atomic(Record()->event.signalled);
        if (Record()->event.manualReset != 0)
            return signalled.load() != 0 ? Take::Taken : Take::Busy;
        std::uint32_t expected = 1;
        return signalled.compare_exchange_strong(expected, 0) ? Take::Taken : Take::Busy;
    }

    void GiveBack() override {
        if (Record()->event.manualReset == 0) Set();
    }

    void Set() {
        Atomic(Record()->event.signalled).store(1);
        SignalChange(Record());
    }
    void Reset() { Atomic(Record()->event.signalled).store(0); }
};

// Takes every object or none; on failure returns the index of one that was busy.
bool TakeAll(KernelObject* const* objects, DWORD count, DWORD* busy) {
    std::vector<KernelObject*> order(objects, objects + count);
    // Mutexes first: in the protocols built on these objects, events change only under a mutex.
    std::stable_partition(order.begin(), order.end(), [](KernelObject* o) { return o->IsMutex(); });
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i]->TryTake() == Take::Taken) continue;
        for (std::size_t j = i; j-- > 0;) order[j]->GiveBack();
        *busy = static_cast<DWORD>(std::find(objects, objects + count, order[i]) - objects);
        return false;
    }
    return true;
}

// Counts the calling thread among the sleepers of each object while it waits.
class Sleepers {
public:
    Sleepers(KernelObject* const* objects, DWORD count) : objects_(objects), count_(count) {
        for (DWORD i = 0; i < count_; ++i) Atomic(objects_[i]->Record()->sleepers).fetch_add(1);
    }
    ~Sleepers() {
        for (DWORD i = 0; i < count_; ++i) Atomic(objects_[i]->Record()->sleepers).fetch_sub(1);
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

private:
    KernelObject* const* objects_;
    DWORD count_;
};

// Takes the objects the wait asks for when it can end now: the result, or nothing.
std::optional<DWORD> TryEnd(KernelObject* const* objects, DWORD count, bool waitAll,
                            WaitSource* source, DWORD* busy) {
    if (waitAll) {
        if (source != nullptr && !source->Ready()) return std::nullopt;
        if (!TakeAll(objects, count, busy)) return std::nullopt;
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = count; i-- > 0;)
            if (objects[i]->TakeAbandonedFlag()) result = WAIT_ABANDONED_0 + i;
        return result;
    }
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]->TryTake() == Take::Taken)
            return (objects[i]->TakeAbandonedFlag() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
    if (source != nullptr && source->Ready()) return WAIT_OBJECT_0 + count;
    return std::nullopt;
}

DWORD WaitOnObjects(KernelObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds,
                    WaitSource* source) {
    const Clock::time_point deadline = DeadlineAfter(milliseconds);
    const bool anyMutex =
        std::any_of(objects, objects + count, [](KernelObject* o) { return o->IsMutex(); });
    std::uint32_t* words[MAXIMUM_WAIT_OBJECTS + 1] = {};
    std::uint32_t values[MAXIMUM_WAIT_OBJECTS + 1] = {};
    Sleepers counted(objects, count);
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            words[i] = &objects[i]->Record()->sequence;
            values[i] = Atomic(*words[i]).load();
        }
        if (source != nullptr) {
            words[count] = source->ChangeWord();
            values[count] = Atomic(*words[count]).load();
        }
        DWORD busy = 0;
        if (std::optional<DWORD> result = TryEnd(objects, count, waitAll, source, &busy))
            return *result;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return WAIT_TIMEOUT;
        Clock::time_point until = anyMutex ? std::min(deadline, now + kMutexPollSlice) : deadline;
        if (source != nullptr) until = std::min(until, source->ReadyAt());
        // Waiting for all, one busy object (and the source) is enough to watch.
        if (waitAll && count > 0) {
            std::uint32_t* watched[2] = {words[busy], words[count]};
            const std::uint32_t seen[2] = {values[busy], values[count]};
            WaitOnWords(watched, seen, source != nullptr ? 2 : 1, until);
        } else {
            WaitOnWords(words, values, count + (source != nullptr ? 1 : 0), until);
        }
    }
}

template <typename T>
T* As(HANDLE h) {
    return dynamic_cast<T*>(FromHandle(h));
}

void InitialiseMutex(SharedRecord* record, bool initialOwner, bool) {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    // Error-checking, so that a trylock by the owner tells it apart (EDEADLK).
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    ::pthread_mutex_init(&record->mutex.mutex, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    record->mutex.depth = 0;
    record->mutex.abandoned = 0;
    if (initialOwner) {
        // Nobody else can hold a mutex not yet published, so the try takes it. A plain lock
        // here, under the lock of the records, would tell ThreadSanitizer that the records'
        // lock comes before this mutex, which holding it while opening another object reverses.
        ::pthread_mutex_trylock(&record->mutex.mutex);
        record->mutex.depth = 1;
    }
}

void InitialiseEvent(SharedRecord* record, bool manualReset, bool initialState) {
    record->event.manualReset = manualReset ? 1 : 0;
    record->event.signalled = initialState ? 1 : 0;
}

std::u16string NameOf(LPCWSTR name) {
    return name == nullptr ? std::u16string() : std::u16string(name);
}
std::u16string NameOf(LPCSTR name) {
    return name == nullptr ? std::u16string() : NarrowToWide(name);
}

template <typename T>
HANDLE Finish(const OpenResult& opened) {
    if (opened.mapping == nullptr) {
        SetLastError(opened.error);
        return nullptr;
    }
    SetLastError(opened.created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return static_cast<HandleObject*>(new T(opened.mapping));
}

HANDLE CreateMutexNamed(const std::u16string& name, bool initialOwner) {
    OpenResult opened = OpenRecord(name, Kind::Mutex, true, InitialiseMutex, initialOwner, false);
    if (opened.mapping != nullptr && opened.created && initialOwner)
        opened.mapping->localOwnership.fetch_add(1);
    return Finish<MutexObject>(opened);
}

HANDLE CreateEventNamed(const std::u16string& name, bool manualReset, bool initialState) {
    return Finish<EventObject>(
        OpenRecord(name, Kind::Event, true, InitialiseEvent, manualReset, initialState));
}

template <typename T>
HANDLE OpenExisting(const std::u16string& name, Kind kind) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = Finish<T>(OpenRecord(name, kind, false, nullptr, false, false));
    if (h != nullptr) SetLastError(ERROR_SUCCESS);
    return h;
}

}  // namespace

DWORD KernelDetail::WaitForHandles(DWORD count, const HANDLE* handles, bool waitAll,
                                   DWORD milliseconds, WaitSource* source) {
    const DWORD most = source != nullptr ? MAXIMUM_WAIT_OBJECTS - 1 : MAXIMUM_WAIT_OBJECTS;
    if ((count == 0 && source == nullptr) || count > most || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = As<KernelObject>(handles[i]);
        if (objects[i] == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        for (DWORD j = 0; waitAll && j < i; ++j) {
            if (objects[j]->Record() == objects[i]->Record()) {
                // One object twice cannot be taken "together".
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
    }
    return WaitOnObjects(objects, count, waitAll, milliseconds, source);
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    return CreateMutexNamed(NameOf(name), initialOwner != FALSE);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    return CreateMutexNamed(NameOf(name), initialOwner != FALSE);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    return OpenExisting<MutexObject>(NameOf(name), KernelDetail::Kind::Mutex);
}
HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    return OpenExisting<MutexObject>(NameOf(name), KernelDetail::Kind::Mutex);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto* object = As<MutexObject>(mutex);
    DWORD error = object == nullptr ? ERROR_INVALID_HANDLE : object->Release();
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return CreateEventNamed(NameOf(name), manualReset != FALSE, initialState != FALSE);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateEventNamed(NameOf(name), manualReset != FALSE, initialState != FALSE);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    return OpenExisting<EventObject>(NameOf(name), KernelDetail::Kind::Event);
}
HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    return OpenExisting<EventObject>(NameOf(name), KernelDetail::Kind::Event);
}

BOOL SetEvent(HANDLE event) {
    auto* object = As<EventObject>(event);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto* object = As<EventObject>(event);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Reset();
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return KernelDetail::WaitForHandles(count, handles, waitAll != FALSE, milliseconds, nullptr);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {

// The calling thread's id, asked of the kernel once per thread (the table locks ask
// for it on every hold). A forked child's one thread has an id of its own: it asks
// again.
thread_local DWORD t_threadId = 0;

}  // namespace

DWORD GetCurrentThreadId() {
    static const bool forgottenOnFork =
        ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; }) == 0;
    if (t_threadId == 0 || !forgottenOnFork) t_threadId = static_cast<DWORD>(::gettid());
    return t_threadId;
}
