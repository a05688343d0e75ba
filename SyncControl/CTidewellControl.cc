/*
 * Connects a scripting host to the control's behaviour in both directions. Incoming calls are
 * looked up in the dispatch table, which names a member function for each; that function takes its
 * arguments from the DispatchCall by index, calls control_ and puts the answer back into the call.
 * Outgoing events start in control_, which sees this object only as its EventSink, and leave
 * through the events_ connection point. No run state is kept here; the work and its state belong
 * to control_.
 */
#include "SyncControl/CTidewellControl.h"

#include "Platform/Com/Bstr.h"
#include "SyncControl/ObjectSafety.h"

namespace Brenmoor::SyncControl {

using Platform::DispatchCall;
using Platform::Basic::Value;

namespace {

// Common wrapper that gives errors leaving a member the source TidewellControl. The body returns
// an HRESULT itself, so a member can end with S_OK or pass on directly what call.Return or
// call.ReturnBool gave.
template <class Body>
HRESULT Guard(Body&& body) {
    return Platform::Basic::Guarded(u"TidewellControl", std::forward<Body>(body));
}

// Copies argument i into a string of its own. Presence is checked first, so a left-out argument
// reads as empty text instead of being asked for its value.
std::u16string Text(DispatchCall& call, UINT i) {
    return call.Has(i) ? std::u16string(call.Text(i)) : std::u16string();
}

// A left-out flag counts as false. An AddAction with five arguments therefore has its flag at
// index 4 read, those at 5 and 6 false, and the text at 7 empty.
bool Flag(DispatchCall& call, UINT i) { return call.Has(i) && call.Bool(i); }

}  // namespace

// events_ is declared before control_, so it is built first and destroyed last. The control can
// therefore rely on its sink's connection point through its own construction and destruction,
// where a run still open is rolled back; keep that order in the header.
CTidewellControl::CTidewellControl() : events_(this, DIID___TidewellControl), control_(*this) {}

const Platform::DispatchTable<CTidewellControl>& CTidewellControl::Table() {
    using C = CTidewellControl;
    // A row's type list stands in argument order, and the Call functions use the same positions:
    // {S, VT_I4} is read as text at 0 and a long at 1. Changing a list means changing the indices
    // in its function too.
    constexpr VARTYPE S = VT_BSTR, B = VT_BOOL, V = VT_VARIANT;
    // Built on the first call and shared by all instances, since the rows hold member pointers and
    // no object. The number ending some rows is how many arguments must be given: AddAction takes
    // eight but needs five, GetSetting takes two but needs one.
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
        // The host queries and the further members.
        {u"GetSetting", DISPID_GetSetting, DISPATCH_METHOD, {S, V}, &C::CallGetSetting, 1},
        {u"GetM5Setting", DISPID_GetM5Setting, DISPATCH_METHOD, {S, V}, &C::CallGetM5Setting, 1},
        {u"SetSetting", DISPID_SetSetting, DISPATCH_METHOD, {S, S}, &C::CallSetSetting},
        {u"SetM5Setting", DISPID_SetM5Setting, DISPATCH_METHOD, {S, VT_I4}, &C::CallSetM5Setting},
        {u"Connect", DISPID_Connect, DISPATCH_METHOD, {}, &C::CallConnect},
        {u"IsModemOnline", DISPID_IsModemOnline, DISPATCH_PROPERTYGET, {}, &C::CallIsModemOnline},
        {u"Disconnect", DISPID_Disconnect, DISPATCH_METHOD, {}, &C::CallDisconnect},
        {u"CheckChecksum", DISPID_CheckChecksum, DISPATCH_METHOD, {S, S, S}, &C::CallCheckChecksum},
        {u"AuthenticateGuestOnServer",
         DISPID_AuthenticateGuestOnServer,
         DISPATCH_METHOD,
         {S},
         &C::CallAuthenticateGuest},
        {u"AuthenticateUserOnServer",
         DISPID_AuthenticateUserOnServer,
         DISPATCH_METHOD,
         {S, S, B},
         &C::CallAuthenticateUser},
        {u"HasLocalData", DISPID_HasLocalData, DISPATCH_METHOD, {S, S, B}, &C::CallHasLocalData},
        {u"HasRemoteData", DISPID_HasRemoteData, DISPATCH_METHOD, {S, S, B}, &C::CallHasRemoteData},
        {u"UpdateServerLastAddressID",
         DISPID_UpdateServerLastAddressID,
         DISPATCH_METHOD,
         {S, VT_I4},
         &C::CallUpdateLastAddress},
        {u"HasSoftwareUpdate",
         DISPID_HasSoftwareUpdate,
         DISPATCH_METHOD,
         {},
         &C::CallHasSoftwareUpdate},
        {u"CloseZORRuntime", DISPID_CloseZORRuntime, DISPATCH_METHOD, {}, &C::CallCloseZORRuntime},
    };
    return table;
}

// The result travels as a void pointer, so the cast has to select the IDispatch base here; the
// caller cannot adjust the address later. Other interface ids give null.
void* CTidewellControl::QueryOtherInterface(REFIID riid) {
    return riid == IID__TidewellControl ? static_cast<IDispatch*>(this) : nullptr;
}

// The out pointer is cleared before the refusal, so a caller that ignores the result holds no
// stray pointer. The event interface is reached through FindConnectionPoint instead.
HRESULT CTidewellControl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

// The count passed on must match the array, which holds the single event source of this class.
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

// The length comes from the BSTR itself, so text with embedded nulls stays whole. A null BSTR
// means the empty string by COM convention and is passed on as that.
HRESULT CTidewellControl::SetPageApplication(BSTR application) {
    control_.SetPageApplication(application != nullptr
                                    ? std::u16string(application, SysStringLen(application))
                                    : std::u16string());
    return S_OK;
}

// The raw variants are plain copies that nothing here clears, so `args` must outlive the
// FireDispatch call. An event without arguments, such as Click, goes out with a count of 0.
void CTidewellControl::Raise(DISPID id, std::vector<Value> args) {
    std::vector<VARIANT> raw;
    raw.reserve(args.size());
    for (const Value& arg : args) raw.push_back(arg.Variant());  // borrowed, `args` owns
    // A sink's failure is the page's own business; the control goes on.
    events_.FireDispatch(id, raw.data(), static_cast<UINT>(raw.size()));
}

// Several bases derive from IUnknown, so the conversion has to go through one of them to be
// unambiguous. The timer tick holds the result while event handlers run.
Platform::ComPtr<IUnknown> CTidewellControl::KeepAlive() {
    return Platform::ComPtr<IUnknown>(static_cast<IDispatch*>(this));
}

// Control::Init traps its own errors and reports them as an Error event, so success here does not
// mean that the control was initialised.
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

// The braces fill CW_Action by position, so its field order must match the argument order. The
// page's eight values arrive as ID, number, two texts, three flags and a last text.
HRESULT CTidewellControl::CallAddAction(DispatchCall& call) {
    return Guard([&] {
        control_.AddAction(CW_Action{Text(call, 0), call.Long(1), Text(call, 2), Text(call, 3),
                                     Flag(call, 4), Flag(call, 5), Flag(call, 6), Text(call, 7)});
        return S_OK;
    });
}

// The Value is a temporary that owns the variant only until this statement ends, hence a copy is
// returned.
HRESULT CTidewellControl::CallActionCount(DispatchCall& call) {
    return call.ReturnCopy(Value(control_.ActionCount()).Variant());
}

// Success only says that the call was taken. Failures to start, and the end of the run, reach the
// page as events.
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

// ---- The host queries and the further members --------------------------------------

namespace {

// Keeps the fallback's own type rather than turning it into text. A left-out fallback becomes an
// empty Value.
Value Optional(DispatchCall& call, UINT i) {
    return call.Has(i) ? Value::Copy(call.Arg(i)) : Value();
}

}  // namespace

HRESULT CTidewellControl::CallGetSetting(DispatchCall& call) {
    return Guard(
        [&] { return call.Return(control_.GetSetting(Text(call, 0), Optional(call, 1))); });
}

HRESULT CTidewellControl::CallGetM5Setting(DispatchCall& call) {
    return Guard(
        [&] { return call.Return(control_.GetM5Setting(Text(call, 0), Optional(call, 1))); });
}

HRESULT CTidewellControl::CallSetSetting(DispatchCall& call) {
    return Guard([&] {
        control_.SetSetting(Text(call, 0), Text(call, 1));
        return S_OK;
    });
}

// A setting the control refuses to write is raised to the caller, where a script can catch it and
// read its number.
HRESULT CTidewellControl::CallSetM5Setting(DispatchCall& call) {
    return Guard([&] {
        control_.SetM5Setting(Text(call, 0), call.Long(1));
        return S_OK;  // an empty value
    });
}

HRESULT CTidewellControl::CallConnect(DispatchCall& call) {
    return Guard([&] { return call.ReturnBool(control_.Connect()); });
}

HRESULT CTidewellControl::CallIsModemOnline(DispatchCall& call) {
    return Guard([&] { return call.ReturnBool(control_.IsModemOnline()); });
}

HRESULT CTidewellControl::CallDisconnect(DispatchCall& call) {
    return Guard([&] { return call.ReturnBool(control_.Disconnect()); });
}

HRESULT CTidewellControl::CallCheckChecksum(DispatchCall& call) {
    return Guard([&] {
        return call.ReturnBool(control_.CheckChecksum(Text(call, 0), Text(call, 1), Text(call, 2)));
    });
}

HRESULT CTidewellControl::CallAuthenticateGuest(DispatchCall& call) {
    return Guard([&] { return call.Return(control_.AuthenticateGuestOnServer(Text(call, 0))); });
}

// The flag is read without a presence check because the table makes all three arguments required;
// HasLocalData and HasRemoteData do the same.
HRESULT CTidewellControl::CallAuthenticateUser(DispatchCall& call) {
    return Guard([&] {
        return call.Return(
            control_.AuthenticateUserOnServer(Text(call, 0), Text(call, 1), call.Bool(2)));
    });
}

HRESULT CTidewellControl::CallHasLocalData(DispatchCall& call) {
    return Guard([&] {
        return call.ReturnBool(control_.HasLocalData(Text(call, 0), Text(call, 1), call.Bool(2)));
    });
}

HRESULT CTidewellControl::CallHasRemoteData(DispatchCall& call) {
    return Guard([&] {
        return call.ReturnBool(control_.HasRemoteData(Text(call, 0), Text(call, 1), call.Bool(2)));
    });
}

HRESULT CTidewellControl::CallUpdateLastAddress(DispatchCall& call) {
    return Guard([&] {
        return call.ReturnBool(control_.UpdateServerLastAddressID(Text(call, 0), call.Long(1)));
    });
}

HRESULT CTidewellControl::CallHasSoftwareUpdate(DispatchCall& call) {
    return Guard([&] { return call.ReturnBool(control_.HasSoftwareUpdate()); });
}

HRESULT CTidewellControl::CallCloseZORRuntime(DispatchCall& call) {
    return Guard([&] { return call.ReturnBool(control_.CloseZORRuntime()); });
}

}  // namespace Brenmoor::SyncControl
