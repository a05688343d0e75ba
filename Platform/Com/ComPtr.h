// ComPtr<T>: an owning smart pointer to a component-model interface.
//
// Holds one reference of the interface it points at and releases it when it is
// reset, reassigned or destroyed. Interfaces name their identifier once with
// BRENMOOR_INTERFACE(Interface, Base, iid) so that As<U>() and CreateInstance know
// what to ask for; the interfaces of Com.h are named here. A ComPtr is a value:
// one instance is not changed by two threads at once.
#pragma once

#include <type_traits>
#include <utility>

#include "Platform/Com/Com.h"

namespace Brenmoor::Platform {

// InterfaceTraits<I>::id is the identifier of I, Base its parent interface.
template <class I>
struct InterfaceTraits;

template <>
struct InterfaceTraits<IUnknown> {
    static constexpr const IID& id = IID_IUnknown;
    using Base = IUnknown;
};

// True when riid names I or one of the interfaces it derives from (IUnknown excepted).
template <class I>
constexpr bool InterfaceMatches(REFIID riid) {
    if constexpr (std::is_same_v<I, IUnknown>) {
        return false;
    } else {
        return riid == InterfaceTraits<I>::id ||
               InterfaceMatches<typename InterfaceTraits<I>::Base>(riid);
    }
}

}  // namespace Brenmoor::Platform

// Names the identifier and the parent of an interface; use at global scope.
#define BRENMOOR_INTERFACE(Interface, BaseInterface, iid)   \
    template <>                                             \
    struct Brenmoor::Platform::InterfaceTraits<Interface> { \
        static constexpr const IID& id = iid;               \
        using Base = BaseInterface;                         \
    }

BRENMOOR_INTERFACE(IDispatch, IUnknown, IID_IDispatch);
BRENMOOR_INTERFACE(IEnumVARIANT, IUnknown, IID_IEnumVARIANT);
BRENMOOR_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory);
BRENMOOR_INTERFACE(IErrorInfo, IUnknown, IID_IErrorInfo);
BRENMOOR_INTERFACE(ICreateErrorInfo, IUnknown, IID_ICreateErrorInfo);
BRENMOOR_INTERFACE(ISupportErrorInfo, IUnknown, IID_ISupportErrorInfo);
BRENMOOR_INTERFACE(IConnectionPoint, IUnknown, IID_IConnectionPoint);
BRENMOOR_INTERFACE(IConnectionPointContainer, IUnknown, IID_IConnectionPointContainer);

namespace Brenmoor::Platform {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference of its own (use Attach to take one over).
    ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& that) : ComPtr(that.p_) {}
    ComPtr(ComPtr&& that) noexcept : p_(std::exchange(that.p_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& that) {
        ComPtr(that).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& that) noexcept {
        ComPtr(std::move(that)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) {
        ComPtr(p).Swap(*this);
        return *this;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Takes over the reference the caller holds on p.
    void Attach(T* p) {
        Reset();
        p_ = p;
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(p_, nullptr); }
    // Releases the current pointer and returns the slot for an out-parameter.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &p_;
    }
    void** ReleaseAndGetVoidAddress() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }
    // Copies the pointer to an out-parameter with a new reference.
    HRESULT CopyTo(T** out) const {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }
    void Swap(ComPtr& that) noexcept { std::swap(p_, that.p_); }

    // QueryInterface for U into *out (reset first). E_POINTER when this is empty.
    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        if (!p_) {
            out->Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(InterfaceTraits<U>::id, out->ReleaseAndGetVoidAddress());
    }

    // CoCreateInstance for T.
    HRESULT CreateInstance(REFCLSID clsid, DWORD context = CLSCTX_ALL) {
        return CoCreateInstance(clsid, nullptr, context, InterfaceTraits<T>::id,
                                ReleaseAndGetVoidAddress());
    }
    // CLSIDFromProgID, then CoCreateInstance.
    HRESULT CreateInstance(LPCOLESTR progId, DWORD context = CLSCTX_ALL) {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(progId, &clsid);
        if (FAILED(hr)) {
            Reset();
            return hr;
        }
        return CreateInstance(clsid, context);
    }

private:
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
    return a.Get() == b.Get();
}

}  // namespace Brenmoor::Platform
