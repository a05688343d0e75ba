// Connection points: the event source side of events.

#include <algorithm>

#include "Platform/Com/ComObject.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"

namespace Brenmoor::Platform {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* owner, REFIID eventInterface)
    : owner_(owner), iid_(eventInterface) {}

ConnectionPoint::~ConnectionPoint() = default;

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

ULONG ConnectionPoint::AddRef() { return owner_->AddRef(); }

ULONG ConnectionPoint::Release() { return owner_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    *ppCPC = owner_;
    owner_->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    ComPtr<IUnknown> sink;
    if (FAILED(pUnkSink->QueryInterface(iid_, sink.ReleaseAndGetVoidAddress())) || !sink) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard lock(mutex_);
    *pdwCookie = nextCookie_++;
    sinks_.emplace_back(*pdwCookie, std::move(sink));
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
    ComPtr<IUnknown> released;  // let go outside the lock: the sink may call back
    std::lock_guard lock(mutex_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(),
                           [&](const auto& entry) { return entry.first == dwCookie; });
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    released = std::move(it->second);
    sinks_.erase(it);
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
    std::lock_guard lock(mutex_);
    std::vector<ComPtr<IUnknown>> sinks;
    sinks.reserve(sinks_.size());
    for (const auto& entry : sinks_) sinks.push_back(entry.second);
    return sinks;
}

HRESULT ConnectionPoint::FireDispatch(DISPID id, const VARIANT* args, UINT count) const {
    HRESULT first = S_OK;
    for (const ComPtr<IUnknown>& sink : Sinks()) {
        ComPtr<IDispatch> dispatch;
        HRESULT hr = sink.As(&dispatch);
        if (SUCCEEDED(hr)) {
            // Each sink gets its own copy of the argument list: a callee may change
            // by-value arguments in place.
            std::vector<VARIANT> copy(count);
            for (UINT i = 0; i < count; ++i) {
                VariantInit(&copy[i]);
                VariantCopy(&copy[i], &args[i]);
            }
            hr = DispatchInvoke(dispatch.Get(), id, DISPATCH_METHOD, copy.data(), count, nullptr);
            for (VARIANT& v : copy) VariantClear(&v);
        }
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

HRESULT FindConnectionPointIn(ConnectionPoint* const* points, size_t count, REFIID riid,
                              IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (points[i]->Interface() == riid) {
            *ppCP = points[i];
            points[i]->AddRef();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace Brenmoor::Platform
