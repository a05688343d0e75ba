/*
 * Runs a worker's steps inside its own COM apartment and activity frame, turning exceptions into a
 * recorded failure and clearing the flags afterwards.
 */
#include "Tidewell/WorkerFrame.h"

#include <cxxabi.h>

#include "Platform/Com/ComObject.h"
#include "Plinth/cwtry"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::g_FileActivity;
using CoreLibrary::XAbcBase;
using CoreLibrary::XError;

void RunWorkerFrame(const std::shared_ptr<CSyncState>& state, const char* procedure, bool markDone,
                    const WorkerSteps& steps) {
    // Held until after CoUninitialize, so DllCanUnloadNow answers S_FALSE while the thread is in
    // here.
    ++Platform::ServerLockCount();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        CActivity thread(procedure, &g_FileActivity);
        state->contentLength = 0;
        try {
            try {
                steps(*state, thread);
                if (markDone) state->Progress().SetLast(CProgressMessage::kStatus, kStatusDone);
            }
            CW_CATCH_INNER(thread)
        } catch (const XAbcBase& e) {
            state->RecordFailure(e);
            XError(e, g_FileActivity, 0).ReportError();
        } catch (abi::__forced_unwind&) {
            // A forced unwind, as from thread cancellation, must be rethrown: swallowing it in the
            // handler below would make the runtime abort the process.
            throw;
        } catch (...) {
            // Wrapping failed (memory ran out): the flags are still cleared below.
        }
        // Cleared after the outcome is recorded, so a poller that sees idle finds the final
        // status.
        state->busy = false;
        state->cancel = false;
    }
    CoUninitialize();
    --Platform::ServerLockCount();
}

}  // namespace Brenmoor::Tidewell
