// The entry points of the in-process server Tidewell: the class factories of
// Synchronise, Progress and ProgressMessage (the first request starts the module) and
// the library's self-registration.
#include "Platform/Com/ComObject.h"
#include "Tidewell/CExeModule.h"
#include "Tidewell/CProgress.h"
#include "Tidewell/CSynchronise.h"

using namespace Brenmoor::Platform;
using namespace Brenmoor::Tidewell;

namespace {

const WCHAR* const kTypeLibrary = u"Tidewell 1.0 Type Library";

// Both registration functions walk this table. The "Apartment" model ties each object to the
// single-threaded apartment that creates it, so COM marshals calls arriving from other apartments.
const ClassRegistration kClasses[] = {
    {CLSID_Synchronise, u"Synchronise Class", u"Brenmoor.Tidewell.1", kTidewellProgId, u"Apartment",
     &LIBID_TIDEWELLLib, kTypeLibrary},
    {CLSID_Progress, u"Progress Class", u"Brenmoor.TidewellProgress.1", kProgressProgId,
     u"Apartment", &LIBID_TIDEWELLLib, kTypeLibrary},
    {CLSID_ProgressMessage, u"ProgressMessage Class", u"Brenmoor.TidewellProgressMessage.1",
     kProgressMessageProgId, u"Apartment", &LIBID_TIDEWELLLib, kTypeLibrary},
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    // Cleared before the class check, so a caller that ignores the failure code finds null and not
    // a stale pointer.
    if (ppv) *ppv = nullptr;
    // Checked ahead of the module start: a request for an unknown class is refused without
    // starting it.
    if (clsid != CLSID_Synchronise && clsid != CLSID_Progress && clsid != CLSID_ProgressMessage) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    CExeModule::Get();
    if (clsid == CLSID_Synchronise) return ClassFactory<CSynchronise>::Get(riid, ppv);
    if (clsid == CLSID_Progress) return ClassFactory<CProgress>::Get(riid, ppv);
    return ClassFactory<CProgressMessage>::Get(riid, ppv);
}

// RunWorkerFrame also raises this count, so S_FALSE keeps the library loaded while a worker still
// executes its code, even after the last object is released.
STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    for (const ClassRegistration& c : kClasses) {
        const HRESULT hr =
            RegisterInprocServer(c, reinterpret_cast<const void*>(&DllRegisterServer));
        // Stops at the first failure; classes registered before it stay registered.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

STDAPI DllUnregisterServer() {
    HRESULT result = S_OK;
    for (const ClassRegistration& c : kClasses) {
        const HRESULT hr = UnregisterServer(c);
        // Carries on past a failure so the remaining classes are still removed; the last failure
        // is returned.
        if (FAILED(hr)) result = hr;
    }
    return result;
}
