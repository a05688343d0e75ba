// CSyncState: what a Synchronise object shares with its worker thread.
//
// The object and its running worker each hold a reference (shared_ptr), so a worker that
// outlives the object (detached after the destruction time-out) still finds everything
// it uses. The starting thread writes the operation's arguments only while no worker
// runs (after the join of the start sequence), so the worker reads them without a lock.
// The busy and cancel flags and the content length are atomics; the stored response
// has a lock of its own; the progress queue locks itself. A transfer registers its
// request while it runs so that Cancel can abort a call that waits on the network.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/XAbcBase.h"
#include "Tidewell/CProgress.h"

namespace Brenmoor::Tidewell {

// The host settings of an operation, copied from the object when it starts.
struct CHostSettings {
    std::u16string server;       // HostServer as given
    std::u16string application;  // HostApplication
    LONG port = 80;              // HostPort
};

// The arguments of the running operation.
struct COperation {
    std::u16string schemaClient;  // local model name
    std::u16string schemaServer;  // model name sent as `model`
    std::u16string objectName;    // object, "parent/relationship", or the URL of a request
    std::u16string xpath;
    std::u16string objectXml;  // upload only
    std::u16string method;     // verb of an asynchronous request
    bool collection = false;
    bool deep = false;
    bool headerOnly = false;
    bool secure = false;
    CHostSettings host;
};

class CSyncState {
public:
    CSyncState();
    ~CSyncState();
    CSyncState(const CSyncState&) = delete;
    CSyncState& operator=(const CSyncState&) = delete;

    CProgress& Progress() { return *progress_.Get(); }

    std::atomic<bool> busy{false};
    std::atomic<bool> cancel{false};
    std::atomic<LONG> contentLength{0};
    COperation operation;
    VARIANT requestBody;  // body of an asynchronous request; written before the worker starts

    // The stored response of the last asynchronous request.
    void SetResponse(const VARIANT& value);
    HRESULT CopyResponse(VARIANT* out) const;
    void ClearResponse();

    // Records a failure on the progress queue: the last message's ErrorDescription gets
    // the root description and then the description XML, the queue keeps the XML as its
    // last error, the code 0x80040000 | root number, and the last message fails.
    void RecordFailure(const CoreLibrary::XAbcBase& e);

    // Sets the cancel flag and aborts a request that is running.
    void RequestCancel();
    // How to abort the transfer that runs (empty: none runs). The transfer sets it
    // before its first network call and clears it before its request goes.
    void SetAbort(std::function<void()> abort);

private:
    Platform::ComPtr<CProgress> progress_;
    mutable std::mutex responseLock_;
    VARIANT response_;  // guarded by responseLock_
    std::mutex abortLock_;
    std::function<void()> abort_;  // guarded by abortLock_
};

}  // namespace Brenmoor::Tidewell
