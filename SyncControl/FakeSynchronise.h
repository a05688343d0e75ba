// Tests only: a synchronisation component whose downloads follow a script. Each poll
// (Progress) first applies the script's next step to the real progress queue, so a test
// decides exactly what every poll of the control sees. It stands in for the class
// Synchronise in this process while registered (FakeSynchroniseClass).
// Calls come from the control's thread; the test reads the record after.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Com/ComObject.h"
#include "Tidewell/CProgress.h"
#include "Tidewell/ITidewell.h"

namespace Brenmoor::SyncControl::Testing {

class FakeSynchronise final : public Platform::ComObject<FakeSynchronise, ISynchronise> {
public:
    using Step = std::function<void(Tidewell::CProgress&)>;

    // The four steps of a download as the component reports them, each message going
    // from busy to done: receiving, processing, checking, saving (percent 50 then 100).
    static std::vector<Step> Download() {
        using F = Tidewell::CProgressMessage;
        std::vector<Step> steps;
        const std::pair<LONG, const char16_t*> kinds[] = {
            {2, u"Receiving"}, {3, u"Processing"}, {5, u"Checking"}, {4, u"Saving"}};
        for (const auto& [code, text] : kinds) {
            steps.push_back([code, text](Tidewell::CProgress& p) {
                p.Add(code, text);
                p.SetLast(F::kPercent, 50);
            });
            steps.push_back([](Tidewell::CProgress& p) {
                p.SetLast(F::kPercent, 100);
                p.SetLast(F::kStatus, kStatusDone);
            });
        }
        return steps;
    }

    void Script(std::vector<Step> steps) {
        std::lock_guard<std::mutex> hold(lock_);
        steps_ = std::move(steps);
        next_ = 0;
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    bool online = true;
    LONG modem = 0;  // what IsModemOnline answers
    // Runs as a download starts (on the control's thread), as the worker would write.
    std::function<void()> onStart;
    // How many progress waits the operation stays busy once cancelled, as a worker still
    // writing would; each of those waits runs `whileCancelling`.
    int busyAfterCancel = 0;
    std::function<void()> whileCancelling;

    // ISynchronise: what the control uses.
    HRESULT put_HostServer(BSTR server) override { return Record("HostServer"); }
    HRESULT put_HostApplication(BSTR application) override { return Record("HostApplication"); }
    HRESULT get_IsOnline(VARIANT_BOOL* pVal) override {
        *pVal = online ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_HostPort(LONG port) override { return Record("HostPort " + std::to_string(port)); }
    HRESULT SyncFromServer(BSTR client, BSTR server, BSTR object, VARIANT_BOOL collection,
                           BSTR xpath, VARIANT_BOOL deep, VARIANT_BOOL header,
                           VARIANT_BOOL secure) override {
        if (onStart) onStart();
        return Record("SyncFromServer " + Narrow(object));
    }
    HRESULT ReplaceFromServer(BSTR client, BSTR server, BSTR object, VARIANT_BOOL collection,
                              BSTR xpath, VARIANT_BOOL deep, VARIANT_BOOL header,
                              VARIANT_BOOL secure) override {
        if (onStart) onStart();
        return Record("ReplaceFromServer " + Narrow(object));
    }
    HRESULT ProgressReset() override {
        queue_->ResetQueue();
        return S_OK;
    }
    HRESULT get_Progress(VARIANT timeout, IProgress** pVal) override {
        if (cancelled_ && busyAfterCancel > 0) {
            --busyAfterCancel;
            if (whileCancelling) whileCancelling();
        }
        Step step;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (next_ < steps_.size()) step = steps_[next_++];
        }
        if (step) step(*queue_);
        return queue_->Snapshot(pVal);
    }
    HRESULT Cancel() override {
        cancelled_ = true;
        return Record("Cancel");
    }
    HRESULT get_IsBusy(LONG* pVal) override {
        *pVal = cancelled_ && busyAfterCancel > 0 ? 1 : 0;
        return S_OK;
    }

    // The rest is not used by the control's run loop.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT get_HostServer(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_HostApplication(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_HostPort(LONG*) override { return E_NOTIMPL; }
    HRESULT get_ContentLength(LONG*) override { return E_NOTIMPL; }
    HRESULT GoOnline(VARIANT_BOOL* pResult) override {
        *pResult = online ? VARIANT_TRUE : VARIANT_FALSE;
        return Record("GoOnline");
    }
    HRESULT GoOffline(VARIANT_BOOL always, VARIANT_BOOL* pResult) override {
        *pResult = VARIANT_TRUE;
        return Record(always ? "GoOffline always" : "GoOffline");
    }
    HRESULT SyncToServer(BSTR, BSTR, BSTR, VARIANT_BOOL, BSTR, IDispatch*, VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT LocalLoad(BSTR, BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT LocalSave(BSTR, BSTR, VARIANT_BOOL, BSTR, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT GetServerError(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT EncodeString(BSTR, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_ErrorCode(LONG*) override { return E_NOTIMPL; }
    HRESULT HTTPRequest(BSTR, VARIANT_BOOL, BSTR, VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT HTTPRequestAsync(BSTR, VARIANT_BOOL, BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_Response(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_IsModemOnline(LONG* pVal) override {
        *pVal = modem;
        return S_OK;
    }

private:
    static std::string Narrow(BSTR text) {
        std::string out;
        for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
        return out;
    }
    HRESULT Record(std::string call) {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(std::move(call));
        return S_OK;
    }

    bool cancelled_ = false;
    Platform::ComPtr<Tidewell::CProgress> queue_{new Tidewell::CProgress()};
    mutable std::mutex lock_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<std::string> calls_;
};

// Registers one fake as the class Synchronise of this process while it lives.
class FakeSynchroniseClass final : public Platform::ComObject<FakeSynchroniseClass, IClassFactory> {
public:
    explicit FakeSynchroniseClass(FakeSynchronise* fake) : fake_(fake) {}
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        return fake_->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    Platform::ComPtr<FakeSynchronise> fake_;
};

// Registers `fake` as the class Synchronise of this process; the cookie returned (0 when
// that failed) revokes it.
inline DWORD RegisterFakeSynchronise(FakeSynchronise* fake) {
    Platform::ComPtr<IClassFactory> factory(new FakeSynchroniseClass(fake));
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_Synchronise, factory.Get(), CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 0;
    return cookie;
}

}  // namespace Brenmoor::SyncControl::Testing
