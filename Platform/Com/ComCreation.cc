// Initialisation, the task allocator and class creation.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Com/ComInternal.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Files/Path.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::Platform {
namespace {

using namespace ComDetail;

struct ThreadInit {
    ULONG count = 0;
    DWORD model = 0;
};

ThreadInit& CurrentThreadInit() {
    thread_local ThreadInit init;
    return init;
}

// A server library, loaded once; a library that failed keeps its failure.
struct Library {
    void* handle = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    HRESULT failure = S_OK;
};

struct Registered {
    DWORD cookie;
    CLSID clsid;
    DWORD context;
    ComPtr<IUnknown> object;
};

// Process-wide state. Never destroyed: the libraries stay loaded until the process
// ends, and releasing their factories during exit would call into libraries whose
// static objects may already be gone.
// The lock is recursive: a library's initialisers and DllGetClassObject run under
// it and may create classes themselves.
struct Classes {
    std::recursive_mutex mutex;
    std::map<std::string, Library> libraries;                    // by registered path
    std::map<CLSID, ComPtr<IClassFactory>, GuidLess> factories;  // in-process, by class
    std::vector<Registered> registered;
    DWORD nextCookie = 1;
};

Classes& TheClasses() {
    static auto* classes = new Classes;
    return *classes;
}

HRESULT FromRegistryError(LONG rc, HRESULT missing) {
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATA) return missing;
    return REGDB_E_READREGDB;
}

// A class object registered in this process for one of the contexts; null if none.
ComPtr<IUnknown> FindRegistered(REFCLSID clsid, DWORD context) {
    Classes& classes = TheClasses();
    std::lock_guard lock(classes.mutex);
    for (const Registered& r : classes.registered) {
        if (r.clsid == clsid && (r.context & context)) return r.object;
    }
    return nullptr;
}

// Loads (once) the library registered at `path` (native). Called under the lock.
Library& LoadLibrary(Classes& classes, const std::string& path) {
    auto [it, inserted] = classes.libraries.try_emplace(path);
    Library& library = it->second;
    if (!inserted) return library;
    std::string refusal;
    library.handle = LoadTrustedLibrary(path, &refusal);
    if (!library.handle) {
        library.failure = refusal.empty() ? CO_E_ERRORINDLL : E_ACCESSDENIED;
        return library;
    }
    library.getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(library.handle, "DllGetClassObject"));
    if (!library.getClassObject) {
        dlclose(library.handle);
        library.handle = nullptr;
        library.failure = CO_E_ERRORINDLL;
    }
    return library;
}

// The native path of a registered server library, or a failure.
HRESULT LibraryPath(const std::u16string& registered, std::string* native) {
    struct stat st {};
    if (!NativePath(registered, native) || ::stat(native->c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return HRESULT_MOD_NOT_FOUND;
    return S_OK;
}

// The cached factory of an in-process class, asking its library once. A cached factory's
// library stays loaded, so its path is resolved only for the first creation (a page
// creates objects by the dozen).
HRESULT InprocFactory(REFCLSID clsid, const std::u16string& registeredPath,
                      ComPtr<IClassFactory>* factory) {
    Classes& classes = TheClasses();
    std::lock_guard lock(classes.mutex);
    if (auto cached = classes.factories.find(clsid); cached != classes.factories.end()) {
        *factory = cached->second;
        return S_OK;
    }
    std::string path;
    HRESULT hr = LibraryPath(registeredPath, &path);
    if (FAILED(hr)) return hr;
    Library& library = LoadLibrary(classes, path);
    if (FAILED(library.failure)) return library.failure;
    hr = library.getClassObject(clsid, IID_IClassFactory, factory->ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    if (!*factory) return CLASS_E_CLASSNOTAVAILABLE;
    classes.factories[clsid] = *factory;
    return S_OK;
}

HRESULT InprocClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    std::u16string path;
    LONG rc = ReadClassesString(ClassKey(clsid) + u"\\InprocServer32", nullptr, &path);
    if (rc != ERROR_SUCCESS) return FromRegistryError(rc, REGDB_E_CLASSNOTREG);
    ComPtr<IClassFactory> factory;
    HRESULT hr = InprocFactory(clsid, path, &factory);
    if (FAILED(hr)) return hr;
    return factory->QueryInterface(riid, ppv);
}

// A local server is reached only through a proxy factory registered in this
// process; without one its class is known but cannot be served here.
HRESULT LocalClassObject(REFCLSID clsid) {
    std::u16string program;
    LONG rc = ReadClassesString(ClassKey(clsid) + u"\\LocalServer32", nullptr, &program);
    if (rc != ERROR_SUCCESS) return FromRegistryError(rc, REGDB_E_CLASSNOTREG);
    return E_NOINTERFACE;
}

HRESULT ClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** ppv) {
    if (ComPtr<IUnknown> object = FindRegistered(clsid, context))
        return object->QueryInterface(riid, ppv);
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if (context & CLSCTX_INPROC) {
        hr = InprocClassObject(clsid, riid, ppv);
        if (hr != REGDB_E_CLASSNOTREG) return hr;
    }
    if (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) hr = LocalClassObject(clsid);
    return hr;
}

LPOLESTR TaskCopy(const std::u16string& text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return out;
}

}  // namespace
}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;
using namespace Brenmoor::Platform::ComDetail;

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    ThreadInit& init = CurrentThreadInit();
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (init.count > 0 && init.model != model) return RPC_E_CHANGED_MODE;
    init.model = model;
    return init.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    ThreadInit& init = CurrentThreadInit();
    if (init.count > 0) --init.count;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpclsid) return E_INVALIDARG;
    if (!lpszProgID || !*lpszProgID) return CO_E_CLASSSTRING;
    std::u16string progId = lpszProgID;
    std::u16string text;
    LONG rc = ReadClassesString(progId + u"\\CLSID", nullptr, &text);
    if (rc == ERROR_FILE_NOT_FOUND) {
        // A version-independent ProgID may name its class only through CurVer.
        std::u16string current;
        if (ReadClassesString(progId + u"\\CurVer", nullptr, &current) == ERROR_SUCCESS &&
            current != progId) {
            rc = ReadClassesString(current + u"\\CLSID", nullptr, &text);
        }
    }
    if (rc != ERROR_SUCCESS) return FromRegistryError(rc, CO_E_CLASSSTRING);
    return GuidFromString(text, lpclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string progId;
    LONG rc = ReadClassesString(ClassKey(clsid) + u"\\ProgID", nullptr, &progId);
    if (rc != ERROR_SUCCESS) return FromRegistryError(rc, REGDB_E_CLASSNOTREG);
    if (progId.empty()) return REGDB_E_CLASSNOTREG;
    *lplpszProgID = TaskCopy(progId);
    return *lplpszProgID ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (CurrentThreadInit().count == 0) return CO_E_NOTINITIALIZED;
    return ClassObject(rclsid, dwClsContext, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  factory.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    if (SUCCEEDED(hr) && !*ppv) return E_UNEXPECTED;
    return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD,
                              DWORD* lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    Classes& classes = TheClasses();
    std::lock_guard lock(classes.mutex);
    *lpdwRegister = classes.nextCookie++;
    classes.registered.push_back(
        Registered{*lpdwRegister, rclsid, dwClsContext, ComPtr<IUnknown>(pUnk)});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    ComPtr<IUnknown> released;  // released outside the lock
    Classes& classes = TheClasses();
    std::lock_guard lock(classes.mutex);
    for (auto it = classes.registered.begin(); it != classes.registered.end(); ++it) {
        if (it->cookie == dwRegister) {
            released = std::move(it->object);
            classes.registered.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}
