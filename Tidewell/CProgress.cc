/*
 * Keeps a list of progress messages that one thread fills and another polls. Writers take lock_,
 * edit the list or its last message, and finish with Changed, which bumps a counter and sets an
 * event. A poll calls WaitForChange, which sleeps until the counter differs from the value
 * recorded by the last Snapshot, and then Snapshot, which copies the message pointers into a
 * second CProgress. Without that second call the next wait returns at once. Late-bound callers
 * reach the same getters through Table and the Call methods.
 */
#include "Tidewell/CProgress.h"

#include <chrono>
#include <new>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"

namespace Brenmoor::Tidewell {

using Platform::ComPtr;
using Platform::DispatchCall;

namespace {

constexpr LONG kWaitStep = 100;

// Overwrites out without clearing it, so anything out held must be released first, as Next does.
// The AddRef gives the VARIANT its own reference, which the caller's VariantClear releases.
HRESULT CopyMessage(IProgressMessage* message, VARIANT* out) {
    VariantInit(out);
    out->vt = VT_DISPATCH;
    out->pdispVal = message;
    message->AddRef();
    return S_OK;
}

}  // namespace

const Platform::DispatchTable<CProgress>& CProgress::Table() {
    constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    static const Platform::DispatchTable<CProgress> table{
        {u"_NewEnum", DISPID_NEWENUM, kGet, {}, &CProgress::CallNewEnum},
        {u"Item", DISPID_VALUE, kGet, {VT_VARIANT}, &CProgress::CallItem, 1},
        {u"Count", 1, kGet, {}, &CProgress::CallCount},
    };
    return table;
}

// Hands out this object itself and not a new enumerator, so callers of one CProgress share
// cursor_. The cast picks one of the two bases that lead to IUnknown.
HRESULT CProgress::get__NewEnum(IUnknown** ppUnk) {
    if (ppUnk == nullptr) return E_POINTER;
    *ppUnk = static_cast<IProgress*>(this);
    AddRef();
    return S_OK;
}

HRESULT CProgress::FreshMessage(VARIANT* out) {
    ComPtr<IProgressMessage> message;
    HRESULT hr =
        CProgressMessage::Create(nullptr, IID_IProgressMessage, message.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    return CopyMessage(message.Get(), out);
}

HRESULT CProgress::get_Item(VARIANT Index, VARIANT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    VARIANT index;
    VariantInit(&index);
    const bool number = SUCCEEDED(VariantChangeType(&index, &Index, 0, VT_I4));
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The empty check matters for index 0, which passes the range test even with no messages.
        // With two messages, 0 and 1 give messages_[0], 2 gives messages_[1], and 3 falls through
        // to FreshMessage.
        if (number && index.lVal >= 0 && static_cast<std::size_t>(index.lVal) <= messages_.size() &&
            !messages_.empty()) {
            const std::size_t at = index.lVal == 0 ? 0 : index.lVal - 1;
            return CopyMessage(messages_[at].Get(), pVal);
        }
    }
    return FreshMessage(pVal);
}

HRESULT CProgress::get_Count(INT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    *pVal = static_cast<INT>(messages_.size());
    return S_OK;
}

HRESULT CProgress::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
    if (celt != 1) return E_INVALIDARG;
    if (rgVar == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    if (cursor_ >= messages_.size()) {
        if (pCeltFetched) *pCeltFetched = 0;
        // Back to the first message, so the call after S_FALSE starts over without a Reset.
        cursor_ = 0;
        return S_FALSE;
    }
    if (pCeltFetched) *pCeltFetched = 1;
    VariantClear(rgVar);
    return CopyMessage(messages_[cursor_++].Get(), rgVar);
}

HRESULT CProgress::Skip(ULONG celt) {
    std::lock_guard<std::mutex> hold(lock_);
    cursor_ = std::min<std::size_t>(cursor_ + celt, messages_.size());
    return S_OK;
}

HRESULT CProgress::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    cursor_ = 0;
    return S_OK;
}

HRESULT CProgress::Clone(IEnumVARIANT** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    CProgress* copy = nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    HRESULT hr = MakeSnapshot(messages_, &copy);
    if (FAILED(hr)) return hr;
    *ppEnum = copy;
    return S_OK;
}

// Copies the pointers, not the messages. The caller holds the source's lock; the copy needs none
// because no other thread can reach it yet. Its cursor starts at 0 wherever the source's stands,
// and the reference taken here passes to the caller.
HRESULT CProgress::MakeSnapshot(const Messages& messages, CProgress** out) {
    CProgress* copy = new (std::nothrow) CProgress();
    if (copy == nullptr) return E_OUTOFMEMORY;
    copy->AddRef();
    try {
        copy->messages_ = messages;
    } catch (const std::bad_alloc&) {
        copy->Release();
        return E_OUTOFMEMORY;
    }
    *out = copy;
    return S_OK;
}

// ---- The queue ----------------------------------------------------------------------

CProgress::~CProgress() {
    // WaitForChange waits on this handle without the lock, so the object must outlive every wait.
    if (changed_ != nullptr) CloseHandle(changed_);
}

void CProgress::Changed() {
    ++changes_;
    if (changed_ != nullptr) SetEvent(changed_);
}

CProgressMessage* CProgress::Last() {
    // The downcast holds because messages_ is filled only with objects from
    // CProgressMessage::Create, by Add or by copying another list.
    return messages_.empty() ? nullptr : static_cast<CProgressMessage*>(messages_.back().Get());
}

void CProgress::ResetQueue() {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.clear();
    cursor_ = 0;
    lastErrorCode_ = 0;
    lastError_.clear();
    seen_ = changes_;
    Changed();
}

HRESULT CProgress::Add(LONG code, std::u16string_view text) {
    ComPtr<IProgressMessage> message;
    HRESULT hr =
        CProgressMessage::Create(nullptr, IID_IProgressMessage, message.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    // The message is filled in before it joins the list, so a reader of the list never meets one
    // without its text and code.
    auto* concrete = static_cast<CProgressMessage*>(message.Get());
    concrete->SetAction(std::u16string(text));
    concrete->SetNumber(CProgressMessage::kActionCode, code);
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(std::move(message));
    Changed();
    return S_OK;
}

void CProgress::SetLast(CProgressMessage::Field field, LONG value) {
    std::lock_guard<std::mutex> hold(lock_);
    if (CProgressMessage* last = Last()) last->SetNumber(field, value);
    Changed();
}

void CProgress::SetErrorCode(LONG code) {
    std::lock_guard<std::mutex> hold(lock_);
    lastErrorCode_ = code;
    if (CProgressMessage* last = Last()) last->SetNumber(CProgressMessage::kErrorCode, code);
    Changed();
}

void CProgress::SetErrorDescription(std::u16string_view text) {
    std::lock_guard<std::mutex> hold(lock_);
    // Replaced here but appended on the message: after a and then b, lastError_ is b while a
    // message that began empty reads ab. The append takes the message's textLock_ inside lock_, an
    // order that new code must keep.
    lastError_ = text;
    if (CProgressMessage* last = Last()) last->AppendErrorDescription(text);
    Changed();
}

void CProgress::AppendLastErrorDescription(std::u16string_view text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (CProgressMessage* last = Last()) last->AppendErrorDescription(text);
    Changed();
}

LONG CProgress::LastErrorCode() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lastErrorCode_;
}

std::u16string CProgress::LastErrorDescription() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lastError_;
}

void CProgress::WaitForChange(LONG timeout, const std::function<bool()>& between) {
    HANDLE changed = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (changes_ != seen_) return;
        if (changed_ == nullptr) changed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        changed = changed_;
    }
    // Without the event (none could be made) a change is seen at the next input or step.
    const DWORD events = changed != nullptr ? 1 : 0;
    const DWORD input = between ? QS_ALLINPUT : 0;
    for (LONG steps = timeout / kWaitStep; steps > 0; --steps) {
        if (between && !between()) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitStep);
        for (;;) {
            {
                // Compare and reset share one lock hold. Changed runs under the same lock, so a
                // change either shows in the count here or sets the event after the reset.
                // Resetting outside the lock could wipe out the signal of a change not yet
                // noticed.
                std::lock_guard<std::mutex> hold(lock_);
                if (changes_ != seen_) return;
                ResetEvent(changed);  // a change from here on sets it again
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // With an event, WAIT_OBJECT_0 means a change and WAIT_OBJECT_0 + 1 means input;
            // without one, input is WAIT_OBJECT_0. Only input that is new since the queue was last
            // examined wakes the call, so between should drain the queue each time.
            const DWORD woke = MsgWaitForMultipleObjects(events, &changed, FALSE,
                                                         static_cast<DWORD>(left.count()), input);
            if (woke == WAIT_OBJECT_0 + events && input != 0 && !between()) return;
        }
    }
}

HRESULT CProgress::Snapshot(IProgress** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    CProgress* copy = nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    HRESULT hr = MakeSnapshot(messages_, &copy);
    if (FAILED(hr)) return hr;
    // Set under the same lock hold as the copy, so a later change counts as unseen. A failed copy
    // leaves seen_ alone, and changes still pending end the next wait at once.
    seen_ = changes_;
    *out = copy;
    return S_OK;
}

// ---- Dispatch ----------------------------------------------------------------------

HRESULT CProgress::CallNewEnum(DispatchCall& call) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    HRESULT hr = get__NewEnum(&value.punkVal);
    if (SUCCEEDED(hr)) hr = call.ReturnCopy(value);
    VariantClear(&value);
    return hr;
}

HRESULT CProgress::CallItem(DispatchCall& call) {
    VARIANT index;
    VariantInit(&index);
    // Without an argument index stays VT_EMPTY, which converts to 0 and so selects the first
    // message.
    if (call.Has(0)) VariantCopy(&index, &call.Arg(0));
    VARIANT item;
    VariantInit(&item);
    HRESULT hr = get_Item(index, &item);
    if (SUCCEEDED(hr)) hr = call.ReturnCopy(item);
    VariantClear(&item);
    VariantClear(&index);
    return hr;
}

HRESULT CProgress::CallCount(DispatchCall& call) {
    INT count = 0;
    get_Count(&count);
    return call.Return(static_cast<LONG>(count));
}

}  // namespace Brenmoor::Tidewell
