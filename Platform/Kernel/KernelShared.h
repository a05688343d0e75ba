// Inside the kernel objects: the shared-memory record of one mutex or event and the
// process-wide table of mapped records. Not for use outside Kernel*.cc.
//
// A named record is a file of the runtime folder (see Kernel.h). Every
// process that holds it keeps a shared open-file-description lock on byte 1 of the
// file; opening and closing take an exclusive lock on byte 0 for the instant of the
// change. So the opener that finds byte 1 free knows nobody holds the object (its
// holders closed it or died) and initialises it afresh, and the last closer, finding
// byte 1 free, deletes the file. An opener that waited for byte 0 checks that the
// file it opened is still the one at the path, since the last closer may have
// deleted it meanwhile.
//
// In one process all handles of a name share one mapping (a robust mutex must stay
// mapped while any thread of the process is on its owner list).
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Kernel/Kernel.h"

namespace Brenmoor::Platform::KernelDetail {

enum class Kind : std::uint32_t { Mutex = 1, Event = 2 };

struct SharedMutex {
    pthread_mutex_t mutex;    // robust, error-checking, process-shared
    std::uint32_t depth;      // recursion depth; changed by the owner only
    std::uint32_t abandoned;  // an owner died and no waiter has been told yet
};

struct SharedEvent {
    std::uint32_t signalled;  // 0 or 1, changed atomically
    std::uint32_t manualReset;
};

struct SharedRecord {
    std::uint32_t magic;
    Kind kind;
    std::uint32_t sequence;  // futex word: bumped whenever the object may have become free
    std::uint32_t
        sleepers;  // waiters that may be asleep on `sequence` (a killed one stays counted)
    std::uint32_t nameLength;
    char16_t name[MAX_PATH];
    union {
        SharedMutex mutex;
        SharedEvent event;
    };
};

// One mapped record, shared by every handle of the process that refers to it.
class Mapping {
public:
    Mapping(int fd, std::string path, SharedRecord* record);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    SharedRecord* Record() const { return record_; }
    // Mutex levels owned by threads of this process, so the destructor never unmaps
    // a mutex that is still on a thread's owner list.
    std::atomic<long> localOwnership{0};

private:
    int fd_;            // -1 for an unnamed record
    int openedBy_;      // a forked child shares the open file description: it must not unlock it
    std::string path_;  // empty for an unnamed record
    SharedRecord* record_;
};

struct OpenResult {
    std::shared_ptr<Mapping> mapping;
    bool created = false;
    DWORD error = ERROR_SUCCESS;  // set when mapping is null
};

// Creates or opens the record `name` (empty: a new unnamed record). `init`
// initialises a record this call created (header already filled in).
using Initialiser = void (*)(SharedRecord* record, bool flagA, bool flagB);
OpenResult OpenRecord(std::u16string_view name, Kind kind, bool create, Initialiser init,
                      bool flagA, bool flagB);

// Futex helpers on a word of shared memory.
void WakeAll(std::uint32_t* word);
// Waits until one of `count` words differs from its value in `values`, a wake, or
// `deadline`; returns at once when one already differs.
void WaitOnWords(std::uint32_t* const* words, const std::uint32_t* values, std::size_t count,
                 std::chrono::steady_clock::time_point deadline);

// Something besides kernel objects that can end a wait (a thread's message queue).
// Called only by the waiting thread.
class WaitSource {
public:
    virtual ~WaitSource() = default;
    // A futex word of this process, changed whenever Ready may have turned true.
    virtual std::uint32_t* ChangeWord() = 0;
    // Whether the wait is over; asked after the word was read.
    virtual bool Ready() = 0;
    // When Ready turns true with no change of the word (a timer falls due); max() for never.
    virtual std::chrono::steady_clock::time_point ReadyAt() = 0;
};

// WaitForMultipleObjects, also ended by `source` (may be null) when it is Ready: then
// WAIT_OBJECT_0 + count (any) or WAIT_OBJECT_0 (all, the objects taken as well).
// With a source, `count` may be 0 and at most MAXIMUM_WAIT_OBJECTS - 1.
DWORD WaitForHandles(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds,
                     WaitSource* source);

}  // namespace Brenmoor::Platform::KernelDetail
