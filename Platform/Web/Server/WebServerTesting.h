// Test helpers for the web server component: a server on a thread of its own running
// a message loop, and raw HTTP/1.1 requests to it over loopback (a reply read whole, or
// as it comes).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Web/Port.h"
#include "Platform/Web/Server/WebServer.h"

namespace Brenmoor::Testing::WebServer {

using Brenmoor::Platform::PortProbe;
using Brenmoor::Platform::Web::ConnectionDeadlines;
using Brenmoor::Platform::Web::CServer;

// A port free now. Test processes run side by side, and two that searched from the same
// port would both find it free and then race for it: each starts at a place of its own.
inline std::uint16_t FreePort() {
    constexpr unsigned kFirst = 42100, kCount = 900;
    const unsigned start = static_cast<unsigned>(::getpid()) * 37u;
    for (unsigned i = 0; i < kCount; ++i) {
        const auto port = static_cast<std::uint16_t>(kFirst + (start + i) % kCount);
        PortProbe probe;
        if (probe.Create() && probe.Bind(port) && probe.Listen()) return port;
    }
    return 0;
}

// A socket connected to 127.0.0.1:port (from the loopback address `source` when given)
// that has sent `request`; -1 when the connection failed.
inline int SendRequest(std::uint16_t port, const std::string& request,
                       const char* source = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (source != nullptr) ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if ((source != nullptr && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return fd;
}

// Sends `request` to 127.0.0.1:port (from the loopback address `source` when given)
// and reads the whole reply.
inline std::string Fetch(std::uint16_t port, const std::string& request,
                         const char* source = nullptr) {
    const int fd = SendRequest(port, request, source);
    if (fd < 0) return "connect failed";
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    ::close(fd);
    return reply;
}

// A request whose reply is read as it comes, such as an event stream that stays open:
// the test waits for a text to arrive, or for the server to end the reply.
class StreamedReply {
public:
    StreamedReply(std::uint16_t port, const std::string& request)
        : fd_(SendRequest(port, request)) {}
    ~StreamedReply() {
        if (fd_ >= 0) ::close(fd_);
    }
    StreamedReply(const StreamedReply&) = delete;
    StreamedReply& operator=(const StreamedReply&) = delete;

    // True once the reply so far holds `text`; false when the connection ended or
    // `timeout` passed first.
    bool ReadUntil(const std::string& text, std::chrono::milliseconds timeout = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (reply_.find(text) == std::string::npos)
            if (!ReadMore(deadline)) return false;
        return true;
    }
    // True once the server ended the reply (closed the connection) within `timeout`.
    bool ReadToEnd(std::chrono::milliseconds timeout = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadMore(deadline)) {
        }
        return ended_;
    }
    // What came so far.
    const std::string& Text() const { return reply_; }

private:
    // Reads what comes next; false once the reply ended or the deadline passed.
    bool ReadMore(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0) ended_ = true;
        if (ended_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        reply_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string reply_;
    bool ended_ = false;
};

inline std::string Get(std::uint16_t port, const std::string& path, const std::string& extra = "") {
    return Fetch(port, "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                           "\r\nConnection: close\r\n" + extra + "\r\n");
}

inline int StatusOf(const std::string& reply) {
    return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}
// The value of the first header `name` (as sent) in a reply, or "".
inline std::string HeaderOf(const std::string& reply, const std::string& name) {
    const std::size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 4;
    return reply.substr(start, reply.find("\r\n", start) - start);
}
inline std::string BodyOf(const std::string& reply) {
    std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

inline std::string Text(BSTR text) {
    std::string narrow;
    for (UINT i = 0; i < SysStringLen(text); ++i) narrow += static_cast<char>(text[i]);
    SysFreeString(text);
    return narrow;
}

// What the callback of the test server does with each request.
struct Handler {
    DWORD thread = 0;
    CServer* server = nullptr;  // while serving
    std::function<void(IRequest*, IResponse*)> body;
    WEBSERVER_FILE_FINDER finder = nullptr;  // with its parameter, when set
    void* finderParameter = nullptr;
};

inline void Callback(IDispatch* request, IDispatch* response, void* parameter) {
    auto* handler = static_cast<Handler*>(parameter);
    IRequest* in = nullptr;
    IResponse* out = nullptr;
    ASSERT_EQ(request->QueryInterface(IID_IRequest, reinterpret_cast<void**>(&in)), S_OK);
    ASSERT_EQ(response->QueryInterface(IID_IResponse, reinterpret_cast<void**>(&out)), S_OK);
    EXPECT_EQ(GetCurrentThreadId(), handler->thread) << "the callback runs on the server's thread";
    try {
        handler->body(in, out);
    } catch (...) {
        in->Release();
        out->Release();
        throw;
    }
    in->Release();
    out->Release();
}

inline void WriteText(IResponse* out, const char16_t* text) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    out->Write(value);
    VariantClear(&value);
}

// A server on its own thread running a message loop; `client` runs on the test thread.
inline void Serve(Handler& handler, const std::function<void(std::uint16_t)>& client,
                  ConnectionDeadlines deadlines = {}) {
    std::promise<std::uint16_t> ready;
    std::promise<void> finished;
    std::thread owner([&] {
        auto* server = new CServer;
        server->AddRef();
        handler.thread = GetCurrentThreadId();
        handler.server = server;
        std::uint16_t port = FreePort();
        server->put_Port(port);
        server->SetDeadlines(deadlines);
        server->SetCallback(Callback, &handler);
        server->SetFileFinder(handler.finder, handler.finderParameter);
        BOOL started = FALSE;
        server->StartServer(&started);
        ready.set_value(started ? port : 0);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
        BOOL stopped = FALSE;
        server->StopServer(&stopped);
        EXPECT_TRUE(stopped);
        handler.server = nullptr;
        server->Release();
    });
    const DWORD ownerId = [&] {
        std::uint16_t port = ready.get_future().get();
        EXPECT_NE(port, 0);
        if (port != 0) client(port);
        return handler.thread;
    }();
    PostThreadMessage(ownerId, WM_QUIT, 0, 0);
    owner.join();
}

}  // namespace Brenmoor::Testing::WebServer
