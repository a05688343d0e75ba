#include "SyncControl/ContainerTimer.h"

#include <map>

namespace Brenmoor::SyncControl {

namespace {

// The running timers of this thread by their queue's id: the timer procedure gets no
// context of its own.
thread_local std::map<UINT_PTR, ContainerTimer*> running;

}  // namespace

ContainerTimer::ContainerTimer(std::function<void()> tick) : tick_(std::move(tick)) {}

ContainerTimer::~ContainerTimer() {
    enabled_ = false;
    Apply();
}

void ContainerTimer::SetInterval(LONG milliseconds) {
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    if (id_ != 0) {  // a new period from now
        KillTimer(nullptr, id_);
        running.erase(id_);
        id_ = 0;
    }
    Apply();
}

void ContainerTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Apply();
}

void ContainerTimer::Apply() {
    const bool ticking = enabled_ && interval_ > 0;
    if (ticking && id_ == 0) {
        id_ = SetTimer(nullptr, 0, static_cast<UINT>(interval_), &ContainerTimer::Proc);
        if (id_ != 0) running[id_] = this;
    } else if (!ticking && id_ != 0) {
        KillTimer(nullptr, id_);
        running.erase(id_);
        id_ = 0;
    }
}

void ContainerTimer::Proc(HWND, UINT, UINT_PTR id, DWORD) {
    const auto found = running.find(id);
    if (found != running.end()) found->second->tick_();
}

}  // namespace Brenmoor::SyncControl
