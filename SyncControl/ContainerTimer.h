// The container's interval timer that the control polls on: an interval and an
// enabled flag, ticking on the thread that made it (a timer of that thread's message
// queue, Platform/Kernel/Message.h), so ticks run inside its message loop between
// page requests and never beside them.
//
// It ticks while it is enabled with an interval above 0. A new timer has neither, so
// it does not tick until both were given; disabling it drops a tick already due.
// Changing the interval of an enabled timer restarts its period.
//
// Thread-safety: none; every call on the thread that made it. `tick` may destroy the
// timer only through its owner keeping itself alive for the tick (see the control).
#pragma once

#include <functional>

#include "Platform/Kernel/Message.h"

namespace Brenmoor::SyncControl {

class ContainerTimer {
public:
    explicit ContainerTimer(std::function<void()> tick);
    ~ContainerTimer();
    ContainerTimer(const ContainerTimer&) = delete;
    ContainerTimer& operator=(const ContainerTimer&) = delete;

    void SetInterval(LONG milliseconds);
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    LONG Interval() const { return interval_; }

private:
    void Apply();
    static void Proc(HWND, UINT, UINT_PTR id, DWORD);

    std::function<void()> tick_;
    LONG interval_ = 0;
    bool enabled_ = false;
    UINT_PTR id_ = 0;  // the running timer of the queue, 0 when stopped
};

}  // namespace Brenmoor::SyncControl
