/*
 * Uses automation objects by member name at run time. Reads, writes, calls and the fetch of an
 * enumerator all pass through one Invoke, which differs only in flags and arguments and turns a
 * failed result into a thrown Error. ObjectOf and CreateObject supply the object pointers such
 * calls start from.
 */
#include "Platform/Basic/LateBound.h"

#include <string>
#include <vector>

#include "Platform/Basic/Error.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Platform::Basic {
namespace {

// Invokes the member by name with the arguments given first to last; raises the
// callee's error (its exception record freed here).
Value Invoke(IDispatch* object, std::u16string_view name, WORD flags, const Value* args,
             size_t count) {
    if (!object) Raise(kObjectNotSet);
    std::vector<VARIANT> passed;
    passed.reserve(count);
    // The copies borrow strings and object pointers from args, which must outlive the call;
    // clearing them here would release what args still owns.
    for (size_t i = 0; i < count; ++i) passed.push_back(args[i].Variant());  // shallow
    // A view need not end in a null character, and the call below takes a C string.
    const std::u16string member(name);
    Value result;
    EXCEPINFO info{};
    const HRESULT hr = DispatchInvoke(object, member.c_str(), flags, passed.data(),
                                      static_cast<UINT>(count), result.Receive(), &info);
    if (FAILED(hr)) {
        // The error copies its texts out of the record, so it has to be built before the record is
        // cleared.
        Error error = Error::FromCall(hr, &info);
        ClearExcepInfo(&info);
        throw error;
    }
    return result;
}

}  // namespace

Value Get(IDispatch* object, std::u16string_view name) {
    // Both flags are passed because Basic syntax does not distinguish reading a property from
    // calling a method without arguments.
    return Invoke(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0);
}

void Put(IDispatch* object, std::u16string_view name, const Value& value) {
    Invoke(object, name, DISPATCH_PROPERTYPUT, &value, 1);
}

Value Call(IDispatch* object, std::u16string_view name, std::initializer_list<Value> args) {
    return Invoke(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args.begin(), args.size());
}

Value CallWith(IDispatch* object, std::u16string_view name, std::span<const Value> args) {
    return Invoke(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args.data(), args.size());
}

std::vector<Value> Elements(IDispatch* collection) {
    if (!collection) Raise(kObjectNotSet);
    Value enumerator =
        Invoke(collection, u"_NewEnum", DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0);
    ComPtr<IEnumVARIANT> items;
    const VARIANT& held = enumerator.Variant();
    // Both variant types keep their pointer in the same union storage, and IDispatch derives from
    // IUnknown, so punkVal serves for either. Anything else leaves items null and raises 451
    // below.
    if ((held.vt == VT_UNKNOWN || held.vt == VT_DISPATCH) && held.punkVal)
        held.punkVal->QueryInterface(IID_IEnumVARIANT, items.ReleaseAndGetVoidAddress());
    if (!items) Raise(kNotACollection);
    std::vector<Value> elements;
    for (;;) {
        Value item;
        ULONG fetched = 0;
        const HRESULT hr = items->Next(1, item.Receive(), &fetched);
        CheckCall(hr);
        // S_FALSE passes CheckCall, so the end of the collection needs this separate test.
        if (hr != S_OK || fetched == 0) break;
        elements.push_back(std::move(item));
    }
    return elements;
}

IDispatch* ObjectOf(const Value& value) {
    // An Empty value or a null object raises 91, while a non-object such as the number 5 raises
    // 424.
    if (value.IsEmpty()) Raise(kObjectNotSet);
    if (!value.IsObject()) Raise(kObjectRequired);
    IDispatch* object = value.Object();
    if (!object) Raise(kObjectNotSet);
    return object;
}

ComPtr<IDispatch> CreateObject(std::u16string_view progId) {
    const std::u16string name(progId);
    CLSID clsid{};
    ComPtr<IDispatch> object;
    HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IDispatch, object.ReleaseAndGetVoidAddress());
    }
    // An unknown name and a failed creation both end as 429; the original code is not kept.
    if (FAILED(hr)) Raise(kCannotCreateObject);
    return object;
}

}  // namespace Brenmoor::Platform::Basic
