// The server's class Cache; see CCache.h.

#include "ZORMemory/CCache.h"

#include "Plinth/cwtry"

namespace Brenmoor::ZORMemory {

using CoreLibrary::CActivity;
using CoreLibrary::CFileTime;
using CoreLibrary::CFileTimeSpan;
using CoreLibrary::XError;

namespace {

// A VARIANT the scope owns.
struct OwnedVariant {
    // Starts as VT_EMPTY, so the destructor can clear it even when the conversion never ran or
    // failed.
    OwnedVariant() { VariantInit(&v); }
    ~OwnedVariant() { VariantClear(&v); }
    // A copy would share the same string, and both destructors would free it.
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    VARIANT v;
};

}  // namespace

ComPtr<CCache> CCache::Create(CQueryResultCache& store, UtcClock utcNow) {
    // An empty function is replaced here, so Store can call utcNow_ without checking it.
    if (!utcNow) utcNow = &CFileTime::GetTickCount;
    return ComPtr<CCache>(new CCache(store, std::move(utcNow)));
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
    *pvbSuccess = VARIANT_FALSE;
    // Stays null until the store calls newString, which is what makes the free on the miss path
    // harmless.
    BSTR value = nullptr;
    auto newString = [&value](size_t bytes) -> void* {
        // The value holds its terminator: a BSTR of bytes / 2 - 1 characters has room
        // for exactly that many bytes.
        value = SysAllocStringLen(nullptr, static_cast<UINT>(bytes / sizeof(WCHAR) - 1));
        // Leaves through the store and is caught in GetText, so Get sees a failed HRESULT and the
        // caller's value stays as it was.
        if (!value) throw XError(8975, u"Out of memory");
        return value;
    };
    bool found = false;
    HRESULT hr = GetText(sKey, SysStringLen(sKey), newString, &found);
    if (SUCCEEDED(hr) && found) {
        // The caller's old value is released only now, with the new text in hand. It must
        // therefore be an initialised VARIANT on entry.
        VariantClear(pvValue);
        pvValue->vt = VT_BSTR;
        pvValue->bstrVal = value;
        *pvbSuccess = VARIANT_TRUE;
    } else {
        // A call that failed after newString ran still owns a string; null is accepted too.
        SysFreeString(value);
    }
    return hr;
}

HRESULT CCache::GetText(const WCHAR* key, size_t keyLength, const ValueSink& sink, bool* found) {
    CActivity activity("CCache::Get()");
    HRESULT hr = S_OK;
    *found = false;
    try {
        *found = store_.Get(key, keyLength, sink);
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

HRESULT CCache::Set(BSTR sKey, VARIANT vValue, DATE dAbsoluteExpirationTime,
                    LONG lSlidingExpirationSeconds) {
    // The address is that of this call's own parameter, valid until Store returns; the caller
    // still frees the value it passed.
    return Store(sKey, SysStringLen(sKey), &vValue, nullptr, 0, dAbsoluteExpirationTime,
                 lSlidingExpirationSeconds);
}

HRESULT CCache::SetText(const WCHAR* key, size_t keyLength, const WCHAR* text, size_t length,
                        DATE dAbsoluteExpirationTime, LONG lSlidingExpirationSeconds) {
    return Store(key, keyLength, nullptr, text, length, dAbsoluteExpirationTime,
                 lSlidingExpirationSeconds);
}

HRESULT CCache::Store(const WCHAR* key, size_t keyLength, const VARIANT* value, const WCHAR* text,
                      size_t length, DATE dAbsoluteExpirationTime, LONG lSlidingExpirationSeconds) {
    // Set and SetText both report errors under this one name.
    CActivity activity("CCache::Set()");
    HRESULT hr = S_OK;
    try {
        CacheExpiry expiry;
        activity.SetAction("Calculate fixed time");
        // A date of 0 is 30 December 1899, so its span is negative and gives no absolute expiry.
        // With the present at 46000.5, a date of 46000.5 + 1/24 gives a span of one hour.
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
        // Declared outside the branch below because `text` points into it until the store has
        // taken the value.
        OwnedVariant converted;
        if (value) {
            if (value->vt != VT_BSTR) {
                HRESULT hrConvert = VariantChangeType(&converted.v, value, 0, VT_BSTR);
                // Thrown ahead of store_.Set, so an entry already under this key is not replaced.
                if (FAILED(hrConvert)) throw _com_error(hrConvert);
                value = &converted.v;
            }
            text = value->bstrVal;
            length = SysStringLen(value->bstrVal);
        }
        // Without this, a null text with a nonzero length would make the store read past the empty
        // literal.
        if (!text) length = 0;
        store_.Set(key, keyLength, text ? text : u"", length, expiry);
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

HRESULT CCache::GetProperty(BSTR sPropertyName, VARIANT* pvValue) {
    if (!pvValue) return E_POINTER;
    CActivity activity("CCache::GetProperty()");
    HRESULT hr = S_OK;
    try {
        // Cleared before the lookup, so a null name hands back VT_EMPTY, whereas Get leaves the
        // caller's value alone on a miss.
        VariantClear(pvValue);
        if (sPropertyName) store_.GetProperty(sPropertyName, pvValue);
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

}  // namespace Brenmoor::ZORMemory
