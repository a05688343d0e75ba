// The client proxy of Cache; see CacheProxy.h.

#include "ZORMemory/CacheProxy.h"

#include <mutex>

#include "Platform/Com/LocalServer.h"
#include "Plinth/cwtry"
#include "ZORMemory/CacheDispatch.h"
#include "ZORMemory/CacheWire.h"

namespace Brenmoor::ZORMemory {

using CoreLibrary::CActivity;
using Platform::Bytes;

namespace {

// The servers a call is made on at the most when they die under it.
constexpr int kServersPerCall = 4;

class CCacheProxy final : public CacheDispatch<CCacheProxy> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ComPtr<CCacheProxy> proxy(new CCacheProxy());
        std::lock_guard lock(proxy->mutex_);
        proxy->Start(CacheOp::Connect);
        HRESULT hr = proxy->Call();
        return FAILED(hr) ? hr : proxy->QueryInterface(riid, ppv);
    }

    HRESULT Clear() override {
        std::lock_guard lock(mutex_);
        Start(CacheOp::Clear);
        return Call();
    }

    HRESULT Remove(BSTR sKey) override {
        std::lock_guard lock(mutex_);
        Start(CacheOp::Remove).Text(sKey);
        return Call();
    }

    HRESULT Get(BSTR sKey, VARIANT* pvValue, VARIANT_BOOL* pvbSuccess) override {
        if (!pvValue || !pvbSuccess) return E_POINTER;
        *pvbSuccess = VARIANT_FALSE;
        std::lock_guard lock(mutex_);
        Start(CacheOp::Get).Text(sKey);
        HRESULT hr = Call();
        if (FAILED(hr)) return hr;
        WireReader in(reply_);
        BYTE found = 0;
        BSTR value = nullptr;
        if (!in.Byte(&found) || (found && !in.Text(&value)) || !in.AtEnd()) {
            SysFreeString(value);
            return RPC_E_INVALID_DATAPACKET;
        }
        // An out-parameter: a miss hands back VT_EMPTY, never the caller's old value.
        VariantClear(pvValue);
        if (found) {
            pvValue->vt = VT_BSTR;
            pvValue->bstrVal = value;
            *pvbSuccess = VARIANT_TRUE;
        }
        return S_OK;
    }

    HRESULT Set(BSTR sKey, VARIANT vValue, DATE dAbsoluteExpirationTime,
                LONG lSlidingExpirationSeconds) override {
        CActivity activity("CCache::Set()");
        HRESULT hr = S_OK;
        VARIANT value;
        VariantInit(&value);
        try {
            activity.SetAction("Marshal value");
            // The common case, a text, goes out straight from the caller's string.
            const VARIANT* sent = &vValue;
            if (vValue.vt != VT_BSTR) {
                HRESULT copied = VariantCopyInd(&value, &vValue);
                // Objects and arrays do not cross: they go as the text they convert to.
                if (SUCCEEDED(copied) && !IsWireVariantType(value.vt)) {
                    VARIANT text;
                    VariantInit(&text);
                    copied = VariantChangeType(&text, &value, 0, VT_BSTR);
                    VariantClear(&value);
                    value = text;
                }
                if (FAILED(copied)) throw _com_error(copied);
                sent = &value;
            }
            std::lock_guard lock(mutex_);
            WireWriter out = Start(CacheOp::Set);
            out.Double(dAbsoluteExpirationTime);
            out.U32(static_cast<DWORD>(lSlidingExpirationSeconds));
            out.Text(sKey);
            hr = Call(out.VariantLeavingText(*sent));
        }
        CW_CATCH_BOUNDARY(activity, hr)
        VariantClear(&value);
        return hr;
    }

    HRESULT GetProperty(BSTR sPropertyName, VARIANT* pvValue) override {
        if (!pvValue) return E_POINTER;
        std::lock_guard lock(mutex_);
        Start(CacheOp::GetProperty).Text(sPropertyName);
        HRESULT hr = Call();
        if (FAILED(hr)) return hr;
        VARIANT value;
        WireReader in(reply_);
        if (!in.Variant(&value) || !in.AtEnd()) {
            VariantClear(&value);
            return RPC_E_INVALID_DATAPACKET;
        }
        VariantClear(pvValue);
        *pvValue = value;
        return S_OK;
    }

private:
    friend class Platform::ComObject<CCacheProxy, ICache>;
    CCacheProxy() = default;
    ~CCacheProxy() override = default;

    // Starts the next request (in request_). Requires: mutex_ held, as for Call.
    WireWriter Start(CacheOp op) {
        request_.clear();
        WireWriter out(&request_);
        out.Op(op);
        return out;
    }

    // Sends request_ followed by `tail` and leaves the reply in reply_. A call cut off
    // because its server died is made again on the next server, which may die under it
    // too: each of the operations done twice leaves what done once leaves.
    HRESULT Call(Platform::ByteView tail = {}) {
        HRESULT hr = client_.Call({request_, tail}, &reply_);
        for (int server = 1; hr == RPC_E_SERVER_DIED && server < kServersPerCall; ++server)
            hr = client_.Call({request_, tail}, &reply_);
        if (FAILED(hr) && !reply_.empty()) PassOnErrorInfo(reply_);
        return hr;
    }

    static void PassOnErrorInfo(const Bytes& reply) {
        std::u16string source, description;
        WireReader in(reply);
        if (in.Text(&source) && in.Text(&description) && in.AtEnd())
            Platform::SetErrorText(source.c_str(), description.c_str());
    }

    std::mutex mutex_;  // one call at a time; guards what follows
    Platform::LocalServerClient client_{CLSID_Cache};
    Bytes request_, reply_;  // kept from call to call
};

}  // namespace

HRESULT RegisterCacheProxy() {
    static HRESULT registered = [] {
        ComPtr<IClassFactory> factory;
        HRESULT hr = Platform::ClassFactory<CCacheProxy>::Get(IID_IClassFactory,
                                                              factory.ReleaseAndGetVoidAddress());
        DWORD cookie = 0;
        if (SUCCEEDED(hr))
            hr = CoRegisterClassObject(CLSID_Cache, factory.Get(), CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
        return hr;
    }();
    return registered;
}

}  // namespace Brenmoor::ZORMemory
