// The entry points of the in-process server Strata: the class factory of Strata, which
// starts the module on the first request, and the library's self-registration.

#include "CWDAL/CExeModule.h"
#include "CWDAL/CStrata.h"
#include "Platform/Com/ComObject.h"

using namespace Brenmoor::Platform;
using Brenmoor::Strata::CExeModule;
using Brenmoor::Strata::CStrata;

namespace {

const ClassRegistration kStrata{CLSID_Strata,
                                u"Strata Class",
                                u"Brenmoor.Strata.1",
                                kStrataProgId,
                                u"Apartment",
                                &LIBID_BRENMOORSTRATALib,
                                u"Brenmoor Strata 1.0 Type Library"};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid != CLSID_Strata) {
        if (ppv) *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // A failed start is kept and raised by every call of every object.
    CExeModule::Get();
    return ClassFactory<CStrata>::Get(riid, ppv);
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    return RegisterInprocServer(kStrata, reinterpret_cast<const void*>(&DllRegisterServer));
}

STDAPI DllUnregisterServer() { return UnregisterServer(kStrata); }
