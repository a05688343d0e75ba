// The in-process server TidewellControl: the class factory and self-registration of
// the control (ProgID "Tidewell.TidewellControl", type library version 1.1).
#include "Platform/Com/ComObject.h"
#include "SyncControl/CTidewellControl.h"

using namespace Brenmoor::Platform;
using namespace Brenmoor::SyncControl;

namespace {

const ClassRegistration kControl = {
    CLSID_TidewellControl, u"TidewellControl",     kTidewellControlProgId, nullptr,
    u"Apartment",          &LIBID_TidewellControl, u"TidewellControl",     u"1.1"};

}  // namespace

// An unknown class clears the caller's pointer, when there is one, so that a failed call leaves no
// stale interface behind.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_TidewellControl) return ClassFactory<CTidewellControl>::Get(riid, ppv);
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE keeps the library loaded while the server's lock count is above zero; unloading then
// would pull the code from under its users.
STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

// The function passes its own address, which lies inside this library, so no module handle has to
// be kept for registration.
STDAPI DllRegisterServer() {
    return RegisterInprocServer(kControl, reinterpret_cast<const void*>(&DllRegisterServer));
}

STDAPI DllUnregisterServer() { return UnregisterServer(kControl); }
