/*
 * Looks up and stores result texts in a cache held by another process, without letting a cache
 * failure stop the read. Get and Put run their work through Guarded, which turns the first failure
 * into a warning and sets a flag that silences later calls on the same object. Clear bypasses
 * Guarded, so its errors reach the caller. ReadThroughCache uses one CQRC for both the lookup and
 * the store, so a failed lookup also rules out the store.
 */
#include "CWDAL/CQRC.h"

#include "CWDAL/Formatted.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CVariant.h"
#include "Plinth/cwtry"
#include "ZORMemory/CacheProxy.h"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::CVariant;
using CoreLibrary::XError;

namespace {

constexpr LONG kCacheServerError = 8962;

BSTR BstrOf(const CVariant& text) { return static_cast<const VARIANT*>(text)->bstrVal; }

// The date sent for an expiry. Dates carry whole seconds and the server gives an entry
// an expiry only when its date lies ahead, so the moment is rounded up: rounded down,
// a short lifetime could arrive already past and the entry would never expire.
DATE ExpiryDate(const CFileTime& expiry) {
    constexpr LONGLONG kSecond = 10'000'000;
    const LONGLONG rest = static_cast<LARGE_INTEGER>(expiry).QuadPart % kSecond;
    LARGE_INTEGER up;
    // File times count units of 100 ns. A moment 0.3 s past a whole second has a rest of
    // 3,000,000, so 7,000,000 is added; a whole second stays as it is.
    up.QuadPart = rest == 0 ? 0 : kSecond - rest;
    return expiry + CFileTimeSpan(up);
}

}  // namespace

CBstr CacheKey(const CBstr& normalisedPath, bool deep, ResultForm form) {
    CBstr key = normalisedPath;
    // The suffixes have a fixed order: a deep object read of path P has the key "P-D|object".
    if (deep) key += u"-D";
    if (form == ResultForm::Object) key += u"|object";
    return key;
}

void CQRC::Connect() {
    CActivity activity("CQRC::Connect()");
    CActivity main("main", &activity);
    try {
        if (cache_) return;
        main.SetAction("Create cache object");
        // The proxy is registered before the object is created, since calls on the interface cross
        // a process boundary.
        HRESULT hr = ZORMemory::RegisterCacheProxy();
        if (SUCCEEDED(hr)) hr = cache_.CreateInstance(CLSID_Cache, CLSCTX_ALL);
        if (FAILED(hr)) {
            throw XError(kCacheServerError,
                         Formatted(u"Failed to create ZORMemory object HRESULT(%08X)", hr));
        }
    }
    CW_CATCH_INNER(main)
}

// Runs call unless an earlier one failed. Only errors derived from XAbcBase are absorbed here; an
// exception of another type passes through.
template <typename Call>
void CQRC::Guarded(const char* what, Call call) {
    if (troubled_) return;
    try {
        call();
    } catch (const CoreLibrary::XAbcBase& e) {
        // The read goes on without the cache; one warning per request is enough.
        troubled_ = true;
        cache_ = nullptr;
        CBstr cause = e.GetRootErrorDescription();
        cause.TrimRight();
        CoreLibrary::CCWEventLogBridge::_Warning(
            Formatted(u"Query result cache not used (%hs): %s", what, cause.c_str()).c_str(),
            nullptr, 0);
    }
}

bool CQRC::Get(const CBstr& key, CBstr& text) {
    bool found = false;
    Guarded("Get", [&] {
        CActivity activity("CQRC::Get()");
        CActivity main("main", &activity);
        try {
            Connect();
            main.SetAction("Get");
            const CVariant k(key);
            VARIANT value;
            // The result is wrapped before the HRESULT is checked, so the variant needs a defined
            // state even if the call fails without writing to it.
            VariantInit(&value);
            VARIANT_BOOL success = VARIANT_FALSE;
            const HRESULT hr = cache_->Get(BstrOf(k), &value, &success);
            CVariant result(&value, false);
            ThrowIfFailed(hr);
            // This leaves only the lambda: found stays false and text is untouched, which is a
            // miss.
            if (success != VARIANT_TRUE) return;
            main.SetAction("Convert value");
            if (result.Type() != VT_BSTR) result.ChangeType(VT_BSTR);
            // Assigned only after the conversion has succeeded, so a failure leaves the caller's
            // text as it was.
            text = CBstr(*static_cast<const VARIANT*>(std::as_const(result)));
            found = true;
        }
        CW_CATCH_INNER(main)
    });
    return found;
}

void CQRC::Put(const CBstr& key, const CBstr& text, const CCacheRule& rule) {
    if (!rule.IsStored()) return;
    Guarded("Put", [&] {
        CActivity activity("CQRC::Put()");
        CActivity main("main", &activity);
        try {
            Connect();
            main.SetAction("Calculate expiry");
            // The lifetime counts from the moment of storing, not from the start of the read that
            // produced the text.
            const std::optional<CFileTime> expiry = rule.AbsoluteExpiry(CFileTime::GetTickCount());
            main.SetAction("Set");
            const CVariant k(key);
            const CVariant value(text);
            ThrowIfFailed(cache_->Set(BstrOf(k), *static_cast<const VARIANT*>(value),
                                      expiry ? ExpiryDate(*expiry) : 0, rule.SlidingSeconds()));
        }
        CW_CATCH_INNER(main)
    });
}

void CQRC::Clear() {
    CActivity activity("CQRC::Clear()");
    CActivity main("main", &activity);
    try {
        Connect();
        main.SetAction("Clear");
        ThrowIfFailed(cache_->Clear());
    }
    CW_CATCH_INNER(main)
}

CBstr ReadThroughCache(const CCachingMeta& meta, const CBstr& key,
                       const std::function<CBstr()>& read) {
    if (!meta.IsCachingOn()) return read();
    CQRC cache;
    CBstr text;
    if (cache.Get(key, text)) return text;
    // The read runs outside Guarded, so its own errors are not mistaken for cache trouble.
    text = read();
    cache.Put(key, text, CCacheRule(meta));
    return text;
}

}  // namespace Brenmoor::Strata
