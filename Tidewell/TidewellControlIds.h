// The synchronisation control's identity as its containers see it: the class
// TidewellControl ("Tidewell.TidewellControl"), its event interface __TidewellControl, the
// member ids of its events, and the interface through which the host names the
// application of the page a control serves. Header only.
//
// The control lives in SyncControl/ and the runtime host's bridge, which serves it to
// pages, in ZORRuntime/, a folder before it: both take these identifiers from here, below
// them both. The names keep the control's namespace. The rest of its interface is in
// SyncControl/ITidewellControl.h.
#pragma once

#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"

namespace Brenmoor::SyncControl {

// {A19DBF95-DC79-478A-80D2-9CE08BCB3361}
inline constexpr CLSID CLSID_TidewellControl = {
    0xA19DBF95, 0xDC79, 0x478A, {0x80, 0xD2, 0x9C, 0xE0, 0x8B, 0xCB, 0x33, 0x61}};
// {A2EA0F69-891D-4061-9956-A165B2FEEF8E}
inline constexpr IID DIID___TidewellControl = {
    0xA2EA0F69, 0x891D, 0x4061, {0x99, 0x56, 0xA1, 0x65, 0xB2, 0xFE, 0xEF, 0x8E}};
inline constexpr const WCHAR* kTidewellControlProgId = u"Tidewell.TidewellControl";

// Member ids of __TidewellControl.
enum : DISPID {
    DISPID_DblClick = 1,  // ()
    DISPID_Click = 2,     // ()
    // (BSTR sID, CWM_Status nStatus, CWM_ActionCode nCode, BSTR sMessage,
    //  short nPercentage, long lBytes, long lTotalBytes)
    DISPID_Message = 3,
    DISPID_Error = 4,  // (long nNumber, BSTR sSource, BSTR sDescription)
    DISPID_Done = 5,
    DISPID_Cancel = 6,
    DISPID_FirstRun = 7,
    DISPID_Checksum = 8,  // declared; never raised
    DISPID_Fail = 9,
};

// The host's side of a control: the application of the page the control serves, which
// the host tells from the request that made the control (pages write only their own
// application's values). Pages reach a control through its dispatch interface alone,
// whose members the host's bridge calls by name, never through this one.
struct ITidewellControlPage : IUnknown {
    // The page's application by its registered name ("" for the root application).
    virtual HRESULT SetPageApplication(BSTR application) = 0;

protected:
    ~ITidewellControlPage() = default;
};

// {E1800811-D171-49E6-A150-5825D2BA8DD8}
inline constexpr IID IID_ITidewellControlPage = {
    0xE1800811, 0xD171, 0x49E6, {0xA1, 0x50, 0x58, 0x25, 0xD2, 0xBA, 0x8D, 0xD8}};

}  // namespace Brenmoor::SyncControl

BRENMOOR_INTERFACE(Brenmoor::SyncControl::ITidewellControlPage, IUnknown,
                   Brenmoor::SyncControl::IID_ITidewellControlPage);
