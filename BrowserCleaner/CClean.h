// CClean: the class behind ZORBrowserCleanIE.Clean (IClean.h). No state; the sweeps are
// the platform's (Platform/Browser/BrowserProfiles.h). Apartment-threaded.
#pragma once

#include "BrowserCleaner/IClean.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::BrowserCleaner {

class CClean final : public Platform::DispatchObject<CClean, IClean> {
public:
    static const Platform::DispatchTable<CClean>& Table();

    HRESULT TempFiles(BSTR sUrl) override;
    HRESULT Cookies(BSTR sUrl) override;

private:
    HRESULT CallTempFiles(Platform::DispatchCall& call) { return TempFiles(call.Bstr(0)); }
    HRESULT CallCookies(Platform::DispatchCall& call) { return Cookies(call.Bstr(0)); }
};

}  // namespace Brenmoor::BrowserCleaner
