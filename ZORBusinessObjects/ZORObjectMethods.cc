// CZORObject: the schema's methods (member ids from 2000). A call creates a new object
// of the class the method's ProgID names, binds the method's implementation name on it
// and calls it late-bound with the business object first and the caller's arguments
// after it: "in" arguments converted to the parameters' types, out arguments passed by
// reference into the caller's own variables. The argument list is cleared and the
// component released on every path. Error texts name parameters, never their values.
#include <vector>

#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaMethod.h"
#include "Platform/Com/Guid.h"
#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/CZORObject.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using Platform::ComPtr;

namespace {

// The argument list of the component's call; cleared without following references.
class ArgumentList {
public:
    explicit ArgumentList(size_t count) : list_(count) {
        for (VARIANT& v : list_) VariantInit(&v);
    }
    ~ArgumentList() {
        for (VARIANT& v : list_) VariantClear(&v);
    }
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    VARIANT& operator[](size_t i) { return list_[i]; }
    VARIANT* Data() { return list_.data(); }

private:
    std::vector<VARIANT> list_;
};

// The text for the HRESULT of a failed "in" conversion.
CBstr ConversionText(HRESULT hr) {
    switch (hr) {
        case S_OK:
            return u"Success.";
        case DISP_E_TYPEMISMATCH:
            return u"The argument could not be coerced to the specified type.";
        case DISP_E_BADVARTYPE:
            return u"The variant type vt is not a valid type of variant.";
        case DISP_E_OVERFLOW:
            return u"The data pointed to by pvarSrc does not fit in the destination type.";
        case DISP_E_ARRAYISLOCKED:
            return u"The variant contains an array that is locked.";
        case E_OUTOFMEMORY:
            return u"Memory could not be allocated for the conversion.";
        case E_INVALIDARG:
            return u"One of the arguments is invalid.";
        default: {
            CBstr text;
            text.Format(u"Number %X", hr);
            return text;
        }
    }
}

// What every message of a call names: object, method, implementation name, ProgID.
struct MethodNames {
    CBstr object;
    CBstr method;
    CBstr impl;
    CBstr progId;
};

// Converts an "in" argument to the parameter's type in place.
void ConvertIn(VARIANT& argument, VARTYPE type, int position, const MethodNames& n,
               const CBstr& parameter) {
    if (argument.vt == type || type == VT_VARIANT) return;
    const VARTYPE from = argument.vt;
    HRESULT hr;
    if ((argument.vt & ~VT_BYREF) == VT_DISPATCH || (argument.vt & ~VT_BYREF) == VT_UNKNOWN) {
        // An object converts through a copy, which then takes its place.
        VARIANT converted;
        VariantInit(&converted);
        hr = VariantChangeType(&converted, &argument, 0, type);
        if (SUCCEEDED(hr)) {
            VariantClear(&argument);
            argument = converted;
        }
    } else {
        hr = VariantChangeType(&argument, &argument, 0, type);
    }
    if (FAILED(hr))
        Raise(13062,
              u"Failed(%08X) to convert parameter(%i) to correct type(%i->%i) error(%s), custom "
              u"method [%s].[%s] ImplName=[%s] ProgID=[%s] Parameter=[%s]",
              hr, position, static_cast<int>(from), static_cast<int>(type),
              ConversionText(hr).c_str(), n.object.c_str(), n.method.c_str(), n.impl.c_str(),
              n.progId.c_str(), parameter.c_str());
}

// Makes an out argument a reference of the parameter's type into the caller's variable.
void PrepareOut(VARIANT& argument, VARTYPE type, const MethodNames& n, const CBstr& parameter) {
    if ((argument.vt & VT_BYREF) == 0)
        Raise(13062,
              u"Out parameter must be ByRef, custom method [%s].[%s] ImplName=[%s] "
              u"ProgID=[%s] Parameter=[%s]",
              n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str(),
              parameter.c_str());
    if (argument.vt == (VT_BYREF | VT_VARIANT) && type != VT_VARIANT && argument.pvarVal) {
        VARIANT* variable = argument.pvarVal;
        if (variable->vt == VT_EMPTY) {
            variable->llVal = 0;
            variable->vt = type;
        } else if (variable->vt != type) {
            const HRESULT hr = VariantChangeType(variable, variable, 0, type);
            if (FAILED(hr))
                Raise(13062,
                      u"Failed(%08X) to convert parameter to correct type, custom method "
                      u"[%s].[%s] ImplName=[%s] ProgID=[%s] Parameter=[%s]",
                      hr, n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str(),
                      parameter.c_str());
        }
        // Every value of a variable shares the start of its value union.
        argument.vt = VT_BYREF | type;
        argument.byref = &variable->llVal;
        return;
    }
    if (argument.vt != (VT_BYREF | type))
        Raise(13062,
              u"Out parameter supplied is of wrong type, custom method [%s].[%s] "
              u"ImplName=[%s] ProgID=[%s] Parameter=[%s]",
              n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str(),
              parameter.c_str());
}

// Converts the result to the method's return type.
void ConvertResult(VARIANT* result, LONG returnType, const MethodNames& n) {
    const VARTYPE type = MetaLibrary::CDataType::GetVarType(returnType);
    if (type == VT_NULL)
        Raise(13062,
              u"Unknown return type in meta, custom method [%s].[%s] ImplName=[%s] "
              u"ProgID=[%s]",
              n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str());
    if (type == VT_VARIANT) return;
    VARIANT* value =
        result->vt == (VT_BYREF | VT_VARIANT) && result->pvarVal ? result->pvarVal : result;
    if (value->vt == type) return;
    const HRESULT hr = VariantChangeType(value, value, 0, type);
    if (FAILED(hr))
        Raise(13062,
              u"Failed(%08X) convert return type to correct type, custom method [%s].[%s] "
              u"ImplName=[%s] ProgID=[%s]",
              hr, n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str());
}

}  // namespace

HRESULT CZORObject::InvokeMethod(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    const MetaLibrary::CMetaMethod* method = object_->getMethodByDispID(id);
    if (method == nullptr) Raise(13061, u"Custom method not found - dispid [%ld]", id);
    const MethodNames n{object_->getName(), method->getName(), method->getImplName(),
                        method->getUUID()};
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(n.progId.c_str(), &clsid)))
        Raise(13058, u"Could not get classID for custom object, method [%s].[%s] ProgID=[%s]",
              n.object.c_str(), n.method.c_str(), n.progId.c_str());
    ComPtr<IDispatch> component;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                  component.ReleaseAndGetVoidAddress());
    if (FAILED(hr) || !component) {
        WCHAR text[40] = {};
        StringFromGUID2(clsid, text, 40);
        Raise(13058, u"Failed(%08X) to create object(%s) for custom method [%s].[%s] ProgID=[%s]",
              hr, text, n.object.c_str(), n.method.c_str(), n.progId.c_str());
    }
    DISPID implId = DISPID_UNKNOWN;
    LPOLESTR implName = const_cast<LPOLESTR>(n.impl.c_str());
    if (FAILED(component->GetIDsOfNames(IID_NULL, &implName, 1, LOCALE_USER_DEFAULT, &implId)))
        Raise(13058, u"Method not found on custom object [%s].[%s] ImplName=[%s] ProgID=[%s]",
              n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str());
    const UINT given = params != nullptr ? params->cArgs : 0;
    const int count = method->getParameterCount();
    if (given != static_cast<UINT>(count))
        Raise(13058,
              u"Parameter count mismatch on custom method [%s].[%s] ImplName=[%s] "
              u"ProgID=[%s]",
              n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str());

    // Automation lists run from the last argument to the first: caller position i meets
    // schema parameter count - 1 - i, and the object goes last, so it arrives first.
    ArgumentList list(static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        VariantCopy(&list[i], &params->rgvarg[i]);
        const MetaLibrary::CParameter* parameter = method->getParameter(count - 1 - i);
        const VARTYPE type = MetaLibrary::CDataType::GetVarType(parameter->getDataType());
        if (parameter->getDirection().CompareNoCase(u"in") == 0)
            ConvertIn(list[i], type, i, n, parameter->getName());
        else
            PrepareOut(list[i], type, n, parameter->getName());
    }
    list[count].vt = VT_DISPATCH;
    list[count].pdispVal = static_cast<IZORObject*>(this);
    AddRef();
    DISPPARAMS call{list.Data(), params != nullptr ? params->rgdispidNamedArgs : nullptr,
                    static_cast<UINT>(count) + 1, params != nullptr ? params->cNamedArgs : 0};
    hr = component->Invoke(implId, riid, lcid, flags, &call, result, excepInfo, argErr);
    if (FAILED(hr)) {
        CBstr description;
        if (excepInfo != nullptr) {
            Platform::FillExcepInfo(excepInfo);
            if (excepInfo->bstrDescription != nullptr) description = excepInfo->bstrDescription;
        }
        Raise(13056, u"Method failed(%08X) [%s].[%s] ImplName=[%s] ProgID=[%s] Description=[%s]",
              hr, n.object.c_str(), n.method.c_str(), n.impl.c_str(), n.progId.c_str(),
              description.c_str());
    }
    if (result != nullptr) ConvertResult(result, method->getReturnType(), n);
    return S_OK;
}

}  // namespace Brenmoor::Lattice
