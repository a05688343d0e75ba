// The entry points of the in-process server ZORBrowser: the class factory of
// BrowserWindow and the library's self-registration.

#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/ComObject.h"
#include "ZORBrowser/CBrowserWindow.h"

using namespace Brenmoor::Platform;

namespace {

const ClassRegistration kBrowserWindow{
    CLSID_BrowserWindow,           u"BrowserWindow Class", u"ZORBrowser.BrowserWindow.1",
    u"ZORBrowser.BrowserWindow",   u"Apartment",           &LIBID_ZORBROWSERLib,
    u"ZORBrowser 1.0 Type Library"};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_BrowserWindow) {
        // The window drives the platform's automation object: make sure its class is
        // known in this process.
        RegisterWebBrowserClass();
        return ClassFactory<Brenmoor::ZORBrowser::CBrowserWindow>::Get(riid, ppv);
    }
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    return RegisterInprocServer(kBrowserWindow, reinterpret_cast<const void*>(&DllRegisterServer));
}

STDAPI DllUnregisterServer() { return UnregisterServer(kBrowserWindow); }
