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

class CCacheProxy final : public CacheDispatch<CCacheProxy> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ComPtr<CCacheProxy> proxy(new CCacheProxy());
        Bytes request, reply;
        WireWriter(&request).Byte(static_cast<BYTE>(CacheOp::Connect));
        HRESULT hr = proxy->Call(request, &reply);
        return FAILED(hr) ? hr : proxy->QueryInterface(riid, ppv);
    }

    HRESULT Clear() override {
        Bytes request, reply;
        WireWriter(&request).Byte(static_cast<BYTE>(CacheOp::Clear));
        return Call(request, &reply);
    }

    HRESULT Remove(BSTR sKey) override {
        Bytes request, reply;
        WireWriter out(&request);
        out.Byte(static_cast<BYTE>(CacheOp::Remove));
        out.Text(sKey);
        return Call(request, &reply);
    }

    HRESULT Get(BSTR sKey, VARIANT* pvValue, VARIANT_BOOL* pvbSuccess) override {
        if (!pvValue || !pvbSuccess) return E_POINTER;
        *pvbSuccess = VARIANT_FALSE;
        Bytes request, reply;
        WireWriter out(&request);
        out.Byte(static_cast<BYTE>(CacheOp::Get));
        out.Text(sKey);
        HRESULT hr = Call(request, &reply);
        if (FAILED(hr)) return hr;
        WireReader in(reply);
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
            Bytes request, reply;
            WireWriter out(&request);
            out.Byte(static_cast<BYTE>(CacheOp::Set));
            out.Text(sKey);
            out.Variant(value);
            out.Double(dAbsoluteExpirationTime);
            out.U32(static_cast<DWORD>(lSlidingExpirationSeconds));
            hr = Call(request, &reply);
        }
        CW_CATCH_BOUNDARY(activity, hr)
        VariantClear(&value);
        return hr;
    }

    HRESULT GetProperty(BSTR sPropertyName, VARIANT* pvValue) override {
        if (!pvValue) return E_POINTER;
        Bytes request, reply;
        WireWriter out(&request);
        out.Byte(static_cast<BYTE>(CacheOp::GetProperty));
        out.Text(sPropertyName);
        HRESULT hr = Call(request, &reply);
        if (FAILED(hr)) return hr;
        VARIANT value;
        WireReader in(reply);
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

    HRESULT Call(const Bytes& request, Bytes* reply) {
        std::lock_guard lock(mutex_);
        HRESULT hr = client_.Call(request, reply);
        if (hr == RPC_E_SERVER_DIED) hr = client_.Call(request, reply);
        if (FAILED(hr) && !reply->empty()) PassOnErrorInfo(*reply);
        return hr;
    }

    static void PassOnErrorInfo(const Bytes& reply) {
        std::u16string source, description;
        WireReader in(reply);
        if (in.Text(&source) && in.Text(&description) && in.AtEnd())
            Platform::SetErrorText(source.c_str(), description.c_str());
    }

    std::mutex mutex_;
    Platform::LocalServerClient client_{CLSID_Cache};
};

}  // namespace

HRESULT RegisterCacheProxy() {
    static HRESULT registered = [] {
        ComPtr<IClassFactory> factory;
        HRESULT hr = Platform::ClassFactory<CCacheProxy>::Get(
            IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
        DWORD cookie = 0;
        if (SUCCEEDED(hr))
            hr = CoRegisterClassObject(CLSID_Cache, factory.Get(), CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
        return hr;
    }();
    return registered;
}

}  // namespace Brenmoor::ZORMemory
