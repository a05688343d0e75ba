// The server's class Cache; see CCache.h.

#include "ZORMemory/CCache.h"

#include "Plinth/cwtry"

namespace Brenmoor::ZORMemory {

using CoreLibrary::CActivity;
using CoreLibrary::CFileTime;
using CoreLibrary::CFileTimeSpan;

namespace {

// A VARIANT the scope owns.
struct OwnedVariant {
    OwnedVariant() { VariantInit(&v); }
    ~OwnedVariant() { VariantClear(&v); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    VARIANT v;
};

}  // namespace

ComPtr<ICache> CCache::Create(CQueryResultCache& store, UtcClock utcNow) {
    if (!utcNow) utcNow = &CFileTime::GetTickCount;
    return ComPtr<ICache>(new CCache(store, std::move(utcNow)));
}

CCache::CCache(CQueryResultCache& store, UtcClock utcNow)
    : store_(store), utcNow_(std::move(utcNow)) {}

HRESULT CCache::Clear() {
    CActivity activity("CCache::Clear()");
    HRESULT hr = S_OK;
    try {
        store_.Clear();
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

HRESULT CCache::Remove(BSTR sKey) {
    CActivity activity("CCache::Remove()");
    HRESULT hr = S_OK;
    try {
        store_.Remove(sKey, SysStringLen(sKey));
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

HRESULT CCache::Get(BSTR sKey, VARIANT* pvValue, VARIANT_BOOL* pvbSuccess) {
    if (!pvValue || !pvbSuccess) return E_POINTER;
    CActivity activity("CCache::Get()");
    HRESULT hr = S_OK;
    try {
        *pvbSuccess = VARIANT_FALSE;
        BSTR value = nullptr;
        if (store_.Get(sKey, SysStringLen(sKey), &value)) {
            VariantClear(pvValue);
            pvValue->vt = VT_BSTR;
            pvValue->bstrVal = value;
            *pvbSuccess = VARIANT_TRUE;
        }
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

HRESULT CCache::Set(BSTR sKey, VARIANT vValue, DATE dAbsoluteExpirationTime,
                    LONG lSlidingExpirationSeconds) {
    CActivity activity("CCache::Set()");
    HRESULT hr = S_OK;
    try {
        CacheExpiry expiry;
        activity.SetAction("Calculate fixed time");
        CFileTimeSpan span = CFileTime(dAbsoluteExpirationTime) - utcNow_();
        if (span > CFileTimeSpan()) {
            expiry.hasAbsolute = true;
            expiry.absolute = span;
        }
        activity.SetAction("Calculate sliding time");
        if (lSlidingExpirationSeconds > 0) {
            expiry.hasSliding = true;
            expiry.sliding.SetFileTimeSpan(0, 0, 0, lSlidingExpirationSeconds);
        }
        OwnedVariant text;
        const VARIANT* value = &vValue;
        if (vValue.vt != VT_BSTR) {
            HRESULT converted = VariantChangeType(&text.v, &vValue, 0, VT_BSTR);
            if (FAILED(converted)) throw _com_error(converted);
            value = &text.v;
        }
        store_.Set(sKey, SysStringLen(sKey), value->bstrVal ? value->bstrVal : u"",
                   SysStringLen(value->bstrVal), expiry);
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

HRESULT CCache::GetProperty(BSTR sPropertyName, VARIANT* pvValue) {
    if (!pvValue) return E_POINTER;
    CActivity activity("CCache::GetProperty()");
    HRESULT hr = S_OK;
    try {
        VariantClear(pvValue);
        if (sPropertyName) store_.GetProperty(sPropertyName, pvValue);
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

}  // namespace Brenmoor::ZORMemory
