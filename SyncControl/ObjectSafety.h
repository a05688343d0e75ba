// The control's answers to IObjectSafety: it declares itself safe for untrusted
// callers (scripting through IDispatch) and for untrusted data (initialisation through
// the three persistence interfaces). The declaration stays as pages' containers expect
// it; what keeps other sites' pages away is the host's bridge, which serves the control
// to the local origin only.
//
// Stateless and thread-safe.
#pragma once

#include "Platform/Com/Com.h"

namespace Brenmoor::SyncControl {

HRESULT GetSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled);
HRESULT SetSafetyOptions(REFIID riid, DWORD mask, DWORD enabled);

}  // namespace Brenmoor::SyncControl
