// Dispatch tables: late binding (IDispatch) declared in a few lines.
//
// A class lists its members once, as rows of name, member id, kinds
// (DISPATCH_METHOD / PROPERTYGET / PROPERTYPUT / PROPERTYPUTREF), parameter types
// and handler:
//
//   class CCounter : public DispatchObject<CCounter, ICounter> {
//   public:
//       static const DispatchTable<CCounter>& Table() {
//           static const DispatchTable<CCounter> table{
//               {u"Add", 1, DISPATCH_METHOD, {VT_I4, VT_BYREF | VT_I4}, &CCounter::CallAdd},
//               {u"Name", 2, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, {}, &CCounter::CallName,
//               0, VT_BSTR},
//           };
//           return table;
//       }
//       HRESULT CallAdd(DispatchCall& call);   // reads call.Long(0), writes call.Arg(1)
//       ...
//   };
//
// DispatchObject then answers GetIDsOfNames (names without regard to case) and
// Invoke: it checks the kind (DISP_E_MEMBERNOTFOUND), the argument count
// (DISP_E_BADPARAMCOUNT; the last `optional` parameters may be left out or passed
// as VT_ERROR DISP_E_PARAMNOTFOUND), named arguments (only DISPID_PROPERTYPUT, and
// a put needs it: DISP_E_NONAMEDARGS, DISP_E_PARAMNOTFOUND), converts each by-value
// argument to its declared type (VT_VARIANT takes anything; a failure returns the
// conversion's code with *puArgErr at the argument), and gives a by-reference
// parameter (VT_BYREF | t) a working value of type t that is written back into the
// caller's variable (a VT_BYREF | t or a VT_BYREF | VT_VARIANT) when the handler
// succeeds; a typed variable receives the value converted to its own type, and when
// one cannot take it the call fails with DISP_E_TYPEMISMATCH and no variable is
// written. A handler's failure that is not a dispatch code (0x8002xxxx) becomes
// DISP_E_EXCEPTION with the exception record filled from the thread's error
// information (source, description; scode = the failure), so an early-bound method
// that sets error information and fails reads the same late-bound. GetTypeInfoCount
// answers 0 and GetTypeInfo E_NOTIMPL. Tables are immutable after construction and
// safe to share between threads; a DispatchCall lives for one call on one thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ComObject.h"

namespace Brenmoor::Platform {

struct DispatchMember {
    std::u16string name;
    DISPID id;
    WORD kinds;
    std::vector<VARTYPE> params;     // first to last; VT_VARIANT, a type, or VT_BYREF | type
    UINT optional = 0;               // how many of the last parameters may be left out
    VARTYPE valueType = VT_VARIANT;  // the value of a property put
};

// One call as its handler sees it.
class PLATFORM_API DispatchCall {
public:
    DispatchCall(const DispatchMember& member, WORD flags, VARIANT* result);
    ~DispatchCall();
    DispatchCall(const DispatchCall&) = delete;
    DispatchCall& operator=(const DispatchCall&) = delete;

    const DispatchMember& Member() const { return member_; }
    WORD Flags() const { return flags_; }
    // A property put or putref (Value() holds the new value).
    bool IsPut() const { return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

    // Positional arguments given (a put's value not counted).
    UINT Count() const { return static_cast<UINT>(args_.size()); }
    // False for an optional argument left out.
    bool Has(UINT i) const;
    // Argument i (first = 0) of its declared type; for a by-reference parameter the
    // working value that goes back to the caller. Requires: i < Count().
    VARIANT& Arg(UINT i) { return args_[i]; }
    // Readers of arguments of those declared types. A BSTR stays owned by the call.
    LONG Long(UINT i) const { return args_[i].lVal; }
    double Double(UINT i) const { return args_[i].dblVal; }
    bool Bool(UINT i) const { return args_[i].boolVal != VARIANT_FALSE; }
    BSTR Bstr(UINT i) const { return args_[i].bstrVal; }
    std::u16string_view Text(UINT i) const;
    IDispatch* Dispatch(UINT i) const { return args_[i].pdispVal; }
    VARIANT& Value() { return value_; }

    // The caller's result location, or null when it asked for none.
    VARIANT* Result() { return result_; }
    // Store a result (nothing when the caller asked for none); S_OK or E_OUTOFMEMORY.
    HRESULT Return(LONG value);
    HRESULT Return(double value);
    HRESULT ReturnBool(bool value);
    HRESULT Return(std::u16string_view text);
    HRESULT Return(IDispatch* object);  // adds a reference
    HRESULT ReturnCopy(const VARIANT& value);
    // Runs `get` (an early-bound getter taking BSTR*) and stores the text it gave;
    // the getter's failure is the result.
    template <typename Getter>
    HRESULT ReturnText(Getter get) {
        BSTR text = nullptr;
        HRESULT hr = get(&text);
        if (SUCCEEDED(hr)) hr = Return(std::u16string_view(text, SysStringLen(text)));
        SysFreeString(text);
        return hr;
    }

    // Sets the thread's error information and returns scode, for `return
    // call.Raise(...)`: Invoke reports it as DISP_E_EXCEPTION with that record.
    HRESULT Raise(HRESULT scode, const WCHAR* source, const WCHAR* description);

private:
    friend class DispatchTableBase;
    const DispatchMember& member_;
    WORD flags_;
    VARIANT* result_;
    std::vector<VARIANT> args_;
    std::vector<VARIANT*> refs_;  // the caller's reference for each argument, or null
    VARIANT value_;
};

// The type-independent part of DispatchTable.
class PLATFORM_API DispatchTableBase {
public:
    using Thunk = std::function<HRESULT(void* self, DispatchCall& call)>;

    // IDispatch::GetIDsOfNames over the members.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) const;
    const DispatchMember* Find(DISPID id) const;
    const DispatchMember* Find(std::u16string_view name) const;

protected:
    void Add(DispatchMember member, Thunk thunk);
    HRESULT InvokeOn(void* self, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) const;

private:
    static HRESULT WriteBackAll(DispatchCall& call, const DISPPARAMS& params, LCID lcid,
                                UINT* argErr, HRESULT success);

    struct Entry {
        DispatchMember member;
        Thunk thunk;
    };
    std::vector<Entry> entries_;
};

template <class T>
class DispatchTable : public DispatchTableBase {
public:
    struct Row {
        const WCHAR* name;
        DISPID id;
        WORD kinds;
        std::vector<VARTYPE> params;
        HRESULT (T::*handler)(DispatchCall&);
        UINT optional = 0;
        VARTYPE valueType = VT_VARIANT;
    };

    DispatchTable(std::initializer_list<Row> rows) {
        for (const Row& row : rows) {
            auto handler = row.handler;
            Add(DispatchMember{row.name, row.id, row.kinds, row.params, row.optional,
                               row.valueType},
                [handler](void* self, DispatchCall& call) {
                    return (static_cast<T*>(self)->*handler)(call);
                });
        }
    }

    // IDispatch::Invoke on `self` (also for classes that add members of their own
    // and call this for the rest).
    HRESULT Invoke(T* self, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) const {
        return InvokeOn(self, id, riid, lcid, flags, params, result, excepInfo, argErr);
    }
};

// A component class whose IDispatch comes from `static const DispatchTable<Derived>&
// Derived::Table()`. Dual is IDispatch or a dual interface derived from it.
template <class Derived, class Dual = IDispatch, class... More>
class DispatchObject : public ComObject<Derived, Dual, More...> {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return Derived::Table().GetIDsOfNames(riid, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        return Derived::Table().Invoke(static_cast<Derived*>(this), id, riid, lcid, flags, params,
                                       result, excepInfo, argErr);
    }
};

// ---- Callers' helpers --------------------------------------------------------------

// Runs the deferred fill of an exception record (when set) and clears the pointer.
PLATFORM_API void FillExcepInfo(EXCEPINFO* info);
// Frees the strings of an exception record and zeroes it.
PLATFORM_API void ClearExcepInfo(EXCEPINFO* info);

// Late-bound call with the arguments first to last (they are passed as given:
// a VT_BYREF argument lets the callee write into the caller's variable). A put
// passes args[count - 1] as the new value. `result` and `excepInfo` may be null;
// an exception record is filled (FillExcepInfo) before this returns.
PLATFORM_API HRESULT DispatchInvoke(IDispatch* object, DISPID id, WORD flags, VARIANT* args,
                                    UINT count, VARIANT* result, EXCEPINFO* excepInfo = nullptr);
// The same, binding the member by name first (DISP_E_UNKNOWNNAME and friends).
PLATFORM_API HRESULT DispatchInvoke(IDispatch* object, const WCHAR* name, WORD flags, VARIANT* args,
                                    UINT count, VARIANT* result, EXCEPINFO* excepInfo = nullptr);

}  // namespace Brenmoor::Platform
