// Tests only: a component object whose references are counted and never freed,
// so a test can check that VARIANT and SAFEARRAY code pairs AddRef and Release.
// Through IDispatch it answers its value property (DISPID_VALUE) with a copy of
// the value it was given.
#pragma once

#include "Platform/Com/Com.h"
#include "Platform/Com/Variant.h"

namespace Brenmoor::Testing {

class CountedObject final : public IDispatch {
public:
    explicit CountedObject(bool dispatch = true) : dispatch_(dispatch) { VariantInit(&value_); }
    ~CountedObject() { VariantClear(&value_); }

    void SetValue(const VARIANT& v) { VariantCopy(&value_, &v); }
    ULONG References() const { return references_; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || (dispatch_ && riid == IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }

    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (id != DISPID_VALUE || (flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
        return VariantCopy(result, &value_);
    }

private:
    bool dispatch_;
    ULONG references_ = 1;
    VARIANT value_;
};

}  // namespace Brenmoor::Testing
