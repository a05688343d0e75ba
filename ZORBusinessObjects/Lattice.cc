// The entry points of the in-process server Lattice: the class factories of the business
// objects, which start the module on the first request, and the library's
// self-registration.
#include "Platform/Com/ComObject.h"
#include "ZORBusinessObjects/CExeModule.h"
#include "ZORBusinessObjects/CZORObject.h"
#include "ZORBusinessObjects/IZORObject.h"

using namespace Brenmoor::Platform;
using Brenmoor::Lattice::CExeModule;
using Brenmoor::Lattice::CZORObject;

namespace {

const ClassRegistration kZORObject{CLSID_ZORObject,
                                   u"ZORObject Class",
                                   u"Brenmoor.ZORObject.1",
                                   kZORObjectProgId,
                                   u"Apartment",
                                   &LIBID_BRENMOORLATTICELib,
                                   u"Brenmoor Lattice 1.0 Type Library"};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid != CLSID_ZORObject) {
        if (ppv) *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // A failed start has been reported; the objects still do what they can without it
    // (CExeModule.h).
    CExeModule::Get();
    return ClassFactory<CZORObject>::Get(riid, ppv);
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    return RegisterInprocServer(kZORObject, reinterpret_cast<const void*>(&DllRegisterServer));
}

STDAPI DllUnregisterServer() { return UnregisterServer(kZORObject); }
