/*
 * Stores the numbers and the two texts of one progress step and serves them to typed COM callers,
 * late-bound callers and the component's own code. The three routes meet in the same storage:
 * numbers in an atomic array indexed by Field, texts in strings behind textLock_. Table maps each
 * late-bound name to a handler that tells a put from a get by IsPut. The text getters copy under
 * the lock and build the BSTR after it is released.
 */
#include "Tidewell/CProgressMessage.h"

namespace Brenmoor::Tidewell {

using Platform::DispatchCall;

namespace {

constexpr WORD kProperty = DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;

// SysStringLen answers 0 for null, so a null BSTR becomes an empty view; taking the length from it
// also keeps embedded null characters.
std::u16string_view View(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

}  // namespace

const Platform::DispatchTable<CProgressMessage>& CProgressMessage::Table() {
    using T = CProgressMessage;
    // The template argument picks the number, not the member id: ActionCode has id 8 but is Field
    // 5, because the two texts take ids 6 and 7.
    static const Platform::DispatchTable<T> table{
        {u"Status", 1, kProperty, {}, &T::CallNumber<kStatus>, 0, VT_I4},
        {u"ErrorCode", 2, kProperty, {}, &T::CallNumber<kErrorCode>, 0, VT_I4},
        {u"Percent", 3, kProperty, {}, &T::CallNumber<kPercent>, 0, VT_I4},
        {u"Bytes", 4, kProperty, {}, &T::CallNumber<kBytes>, 0, VT_I4},
        {u"TotalBytes", 5, kProperty, {}, &T::CallNumber<kTotalBytes>, 0, VT_I4},
        {u"Action", 6, kProperty, {}, &T::CallAction, 0, VT_BSTR},
        {u"ErrorDescription", 7, kProperty, {}, &T::CallErrorDescription, 0, VT_BSTR},
        {u"ActionCode", 8, kProperty, {}, &T::CallNumber<kActionCode>, 0, VT_I4},
    };
    return table;
}

HRESULT CProgressMessage::Get(Field f, LONG* out) const {
    if (out == nullptr) return E_POINTER;
    *out = numbers_[f].load();
    return S_OK;
}

HRESULT CProgressMessage::Put(Field f, LONG value) {
    numbers_[f].store(value);
    return S_OK;
}

HRESULT CProgressMessage::CopyOut(const std::u16string& text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // An empty text still yields an allocated BSTR, so null can only mean that memory ran out. The
    // caller frees the result.
    return *out ? S_OK : E_OUTOFMEMORY;
}

void CProgressMessage::SetAction(std::u16string text) {
    std::lock_guard<std::mutex> hold(textLock_);
    action_ = std::move(text);
}

void CProgressMessage::AppendErrorDescription(std::u16string_view text) {
    std::lock_guard<std::mutex> hold(textLock_);
    errorDescription_ += text;
}

std::u16string CProgressMessage::Action() const {
    std::lock_guard<std::mutex> hold(textLock_);
    return action_;
}

std::u16string CProgressMessage::ErrorDescription() const {
    std::lock_guard<std::mutex> hold(textLock_);
    return errorDescription_;
}

HRESULT CProgressMessage::get_Action(BSTR* pVal) { return CopyOut(Action(), pVal); }

HRESULT CProgressMessage::put_Action(BSTR newVal) {
    SetAction(std::u16string(View(newVal)));
    return S_OK;
}

HRESULT CProgressMessage::get_ErrorDescription(BSTR* pVal) {
    return CopyOut(ErrorDescription(), pVal);
}

HRESULT CProgressMessage::put_ErrorDescription(BSTR newVal) {
    // A put adds to the text already there, so putting an empty string leaves it unchanged and
    // does not clear it.
    AppendErrorDescription(View(newVal));
    return S_OK;
}

template <CProgressMessage::Field F>
HRESULT CProgressMessage::CallNumber(DispatchCall& call) {
    if (call.IsPut()) return Put(F, call.Value().lVal);
    return call.Return(Number(F));
}

HRESULT CProgressMessage::CallAction(DispatchCall& call) {
    if (call.IsPut()) return put_Action(call.Value().bstrVal);
    return call.Return(Action());
}

HRESULT CProgressMessage::CallErrorDescription(DispatchCall& call) {
    if (call.IsPut()) return put_ErrorDescription(call.Value().bstrVal);
    return call.Return(ErrorDescription());
}

}  // namespace Brenmoor::Tidewell
