// SAFEARRAY: a counted, bounds-checked array of automation values.
//
// Layout and member names are the platform's. rgsabound holds the bounds in
// reverse order of the dimensions (rgsabound[cDims - 1] is dimension 1), and in
// memory the first index varies fastest, so dimension cDims (rgsabound[0]) is the
// slowest. Index vectors (rgIndices) list dimension 1 first. Every index is
// checked: DISP_E_BADINDEX, never an access outside the data.
//
// The array owns its elements: BSTR, VARIANT and interface elements are freed
// (released) by SafeArrayDestroy, by SafeArrayRedim when it shrinks and when
// SafeArrayPutElement overwrites them; Get/Put copy (SysAllocString copy,
// VariantCopy, AddRef). A locked array (SafeArrayLock, SafeArrayAccessData)
// cannot be destroyed or resized (DISP_E_ARRAYISLOCKED). Not synchronised: one
// array is used by one thread at a time.
#pragma once

#include "Platform/Com/VariantTypes.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];  // cDims entries, allocated with the descriptor
};
using LPSAFEARRAY = SAFEARRAY*;

// fFeatures bits.
inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// A new zero-filled array (BSTR elements null, VARIANT elements VT_EMPTY) with
// cDims dimensions; rgsabound lists dimension 1 first. nullptr for an element
// type that cannot be stored, no dimensions, or a size beyond memory.
PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements and the array; S_OK for null; DISP_E_ARRAYISLOCKED.
PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);

PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// nDim counts from 1; DISP_E_BADINDEX outside 1..cDims.
PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// pv points at the element's storage type: a BSTR* receives a new copy, a
// VARIANT* is VariantInit'ed first and receives a VariantCopy, an IUnknown**
// receives an AddRef'ed pointer.
PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// pv is the value's address for plain types and VARIANT, but the BSTR itself for
// BSTR arrays and the interface pointer itself for interface arrays.
PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
PLATFORM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);

PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* psa);
// E_UNEXPECTED when the array is not locked.
PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// Changes the bounds of the slowest dimension (rgsabound[0]; the only one of a
// vector). Cut elements are freed, new ones zero-filled.
PLATFORM_API HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
// A deep copy (*ppsaOut = nullptr for a null psa).
PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
