// The entry points of the in-process server ZORBrowserCleanIE: the class factory of
// Clean and the library's self-registration.

#include "BrowserCleaner/CClean.h"
#include "Platform/Com/ComObject.h"

using namespace Brenmoor::Platform;

namespace {

const ClassRegistration kClean{CLSID_Clean,
                               u"Clean Class",
                               u"ZORBrowserCleanIE.Clean.1",
                               u"ZORBrowserCleanIE.Clean",
                               u"Apartment",
                               &LIBID_ZORBROWSERCLEANIELib,
                               u"ZORBrowserCleanIE 1.0 Type Library"};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_Clean) return ClassFactory<Brenmoor::BrowserCleaner::CClean>::Get(riid, ppv);
    // COM callers expect a null out pointer on failure, so it is cleared before the error goes
    // back.
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_OK lets COM unload the library, so it is given only at a lock count of zero; unloading earlier
// would leave live objects without their code.
STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    // The function's own address is a point inside this library. DllUnregisterServer passes the
    // same kClean record, so both work on the same names.
    return RegisterInprocServer(kClean, reinterpret_cast<const void*>(&DllRegisterServer));
}

STDAPI DllUnregisterServer() { return UnregisterServer(kClean); }
