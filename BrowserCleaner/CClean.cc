// CClean: the two sweeps, which never fail towards the caller.

#include "BrowserCleaner/CClean.h"

#include "Platform/Browser/BrowserProfiles.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::BrowserCleaner {

const Platform::DispatchTable<CClean>& CClean::Table() {
    static const Platform::DispatchTable<CClean> table{
        {u"TempFiles", DISPID_Clean_TempFiles, DISPATCH_METHOD, {VT_BSTR}, &CClean::CallTempFiles},
        {u"Cookies", DISPID_Clean_Cookies, DISPATCH_METHOD, {VT_BSTR}, &CClean::CallCookies},
    };
    return table;
}

namespace {

// A null BSTR gives an empty filter, as SysStringLen returns 0 for it; the substituted literal
// keeps the view from being built on a null pointer.
std::string Filter(BSTR sUrl) {
    return Platform::WideToUtf8(std::u16string_view(sUrl ? sUrl : u"", SysStringLen(sUrl)));
}

}  // namespace

HRESULT CClean::TempFiles(BSTR sUrl) {
    try {
        // Filter runs inside the try, so a failed conversion also ends as S_FALSE instead of an
        // exception crossing the COM boundary. S_FALSE passes SUCCEEDED, so callers must compare
        // with S_OK.
        return Platform::ClearBrowserHttpCache(Filter(sUrl)) ? S_OK : S_FALSE;
    } catch (...) {
        return S_FALSE;
    }
}

HRESULT CClean::Cookies(BSTR sUrl) {
    try {
        return Platform::DeleteBrowserCookies(Filter(sUrl)) ? S_OK : S_FALSE;
    } catch (...) {
        return S_FALSE;
    }
}

}  // namespace Brenmoor::BrowserCleaner
