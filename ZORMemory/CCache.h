// CCache: the server's class Cache, a thin face of the process's one store
// (CQueryResultCache). It has no state of its own besides its reference count;
// every method runs under its activity and the method boundary (cwtry), so it
// returns S_OK or the boundary's HRESULT with the thread's error information set.
//
// Set turns the absolute date (UTC) into a span from the present; only a date
// after the present gives an absolute expiry. A value that is not text is
// converted to text first; one that cannot be converted fails the call with
// 0x80040200 and stores nothing.
//
// GetText and SetText are the same two methods for the server's own use, on text
// that lies in its request and reply buffers: the value is copied once, between
// the store and that buffer.
//
// Thread-safety: as the store; one object may be called by several threads.
#pragma once

#include <functional>

#include "Plinth/CFileTime.h"
#include "ZORMemory/CQueryResultCache.h"
#include "ZORMemory/CacheDispatch.h"

namespace Brenmoor::ZORMemory {

class CCache final : public CacheDispatch<CCache> {
public:
    // The wall clock that absolute dates are measured against (UTC).
    using UtcClock = std::function<CoreLibrary::CFileTime()>;

    // A new object on `store` (which must outlive it), with one reference.
    static ComPtr<CCache> Create(CQueryResultCache& store, UtcClock utcNow = {});

    HRESULT Clear() override;
    HRESULT Remove(BSTR sKey) override;
    HRESULT Get(BSTR sKey, VARIANT* pvValue, VARIANT_BOOL* pvbSuccess) override;
    HRESULT Set(BSTR sKey, VARIANT vValue, DATE dAbsoluteExpirationTime,
                LONG lSlidingExpirationSeconds) override;
    HRESULT GetProperty(BSTR sPropertyName, VARIANT* pvValue) override;

    // Get, with the value put where `sink` says; *found tells whether it was.
    HRESULT GetText(const WCHAR* key, size_t keyLength, const ValueSink& sink, bool* found);
    // Set, with the value as text (null stores an empty text).
    HRESULT SetText(const WCHAR* key, size_t keyLength, const WCHAR* text, size_t length,
                    DATE dAbsoluteExpirationTime, LONG lSlidingExpirationSeconds);

private:
    friend class Platform::ComObject<CCache, ICache>;
    CCache(CQueryResultCache& store, UtcClock utcNow);
    ~CCache() override = default;
    // Set's body: stores `value` converted to text, or else `text`.
    HRESULT Store(const WCHAR* key, size_t keyLength, const VARIANT* value, const WCHAR* text,
                  size_t length, DATE dAbsoluteExpirationTime, LONG lSlidingExpirationSeconds);

    CQueryResultCache& store_;
    UtcClock utcNow_;
};

}  // namespace Brenmoor::ZORMemory
