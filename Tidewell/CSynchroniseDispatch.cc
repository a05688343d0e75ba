// The late-bound members of Synchronise: the same 26 members by name and member id.
#include "Tidewell/CSynchronise.h"

namespace Brenmoor::Tidewell {

using Platform::DispatchCall;

namespace {

// Adapts late-bound calls to the component's ordinary interface methods. Table() ties a name and
// member id to a handler, and the handler unpacks the arguments, calls the same method an
// early-bound caller would use, and turns its out parameter into the call's result. Handlers read
// union fields such as boolVal without looking at vt, so the types in a row and the fields its
// handler reads have to change together. Failures travel back as the method's own HRESULT.
constexpr WORD kProperty = DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kMethod = DISPATCH_METHOD;
// The parameter types shared by SyncFromServer and ReplaceFromServer. Table() uses this vector
// when it first runs, so that first call has to come after this file's statics are constructed.
const std::vector<VARTYPE> kSyncParams = {VT_BSTR, VT_BSTR, VT_BSTR, VT_BOOL,
                                          VT_BSTR, VT_BOOL, VT_BOOL, VT_BOOL};

// Runs a method with [out] length and [out,retval] VARIANTs: the length goes to the
// by-reference argument `lengthArg`, the value is the result.
template <typename Method>
HRESULT ReturnPair(DispatchCall& call, UINT lengthArg, Method method) {
    VARIANT length, value;
    // Both start as VT_EMPTY, so the VariantClear calls at the end are valid even when the method
    // fails before writing to them.
    VariantInit(&length);
    VariantInit(&value);
    HRESULT hr = method(&length, &value);
    // A caller may leave the length out. For EncodeString lengthArg is 1: with two arguments 2 > 1
    // holds and the length is written back, with one argument 1 > 1 fails and just the value is
    // returned.
    if (SUCCEEDED(hr) && call.Count() > lengthArg) {
        VariantClear(&call.Arg(lengthArg));
        hr = VariantCopy(&call.Arg(lengthArg), &length);
    }
    // Skipped when the length could not be copied, so the caller gets that error and no result.
    if (SUCCEEDED(hr)) hr = call.ReturnCopy(value);
    VariantClear(&length);
    VariantClear(&value);
    return hr;
}

// Gives VT_EMPTY for an omitted argument. Otherwise this is a plain struct copy without a new BSTR
// or an AddRef: the call still owns the contents, so the copy must not be cleared or kept after
// the call.
VARIANT ArgOrEmpty(DispatchCall& call, UINT i) {
    VARIANT v;
    VariantInit(&v);
    if (call.Has(i)) v = call.Arg(i);
    return v;
}

}  // namespace

const Platform::DispatchTable<CSynchronise>& CSynchronise::Table() {
    using T = CSynchronise;
    // The type of an [out] length: a VARIANT that the caller passes by reference. LocalSave takes
    // plain VARIANTs instead.
    const VARTYPE kRef = VT_BYREF | VT_VARIANT;
    // Built once, on the first call. The number after the handler counts trailing arguments that
    // may be missing; handlers of such rows test for them through ReturnPair or ArgOrEmpty. Where
    // a VARTYPE follows, it is the type of the value in a property put. Progress accepts both get
    // and method flags because late-bound callers may invoke a property with an argument either
    // way.
    static const Platform::DispatchTable<T> table{
        {u"HostServer", 1, kProperty, {}, &T::CallHostServer, 0, VT_BSTR},
        {u"HostApplication", 2, kProperty, {}, &T::CallHostApplication, 0, VT_BSTR},
        {u"IsOnline", 3, kGet, {}, &T::CallIsOnline},
        {u"HostPort", 4, kProperty, {}, &T::CallHostPort, 0, VT_I4},
        {u"IsBusy", 5, kGet, {}, &T::CallIsBusy},
        {u"ContentLength", 6, kGet, {}, &T::CallContentLength},
        {u"GoOnline", 7, kMethod, {}, &T::CallGoOnline},
        {u"GoOffline", 8, kMethod, {VT_BOOL}, &T::CallGoOffline},
        {u"SyncFromServer", 9, kMethod, kSyncParams, &T::CallSyncFromServer},
        {u"SyncToServer",
         10,
         kMethod,
         {VT_BSTR, VT_BSTR, VT_BSTR, VT_BOOL, VT_BSTR, VT_DISPATCH, VT_BOOL},
         &T::CallSyncToServer},
        {u"LocalLoad",
         11,
         kMethod,
         {VT_BSTR, VT_BSTR, VT_BOOL, VT_BOOL, VT_BSTR, kRef},
         &T::CallLocalLoad,
         1},
        {u"LocalSave",
         12,
         kMethod,
         {VT_BSTR, VT_BSTR, VT_BOOL, VT_BSTR, VT_VARIANT, VT_VARIANT},
         &T::CallLocalSave},
        {u"GetServerError", 13, kMethod, {kRef}, &T::CallGetServerError, 1},
        {u"EncodeString", 14, kMethod, {VT_BSTR, kRef}, &T::CallEncodeString, 1},
        {u"ProgressReset", 15, kMethod, {}, &T::CallProgressReset},
        {u"Progress", 16, kGet | kMethod, {VT_VARIANT}, &T::CallProgress, 1},
        {u"Cancel", 17, kMethod, {}, &T::CallCancel},
        {u"ErrorCode", 18, kGet, {}, &T::CallErrorCode},
        {u"ReplaceFromServer", 19, kMethod, kSyncParams, &T::CallReplaceFromServer},
        {u"HTTPRequest",
         20,
         kMethod,
         {VT_BSTR, VT_BOOL, VT_BSTR, VT_VARIANT},
         &T::CallHTTPRequest,
         1},
        {u"HTTPRequestAsync",
         21,
         kMethod,
         {VT_BSTR, VT_BOOL, VT_BSTR, VT_VARIANT},
         &T::CallHTTPRequestAsync,
         1},
        {u"Response", 22, kGet, {}, &T::CallResponse},
        {u"IsModemOnline", 23, kGet, {}, &T::CallIsModemOnline},
    };
    return table;
}

HRESULT CSynchronise::CallHostServer(DispatchCall& call) {
    // Get and put share one member id, so the handler tells them apart here. The VT_BSTR at the
    // end of the row is what makes reading bstrVal valid.
    if (call.IsPut()) return put_HostServer(call.Value().bstrVal);
    return call.ReturnText([&](BSTR* out) { return get_HostServer(out); });
}

HRESULT CSynchronise::CallHostApplication(DispatchCall& call) {
    if (call.IsPut()) return put_HostApplication(call.Value().bstrVal);
    return call.ReturnText([&](BSTR* out) { return get_HostApplication(out); });
}

HRESULT CSynchronise::CallIsOnline(DispatchCall& call) {
    VARIANT_BOOL online = VARIANT_FALSE;
    HRESULT hr = get_IsOnline(&online);
    // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE instead of with 1.
    return FAILED(hr) ? hr : call.ReturnBool(online != VARIANT_FALSE);
}

HRESULT CSynchronise::CallHostPort(DispatchCall& call) {
    if (call.IsPut()) return put_HostPort(call.Value().lVal);
    // Reads the field directly, not through get_HostPort; a change to that getter has to be
    // repeated here.
    return call.Return(hostPort_);
}

HRESULT CSynchronise::CallIsBusy(DispatchCall& call) {
    LONG busy = 0;
    // The getter's HRESULT is not passed on; the answer is whatever the local holds, starting from
    // 0. CallContentLength and CallErrorCode work the same way.
    get_IsBusy(&busy);
    return call.Return(busy);
}

HRESULT CSynchronise::CallContentLength(DispatchCall& call) {
    LONG length = 0;
    get_ContentLength(&length);
    return call.Return(length);
}

HRESULT CSynchronise::CallGoOnline(DispatchCall& call) {
    VARIANT_BOOL result = VARIANT_FALSE;
    HRESULT hr = GoOnline(&result);
    return FAILED(hr) ? hr : call.ReturnBool(result != VARIANT_FALSE);
}

HRESULT CSynchronise::CallGoOffline(DispatchCall& call) {
    VARIANT_BOOL result = VARIANT_FALSE;
    HRESULT hr = GoOffline(call.Arg(0).boolVal, &result);
    return FAILED(hr) ? hr : call.ReturnBool(result != VARIANT_FALSE);
}

HRESULT CSynchronise::CallSyncFromServer(DispatchCall& call) {
    return SyncFromServer(call.Bstr(0), call.Bstr(1), call.Bstr(2), call.Arg(3).boolVal,
                          call.Bstr(4), call.Arg(5).boolVal, call.Arg(6).boolVal,
                          call.Arg(7).boolVal);
}

HRESULT CSynchronise::CallSyncToServer(DispatchCall& call) {
    // The object sits at index 5, so bSecure is argument 6 here, not 7 as in the download calls.
    return SyncToServer(call.Bstr(0), call.Bstr(1), call.Bstr(2), call.Arg(3).boolVal, call.Bstr(4),
                        call.Dispatch(5), call.Arg(6).boolVal);
}

HRESULT CSynchronise::CallLocalLoad(DispatchCall& call) {
    // Argument 5 is the optional length; the XML becomes the call's result.
    return ReturnPair(call, 5, [&](VARIANT* length, VARIANT* xml) {
        return LocalLoad(call.Bstr(0), call.Bstr(1), call.Arg(2).boolVal, call.Arg(3).boolVal,
                         call.Bstr(4), length, xml);
    });
}

HRESULT CSynchronise::CallLocalSave(DispatchCall& call) {
    // Passes the addresses of the call's own arguments, not copies, and sets no result.
    return LocalSave(call.Bstr(0), call.Bstr(1), call.Arg(2).boolVal, call.Bstr(3), &call.Arg(4),
                     &call.Arg(5));
}

HRESULT CSynchronise::CallGetServerError(DispatchCall& call) {
    // The length is the sole argument, at index 0, so a call without arguments returns just the
    // text.
    return ReturnPair(call, 0,
                      [&](VARIANT* length, VARIANT* xml) { return GetServerError(length, xml); });
}

HRESULT CSynchronise::CallEncodeString(DispatchCall& call) {
    return ReturnPair(call, 1, [&](VARIANT* length, VARIANT* xml) {
        return EncodeString(call.Bstr(0), length, xml);
    });
}

HRESULT CSynchronise::CallProgressReset(DispatchCall&) { return ProgressReset(); }

HRESULT CSynchronise::CallProgress(DispatchCall& call) {
    // Holds the reference that get_Progress hands out and releases it when the handler returns, on
    // failure too.
    Platform::ComPtr<IProgress> progress;
    HRESULT hr = get_Progress(ArgOrEmpty(call, 0), progress.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : call.Return(progress.Get());
}

HRESULT CSynchronise::CallCancel(DispatchCall&) { return Cancel(); }

HRESULT CSynchronise::CallErrorCode(DispatchCall& call) {
    LONG code = 0;
    get_ErrorCode(&code);
    return call.Return(code);
}

HRESULT CSynchronise::CallReplaceFromServer(DispatchCall& call) {
    return ReplaceFromServer(call.Bstr(0), call.Bstr(1), call.Bstr(2), call.Arg(3).boolVal,
                             call.Bstr(4), call.Arg(5).boolVal, call.Arg(6).boolVal,
                             call.Arg(7).boolVal);
}

HRESULT CSynchronise::CallHTTPRequest(DispatchCall& call) {
    VARIANT response;
    VariantInit(&response);
    HRESULT hr = HTTPRequest(call.Bstr(0), call.Arg(1).boolVal, call.Bstr(2), ArgOrEmpty(call, 3),
                             &response);
    // The response stays owned by this function and is cleared below whether or not the request or
    // the copy succeeded.
    if (SUCCEEDED(hr)) hr = call.ReturnCopy(response);
    VariantClear(&response);
    return hr;
}

HRESULT CSynchronise::CallHTTPRequestAsync(DispatchCall& call) {
    // The body still belongs to the caller's arguments, while the request goes on after this call
    // returns. HTTPRequestAsync therefore has to take its own copy before it returns.
    return HTTPRequestAsync(call.Bstr(0), call.Arg(1).boolVal, call.Bstr(2), ArgOrEmpty(call, 3));
}

HRESULT CSynchronise::CallResponse(DispatchCall& call) {
    VARIANT response;
    VariantInit(&response);
    HRESULT hr = get_Response(&response);
    if (SUCCEEDED(hr)) hr = call.ReturnCopy(response);
    VariantClear(&response);
    return hr;
}

HRESULT CSynchronise::CallIsModemOnline(DispatchCall& call) {
    LONG online = 0;
    HRESULT hr = get_IsModemOnline(&online);
    return FAILED(hr) ? hr : call.Return(online);
}

}  // namespace Brenmoor::Tidewell
