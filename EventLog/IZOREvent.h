// IZOREvent: the interface of the event log component ZOREvent, as its clients see it.
//
// The component ("Brenmoor.ZOREvent", an in-process server in ZOREventLog) records one
// event per Add as a line of the daily event log file, the system log and the debugger
// output, as the product settings ask. Every method answers S_OK: the component reports
// its own failures to the system log and never to the caller. Clients create it by
// ProgID and call it early-bound; the interface is dual, so scripts reach the same
// members by name or member id. Header only: a client includes it and links nothing of
// the component.
#pragma once

#include "Platform/Com/ComPtr.h"

// {FC4E04C4-B3FB-11D4-B8C9-00D0590676E7}
inline constexpr CLSID CLSID_ZOREvent = {
    0xFC4E04C4, 0xB3FB, 0x11D4, {0xB8, 0xC9, 0x00, 0xD0, 0x59, 0x06, 0x76, 0xE7}};
// {FC4E04C3-B3FB-11D4-B8C9-00D0590676E7}
inline constexpr IID IID_IZOREvent = {
    0xFC4E04C3, 0xB3FB, 0x11D4, {0xB8, 0xC9, 0x00, 0xD0, 0x59, 0x06, 0x76, 0xE7}};
// {FC4E04A3-B3FB-11D4-B8C9-00D0590676E7}: the type library the interface belongs to.
inline constexpr GUID LIBID_BRENMOOREVENTLOGLib = {
    0xFC4E04A3, 0xB3FB, 0x11D4, {0xB8, 0xC9, 0x00, 0xD0, 0x59, 0x06, 0x76, 0xE7}};

inline constexpr const WCHAR* kZOREventProgId = u"Brenmoor.ZOREvent";

enum EventType : LONG {
    EventTypeInformation = 0,
    EventTypeWarning = 1,
    EventTypeError = 2,
    EventTypeUser = 3,
};

enum EventCategory : LONG {
    EventCategoryMessage = 0,
    EventCategoryAssertion = 1,
    EventCategoryFailure = 2,
    EventCategoryCatch = 3,
    EventCategoryUser = 4,
};

// Member ids of the dual interface.
enum : DISPID {
    DISPID_ZOREvent_Add = 1,
    DISPID_ZOREvent_AddVB = 2,
    DISPID_ZOREvent_Purge = 3,
};

struct IZOREvent : IDispatch {
    // Records one event. Null texts count as empty.
    virtual HRESULT Add(BSTR sUser, BSTR sComputer, LONG lType, LONG lCategory, LONG lEvent,
                        BSTR sSource, BSTR sDescription) = 0;
    // Add with the user "VB" and the computer "Unknown".
    virtual HRESULT AddVB(EventType lType, EventCategory lCategory, LONG lEvent, BSTR sSource,
                          BSTR sDescription) = 0;
    // Deletes the oldest daily event log files beyond the number the settings keep.
    virtual HRESULT Purge() = 0;

protected:
    ~IZOREvent() = default;
};

BRENMOOR_INTERFACE(IZOREvent, IDispatch, IID_IZOREvent);
