// Inside the internet functions: the handle objects, the handle table and one transfer.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Net/Internet.h"

namespace Brenmoor::Platform::Net {

struct Options {
    DWORD connectTimeoutMs = 30000;
    DWORD receiveTimeoutMs = 60000;
};

enum class Kind { Session, Connection, Request };

struct HandleObject {
    explicit HandleObject(Kind k) : kind(k) {}
    virtual ~HandleObject() = default;
    const Kind kind;
    HINTERNET id = nullptr;
    HINTERNET parent = nullptr;
    std::atomic<bool> closed{false};
    std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
    DWORD_PTR context = 0;
    Options options;
    // Fires the callback, if any, with no lock held.
    void Notify(DWORD status, LPVOID info = nullptr, DWORD length = 0);
};

struct Session : HandleObject {
    Session() : HandleObject(Kind::Session) {}
    std::string agent;
    DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string caFile;
};

struct Connection : HandleObject {
    Connection() : HandleObject(Kind::Connection) {}
    std::shared_ptr<Session> session;
    std::string host;
    INTERNET_PORT port = 0;
};

class Transfer;

struct Request : HandleObject {
    Request() : HandleObject(Kind::Request) {}
    ~Request() override;
    std::shared_ptr<Session> session;
    std::string url;
    std::string verb;
    bool http10 = false;
    bool cookies = true;
    bool followRedirects = true;
    std::vector<std::string> headers;
    std::recursive_mutex callMutex;
    std::unique_ptr<Transfer> transfer;  // once sent
};

// The handle table: numbers in, objects out. Adds fail with ERROR_INTERNET_OUT_OF_HANDLES.
HINTERNET AddHandle(std::shared_ptr<HandleObject> object);
// The object of a live handle of the kind; null with the last error set otherwise.
std::shared_ptr<HandleObject> FindHandle(HINTERNET handle, Kind kind);
// Removes the handle and its children; their running calls see `closed`.
bool RemoveHandle(HINTERNET handle);

// One HTTP exchange on libcurl: sending, the final reply's headers and a bounded buffer
// of body bytes ahead of the reader. Used under the request's call lock only; a wait
// ends when the request is closed.
class Transfer {
public:
    Transfer(Request& request, std::string body);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Each returns ERROR_SUCCESS or an internet error number.
    DWORD WaitForHeaders();
    DWORD WaitForData();  // until bytes are buffered or the body is complete
    size_t Take(void* out, size_t size);
    size_t Buffered() const { return buffer_.size() - readPos_; }
    bool Complete() const { return done_ && Buffered() == 0; }

    long status() const { return status_; }
    const std::string& headers() const { return finalHeaders_; }

private:
    template <class Ready>
    DWORD Pump(Ready ready);
    DWORD Finish();
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    void Configure(const std::string& body);

    Request& request_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headerList_ = nullptr;
    std::string body_;
    std::string block_;         // headers of the reply being received
    std::string finalHeaders_;  // the final reply's status line and headers
    std::string buffer_;
    size_t readPos_ = 0;
    ULONGLONG received_ = 0;
    ULONGLONG notified_ = 0;
    long status_ = 0;
    bool headersDone_ = false;
    bool done_ = false;
    bool paused_ = false;
    bool badReply_ = false;
    CURLcode result_ = CURLE_OK;
    std::chrono::steady_clock::time_point lastProgress_;
    char errorText_[CURL_ERROR_SIZE] = {};
};

// The internet error number for a libcurl result.
DWORD InternetErrorFromCurl(CURLcode code);
// The process's cookie store, shared by every request that keeps cookies.
CURLSH* CookieShare();
// Settings of a new session (time-outs, CA file).
void ReadSessionSettings(Session& session);

// Fails with the error: sets the last error and returns the value given.
template <class T>
T Fail(DWORD error, T value) {
    SetLastError(error);
    return value;
}

}  // namespace Brenmoor::Platform::Net
