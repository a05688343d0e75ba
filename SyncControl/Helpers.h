// The control's helper objects and the calls it makes on them: the sync log, the
// call-stack tracer and the sync folder handler of ZORFileRegManager, and the
// synchronisation component, each created by class identifier. Calls on the helpers
// are late-bound; an object that could not be created raises "Object variable not set"
// (91) when used, as the runtime does, and every failure is raised as the runtime's
// error object with the callee's number, source and description.
//
// Thread-safety: none; the control's thread.
#pragma once

#include <string>
#include <vector>

#include "Platform/Basic/Error.h"
#include "Platform/Basic/Value.h"
#include "Platform/Com/ComPtr.h"
#include "Tidewell/ITidewell.h"

namespace Brenmoor::SyncControl {

// A number in decimal, as log lines and messages write it.
inline std::u16string Decimal(LONG n) { return Platform::Basic::CStr(Platform::Basic::Value(n)); }

// A new object of the class by its class identifier, asked for T.
template <class T>
Platform::ComPtr<T> CreateByClass(REFCLSID clsid) {
    Platform::ComPtr<T> object;
    Platform::Basic::CheckCall(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                                Platform::InterfaceTraits<T>::id,
                                                object.ReleaseAndGetVoidAddress()));
    return object;
}

class Helpers {
public:
    // The objects, in the order the control creates them.
    void CreateLog();
    void CreateSynchronise();
    void CreateSyncFiles();
    void CreateCallStack();
    // Releases them in the order the control's termination does (the upload request
    // between the folder handler and the call stack is the control's own).
    void ReleaseSynchronise() { sync_ = nullptr; }
    void ReleaseLog() { log_ = nullptr; }
    void ReleaseSyncFiles() { syncFiles_ = nullptr; }
    void ReleaseCallStack() { stack_ = nullptr; }
    bool HasLog() const { return static_cast<bool>(log_); }

    // ---- Sync log ------------------------------------------------------------
    // One (function, details) line; the handler itself never fails.
    void Log(std::u16string_view function, std::u16string_view details);
    void Purge();

    // ---- Call stack ----------------------------------------------------------
    void Push(std::u16string_view procedure, const std::vector<std::u16string>& params);
    void Step(std::u16string_view text);
    void Pop();
    // Records the error on the stack and writes the trace to the log under `member`.
    void RecordAndTrace(std::u16string_view member, const Platform::Basic::Error& error);

    // ---- Sync folders (action names as the folder handler takes them) --------
    void InitSyncFiles(std::u16string_view application);
    void OpenSync(std::u16string_view action);
    void CloseSync(std::u16string_view action);
    void CancelSync();

    // The synchronisation component; raises 91 when it could not be created.
    ISynchronise& Sync();

private:
    Platform::ComPtr<IDispatch> log_;
    Platform::ComPtr<ISynchronise> sync_;
    Platform::ComPtr<IDispatch> syncFiles_;
    Platform::ComPtr<IDispatch> stack_;
};

}  // namespace Brenmoor::SyncControl
