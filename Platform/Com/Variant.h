// VARIANT lifetime, copying and type conversion, with the invariant text forms.
//
// Text forms (written and read back alike, whatever the LCID):
//   integers   "-12"; reading rounds a fraction half to even ("2.5" -> 2)
//   R4 / R8    7 / 15 significant digits, "." point, no grouping: "0.1", "1E+20"
//   CY         up to 4 decimals without trailing zeros: "12.5"
//   DECIMAL    all digits of its scale: "1.50"
//   BOOL       "-1" / "0"; "True" / "False" with VARIANT_ALPHABOOL; read back
//              "True"/"False" in any letter case or any number (not 0 = true)
//   DATE       "YYYY-MM-DD hh:mm:ss", "YYYY-MM-DD" when the time is midnight,
//              "hh:mm:ss" when the day is 1899-12-30; seconds are rounded
// Conversions keep the platform's results: a value outside the target's range
// is DISP_E_OVERFLOW; a text that is no value of the target, VT_NULL to any
// other type and VT_ERROR to any other type are DISP_E_TYPEMISMATCH; an unknown
// VARTYPE is DISP_E_BADVARTYPE. Anything converts to VT_EMPTY and VT_NULL (the
// value is dropped); VT_EMPTY reads as 0, false, day 0 or the empty text. On
// failure the destination is left as it was.
// Objects: VT_DISPATCH and VT_UNKNOWN convert to each other (QueryInterface for
// IDispatch). To any other type, a VT_DISPATCH is read through its value
// property (DISPID_VALUE) unless VARIANT_NOVALUEPROP is given; a VT_UNKNOWN
// never converts. Arrays convert only to their own type (a copy).
// Thread-safe as far as the VARIANTs passed are not shared.
#pragma once

#include "Platform/Com/VariantTypes.h"

// Sets vt = VT_EMPTY (other members are left alone).
PLATFORM_API void VariantInit(VARIANTARG* pvarg);
// Frees what the VARIANT owns and leaves it VT_EMPTY. DISP_E_BADVARTYPE for an
// unknown type, DISP_E_ARRAYISLOCKED for a locked array (nothing freed).
PLATFORM_API HRESULT VariantClear(VARIANTARG* pvarg);
// Clears dest, then makes it a deep copy of src (a new BSTR with the same bytes,
// an AddRef'ed interface, a copied array). VT_BYREF values copy the reference.
PLATFORM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a VT_BYREF source is copied as the value it refers to.
PLATFORM_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Converts src (a VT_BYREF source is read through) to vt into dest; dest may be
// src. wFlags: VARIANT_NOVALUEPROP, VARIANT_ALPHABOOL, VARIANT_LOCALBOOL.
PLATFORM_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                       USHORT wFlags, VARTYPE vt);
PLATFORM_API HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                         LCID lcid, USHORT wFlags, VARTYPE vt);

// Text -> value (as VariantChangeType from VT_BSTR; dwFlags as its wFlags).
PLATFORM_API HRESULT VarI2FromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, SHORT* psOut);
PLATFORM_API HRESULT VarI4FromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, LONG* plOut);
PLATFORM_API HRESULT VarI8FromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags,
                                  LONGLONG* pi64Out);
PLATFORM_API HRESULT VarUI1FromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, BYTE* pbOut);
PLATFORM_API HRESULT VarR4FromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, float* pfltOut);
PLATFORM_API HRESULT VarR8FromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, double* pdblOut);
PLATFORM_API HRESULT VarCyFromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, CY* pcyOut);
PLATFORM_API HRESULT VarDecFromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags,
                                   DECIMAL* pdecOut);
PLATFORM_API HRESULT VarBoolFromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags,
                                    VARIANT_BOOL* pboolOut);
// dwFlags VAR_TIMEVALUEONLY / VAR_DATEVALUEONLY keep only that part.
PLATFORM_API HRESULT VarDateFromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);

// Value -> text (a new BSTR the caller frees).
PLATFORM_API HRESULT VarBstrFromI4(LONG lIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
PLATFORM_API HRESULT VarBstrFromI8(LONGLONG i64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
PLATFORM_API HRESULT VarBstrFromR4(float fltIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
PLATFORM_API HRESULT VarBstrFromR8(double dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
PLATFORM_API HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
PLATFORM_API HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID lcid, ULONG dwFlags,
                                    BSTR* pbstrOut);
PLATFORM_API HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
// dwFlags VAR_TIMEVALUEONLY / VAR_DATEVALUEONLY force that part alone.
PLATFORM_API HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

// Compares by UTF-16 code unit (NORM_IGNORECASE folds A-Z and Latin-1 letters);
// a null BSTR is empty; embedded NULs count. VARCMP_LT, VARCMP_EQ or VARCMP_GT.
PLATFORM_API HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags);
// Compares two values: VARCMP_NULL when either is VT_NULL; texts as VarBstrCmp;
// numbers, dates, Currency, DECIMAL and booleans by value whatever their types;
// a number is less than a text; VT_EMPTY is 0 or the empty text. Other types
// are DISP_E_TYPEMISMATCH.
PLATFORM_API HRESULT VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags);
