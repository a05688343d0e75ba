#include "Tidewell/CWorkerThread.h"

#include <chrono>
#include <system_error>

namespace Brenmoor::Tidewell {

CWorkerThread::~CWorkerThread() {
    if (!thread_.joinable()) return;
    if (IsRunning()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool CWorkerThread::Begin(std::function<void()> procedure) {
    if (IsRunning()) {
        lastError_ = u"Current thread still active";
        return false;
    }
    if (thread_.joinable()) thread_.join();
    auto running = std::make_shared<Running>();
    try {
        thread_ = std::thread([running, procedure = std::move(procedure)] {
            procedure();
            std::lock_guard<std::mutex> hold(running->lock);
            running->running = false;
            running->ended.notify_all();
        });
    } catch (const std::system_error&) {
        lastError_ = u"Failed to create thread";
        return false;
    }
    running_ = std::move(running);
    return true;
}

bool CWorkerThread::IsRunning() const {
    if (!running_) return false;
    std::lock_guard<std::mutex> hold(running_->lock);
    return running_->running;
}

bool CWorkerThread::Join(LONG milliseconds) {
    if (!running_) return true;
    std::unique_lock<std::mutex> hold(running_->lock);
    if (running_->running && milliseconds <= 0) return false;
    return running_->ended.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                    [this] { return !running_->running; });
}

void CWorkerThread::Detach() {
    if (thread_.joinable()) thread_.detach();
    running_.reset();
}

}  // namespace Brenmoor::Tidewell
