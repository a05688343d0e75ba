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
// Thread-safety: the store is not thread-safe, so all objects on one store are
// called from one thread (the server's loop).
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
    static ComPtr<ICache> Create(CQueryResultCache& store, UtcClock utcNow = {});

    HRESULT Clear() override;
    HRESULT Remove(BSTR sKey) override;
    HRESULT Get(BSTR sKey, VARIANT* pvValue, VARIANT_BOOL* pvbSuccess) override;
    HRESULT Set(BSTR sKey, VARIANT vValue, DATE dAbsoluteExpirationTime,
                LONG lSlidingExpirationSeconds) override;
    HRESULT GetProperty(BSTR sPropertyName, VARIANT* pvValue) override;

private:
    friend class Platform::ComObject<CCache, ICache>;
    CCache(CQueryResultCache& store, UtcClock utcNow);
    ~CCache() override = default;

    CQueryResultCache& store_;
    UtcClock utcNow_;
};

}  // namespace Brenmoor::ZORMemory
