// The entry points of the in-process server WebServer: the class factory of the
// server object and the library's self-registration (by class identifier only).

#include "Platform/Com/ComObject.h"
#include "Platform/Web/Server/WebServer.h"

using namespace Brenmoor::Platform;

namespace {

const ClassRegistration kWebServer{CLSID_WebServer, u"Web Server Class", nullptr, nullptr,
                                   u"Apartment"};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_WebServer) return ClassFactory<Web::CServer>::Get(riid, ppv);
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    return RegisterInprocServer(kWebServer, reinterpret_cast<const void*>(&DllRegisterServer));
}

STDAPI DllUnregisterServer() { return UnregisterServer(kWebServer); }
