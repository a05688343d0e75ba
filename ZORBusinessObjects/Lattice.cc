// The entry points of the in-process server Lattice: the class factories of the business
// objects, which start the module on the first request, and the library's
// self-registration.
#include "Platform/Com/ComObject.h"
#include "ZORBusinessObjects/CExeModule.h"
#include "ZORBusinessObjects/CZORCollection.h"
#include "ZORBusinessObjects/CZORObject.h"
#include "ZORBusinessObjects/IZORObject.h"

using namespace Brenmoor::Platform;
using Brenmoor::Lattice::CExeModule;
using Brenmoor::Lattice::CZORCollection;
using Brenmoor::Lattice::CZORObject;

namespace {

const ClassRegistration kZORObject{CLSID_ZORObject,
                                   u"ZORObject Class",
                                   u"Brenmoor.ZORObject.1",
                                   kZORObjectProgId,
                                   u"Apartment",
                                   &LIBID_BRENMOORLATTICELib,
                                   u"Brenmoor Lattice 1.0 Type Library"};
const ClassRegistration kZORCollection{CLSID_ZORCollection,
                                       u"ZORCollection Class",
                                       u"Brenmoor.ZORCollection.1",
                                       kZORCollectionProgId,
                                       u"Apartment",
                                       &LIBID_BRENMOORLATTICELib,
                                       u"Brenmoor Lattice 1.0 Type Library"};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid != CLSID_ZORObject && clsid != CLSID_ZORCollection) {
        if (ppv) *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // A failed start has been reported; the objects still do what they can without it
    // (CExeModule.h).
    CExeModule::Get();
    return clsid == CLSID_ZORObject ? ClassFactory<CZORObject>::Get(riid, ppv)
                                    : ClassFactory<CZORCollection>::Get(riid, ppv);
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    const void* library = reinterpret_cast<const void*>(&DllRegisterServer);
    HRESULT hr = RegisterInprocServer(kZORObject, library);
    return FAILED(hr) ? hr : RegisterInprocServer(kZORCollection, library);
}

STDAPI DllUnregisterServer() {
    const HRESULT hr = UnregisterServer(kZORObject);
    const HRESULT collection = UnregisterServer(kZORCollection);
    return FAILED(hr) ? hr : collection;
}
