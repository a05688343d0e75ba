// ICache: the interface of the query-result cache server's class Cache, as its
// clients see it, with the identities of the class, its interface and its library.
//
// The server program ZORMemory keeps one store per user session; every Cache object
// is a thin face of it. Clients in other processes create the class with
// CoCreateInstance(CLSID_Cache, ..., CLSCTX_ALL, IID_ICache) after calling
// RegisterCacheProxy (CacheProxy.h) once in the process; the program is started on
// the first creation and ends after it has had no client for its idle time.
//
// All methods return S_OK in normal operation, also when nothing was found or
// stored. A failure is 0x80040000 | the root error number (0x80040200 for a COM
// error) with the thread's error information set, or a channel failure of
// LocalServer.h (the server could not be started or died during the call).
// ICache is dual: its IDispatch slots answer the same five members by name.
#pragma once

#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"

// {166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}
inline constexpr CLSID CLSID_Cache = {
    0x166F4879, 0xCECC, 0x4A0C, {0x84, 0xD2, 0x6D, 0x8A, 0xCD, 0xCA, 0x5D, 0x53}};
// {2C017297-D995-45B2-963F-85072D32B8C3}
inline constexpr IID IID_ICache = {
    0x2C017297, 0xD995, 0x45B2, {0x96, 0x3F, 0x85, 0x07, 0x2D, 0x32, 0xB8, 0xC3}};
// {451CEE9D-37EC-44A2-A1BC-F8080D2C3BBB}
inline constexpr GUID LIBID_ZORMEMORYLib = {
    0x451CEE9D, 0x37EC, 0x44A2, {0xA1, 0xBC, 0xF8, 0x08, 0x0D, 0x2C, 0x3B, 0xBB}};

struct ICache : IDispatch {
    // Dispatch id 1: empties the store.
    virtual HRESULT Clear() = 0;
    // 2: drops the entry of sKey (a null key does nothing).
    virtual HRESULT Remove(BSTR sKey) = 0;
    // 3: *pvbSuccess VARIANT_TRUE and the value as a new VT_BSTR in *pvValue when
    // sKey is stored and unexpired; else VARIANT_FALSE and *pvValue VT_EMPTY.
    virtual HRESULT Get(BSTR sKey, VARIANT* pvValue, VARIANT_BOOL* pvbSuccess) = 0;
    // 4: stores vValue as text under sKey unless the key is present and unexpired
    // (the first value stays). The entry expires at dAbsoluteExpirationTime (UTC)
    // when that lies ahead, and after lSlidingExpirationSeconds without a Get when
    // that is above 0.
    virtual HRESULT Set(BSTR sKey, VARIANT vValue, DATE dAbsoluteExpirationTime,
                        LONG lSlidingExpirationSeconds) = 0;
    // 5: a counter of the store by name (PeakMemoryUsage, PeakSlotCount as VT_I4;
    // RequestCount, HitCount as decimal text; any letter case); VT_EMPTY for any
    // other name.
    virtual HRESULT GetProperty(BSTR sPropertyName, VARIANT* pvValue) = 0;

protected:
    ~ICache() = default;
};

BRENMOOR_INTERFACE(ICache, IDispatch, IID_ICache);
