// The frame that every worker procedure of the component runs in: the thread's own
// component-model apartment, an activity named after the procedure, the operation's
// steps, and on the way out the flags cleared. A failure inside the steps is recorded on
// the progress queue (CSyncState::RecordFailure) and reported once, here. The worker
// keeps the library in use (its server lock) and the state alive for as long as it runs.
#pragma once

#include <functional>
#include <memory>

#include "Plinth/CActivity.h"
#include "Tidewell/CSyncState.h"

namespace Brenmoor::Tidewell {

using WorkerSteps = std::function<void(CSyncState& state, CoreLibrary::CActivity& thread)>;

// Runs on the worker thread. markDone: the last message's Status becomes 0 on success.
void RunWorkerFrame(const std::shared_ptr<CSyncState>& state, const char* procedure, bool markDone,
                    const WorkerSteps& steps);

}  // namespace Brenmoor::Tidewell
