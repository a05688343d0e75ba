// The entry points of the in-process server ZOREventLog: the class factory of ZOREvent
// and the library's self-registration.

#include "EventLog/CZOREvent.h"
#include "Platform/Com/ComObject.h"

using namespace Brenmoor::Platform;

namespace {

const ClassRegistration kZOREvent{CLSID_ZOREvent, u"ZOREvent Class", u"Brenmoor.ZOREvent.1",
                                  u"Brenmoor.ZOREvent", u"Apartment"};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_ZOREvent) return ClassFactory<Brenmoor::EventLog::CZOREvent>::Get(riid, ppv);
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    return RegisterInprocServer(kZOREvent, reinterpret_cast<const void*>(&DllRegisterServer));
}

STDAPI DllUnregisterServer() { return UnregisterServer(kZOREvent); }
