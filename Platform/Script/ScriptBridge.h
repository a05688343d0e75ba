// The bridge between page script and components (inside the page engine).
//
// Components reach script as Proxy objects over their IDispatch: a property read
// tries a property get and, when the member is no property or needs arguments
// (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT), gives a function that calls it
// (METHOD | PROPERTYGET). A read that fails with a raised error (DISP_E_EXCEPTION,
// as components that raise every failure answer a read of a method) gives that
// function too, and using it as a value (writing, converting, handing it to a
// component) raises the read's error; a write tries a property put, then a put by reference
// for an object; calling the object calls its value member. Script objects handed
// to a component become an IDispatch of ours (members by name; a function answers
// DISPID_VALUE). The same component is the same Proxy within a request, and the
// same script object the same IDispatch; handing either back gives the original.
//
// Values (VARIANT -> script -> VARIANT):
//   Empty <-> undefined (an undefined argument is passed as missing,
//   DISP_E_PARAMNOTFOUND); Null <-> null; BOOL <-> boolean; BSTR <-> string;
//   integers, reals, DECIMAL and Currency -> number, and back VT_I4 when whole and
//   in range, else VT_R8; DATE <-> Date in local time; a 1-D SAFEARRAY -> Array,
//   an Array -> a SAFEARRAY of VARIANTs. A failed call becomes an Error with
//   `number` (the HRESULT, signed), `source` and `description`.
//
// Every component reference handed to script during a request is released by
// EndRequest, whatever the script kept. One bridge per heap, main thread only.
#pragma once

#include <duktape.h>

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Platform {

// A script error raised from C++: thrown inside a native's C++ scope and turned
// into a script Error by Protect once that scope has ended.
struct ScriptFailure : std::exception {
    ScriptFailure(HRESULT number, std::string source, std::string description)
        : number(number), source(std::move(source)), description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }
    HRESULT number;
    std::string source, description;
};

// Where a native's pending error waits while its C++ frames unwind.
struct PendingError {
    bool set = false;
    HRESULT number = 0;
    std::string source, description;
};

// Runs body() (which returns the native's result count) with every C++ exception
// caught; a failure is raised as a script error after body's scope has ended, so
// the script engine's unwinding never crosses a live C++ frame.
duk_ret_t RaisePending(duk_context* ctx, PendingError& pending);
template <class Body>
duk_ret_t Protect(duk_context* ctx, PendingError& pending, Body&& body) {
    duk_ret_t rc = 0;
    try {
        rc = body();
    } catch (const ScriptFailure& e) {
        pending = {true, e.number, e.source, e.description};
    } catch (const std::bad_alloc&) {
        pending = {true, E_OUTOFMEMORY, "", "Out of memory"};
    } catch (const std::exception& e) {
        pending = {true, E_FAIL, "", e.what()};
    } catch (...) {
        pending = {true, E_FAIL, "", "Unexpected failure"};
    }
    if (pending.set) return RaisePending(ctx, pending);
    return rc;
}

// Failure of a component call as a ScriptFailure (the exception record's text
// when the call raised one, else the thread's error information or the code's).
[[noreturn]] void ThrowCallFailure(HRESULT hr, EXCEPINFO& info, const std::string& member);
ScriptFailure CallFailure(HRESULT hr, EXCEPINFO& info, const std::string& member);

class ScriptDispatch;

class ScriptBridge {
public:
    ScriptBridge(duk_context* heap, PendingError& pending);
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // The thread that runs script now (component calls into script use it).
    void SetCurrent(duk_context* ctx) { current_ = ctx; }
    duk_context* Current() const { return current_; }
    // Reads Date.prototype and Ref.prototype of the running global.
    void BeginRequest(duk_context* ctx);
    void EndRequest();

    // Pushes the script form of a value; throws ScriptFailure.
    void Push(duk_context* ctx, const VARIANT& value);
    void PushDispatch(duk_context* ctx, IDispatch* object);
    // Converts the value at idx into `out` (VariantInit'ed by the caller); throws.
    void ToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out, bool argument);

    // Calls a member with the script arguments at [first, top): `new Ref(v)`
    // arguments pass by reference and take the value back. Pushes the result.
    void Call(duk_context* ctx, IDispatch* object, DISPID id, WORD flags, duk_idx_t first,
              const std::string& member);
    // Throws the error of the failed property read whose member function is at idx
    // (nothing for any other value).
    static void ThrowIfFailedRead(duk_context* ctx, duk_idx_t idx);
    // The component behind a Proxy of ours, or null.
    IDispatch* DispatchOf(duk_context* ctx, duk_idx_t idx);
    // Keeps `object` until EndRequest; returns it.
    IUnknown* Keep(IUnknown* object);

    PendingError& Pending() { return pending_; }
    // The bridge of the heap `ctx` belongs to: the heap's user data points at a
    // ScriptBridge* that holds it.
    static ScriptBridge& Of(duk_context* ctx);
    void* owner = nullptr;  // the engine that made the heap
    duk_context* Heap() const { return heap_; }

private:
    friend class ScriptDispatch;
    struct Holder;
    static duk_ret_t ProxyGet(duk_context* ctx);
    static duk_ret_t ProxySet(duk_context* ctx);
    static duk_ret_t CallValue(duk_context* ctx);
    static duk_ret_t CallMember(duk_context* ctx);
    static duk_ret_t FinalizeHolder(duk_context* ctx);
    static duk_ret_t RaiseReadFailure(duk_context* ctx);
    // Keeps a read's failure on the member function on top, raised when it is converted.
    static void KeepReadFailure(duk_context* ctx, const ScriptFailure& failure);
    static Holder* HolderOf(duk_context* ctx, duk_idx_t idx);
    DISPID IdOf(Holder& holder, const std::string& name);
    void PushMember(duk_context* ctx, duk_idx_t target, DISPID id, const std::string& name);
    void PushArray(duk_context* ctx, SAFEARRAY* array);
    void ArrayToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out);
    void ObjectToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out, bool argument);

    duk_context* heap_;
    duk_context* current_;
    PendingError& pending_;
    void* datePrototype_ = nullptr;
    void* refPrototype_ = nullptr;
    std::unordered_map<IUnknown*, void*> proxies_;         // identity -> Proxy (this request)
    std::unordered_map<void*, Holder*> proxyHolders_;      // Proxy -> its holder
    std::vector<ComPtr<IUnknown>> kept_;                   // released at EndRequest
    std::vector<Holder*> holders_;                         // emptied at EndRequest
    std::unordered_map<void*, ScriptDispatch*> wrappers_;  // script object -> its IDispatch
    std::shared_ptr<ScriptBridge*> self_;                  // nulled when the bridge goes
};

}  // namespace Brenmoor::Platform
