/*
 * Turns the control's events into JSON and carries them from the main thread to the connection
 * thread that streams them. Invoke gives a record to the running call if there is one, otherwise
 * to the queue. Open must claim the queue before Write runs, since Write itself checks no claim
 * and gives it up at its end.
 */
#include "ZORRuntime/ControlEvents.h"

#include "Platform/Basic/Value.h"
#include "Tidewell/TidewellControlIds.h"
#include "ZORRuntime/ControlJson.h"

namespace Brenmoor::ZORRuntime {

void EventQueue::Push(std::string record) {
    std::lock_guard<std::mutex> hold(lock_);
    records_.push_back(std::move(record));
    changed_.notify_all();
}

void EventQueue::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
}

bool EventQueue::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    if (streaming_ || closed_) return false;
    streaming_ = true;
    return true;
}

Clock::duration EventQueue::ClosedFor() const {
    std::lock_guard<std::mutex> hold(lock_);
    return streaming_ ? Clock::duration::zero() : Clock::now() - closedSince_;
}

void EventQueue::Write(IReplyStream* out) {
    // The first line sends the head at once: the page's EventSource counts as open.
    bool open = out != nullptr && out->Send(":\n\n", 3);
    std::unique_lock<std::mutex> hold(lock_);
    // Close ends the loop even with records still queued; those are not sent.
    while (open && !closed_) {
        if (records_.empty()) {
            if (!changed_.wait_for(hold, heartbeat_,
                                   [&] { return closed_ || !records_.empty(); })) {
                // Sending happens without the lock, so a slow client cannot hold up Push or Close
                // on the main thread.
                hold.unlock();
                open = out->Send(":\n\n", 3);
                hold.lock();
            }
            continue;
        }
        // A copy, as the lock is dropped while it is sent. dump() escapes line breaks, so each
        // record fits one data line.
        const std::string message = "data: " + records_.front() + "\n\n";
        hold.unlock();
        open = out->Send(message.data(), message.size());
        hold.lock();
        if (open) records_.pop_front();  // kept for the next stream otherwise
    }
    // Reached on a null or failed stream too, so the claim never outlasts its writer.
    streaming_ = false;
    closedSince_ = Clock::now();
}

void WriteEvents(IReplyStream* out, void* parameter) {
    const std::unique_ptr<std::shared_ptr<EventQueue>> queue(
        static_cast<std::shared_ptr<EventQueue>*>(parameter));
    (*queue)->Write(out);
}

void* EventSink::QueryOtherInterface(REFIID riid) {
    return riid == SyncControl::DIID___TidewellControl ? static_cast<IDispatch*>(this) : nullptr;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          UINT*) {
    // Indexed by DISPID; 0 is a filler.
    static const char* const kNames[] = {"",     "DblClick", "Click",    "Message",  "Error",
                                         "Done", "Cancel",   "FirstRun", "Checksum", "Fail"};
    if (id < 1 || id > 9) return DISP_E_MEMBERNOTFOUND;
    nlohmann::json args = nlohmann::json::array();
    // With three arguments i runs 2, 1, 0, restoring the declared order; null params give an empty
    // array.
    for (UINT i = params != nullptr ? params->cArgs : 0; i-- > 0;)  // they come last first
        args.push_back(ToJson(Platform::Basic::Value::Copy(params->rgvarg[i])));
    const std::string name = kNames[id];
    if (name == "Done" || name == "Cancel" || name == "Fail" || (name == "Error" && !call_))
        running_ = false;
    nlohmann::json record = {{"event", name}, {"args", std::move(args)}};
    if (call_ != nullptr)
        call_->push_back(std::move(record));
    else
        queue_->Push(record.dump());
    return S_OK;
}

}  // namespace Brenmoor::ZORRuntime
