// CProgress: the progress messages of the running operation (the class Progress).
//
// One object serves two roles. As the component's queue it is written by the worker and
// by the control's thread: Reset, Add and the setters of the last message, the last
// error code and text, and Snapshot, each under the queue's own lock, which is never
// held across a network call or a message dispatch. As a snapshot (what Snapshot and
// Clone hand out) it is a fixed list of the same message objects, so a later change to
// the last message is seen through an earlier snapshot as well; callers walk it with
// Count and Item (1-based; 0 is the first too; any other index gives a fresh message)
// or through its own IEnumVARIANT.
//
// Changes are counted: a snapshot records the count it saw, and WaitForChange returns as
// soon as the count moves past it (an event, so a change ends a wait at once), or when
// its time is up. Reset counts as a change, so the first poll after it never waits.
//
// Thread-safety: every member takes the queue's lock; the enumeration cursor belongs to
// the thread that enumerates.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Com/Dispatch.h"
#include "Tidewell/CProgressMessage.h"
#include "Tidewell/ITidewell.h"

namespace Brenmoor::Tidewell {

class CProgress final : public Platform::DispatchObject<CProgress, IProgress, IEnumVARIANT> {
public:
    ~CProgress();
    static const Platform::DispatchTable<CProgress>& Table();

    HRESULT get__NewEnum(IUnknown** ppUnk) override;
    HRESULT get_Item(VARIANT Index, VARIANT* pVal) override;
    HRESULT get_Count(INT* pVal) override;

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumVARIANT** ppEnum) override;

    // ---- The queue --------------------------------------------------------------
    // No messages, no last error; counts as a change.
    void ResetQueue();
    // A new busy message with that code and text at the end. E_OUTOFMEMORY.
    HRESULT Add(LONG code, std::u16string_view text);
    // Sets a number of the last message (nothing when there is none); a change.
    void SetLast(CProgressMessage::Field field, LONG value);
    // Keeps the code as the last error and sets it on the last message.
    void SetErrorCode(LONG code);
    // Keeps the text as the last error description and appends it to the last
    // message's ErrorDescription.
    void SetErrorDescription(std::u16string_view text);
    // Appends to the last message's ErrorDescription only.
    void AppendLastErrorDescription(std::u16string_view text);
    LONG LastErrorCode() const;
    std::u16string LastErrorDescription() const;
    // Waits while nothing changed since the last snapshot, in steps of 100 ms, at most
    // timeout / 100 steps; `between` runs without the lock held before each step and
    // whenever input reaches the calling thread's queue during one (the caller
    // dispatches its thread's messages there, so the pages that thread serves keep
    // their pace while a poll waits), and ends the wait by answering false.
    void WaitForChange(LONG timeout, const std::function<bool()>& between);
    // A snapshot of the messages, recorded as seen. E_OUTOFMEMORY when it cannot be made.
    HRESULT Snapshot(IProgress** out);

private:
    using Messages = std::vector<Platform::ComPtr<IProgressMessage>>;

    void Changed();            // Requires: lock_ held.
    CProgressMessage* Last();  // Requires: lock_ held. Null when empty.
    static HRESULT MakeSnapshot(const Messages& messages, CProgress** out);
    static HRESULT FreshMessage(VARIANT* out);
    HRESULT CallNewEnum(Platform::DispatchCall& call);
    HRESULT CallItem(Platform::DispatchCall& call);
    HRESULT CallCount(Platform::DispatchCall& call);

    mutable std::mutex lock_;
    HANDLE changed_ = nullptr;   // set at each change; made by the first wait; guarded by lock_
    Messages messages_;          // guarded by lock_
    std::uint64_t changes_ = 1;  // guarded by lock_
    std::uint64_t seen_ = 0;     // changes_ at the last snapshot; guarded by lock_
    LONG lastErrorCode_ = 0;     // guarded by lock_
    std::u16string lastError_;   // guarded by lock_
    std::size_t cursor_ = 0;     // next message to enumerate
};

}  // namespace Brenmoor::Tidewell
