// CHTTPRequest: one HTTP request to the host server through the platform's internet
// functions: open (session, connection, request), send (status, Content-Length, body),
// close, and the text of the last failure.
//
// The status callback sees the transfer: kind 0 with the announced length (0 when the
// reply announces none), kind 1 with the bytes read so far, kind 2 when the body is
// complete; answering false stops the transfer with "Terminated by caller". Abort, from
// any thread, stops a call that waits on the network the same way, the failure then
// reading as the reason given to the first Abort. The body is read to
// the announced length, or to its end when none is announced; the announced length is
// only a hint for the first allocation, and a reply larger than the MaxPackageBytes
// setting allows is refused, so memory stays bounded whatever the server sends.
// A redirect is never followed: the host is the one the settings name, so a 3xx reply
// fails with a text naming where it pointed.
//
// Failure texts never carry the request's query (it may hold login values).
// One request is used by one thread, except Abort.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Net/Internet.h"
#include "Tidewell/CByteBuffer.h"

namespace Brenmoor::Tidewell {

enum class TransferStatus { kTotalBytes = 0, kReadBytes = 1, kDone = 2 };
using StatusCallback = bool (*)(void* context, TransferStatus kind, std::uint64_t value);

class CHTTPRequest {
public:
    CHTTPRequest() = default;
    ~CHTTPRequest();
    CHTTPRequest(const CHTTPRequest&) = delete;
    CHTTPRequest& operator=(const CHTTPRequest&) = delete;

    void SetStatusCallback(StatusCallback callback, void* context);
    // True when the request handle exists. proxy null: the environment's settings.
    bool open(const char* agent, const char* server, const char* proxy, INTERNET_PORT port,
              const char* verb, const char* object, bool secure);
    // True when a 2xx reply was read completely and the callback never refused; the
    // body goes into *result (Size() = the bytes received) and *announced is the
    // announced length (0 when none).
    bool send(const void* body, DWORD bodyLength, CByteBuffer* result, std::uint64_t* announced);
    // Closes request, connection and session, each only if open.
    void close();
    // Stops the call that runs (from any thread); later calls fail with `reason` (the
    // first one given).
    void Abort(std::u16string reason = u"Terminated by caller");
    std::u16string LastError() const { return lastError_; }

private:
    bool Fail(const std::u16string& text);
    bool FailSystem(const char16_t* prefix);
    bool Status(TransferStatus kind, std::uint64_t value);
    bool ReadBody(CByteBuffer* result, std::uint64_t announced);
    bool ReadAvailable(CByteBuffer* result, std::uint64_t* total, std::uint64_t announced,
                       DWORD available);

    std::u16string lastError_;
    HINTERNET session_ = nullptr;
    HINTERNET connection_ = nullptr;
    std::atomic<HINTERNET> request_{nullptr};
    std::atomic<bool> aborted_{false};
    std::mutex abortLock_;
    std::u16string abortReason_;  // guarded by abortLock_; set once, before aborted_
    bool headerOnly_ = false;
    std::u16string server_;
    std::u16string object_;  // without its query
    StatusCallback callback_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace Brenmoor::Tidewell
