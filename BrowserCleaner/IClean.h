// IClean: the interface of the component ZORBrowserCleanIE.Clean, which clears what the
// application windows' browsers keep between visits (header only).
//
//   TempFiles(sUrl)  deletes from the HTTP cache of our browser profiles the entries
//                    whose URL contains sUrl, ASCII letters compared without regard to
//                    case (all when empty), so the next visit fetches those pages fresh
//                    from the local web server. Cookies are kept.
//   Cookies(sUrl)    deletes the cookies whose URL contains sUrl (all when empty).
//
// Neither fails: S_OK when every profile was swept, S_FALSE when one could not be
// reached (a browser of another process holds it) or a step failed; what was deleted
// stays deleted.
#pragma once

#include "Platform/Com/ComPtr.h"

// {A6215A5D-E233-43CF-9C80-DBE865925787}
inline constexpr CLSID CLSID_Clean = {
    0xA6215A5D, 0xE233, 0x43CF, {0x9C, 0x80, 0xDB, 0xE8, 0x65, 0x92, 0x57, 0x87}};
// {2DD6B967-706C-4D4D-B3B1-E52130B14422}
inline constexpr IID IID_IClean = {
    0x2DD6B967, 0x706C, 0x4D4D, {0xB3, 0xB1, 0xE5, 0x21, 0x30, 0xB1, 0x44, 0x22}};
// {B36B6E7B-1A55-42D1-9BA3-E5332D4C9341}
inline constexpr GUID LIBID_ZORBROWSERCLEANIELib = {
    0xB36B6E7B, 0x1A55, 0x42D1, {0x9B, 0xA3, 0xE5, 0x33, 0x2D, 0x4C, 0x93, 0x41}};

inline constexpr const WCHAR* kCleanProgId = u"ZORBrowserCleanIE.Clean";

enum : DISPID {
    DISPID_Clean_TempFiles = 1,
    DISPID_Clean_Cookies = 2,
};

struct IClean : IDispatch {
    virtual HRESULT TempFiles(BSTR sUrl) = 0;
    virtual HRESULT Cookies(BSTR sUrl) = 0;

protected:
    ~IClean() = default;
};

BRENMOOR_INTERFACE(IClean, IDispatch, IID_IClean);
