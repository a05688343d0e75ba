/*
 * Holds the data that a synchronise object and its worker thread both use. The response VARIANT is
 * replaced, copied out and cleared under one mutex, and the abort callback is set and called under
 * another. Failures pass from an exception to the progress queue.
 */
#include "Tidewell/CSyncState.h"

#include "Plinth/cwtry"

namespace Brenmoor::Tidewell {

CSyncState::CSyncState() : progress_(new CProgress()) {
    VariantInit(&requestBody);
    VariantInit(&response_);
    progress_->ResetQueue();
}

CSyncState::~CSyncState() {
    VariantClear(&requestBody);
    VariantClear(&response_);
}

void CSyncState::SetResponse(const VARIANT& value) {
    std::lock_guard<std::mutex> hold(responseLock_);
    VariantClear(&response_);
    VariantCopy(&response_, &value);
}

HRESULT CSyncState::CopyResponse(VARIANT* out) const {
    std::lock_guard<std::mutex> hold(responseLock_);
    return VariantCopy(out, &response_);
}

void CSyncState::ClearResponse() {
    std::lock_guard<std::mutex> hold(responseLock_);
    VariantClear(&response_);
}

void CSyncState::RecordFailure(const CoreLibrary::XAbcBase& e) {
    const CoreLibrary::CBstr root = e.GetRootErrorDescription();
    const CoreLibrary::CBstr xml = e.GetSingleStringDescription();
    CProgress& progress = Progress();
    progress.SetErrorDescription(std::u16string_view(root.c_str(), root.Length()));
    progress.SetErrorDescription(std::u16string_view(xml.c_str(), xml.Length()));
    progress.SetErrorCode(CoreLibrary::BoundaryResult(e.GetRootErrorNumber()));
    progress.SetLast(CProgressMessage::kStatus, kStatusFailed);
}

// The flag is raised before the lock is taken, so a worker that registers its abort later can
// still see it. The callback runs under abortLock_, which makes SetAbort wait until it returns;
// the callback must therefore not call SetAbort itself.
void CSyncState::RequestCancel() {
    cancel = true;
    std::lock_guard<std::mutex> hold(abortLock_);
    if (abort_) abort_();
}

void CSyncState::SetAbort(std::function<void()> abort) {
    std::lock_guard<std::mutex> hold(abortLock_);
    abort_ = std::move(abort);
}

}  // namespace Brenmoor::Tidewell
