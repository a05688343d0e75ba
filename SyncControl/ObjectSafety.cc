/*
 * Answers which safety options an interface has and whether a requested set is accepted. Both
 * functions sort the interface with KindOf into scripting, initialising or other, then answer from
 * that kind and a constant flag. Nothing a caller sets is stored, so a set call changes no later
 * get.
 */
#include "SyncControl/ObjectSafety.h"

#include "SyncControl/ITidewellControl.h"

namespace Brenmoor::SyncControl {

namespace {

// Both process-wide flags are set and never change.
constexpr bool kSafeForScripting = true;
constexpr bool kSafeForInitialising = true;

// {0000010A-0000-0000-C000-000000000046}, {00000109-...}, {37D84F60-42CB-11CE-8135-00AA004BB851}
constexpr IID kPersistStorage = {0x0000010A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kPersistStream = {0x00000109, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kPersistPropertyBag = {
    0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

enum class Kind { Scripting, Initialising, Other };

Kind KindOf(REFIID riid) {
    // Matches IDispatch itself: an interface derived from it has its own IID and falls through to
    // Other.
    if (riid == IID_IDispatch) return Kind::Scripting;
    if (riid == kPersistStorage || riid == kPersistStream || riid == kPersistPropertyBag)
        return Kind::Initialising;
    return Kind::Other;
}

}  // namespace

// The outputs are filled before the interface is looked at, so even E_NOINTERFACE leaves both bits
// in supported and 0 in enabled.
HRESULT GetSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
    if (!supported || !enabled) return E_POINTER;
    *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    *enabled = 0;
    if (riid == GUID_NULL) return S_OK;
    switch (KindOf(riid)) {
        case Kind::Scripting:
            *enabled = kSafeForScripting ? INTERFACESAFE_FOR_UNTRUSTED_CALLER : 0;
            return S_OK;
        case Kind::Initialising:
            *enabled = kSafeForInitialising ? INTERFACESAFE_FOR_UNTRUSTED_DATA : 0;
            return S_OK;
        case Kind::Other:
            break;
    }
    return E_NOINTERFACE;
}

HRESULT SetSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
    if (riid == GUID_NULL) return S_OK;
    switch (KindOf(riid)) {
        case Kind::Scripting:
            // The bits set in both arguments must be exactly the caller bit (1). Mask 3 with
            // enabled 1 gives 1 and succeeds; mask 1 with enabled 0, a request to clear it, gives
            // 0 and E_FAIL.
            return (mask & enabled) == INTERFACESAFE_FOR_UNTRUSTED_CALLER && kSafeForScripting
                       ? S_OK
                       : E_FAIL;
        case Kind::Initialising:
            return (mask & enabled) == INTERFACESAFE_FOR_UNTRUSTED_DATA && kSafeForInitialising
                       ? S_OK
                       : E_FAIL;
        case Kind::Other:
            break;
    }
    return E_NOINTERFACE;
}

}  // namespace Brenmoor::SyncControl
