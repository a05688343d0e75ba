#include "Platform/Script/ScriptBridge.h"

#include <cmath>
#include <ctime>

#include "Platform/Com/Currency.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Script/ScriptText.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform {
namespace {

constexpr int kMaxNesting = 32;
// Answered by QueryInterface of our own script object wrappers only.
constexpr IID kIidScriptObject = {
    0x3D1F6A52, 0x7C0B, 0x4E19, {0x8A, 0x44, 0x5B, 0x21, 0x9E, 0x0D, 0x6C, 0x37}};

// A VARIANT cleared when its C++ scope ends.
struct OwnedVariant {
    VARIANT v;
    OwnedVariant() { VariantInit(&v); }
    ~OwnedVariant() { VariantClear(&v); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    OwnedVariant(OwnedVariant&& that) noexcept : v(that.v) { VariantInit(&that.v); }
};

struct ExcepInfo {
    EXCEPINFO e{};
    ~ExcepInfo() { ClearExcepInfo(&e); }
};

std::string Narrow(BSTR text) { return text ? WideToUtf8({text, SysStringLen(text)}) : ""; }

bool Retryable(HRESULT hr) {
    return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT ||
           hr == DISP_E_PARAMNOTOPTIONAL;
}

double DateToMilliseconds(DATE date) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st))
        throw ScriptFailure(DISP_E_OVERFLOW, "", "Date out of range");
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) * 1000.0 + st.wMilliseconds;
}

DATE MillisecondsToDate(double ms) {
    if (!std::isfinite(ms)) throw ScriptFailure(DISP_E_TYPEMISMATCH, "", "Invalid date");
    double seconds = std::floor(ms / 1000.0);
    auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw ScriptFailure(DISP_E_OVERFLOW, "", "Date out of range");
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = static_cast<WORD>(ms - seconds * 1000.0);
    DATE date = 0;
    if (!SystemTimeToVariantTime(&st, &date))
        throw ScriptFailure(DISP_E_OVERFLOW, "", "Date out of range");
    return date;
}

// Protected: [date] -> [date, milliseconds].
duk_ret_t GetTime(duk_context* ctx, void*) {
    duk_get_prop_string(ctx, -1, "getTime");
    duk_dup(ctx, -2);
    duk_call_method(ctx, 0);
    return 1;
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------

duk_ret_t RaisePending(duk_context* ctx, PendingError& pending) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", pending.description.c_str());
    duk_push_number(ctx, static_cast<double>(static_cast<std::int32_t>(pending.number)));
    duk_put_prop_string(ctx, -2, "number");
    duk_push_lstring(ctx, pending.source.data(), pending.source.size());
    duk_put_prop_string(ctx, -2, "source");
    duk_push_lstring(ctx, pending.description.data(), pending.description.size());
    duk_put_prop_string(ctx, -2, "description");
    pending.set = false;
    pending.source.clear();
    pending.description.clear();
    return duk_throw(ctx);
}

void ThrowCallFailure(HRESULT hr, EXCEPINFO& info, const std::string& member) {
    throw CallFailure(hr, info, member);
}

ScriptFailure CallFailure(HRESULT hr, EXCEPINFO& info, const std::string& member) {
    std::string source, description;
    HRESULT number = hr;
    if (hr == DISP_E_EXCEPTION) {
        number = info.scode ? info.scode : static_cast<HRESULT>(0x80040000u | info.wCode);
        source = Narrow(info.bstrSource);
        description = Narrow(info.bstrDescription);
    } else {
        std::u16string wideSource, wideDescription;
        if (TakeErrorText(&wideSource, &wideDescription)) {
            source = WideToUtf8(wideSource);
            description = WideToUtf8(wideDescription);
        }
    }
    if (description.empty()) description = WideToUtf8(ComErrorMessage(number));
    if (source.empty()) source = member;
    return ScriptFailure(number, source, description);
}

// ---- Script objects as IDispatch ---------------------------------------------------

// A script object seen by a component. Holds the object in the heap's stash until
// its last Release; members get ids by name on first use.
class ScriptDispatch final : public ComObject<ScriptDispatch, IDispatch> {
public:
    ScriptDispatch(std::shared_ptr<ScriptBridge*> bridge, void* object)
        : bridge_(std::move(bridge)), object_(object) {}

    void* QueryOtherInterface(REFIID riid) {
        return riid == kIidScriptObject ? static_cast<IDispatch*>(this) : nullptr;
    }
    void* Object() const { return object_; }
    bool Owned(const ScriptBridge* bridge) const { return *bridge_ == bridge; }

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        std::string name = WideToUtf8(names[0]);
        std::size_t i = 0;
        while (i < names_.size() && names_[i] != name) ++i;
        if (i == names_.size()) names_.push_back(name);
        ids[0] = static_cast<DISPID>(i + 1);
        for (UINT k = 1; k < count; ++k) ids[k] = DISPID_UNKNOWN;
        return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT*) override;

    ~ScriptDispatch() override;

private:
    struct Operation {
        const char* name;  // null: the object itself (DISPID_VALUE)
        WORD flags;
        duk_idx_t argc;
    };
    static duk_ret_t Run(duk_context* ctx, void* udata);

    std::shared_ptr<ScriptBridge*> bridge_;
    void* object_;
    std::vector<std::string> names_;
};

namespace {
void StashKey(char* buffer, std::size_t size, const void* object) {
    std::snprintf(buffer, size, "%p", object);
}
}  // namespace

ScriptDispatch::~ScriptDispatch() {
    ScriptBridge* bridge = *bridge_;
    if (!bridge) return;
    bridge->wrappers_.erase(object_);
    duk_context* ctx = bridge->Heap();
    char key[32];
    StashKey(key, sizeof key, object_);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("objects"));
    duk_del_prop_string(ctx, -1, key);
    duk_pop_2(ctx);
}

// Protected: [object, args...] -> [result]. A safe call shares its caller's stack
// frame, so the slots are counted from the top.
duk_ret_t ScriptDispatch::Run(duk_context* ctx, void* udata) {
    auto* op = static_cast<const Operation*>(udata);
    duk_idx_t object = duk_get_top(ctx) - op->argc - 1;
    if (op->flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        duk_put_prop_string(ctx, object, op->name);
        duk_push_undefined(ctx);
        return 1;
    }
    if (op->name) {
        duk_get_prop_string(ctx, object, op->name);
    } else {
        duk_dup(ctx, object);
    }
    bool call =
        duk_is_function(ctx, -1) && ((op->flags & DISPATCH_METHOD) || op->argc > 0 || !op->name);
    if (!call) return 1;
    duk_insert(ctx, object + 1);  // [object, function, args...]
    duk_dup(ctx, object);
    duk_insert(ctx, object + 2);  // [object, function, this, args...]
    duk_call_method(ctx, op->argc);
    return 1;
}

HRESULT ScriptDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
    ScriptBridge* bridge = *bridge_;
    if (!bridge) return RPC_E_DISCONNECTED;
    if (id < 0 || static_cast<std::size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
    if (id == DISPID_VALUE && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return DISP_E_MEMBERNOTFOUND;
    duk_context* ctx = bridge->Current();
    UINT argc = params ? params->cArgs - params->cNamedArgs : 0;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put && (!params || params->cArgs != 1)) return DISP_E_BADPARAMCOUNT;
    duk_idx_t base = duk_get_top(ctx);
    Operation op{id == DISPID_VALUE ? nullptr : names_[id - 1].c_str(), flags,
                 static_cast<duk_idx_t>(put ? 1 : argc)};
    try {
        duk_push_heapptr(ctx, object_);
        if (!op.name && !duk_is_function(ctx, -1)) {
            duk_set_top(ctx, base);
            return DISP_E_MEMBERNOTFOUND;
        }
        // rgvarg runs last to first.
        for (UINT i = 0; i < static_cast<UINT>(op.argc); ++i)
            bridge->Push(ctx, params->rgvarg[params->cArgs - 1 - i]);
    } catch (const ScriptFailure& e) {
        duk_set_top(ctx, base);
        return e.number;
    }
    if (duk_safe_call(ctx, Run, &op, op.argc + 1, 1) != DUK_EXEC_SUCCESS) {
        HRESULT number = E_FAIL;
        if (duk_is_object(ctx, -1)) {
            duk_get_prop_string(ctx, -1, "number");
            if (duk_is_number(ctx, -1)) number = static_cast<HRESULT>(duk_get_int(ctx, -1));
            duk_pop(ctx);
        }
        std::u16string text = ScriptToWide(duk_safe_to_string(ctx, -1));
        duk_set_top(ctx, base);
        if (excepInfo) {
            *excepInfo = {};
            excepInfo->bstrSource = SysAllocString(u"Script");
            excepInfo->bstrDescription = SysAllocStringLen(text.data(), text.size());
            excepInfo->scode = number;
        }
        return DISP_E_EXCEPTION;
    }
    HRESULT hr = S_OK;
    if (result) {
        try {
            bridge->ToVariant(ctx, -1, result, false);
        } catch (const ScriptFailure& e) {
            hr = e.number;
        }
    }
    duk_set_top(ctx, base);
    return hr;
}

// ---- Components as Proxies ---------------------------------------------------------

struct ScriptBridge::Holder {
    ComPtr<IDispatch> object;
    std::unordered_map<std::string, DISPID> ids;
};

ScriptBridge::ScriptBridge(duk_context* heap, PendingError& pending)
    : heap_(heap), current_(heap), pending_(pending), self_(std::make_shared<ScriptBridge*>(this)) {
    duk_push_heap_stash(heap);
    duk_push_bare_object(heap);
    duk_put_prop_string(heap, -2, DUK_HIDDEN_SYMBOL("objects"));
    duk_push_bare_object(heap);
    duk_push_c_function(heap, ProxyGet, 3);
    duk_put_prop_string(heap, -2, "get");
    duk_push_c_function(heap, ProxySet, 4);
    duk_put_prop_string(heap, -2, "set");
    duk_put_prop_string(heap, -2, DUK_HIDDEN_SYMBOL("handler"));
    duk_pop(heap);
}

ScriptBridge::~ScriptBridge() {
    EndRequest();
    *self_ = nullptr;
}

ScriptBridge& ScriptBridge::Of(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    return **static_cast<ScriptBridge**>(functions.udata);
}

void ScriptBridge::BeginRequest(duk_context* ctx) {
    current_ = ctx;
    duk_get_global_string(ctx, "Date");
    duk_get_prop_string(ctx, -1, "prototype");
    datePrototype_ = duk_get_heapptr(ctx, -1);
    duk_get_global_string(ctx, "Ref");
    duk_get_prop_string(ctx, -1, "prototype");
    refPrototype_ = duk_get_heapptr(ctx, -1);
    duk_pop_n(ctx, 4);
    duk_push_heap_stash(ctx);
    duk_push_bare_array(ctx);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("keep"));
    duk_pop(ctx);
}

void ScriptBridge::EndRequest() {
    for (Holder* holder : holders_) holder->object.Reset();
    holders_.clear();
    proxies_.clear();
    proxyHolders_.clear();
    kept_.clear();
    datePrototype_ = refPrototype_ = nullptr;
    duk_push_heap_stash(heap_);
    duk_del_prop_string(heap_, -1, DUK_HIDDEN_SYMBOL("keep"));
    duk_pop(heap_);
    current_ = heap_;
}

IUnknown* ScriptBridge::Keep(IUnknown* object) {
    kept_.emplace_back(object);
    return object;
}

ScriptBridge::Holder* ScriptBridge::HolderOf(duk_context* ctx, duk_idx_t idx) {
    duk_get_prop_string(ctx, idx, DUK_HIDDEN_SYMBOL("h"));
    auto* holder = static_cast<Holder*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (!holder || !holder->object)
        throw ScriptFailure(RPC_E_DISCONNECTED, "",
                            "The object was released at the end of its request");
    return holder;
}

duk_ret_t ScriptBridge::FinalizeHolder(duk_context* ctx) {
    duk_get_prop_string(ctx, 0, DUK_HIDDEN_SYMBOL("h"));
    delete static_cast<Holder*>(duk_get_pointer(ctx, -1));
    return 0;
}

void ScriptBridge::PushDispatch(duk_context* ctx, IDispatch* object) {
    if (!object) {
        duk_push_null(ctx);
        return;
    }
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress())))
        throw ScriptFailure(E_NOINTERFACE, "", "The object has no identity");
    if (auto found = proxies_.find(identity.Get()); found != proxies_.end()) {
        duk_push_heapptr(ctx, found->second);
        return;
    }
    ComPtr<IUnknown> mine;
    if (SUCCEEDED(object->QueryInterface(kIidScriptObject, mine.ReleaseAndGetVoidAddress()))) {
        auto* wrapper = static_cast<ScriptDispatch*>(reinterpret_cast<IDispatch*>(mine.Get()));
        if (wrapper->Owned(this)) {
            duk_push_heapptr(ctx, wrapper->Object());
            return;
        }
    }
    auto holder = std::make_unique<Holder>();
    holder->object = object;
    duk_push_c_function(ctx, CallValue, DUK_VARARGS);
    duk_push_pointer(ctx, holder.get());
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("h"));
    duk_push_c_function(ctx, FinalizeHolder, 1);
    duk_set_finalizer(ctx, -2);
    Holder* raw = holder.release();
    holders_.push_back(raw);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("handler"));
    duk_remove(ctx, -2);
    duk_push_proxy(ctx, 0);
    void* proxy = duk_get_heapptr(ctx, -1);
    proxies_[identity.Get()] = proxy;
    proxyHolders_[proxy] = raw;
    Keep(identity.Get());
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("keep"));
    duk_dup(ctx, -3);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(duk_get_length(ctx, -2)));
    duk_pop_2(ctx);
}

IDispatch* ScriptBridge::DispatchOf(duk_context* ctx, duk_idx_t idx) {
    auto found = proxyHolders_.find(duk_get_heapptr(ctx, idx));
    return found == proxyHolders_.end() ? nullptr : found->second->object.Get();
}

DISPID ScriptBridge::IdOf(Holder& holder, const std::string& name) {
    if (auto found = holder.ids.find(name); found != holder.ids.end()) return found->second;
    std::u16string wide = Utf8ToWide(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(holder.object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) id = DISPID_UNKNOWN;
    holder.ids.emplace(name, id);
    return id;
}

// A function that calls member `id` of the Proxy target at `target`.
void ScriptBridge::PushMember(duk_context* ctx, duk_idx_t target, DISPID id,
                              const std::string& name) {
    target = duk_normalize_index(ctx, target);
    duk_push_c_function(ctx, CallMember, DUK_VARARGS);
    duk_dup(ctx, target);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("t"));
    duk_push_int(ctx, id);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("id"));
    duk_push_lstring(ctx, name.data(), name.size());
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("name"));
}

void ScriptBridge::KeepReadFailure(duk_context* ctx, const ScriptFailure& failure) {
    duk_push_int(ctx, failure.number);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("rn"));
    duk_push_lstring(ctx, failure.source.data(), failure.source.size());
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("rs"));
    duk_push_lstring(ctx, failure.description.data(), failure.description.size());
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("rd"));
    for (const char* conversion : {"toString", "valueOf"}) {
        duk_push_c_function(ctx, RaiseReadFailure, 0);
        duk_put_prop_string(ctx, -2, conversion);
    }
}

duk_ret_t ScriptBridge::RaiseReadFailure(duk_context* ctx) {
    return Protect(ctx, Of(ctx).pending_, [&]() -> duk_ret_t {
        duk_push_this(ctx);
        ThrowIfFailedRead(ctx, -1);
        return 0;
    });
}

void ScriptBridge::ThrowIfFailedRead(duk_context* ctx, duk_idx_t idx) {
    if (!duk_is_function(ctx, idx)) return;
    idx = duk_normalize_index(ctx, idx);
    if (!duk_get_prop_string(ctx, idx, DUK_HIDDEN_SYMBOL("rd"))) {
        duk_pop(ctx);
        return;
    }
    std::string description = duk_get_string(ctx, -1);
    duk_get_prop_string(ctx, idx, DUK_HIDDEN_SYMBOL("rs"));
    std::string source = duk_get_string(ctx, -1);
    duk_get_prop_string(ctx, idx, DUK_HIDDEN_SYMBOL("rn"));
    auto number = static_cast<HRESULT>(duk_get_int(ctx, -1));
    duk_pop_3(ctx);
    throw ScriptFailure(number, source, description);
}

duk_ret_t ScriptBridge::ProxyGet(duk_context* ctx) {
    ScriptBridge& self = Of(ctx);
    return Protect(ctx, self.pending_, [&]() -> duk_ret_t {
        if (duk_is_symbol(ctx, 1) || !duk_is_string(ctx, 1)) {
            duk_push_undefined(ctx);
            return 1;
        }
        std::string name = duk_get_string(ctx, 1);
        Holder* holder = HolderOf(ctx, 0);
        if (name == "toString" || name == "valueOf") {
            self.PushMember(ctx, 0, DISPID_VALUE, name);
            return 1;
        }
        DISPID id = self.IdOf(*holder, name);
        if (id == DISPID_UNKNOWN) {
            duk_push_undefined(ctx);
            return 1;
        }
        OwnedVariant result;
        ExcepInfo info;
        HRESULT hr = DispatchInvoke(holder->object.Get(), id, DISPATCH_PROPERTYGET, nullptr, 0,
                                    &result.v, &info.e);
        // A component that raises every failure (DISP_E_EXCEPTION) tells a method's name
        // from a failing property only when called: the name becomes callable, and the
        // read's own error is raised when the value is used as a value.
        if (Retryable(hr) || hr == DISP_E_EXCEPTION) {
            self.PushMember(ctx, 0, id, name);
            if (hr == DISP_E_EXCEPTION) KeepReadFailure(ctx, CallFailure(hr, info.e, name));
            return 1;
        }
        if (FAILED(hr)) ThrowCallFailure(hr, info.e, name);
        self.Push(ctx, result.v);
        return 1;
    });
}

duk_ret_t ScriptBridge::ProxySet(duk_context* ctx) {
    ScriptBridge& self = Of(ctx);
    return Protect(ctx, self.pending_, [&]() -> duk_ret_t {
        if (duk_is_symbol(ctx, 1) || !duk_is_string(ctx, 1))
            throw ScriptFailure(DISP_E_UNKNOWNNAME, "", "A component has no such property");
        std::string name = duk_get_string(ctx, 1);
        Holder* holder = HolderOf(ctx, 0);
        DISPID id = self.IdOf(*holder, name);
        if (id == DISPID_UNKNOWN)
            throw ScriptFailure(DISP_E_UNKNOWNNAME, name,
                                "Object doesn't support this property or method: " + name);
        OwnedVariant value;
        self.ToVariant(ctx, 2, &value.v, false);
        ExcepInfo info;
        HRESULT hr = DispatchInvoke(holder->object.Get(), id, DISPATCH_PROPERTYPUT, &value.v, 1,
                                    nullptr, &info.e);
        if (FAILED(hr) && value.v.vt == VT_DISPATCH) {
            ClearExcepInfo(&info.e);
            hr = DispatchInvoke(holder->object.Get(), id, DISPATCH_PROPERTYPUTREF, &value.v, 1,
                                nullptr, &info.e);
        }
        if (FAILED(hr)) ThrowCallFailure(hr, info.e, name);
        duk_push_true(ctx);
        return 1;
    });
}

duk_ret_t ScriptBridge::CallValue(duk_context* ctx) {
    ScriptBridge& self = Of(ctx);
    return Protect(ctx, self.pending_, [&]() -> duk_ret_t {
        duk_push_current_function(ctx);
        Holder* holder = HolderOf(ctx, -1);
        duk_pop(ctx);
        self.Call(ctx, holder->object.Get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                  0, "value");
        return 1;
    });
}

duk_ret_t ScriptBridge::CallMember(duk_context* ctx) {
    ScriptBridge& self = Of(ctx);
    return Protect(ctx, self.pending_, [&]() -> duk_ret_t {
        duk_idx_t argc = duk_get_top(ctx);
        duk_push_current_function(ctx);
        duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("id"));
        DISPID id = duk_get_int(ctx, -1);
        duk_get_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("name"));
        std::string name = duk_get_string(ctx, -1);
        duk_get_prop_string(ctx, -3, DUK_HIDDEN_SYMBOL("t"));
        Holder* holder = HolderOf(ctx, -1);
        duk_set_top(ctx, argc);
        bool soft = id == DISPID_VALUE && (name == "toString" || name == "valueOf");
        try {
            self.Call(ctx, holder->object.Get(), id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0,
                      name);
        } catch (const ScriptFailure&) {
            if (!soft) throw;
            duk_push_string(ctx, "[object]");
        }
        return 1;
    });
}

void ScriptBridge::Call(duk_context* ctx, IDispatch* object, DISPID id, WORD flags, duk_idx_t first,
                        const std::string& member) {
    duk_idx_t top = duk_get_top(ctx);
    std::size_t count = top > first ? static_cast<std::size_t>(top - first) : 0;
    std::vector<OwnedVariant> args(count), refs(count);
    std::vector<bool> byRef(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        auto idx = static_cast<duk_idx_t>(first + i);
        bool isRef = false;
        if (duk_is_object(ctx, idx) && !DispatchOf(ctx, idx) && refPrototype_) {
            duk_get_prototype(ctx, idx);
            isRef = duk_get_heapptr(ctx, -1) == refPrototype_;
            duk_pop(ctx);
        }
        if (isRef) {
            duk_get_prop_string(ctx, idx, "value");
            ToVariant(ctx, -1, &refs[i].v, false);
            duk_pop(ctx);
            args[i].v.vt = VT_BYREF | VT_VARIANT;
            args[i].v.pvarVal = &refs[i].v;
            byRef[i] = true;
        } else {
            ToVariant(ctx, idx, &args[i].v, true);
        }
    }
    // The by-reference slots point into `refs`; they own nothing to clear.
    std::vector<VARIANT> plain(count);
    for (std::size_t i = 0; i < count; ++i) plain[i] = args[i].v;
    OwnedVariant result;
    ExcepInfo info;
    HRESULT hr = DispatchInvoke(object, id, flags, plain.data(), static_cast<UINT>(count),
                                &result.v, &info.e);
    for (std::size_t i = 0; i < count; ++i) {
        if (byRef[i])
            VariantInit(&args[i].v);
        else
            args[i].v = plain[i];
    }
    if (FAILED(hr)) ThrowCallFailure(hr, info.e, member);
    for (std::size_t i = 0; i < count; ++i) {
        if (!byRef[i]) continue;
        Push(ctx, refs[i].v);
        duk_put_prop_string(ctx, static_cast<duk_idx_t>(first + i), "value");
    }
    Push(ctx, result.v);
}

// ---- Values --------------------------------------------------------------------------

void ScriptBridge::Push(duk_context* ctx, const VARIANT& in) {
    if (in.vt & VT_BYREF) {
        OwnedVariant value;
        HRESULT hr = VariantCopyInd(&value.v, &in);
        if (FAILED(hr)) throw ScriptFailure(hr, "", WideToUtf8(ComErrorMessage(hr)));
        Push(ctx, value.v);
        return;
    }
    if (in.vt & VT_ARRAY) {
        PushArray(ctx, in.parray);
        return;
    }
    switch (in.vt) {
        case VT_EMPTY:
            duk_push_undefined(ctx);
            return;
        case VT_NULL:
            duk_push_null(ctx);
            return;
        case VT_BOOL:
            duk_push_boolean(ctx, in.boolVal != VARIANT_FALSE);
            return;
        case VT_BSTR: {
            std::string text = Narrow(in.bstrVal);
            duk_push_lstring(ctx, text.data(), text.size());
            return;
        }
        case VT_DATE: {
            double ms = DateToMilliseconds(in.date);
            duk_get_global_string(ctx, "Date");
            duk_push_number(ctx, ms);
            duk_new(ctx, 1);
            return;
        }
        case VT_DISPATCH:
            PushDispatch(ctx, in.pdispVal);
            return;
        case VT_UNKNOWN: {
            ComPtr<IDispatch> object;
            if (in.punkVal && FAILED(in.punkVal->QueryInterface(IID_IDispatch,
                                                                object.ReleaseAndGetVoidAddress())))
                throw ScriptFailure(DISP_E_TYPEMISMATCH, "",
                                    "The object has no automation interface");
            PushDispatch(ctx, object.Get());
            return;
        }
        case VT_ERROR:
            if (in.scode == DISP_E_PARAMNOTFOUND)
                duk_push_undefined(ctx);
            else
                duk_push_number(ctx, in.scode);
            return;
        default:
            break;
    }
    OwnedVariant number;
    HRESULT hr = VariantChangeType(&number.v, &in, VARIANT_NOVALUEPROP, VT_R8);
    if (FAILED(hr)) throw ScriptFailure(hr, "", WideToUtf8(ComErrorMessage(hr)));
    duk_push_number(ctx, number.v.dblVal);
}

void ScriptBridge::PushArray(duk_context* ctx, SAFEARRAY* array) {
    if (!array) {
        duk_push_null(ctx);
        return;
    }
    VARTYPE vt = VT_EMPTY;
    LONG low = 0, high = -1;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &vt)) ||
        FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)))
        throw ScriptFailure(DISP_E_TYPEMISMATCH, "", "Only arrays of one dimension reach script");
    duk_idx_t out = duk_push_array(ctx);
    for (LONG i = low; i <= high; ++i) {
        OwnedVariant element;
        HRESULT hr;
        if (vt == VT_VARIANT) {
            hr = SafeArrayGetElement(array, &i, &element.v);
        } else if (vt == VT_DECIMAL) {
            hr = SafeArrayGetElement(array, &i, &element.v.decVal);
            element.v.vt = VT_DECIMAL;
        } else {
            hr = SafeArrayGetElement(array, &i, &element.v.llVal);
            if (SUCCEEDED(hr)) element.v.vt = vt;
        }
        if (FAILED(hr)) throw ScriptFailure(hr, "", WideToUtf8(ComErrorMessage(hr)));
        Push(ctx, element.v);
        duk_put_prop_index(ctx, out, static_cast<duk_uarridx_t>(i - low));
    }
}

void ScriptBridge::ToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out, bool argument) {
    idx = duk_normalize_index(ctx, idx);
    ThrowIfFailedRead(ctx, idx);
    switch (duk_get_type(ctx, idx)) {
        case DUK_TYPE_NONE:
        case DUK_TYPE_UNDEFINED:
            if (argument) {
                out->vt = VT_ERROR;
                out->scode = DISP_E_PARAMNOTFOUND;
            } else {
                out->vt = VT_EMPTY;
            }
            return;
        case DUK_TYPE_NULL:
            out->vt = VT_NULL;
            return;
        case DUK_TYPE_BOOLEAN:
            out->vt = VT_BOOL;
            out->boolVal = duk_get_boolean(ctx, idx) ? VARIANT_TRUE : VARIANT_FALSE;
            return;
        case DUK_TYPE_NUMBER: {
            double d = duk_get_number(ctx, idx);
            if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
                !(d == 0 && std::signbit(d))) {
                out->vt = VT_I4;
                out->lVal = static_cast<LONG>(d);
            } else {
                out->vt = VT_R8;
                out->dblVal = d;
            }
            return;
        }
        case DUK_TYPE_STRING: {
            duk_size_t length = 0;
            const char* text = duk_get_lstring(ctx, idx, &length);
            std::u16string wide = ScriptToWide({text, length});
            BSTR bstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
            if (!bstr) throw std::bad_alloc();
            out->vt = VT_BSTR;
            out->bstrVal = bstr;
            return;
        }
        case DUK_TYPE_OBJECT:
            ObjectToVariant(ctx, idx, out, argument);
            return;
        default:
            throw ScriptFailure(DISP_E_TYPEMISMATCH, "",
                                "This value cannot be passed to a component");
    }
}

void ScriptBridge::ObjectToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out, bool) {
    if (IDispatch* object = DispatchOf(ctx, idx)) {
        object->AddRef();
        out->vt = VT_DISPATCH;
        out->pdispVal = object;
        return;
    }
    if (duk_is_array(ctx, idx)) {
        ArrayToVariant(ctx, idx, out);
        return;
    }
    void* object = duk_get_heapptr(ctx, idx);
    if (datePrototype_) {
        duk_get_prototype(ctx, idx);
        bool isDate = duk_get_heapptr(ctx, -1) == datePrototype_;
        duk_pop(ctx);
        if (isDate) {
            duk_dup(ctx, idx);
            bool ok = duk_safe_call(ctx, GetTime, nullptr, 1, 1) == DUK_EXEC_SUCCESS;
            double ms = ok ? duk_get_number(ctx, -1) : NAN;
            duk_pop(ctx);
            out->date = MillisecondsToDate(ms);
            out->vt = VT_DATE;
            return;
        }
    }
    ScriptDispatch* wrapper = nullptr;
    if (auto found = wrappers_.find(object); found != wrappers_.end()) {
        wrapper = found->second;
        wrapper->AddRef();
    } else {
        char key[32];
        StashKey(key, sizeof key, object);
        duk_push_heap_stash(ctx);
        duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("objects"));
        duk_dup(ctx, idx);
        duk_put_prop_string(ctx, -2, key);
        duk_pop_2(ctx);
        wrapper = new ScriptDispatch(self_, object);
        wrapper->AddRef();
        wrappers_[object] = wrapper;
    }
    out->vt = VT_DISPATCH;
    out->pdispVal = wrapper;
}

void ScriptBridge::ArrayToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out) {
    static thread_local int depth = 0;
    if (depth >= kMaxNesting)
        throw ScriptFailure(DISP_E_TYPEMISMATCH, "",
                            "Arrays nest too deeply to pass to a component");
    struct Depth {
        Depth() { ++depth; }
        ~Depth() { --depth; }
    } guard;
    auto length = static_cast<ULONG>(duk_get_length(ctx, idx));
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, length);
    if (!array) throw std::bad_alloc();
    struct Owner {
        SAFEARRAY* a;
        ~Owner() {
            if (a) SafeArrayDestroy(a);
        }
    } owner{array};
    for (ULONG i = 0; i < length; ++i) {
        duk_get_prop_index(ctx, idx, i);
        OwnedVariant element;
        ToVariant(ctx, -1, &element.v, false);
        duk_pop(ctx);
        LONG index = static_cast<LONG>(i);
        HRESULT hr = SafeArrayPutElement(array, &index, &element.v);
        if (FAILED(hr)) throw ScriptFailure(hr, "", WideToUtf8(ComErrorMessage(hr)));
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = owner.a;
    owner.a = nullptr;
}

}  // namespace Brenmoor::Platform
