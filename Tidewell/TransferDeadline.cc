/*
 * Arms a pooled task that sleeps until the limit passes or the owner disarms it, and aborts the
 * request only in the first case. Both sides meet in a jointly owned block, whose request pointer
 * doubles as the armed flag.
 */
#include "Tidewell/TransferDeadline.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "Platform/Net/Workers.h"
#include "Platform/Text/Text.h"
#include "Plinth/CRegistryEx.h"

namespace Brenmoor::Tidewell {

namespace {

constexpr DWORD kDefaultSeconds = 120;

}  // namespace

struct TransferDeadline::Shared {
    std::mutex lock;
    std::condition_variable disarmed;
    CHTTPRequest* request = nullptr;  // guarded by lock; null once disarmed
};

TransferDeadline::TransferDeadline(CHTTPRequest& request, std::chrono::seconds limit)
    : shared_(std::make_shared<Shared>()) {
    shared_->request = &request;
    // Fixed before the task is queued, so time spent waiting for a free worker counts towards the
    // limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::u16string reason = u"Transfer time limit (" +
                            Platform::NarrowToWide(std::to_string(limit.count())) +
                            u" seconds) exceeded";
    // The task holds its own reference to the shared block, which therefore survives if the
    // destructor finishes first.
    Platform::Net::RunOnWorker([shared = shared_, until, reason = std::move(reason)] {
        std::unique_lock<std::mutex> hold(shared->lock);
        // The predicate covers spurious wake-ups and a disarm that came before the wait began,
        // when the notification would be missed.
        const bool ended =
            shared->disarmed.wait_until(hold, until, [&] { return shared->request == nullptr; });
        // Under the lock: the transfer cannot end and free the request meanwhile.
        if (!ended) shared->request->Abort(reason);
    });
}

TransferDeadline::~TransferDeadline() {
    {
        // Blocks while an abort is in progress, so the request outlives that call.
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->request = nullptr;
    }
    shared_->disarmed.notify_all();
}

std::chrono::seconds TransferDeadline::Setting() {
    DWORD seconds = kDefaultSeconds;
    CoreLibrary::CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE,
                                            u"SOFTWARE\\Brenmoor Solutions\\Marlo5",
                                            u"TransferDeadline", &seconds, kDefaultSeconds);
    return std::chrono::seconds(seconds == 0 ? kDefaultSeconds : seconds);
}

}  // namespace Brenmoor::Tidewell
