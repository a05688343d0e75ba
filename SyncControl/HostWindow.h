// How the control reaches the runtime host's window (class "ZORRuntime", found without
// regard to case, in this process or another of the user's) with the pause (0x600),
// resume (0x601) and close (WM_DESTROY) messages.
//
// PostToRuntimeHost returns the post's result: 1 when the message was delivered, 0
// when no host window was found or it could not be reached. The pause is acknowledged:
// it is sent, and returns once the host's window procedure has handled it (at once
// when the host is this thread), which answers non-zero once serving is paused. The
// other messages are posted and not waited for.
//
// Tests replace the delivery (SetRuntimeHostDelivery) to record what the control sends.
// Thread-safety: the delivery is set before controls run and read on their thread.
#pragma once

#include <functional>

#include "Platform/Base/Types.h"

namespace Brenmoor::SyncControl {

inline constexpr UINT kPauseMessage = 0x600;
inline constexpr UINT kResumeMessage = 0x601;

using RuntimeHostDelivery = std::function<LONG(UINT message)>;

LONG PostToRuntimeHost(UINT message);
// Replaces the delivery (an empty one: the host's window) and returns the one it replaced.
RuntimeHostDelivery SetRuntimeHostDelivery(RuntimeHostDelivery delivery);

}  // namespace Brenmoor::SyncControl
