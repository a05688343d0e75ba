// The in-process server's exports. The classes are registered by class identifier
// only: no ProgID, so page scripts (which create by ProgID) cannot reach them.
#include "FileRegManager/Components.h"
#include "Platform/Com/ComObject.h"

using namespace Brenmoor::FileRegManager;
using namespace Brenmoor::Platform;

namespace {

const ClassRegistration kClasses[] = {
    {CLSID_ClsRegHandler, u"ClsRegHandler", nullptr, nullptr},
    {CLSID_ClsCallStack, u"ClsCallStack", nullptr, nullptr},
    {CLSID_ClsLogFileHandler, u"ClsLogFileHandler", nullptr, nullptr},
    {CLSID_ClsSyncFileHandler, u"ClsSyncFileHandler", nullptr, nullptr},
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return GetClassObject(clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    const void* self = reinterpret_cast<const void*>(&DllRegisterServer);
    for (const ClassRegistration& entry : kClasses) {
        if (HRESULT hr = RegisterInprocServer(entry, self); FAILED(hr)) return hr;
    }
    return S_OK;
}

STDAPI DllUnregisterServer() {
    HRESULT result = S_OK;
    for (const ClassRegistration& entry : kClasses) {
        if (HRESULT hr = UnregisterServer(entry); FAILED(hr)) result = hr;
    }
    return result;
}
