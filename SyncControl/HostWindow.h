// How the control reaches the runtime host's window (class "ZORRuntime") with the
// pause (0x600), resume (0x601) and close (WM_DESTROY) messages.
//
// PostToRuntimeHost returns the post's result: 1 when the message was delivered, 0
// when no host window was found or the post failed. The pause is acknowledged: it
// returns once the host has stopped serving (at once when the host is this process).
// The window seam of the platform reaches the host; until a host installs its
// delivery (SetRuntimeHostDelivery), no window is found. Tests install a recorder.
//
// Thread-safety: the delivery is set before controls run and read on their thread.
#pragma once

#include <functional>

#include "Platform/Base/Types.h"

namespace Brenmoor::SyncControl {

inline constexpr UINT kPauseMessage = 0x600;
inline constexpr UINT kResumeMessage = 0x601;

using RuntimeHostDelivery = std::function<LONG(UINT message)>;

LONG PostToRuntimeHost(UINT message);
// Replaces the delivery (an empty one: no window) and returns the one it replaced.
RuntimeHostDelivery SetRuntimeHostDelivery(RuntimeHostDelivery delivery);

}  // namespace Brenmoor::SyncControl
