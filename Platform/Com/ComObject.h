// Building blocks for component classes and in-process server libraries.
//
// ComObject<Derived, Interfaces...> gives a class its reference count and a
// QueryInterface over the listed interfaces (and their parents, IUnknown
// included); the object deletes itself on its last Release. Make it with
// ComObject::Create or new + one reference of its own; never on the stack.
// The count is atomic, so references may be taken and dropped from any thread.
//
// ClassFactory<T> creates T through `static HRESULT T::Create(IUnknown* outer,
// REFIID, void**)` (ComObject::Create does it for a class with a default
// constructor). ServerLockCount() counts the live objects and server
// locks of the library it is compiled into, for DllCanUnloadNow.
//
// ConnectionPoint is one outgoing interface of an event source, a member of the
// source object: it forwards its reference counting to the source so that it lives
// exactly as long as the source does.
//
// Registration helpers write and remove the keys that class creation (Com.h)
// reads, with the path of the library that contains a given function.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Com/ComPtr.h"

namespace Brenmoor::Platform {

// Live objects plus server locks of the library this header is compiled into
// (inline functions are hidden, so each library has its own counter).
inline std::atomic<long>& ServerLockCount() {
    static std::atomic<long> count{0};
    return count;
}

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0,
                  "a component object implements at least one interface");
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    ComObject() { ++ServerLockCount(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (void)(FindInterface<Interfaces>(riid, ppv) || ...);
            if (!*ppv) *ppv = static_cast<Derived*>(this)->QueryOtherInterface(riid);
        }
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

    // For a class whose interfaces are all its own: creates one with the default
    // constructor and asks it for riid. Aggregation is refused.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Derived* object = new (std::nothrow) Derived();
        if (!object) return E_OUTOFMEMORY;
        object->AddRef();
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

    // Another interface the class answers beyond its bases (such as a member
    // object's); null when none. Returned without a reference (QueryInterface adds
    // it). A class that answers more hides this with a public function of its own.
    void* QueryOtherInterface(REFIID) { return nullptr; }

protected:
    virtual ~ComObject() { --ServerLockCount(); }

private:
    template <class I>
    bool FindInterface(REFIID riid, void** ppv) {
        if (!InterfaceMatches<I>(riid)) return false;
        *ppv = static_cast<I*>(this);
        return true;
    }

    std::atomic<ULONG> refs_{0};
};

// The class factory of an in-process server for one class T.
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return T::Create(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            ++ServerLockCount();
        } else {
            --ServerLockCount();
        }
        return S_OK;
    }

    // For DllGetClassObject: a new factory asked for riid.
    static HRESULT Get(REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        auto* factory = new (std::nothrow) ClassFactory<T>();
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
};

// One outgoing (event) interface of a connectable object; a member of it.
class PLATFORM_API ConnectionPoint final : public IConnectionPoint {
public:
    // owner: the connectable object (not referenced: the point lives inside it).
    ConnectionPoint(IConnectionPointContainer* owner, REFIID eventInterface);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const IID& Interface() const { return iid_; }
    // The connected sinks (as the event interface), a snapshot taken under the
    // lock so that a sink may Unadvise while it is being called.
    std::vector<ComPtr<IUnknown>> Sinks() const;
    // Calls IDispatch::Invoke(id, DISPATCH_METHOD) on every sink with the
    // arguments given first to last. Returns S_OK, or the first failure (every sink
    // is still called).
    HRESULT FireDispatch(DISPID id, const VARIANT* args, UINT count) const;

private:
    IConnectionPointContainer* owner_;
    IID iid_;
    mutable std::mutex mutex_;
    DWORD nextCookie_ = 1;
    std::vector<std::pair<DWORD, ComPtr<IUnknown>>> sinks_;
};

// FindConnectionPoint of an object whose connection points are `points`.
PLATFORM_API HRESULT FindConnectionPointIn(ConnectionPoint* const* points, size_t count,
                                           REFIID riid, IConnectionPoint** ppCP);

// ---- Registration -----------------------------------------------------------------

struct ClassRegistration {
    CLSID clsid;
    const WCHAR* description;  // default value of CLSID\{clsid}
    const WCHAR* progId;       // versioned ProgID, such as "Brenmoor.ZOREvent.1"; may be null
    const WCHAR*
        versionIndependentProgId;  // such as "Brenmoor.ZOREvent" (CurVer = progId); may be null
    const WCHAR* threadingModel = u"Apartment";
    // The class's type library (may be null): named under CLSID\{clsid}\TypeLib, with
    // TypeLib\{libid}\<typeLibraryVersion> holding typeLibraryName.
    const GUID* typeLibrary = nullptr;
    const WCHAR* typeLibraryName = nullptr;
    const WCHAR* typeLibraryVersion = u"1.0";
};

// The absolute path of the library or program that contains `address`.
PLATFORM_API std::u16string ModulePath(const void* address);

// Writes CLSID\{clsid} (description, "Programmable", ProgID,
// VersionIndependentProgID, TypeLib), CLSID\{clsid}\InprocServer32 = the path of the
// library containing `addressInLibrary` (ThreadingModel), the ProgID keys (default
// value the description, CLSID, and CurVer under the version-independent one) and the
// type library's key. Returns S_OK or SELFREG_E_CLASS.
PLATFORM_API HRESULT RegisterInprocServer(const ClassRegistration& reg,
                                          const void* addressInLibrary);
// The same with CLSID\{clsid}\LocalServer32 = programPath.
PLATFORM_API HRESULT RegisterLocalServer(const ClassRegistration& reg, const WCHAR* programPath);
// Removes the keys written by either (missing keys are no error).
PLATFORM_API HRESULT UnregisterServer(const ClassRegistration& reg);

// For a class whose object is registered in this process (CoRegisterClassObject):
// writes <ProgID>\CLSID = clsid for each ProgID whose key is missing, so that
// CLSIDFromProgID finds it. S_OK or the first failure.
PLATFORM_API HRESULT RegisterProgIds(REFCLSID clsid, const WCHAR* const* progIds, size_t count);

// Loads the library at `path` (UTF-8) and calls its DllRegisterServer, or
// DllUnregisterServer when `unregister`. HRESULT_MOD_NOT_FOUND when the file is
// missing, E_ACCESSDENIED when another user could change it (LoadTrustedLibrary,
// Module.h), CO_E_ERRORINDLL when it cannot be loaded, TYPE_E_ELEMENTNOTFOUND when
// the entry point is missing (the library is unloaded again), else its result.
// `detail` (may be null) receives the loader's message on failure.
PLATFORM_API HRESULT CallServerRegistration(const std::string& path, bool unregister,
                                            std::string* detail);

}  // namespace Brenmoor::Platform
