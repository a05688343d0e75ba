// The web server component's classes (see IWebServer.h for the behaviour): CServer on
// civetweb, and the request and response objects handed to the callback.
//
// A CServer belongs to the thread that created it: its callback runs there, and
// StartServer, StopServer and its last Release happen there (stopping runs that
// thread's waiting requests). A CRequest and CResponse live for one
// request; the callback uses them on that thread while the connection thread waits.
// Script pages run in one page engine the server owns, made on the creating thread at
// the first page, with the default directory as the root of its tree.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Com/Dispatch.h"
#include "Platform/Script/PageEngine.h"
#include "Platform/Web/Server/BodyWatch.h"
#include "Platform/Web/Server/IWebServer.h"

struct mg_context;
struct mg_connection;

namespace Brenmoor::Platform::Web {

// What the callback sees of a request, read on the connection thread.
struct RequestData {
    std::string clientAddress;
    std::string page;  // path and query, as the client sent them
    std::string referrer;
    std::string method;
    std::string query;  // raw, without '?'
    HeaderList headers;
    std::string body;  // at most the server's body limit
    int localPort = 0;
};

class CRequest final : public DispatchObject<CRequest, IRequest> {
public:
    static const DispatchTable<CRequest>& Table();
    void Set(RequestData data) { data_ = std::move(data); }
    const RequestData& Data() const { return data_; }

    HRESULT get_ClientAddress(BSTR* address) override;
    HRESULT get_RequestPage(BSTR* page) override;
    HRESULT get_Refferer(BSTR* referrer) override;
    HRESULT get_Method(BSTR* method) override;
    HRESULT get_Header(BSTR name, BSTR* value) override;
    HRESULT GetBody(const BYTE** bytes, LONG* size) override;

private:
    RequestData data_;
};

class CResponse final : public DispatchObject<CResponse, IResponse> {
public:
    // The body is written into `buffer`'s memory (emptied first): a connection thread
    // hands each request the buffer of its last one, so the creating thread, which
    // serves every request in turn, copies into memory already in use instead of
    // fresh pages.
    explicit CResponse(std::string buffer = {}) : body_(std::move(buffer)) { body_.clear(); }
    // A writer never taken is told that nothing is sent.
    ~CResponse() override;
    static const DispatchTable<CResponse>& Table();

    HRESULT Clear() override;
    HRESULT put_Code(SHORT code) override;
    HRESULT put_Status(BSTR status) override;
    HRESULT Write(VARIANT text) override;
    HRESULT WriteMemBytes(const BYTE* bytes, LONG size) override;
    HRESULT put_CancelDefaultProcessing(VARIANT_BOOL cancel) override;
    HRESULT AddHeader(BSTR name, BSTR value) override;
    HRESULT StreamReply(WEBSERVER_STREAM stream, void* parameter) override;

    // A header sent with the answer; a Content-Type here replaces the default one.
    void AddHeader(std::string name, std::string value) {
        headers_.emplace_back(std::move(name), std::move(value));
    }
    const HeaderList& Headers() const { return headers_; }
    void SetStatus(std::string status) { status_ = std::move(status); }
    int Code() const { return code_; }
    const std::string& Status() const { return status_; }
    const std::string& Body() const { return body_; }
    // The body's buffer, for the connection's next request.
    std::string TakeBody() { return std::move(body_); }
    bool Cancelled() const { return cancelled_; }
    bool StreamSet() const { return stream_.first != nullptr; }
    // The writer of a streamed reply, taken once to run it.
    std::pair<WEBSERVER_STREAM, void*> TakeStream() { return std::exchange(stream_, {}); }

private:
    int code_ = 200;
    std::string status_;
    std::string body_;
    HeaderList headers_;
    bool cancelled_ = false;
    std::pair<WEBSERVER_STREAM, void*> stream_{};
};

// How long a connection may take to send a request. A client that is slower loses its
// connection, so it cannot hold one of the server's connection threads for long.
struct ConnectionDeadlines {
    // The request line and headers, from the accept or, on a kept-alive connection, from
    // the request's first byte; also how long a kept-alive connection waits for its next
    // request (an idle one ends then), and the longest wait for each part of a body.
    std::chrono::milliseconds head{5000};
    std::chrono::milliseconds body{10000};  // the whole body, from the end of the head
};

class CServer final : public DispatchObject<CServer, IServer> {
public:
    CServer();
    ~CServer() override;
    static const DispatchTable<CServer>& Table();

    HRESULT put_LogLevel(LONG level) override;
    HRESULT put_Port(LONG port) override;
    HRESULT put_DefaultDirectory(BSTR directory) override;
    HRESULT put_ProcessDefaultFiles(VARIANT_BOOL process) override;
    HRESULT SetCallback(WEBSERVER_CALLBACK callback, void* parameter) override;
    HRESULT put_EnableASPDebug(VARIANT_BOOL enable) override;
    HRESULT put_DisableUpload(VARIANT_BOOL disable) override;
    HRESULT StartServer(BOOL* started) override;
    HRESULT get_LastError(BSTR* text) override;
    HRESULT StopServer(BOOL* stopped) override;
    HRESULT ExecuteASPPage_FromFile(BSTR path, IDispatch* request, IDispatch* response) override;
    HRESULT SetFileFinder(WEBSERVER_FILE_FINDER finder, void* parameter) override;

    // Takes effect at the next StartServer.
    void SetDeadlines(ConnectionDeadlines deadlines) { deadlines_ = deadlines; }

    // The civetweb request handler (any connection thread).
    int Handle(mg_connection* connection);
    // A connection just accepted, before any byte of it is read (its connection thread).
    void Accepted() const;

private:
    // Runs the callback on the owning thread; false when the request could not be
    // handed over (the owner's queue is gone).
    // Runs the callback on the owner's thread; `ran` tells whether it was run (and counted
    // in replying_).
    bool RunCallback(const RequestData& data, CResponse* response, bool& ran);
    bool HostAllowed(const char* host) const;
    // Answers a request the callback must not see; its status, or 0 to go on with
    // the body read into `body`.
    int Refuse(mg_connection* connection, std::string& body) const;
    // Writes the streamed reply the callback set (when fewer than the most are written);
    // its status. `ran` as RunCallback set it, cleared once the reply's head is sent.
    int WriteStream(mg_connection* connection, CResponse& response, bool& ran);
    // Sends the file the finder names for a GET or HEAD request (`head`: without its
    // bytes); the status sent, or 0 when the finder names none.
    int SendFoundFile(mg_connection* connection, const std::string& page, bool head) const;

    DWORD owner_;
    mg_context* context_ = nullptr;
    // Requests answered by the callback whose replies are not yet written: the stop waits
    // for them, as the server drops what is written once it is stopping.
    std::atomic<int> replying_{0};
    std::uint16_t port_ = 80;
    ConnectionDeadlines deadlines_;
    std::unique_ptr<BodyWatch> bodyWatch_;  // while serving
    std::atomic<int> streams_{0};           // streamed replies being written
    std::string lastError_;
    WEBSERVER_CALLBACK callback_ = nullptr;
    void* parameter_ = nullptr;
    WEBSERVER_FILE_FINDER finder_ = nullptr;
    void* finderParameter_ = nullptr;
    std::atomic<bool> stopping_{false};  // streamed replies end
    int ipv6Hold_ = -1;                  // [::1]:port bound, not listening
    std::string directory_;              // the root of the script pages' tree
    std::unique_ptr<PageEngine> engine_;
};

}  // namespace Brenmoor::Platform::Web
