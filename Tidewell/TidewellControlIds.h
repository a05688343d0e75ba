// The synchronisation control's identity as its containers see it: the class
// TidewellControl ("Tidewell.TidewellControl"), its event interface __TidewellControl and
// the member ids of its events. Header only.
//
// The control lives in SyncControl/ and the runtime host's bridge, which serves it to
// pages, in ZORRuntime/, a folder before it: both take these identifiers from here, below
// them both. The names keep the control's namespace. The rest of its interface is in
// SyncControl/ITidewellControl.h.
#pragma once

#include "Platform/Com/Com.h"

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

}  // namespace Brenmoor::SyncControl
