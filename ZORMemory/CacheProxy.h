// The client side of the cache server: a proxy of Cache for processes other than
// the server's.
//
// RegisterCacheProxy registers, in the calling process, the class factory that
// CoCreateInstance(CLSID_Cache, ..., CLSCTX_ALL or CLSCTX_LOCAL_SERVER, IID_ICache)
// uses. Call it once before creating the class (later calls do nothing; any thread).
// Creation connects to the user's server, starting the program registered as the
// class's LocalServer32 when none answers, and fails with the channel's HRESULT
// (REGDB_E_CLASSNOTREG, CO_E_SERVER_EXEC_FAILURE, E_ACCESSDENIED) when it cannot.
//
// Each proxy object is one connection and one object of the server, which lives as
// long as the proxy: the server's idle time runs from the release of the last one.
// Calls go one at a time (a proxy shared between threads serialises them). When the
// server went away between calls it is started again; a call cut off because the
// server died is made again, once that server is gone, on a new server (its store died
// with the old one, so nothing is done twice), and again when that one dies under it,
// on four servers at the most. A text value is sent
// straight from the caller's string, and the proxy keeps its buffers from call to
// call. Errors of the server's methods arrive with their error information set on
// the calling thread.
#pragma once

#include "Platform/Base/Types.h"
#include "ZORMemory/Export.h"
#include "ZORMemory/ICache.h"

namespace Brenmoor::ZORMemory {

ZORMEMORY_API HRESULT RegisterCacheProxy();

}  // namespace Brenmoor::ZORMemory
