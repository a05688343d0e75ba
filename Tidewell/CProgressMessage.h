// CProgressMessage: one step of an operation (the class ProgressMessage): its state
// (1 busy, 0 done, 2 failed), error code, percentage, bytes so far and announced, the
// step's text and code, and the failure text.
//
// A message is shared without marshalling by the component's queue (written by the
// worker thread), the snapshots and the control (reading on its own thread): the number
// fields are atomic, and the two texts are guarded by the message's own mutex, so a
// reader never sees a string that a writer is replacing or appending to. Created busy
// with empty texts; reference counted like every component object.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/OleAuto.h"
#include "Tidewell/ITidewell.h"

namespace Brenmoor::Tidewell {

class CProgressMessage final : public Platform::DispatchObject<CProgressMessage, IProgressMessage> {
public:
    // The number fields, in member-id order less one.
    enum Field { kStatus, kErrorCode, kPercent, kBytes, kTotalBytes, kActionCode, kFields };

    static const Platform::DispatchTable<CProgressMessage>& Table();

    HRESULT get_Status(LONG* pVal) override { return Get(kStatus, pVal); }
    HRESULT put_Status(LONG newVal) override { return Put(kStatus, newVal); }
    HRESULT get_ErrorCode(LONG* pVal) override { return Get(kErrorCode, pVal); }
    HRESULT put_ErrorCode(LONG newVal) override { return Put(kErrorCode, newVal); }
    HRESULT get_Percent(LONG* pVal) override { return Get(kPercent, pVal); }
    HRESULT put_Percent(LONG newVal) override { return Put(kPercent, newVal); }
    HRESULT get_Bytes(LONG* pVal) override { return Get(kBytes, pVal); }
    HRESULT put_Bytes(LONG newVal) override { return Put(kBytes, newVal); }
    HRESULT get_TotalBytes(LONG* pVal) override { return Get(kTotalBytes, pVal); }
    HRESULT put_TotalBytes(LONG newVal) override { return Put(kTotalBytes, newVal); }
    HRESULT get_Action(BSTR* pVal) override;
    HRESULT put_Action(BSTR newVal) override;
    HRESULT get_ErrorDescription(BSTR* pVal) override;
    HRESULT put_ErrorDescription(BSTR newVal) override;
    HRESULT get_ActionCode(LONG* pVal) override { return Get(kActionCode, pVal); }
    HRESULT put_ActionCode(LONG newVal) override { return Put(kActionCode, newVal); }

    // The same for the component's own use.
    LONG Number(Field f) const { return numbers_[f].load(); }
    void SetNumber(Field f, LONG value) { numbers_[f].store(value); }
    void SetAction(std::u16string text);
    void AppendErrorDescription(std::u16string_view text);
    std::u16string Action() const;
    std::u16string ErrorDescription() const;

private:
    HRESULT Get(Field f, LONG* out) const;
    HRESULT Put(Field f, LONG value);
    static HRESULT CopyOut(const std::u16string& text, BSTR* out);
    template <Field F>
    HRESULT CallNumber(Platform::DispatchCall& call);
    HRESULT CallAction(Platform::DispatchCall& call);
    HRESULT CallErrorDescription(Platform::DispatchCall& call);

    std::atomic<LONG> numbers_[kFields] = {kStatusBusy, 0, 0, 0, 0, 0};
    mutable std::mutex textLock_;
    std::u16string action_;            // guarded by textLock_
    std::u16string errorDescription_;  // guarded by textLock_
};

}  // namespace Brenmoor::Tidewell
