#include "SyncControl/CTidewellControl.h"

#include "SyncControl/ObjectSafety.h"

namespace Brenmoor::SyncControl {

using Platform::DispatchCall;
using Platform::Basic::Value;

namespace {

template <class Body>
HRESULT Guard(Body&& body) {
    return Platform::Basic::Guarded(u"TidewellControl", std::forward<Body>(body));
}

std::u16string Text(DispatchCall& call, UINT i) {
    return call.Has(i) ? std::u16string(call.Text(i)) : std::u16string();
}

bool Flag(DispatchCall& call, UINT i) { return call.Has(i) && call.Bool(i); }

}  // namespace

CTidewellControl::CTidewellControl() : events_(this, DIID___TidewellControl), control_(*this) {}

const Platform::DispatchTable<CTidewellControl>& CTidewellControl::Table() {
    using C = CTidewellControl;
    constexpr VARTYPE S = VT_BSTR, B = VT_BOOL;
    static const Platform::DispatchTable<C> table{
        {u"Init", DISPID_Init, DISPATCH_METHOD, {S}, &C::CallInit},
        {u"IsOnline", DISPID_IsOnline, DISPATCH_PROPERTYGET, {}, &C::CallIsOnline},
        {u"ClearActions", DISPID_ClearActions, DISPATCH_METHOD, {}, &C::CallClearActions},
        {u"AddAction",
         DISPID_AddAction,
         DISPATCH_METHOD,
         {S, VT_I4, S, S, B, B, B, S},
         &C::CallAddAction,
         5},
        {u"ActionCount", DISPID_ActionCount, DISPATCH_METHOD, {}, &C::CallActionCount},
        {u"StartSyncronisation", DISPID_StartSyncronisation, DISPATCH_METHOD, {}, &C::CallStart},
        {u"CancelSyncronisation", DISPID_CancelSyncronisation, DISPATCH_METHOD, {}, &C::CallCancel},
    };
    return table;
}

void* CTidewellControl::QueryOtherInterface(REFIID riid) {
    return riid == IID__TidewellControl ? static_cast<IDispatch*>(this) : nullptr;
}

HRESULT CTidewellControl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT CTidewellControl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    Platform::ConnectionPoint* points[] = {&events_};
    return Platform::FindConnectionPointIn(points, 1, riid, ppCP);
}

HRESULT CTidewellControl::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
    return GetSafetyOptions(riid, supported, enabled);
}

HRESULT CTidewellControl::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
    return SetSafetyOptions(riid, mask, enabled);
}

void CTidewellControl::Raise(DISPID id, std::vector<Value> args) {
    std::vector<VARIANT> raw;
    raw.reserve(args.size());
    for (const Value& arg : args) raw.push_back(arg.Variant());  // borrowed, `args` owns
    // A sink's failure is the page's own business; the control goes on.
    events_.FireDispatch(id, raw.data(), static_cast<UINT>(raw.size()));
}

Platform::ComPtr<IUnknown> CTidewellControl::KeepAlive() {
    return Platform::ComPtr<IUnknown>(static_cast<IDispatch*>(this));
}

HRESULT CTidewellControl::CallInit(DispatchCall& call) {
    return Guard([&] {
        control_.Init(std::u16string(call.Text(0)));
        return S_OK;
    });
}

HRESULT CTidewellControl::CallClearActions(DispatchCall&) {
    return Guard([&] {
        control_.ClearActions();
        return S_OK;
    });
}

HRESULT CTidewellControl::CallAddAction(DispatchCall& call) {
    return Guard([&] {
        control_.AddAction(CW_Action{Text(call, 0), call.Long(1), Text(call, 2), Text(call, 3),
                                     Flag(call, 4), Flag(call, 5), Flag(call, 6), Text(call, 7)});
        return S_OK;
    });
}

HRESULT CTidewellControl::CallActionCount(DispatchCall& call) {
    return call.ReturnCopy(Value(control_.ActionCount()).Variant());
}

HRESULT CTidewellControl::CallStart(DispatchCall&) {
    return Guard([&] {
        control_.StartSyncronisation();
        return S_OK;
    });
}

HRESULT CTidewellControl::CallCancel(DispatchCall&) {
    control_.CancelSyncronisation();
    return S_OK;
}

HRESULT CTidewellControl::CallIsOnline(DispatchCall& call) {
    return Guard([&] { return call.ReturnBool(control_.IsOnline()); });
}

}  // namespace Brenmoor::SyncControl
