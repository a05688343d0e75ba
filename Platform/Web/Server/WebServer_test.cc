#include "Platform/Web/Server/WebServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Web/Port.h"

namespace {

using Brenmoor::Platform::PortProbe;
using Brenmoor::Platform::Web::CServer;

std::uint16_t FreePort() {
    for (std::uint16_t port = 42100; port < 43000; ++port) {
        PortProbe probe;
        if (probe.Create() && probe.Bind(port) && probe.Listen()) return port;
    }
    return 0;
}

// Sends `request` to 127.0.0.1:port and reads the whole reply.
std::string Fetch(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "connect failed";
    }
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    ::close(fd);
    return reply;
}

std::string Get(std::uint16_t port, const std::string& path, const std::string& extra = "") {
    return Fetch(port, "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                           "\r\nConnection: close\r\n" + extra + "\r\n");
}

int StatusOf(const std::string& reply) {
    return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}
std::string BodyOf(const std::string& reply) {
    std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string Text(BSTR text) {
    std::string narrow;
    for (UINT i = 0; i < SysStringLen(text); ++i) narrow += static_cast<char>(text[i]);
    SysFreeString(text);
    return narrow;
}

// What the callback of the test server does with each request.
struct Handler {
    DWORD thread = 0;
    std::function<void(IRequest*, IResponse*)> body;
};

void Callback(IDispatch* request, IDispatch* response, void* parameter) {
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

void WriteText(IResponse* out, const char16_t* text) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    out->Write(value);
    VariantClear(&value);
}

// A server on its own thread running a message loop; `client` runs on the test thread.
void Serve(Handler& handler, const std::function<void(std::uint16_t)>& client) {
    std::promise<std::uint16_t> ready;
    std::promise<void> finished;
    std::thread owner([&] {
        auto* server = new CServer;
        server->AddRef();
        handler.thread = GetCurrentThreadId();
        std::uint16_t port = FreePort();
        server->put_Port(port);
        server->SetCallback(Callback, &handler);
        BOOL started = FALSE;
        server->StartServer(&started);
        ready.set_value(started ? port : 0);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
        BOOL stopped = FALSE;
        server->StopServer(&stopped);
        EXPECT_TRUE(stopped);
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

TEST(WebServer, TheCallbackAnswersOnTheCreatingThread) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest* in, IResponse* out) {
        BSTR page = nullptr;
        in->get_RequestPage(&page);
        const std::string path = Text(page);
        if (path.rfind("/missing", 0) == 0) return;  // no cancel: not found
        if (path == "/throw") throw std::runtime_error("page failed");
        BSTR client = nullptr, referrer = nullptr;
        in->get_ClientAddress(&client);
        in->get_Refferer(&referrer);
        const std::string text = path + "|" + Text(client) + "|" + Text(referrer);
        std::u16string wide(text.begin(), text.end());
        WriteText(out, wide.c_str());
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [](std::uint16_t port) {
        // The page comes as sent: nothing decoded, the query kept.
        std::string reply = Get(port, "/shop/a%2Fb.asp?x=%2F1", "Referer: http://localhost/a\r\n");
        EXPECT_EQ(StatusOf(reply), 200) << reply;
        EXPECT_EQ(BodyOf(reply), "/shop/a%2Fb.asp?x=%2F1|127.0.0.1|http://localhost/a");
        EXPECT_NE(reply.find("Content-Type: text/html"), std::string::npos);
        EXPECT_NE(Get(port, "/shop/logo.gif").find("Content-Type: image/gif"), std::string::npos);
        EXPECT_EQ(StatusOf(Get(port, "/missing/x.htm")), 404);
        EXPECT_EQ(StatusOf(Get(port, "/throw")), 500);
        // Serving goes on after a failure.
        EXPECT_EQ(StatusOf(Get(port, "/again")), 200);
    });
}

TEST(WebServer, RequestsAreRefusedBeforeTheCallback) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest*, IResponse*) { ADD_FAILURE() << "a refused request got through"; };
    Serve(handler, [](std::uint16_t port) {
        const std::string p = std::to_string(port);
        struct Case {
            std::string request;
            int status;
        } cases[] = {
            {"PUT /a HTTP/1.1\r\nHost: localhost:" + p + "\r\nContent-Length: 0\r\n", 405},
            {"GET /a HTTP/1.1\r\nHost: evil.example:" + p + "\r\n", 403},
            {"GET /a HTTP/1.1\r\nHost: localhost:1\r\n", 403},
            {"GET /a HTTP/1.1\r\nHost: 127.0.0.1.evil.example:" + p + "\r\n", 403},
            {"GET /a HTTP/1.0\r\n", 403},
            {"POST /a HTTP/1.1\r\nHost: localhost:" + p + "\r\nContent-Length: 2000000\r\n", 413},
            {"POST /a HTTP/1.1\r\nHost: localhost:" + p +
                 "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 0\r\n",
             415},
        };
        for (const Case& c : cases)
            EXPECT_EQ(StatusOf(Fetch(port, c.request + "Connection: close\r\n\r\n")), c.status)
                << c.request;
    });
}

TEST(WebServer, ScriptPagesAnswerWithAnErrorPageUntilAnEngineIsThere) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    CServer* server = nullptr;
    handler.body = [&](IRequest* in, IResponse* out) {
        BSTR path = SysAllocString(u"/tmp/page.asp");
        EXPECT_EQ(server->ExecuteASPPage_FromFile(path, in, out), S_OK);
        SysFreeString(path);
    };
    server = new CServer;
    server->AddRef();
    Serve(handler, [](std::uint16_t port) {
        std::string reply = Get(port, "/shop/page.asp");
        EXPECT_EQ(StatusOf(reply), 500);
        EXPECT_NE(BodyOf(reply).find("Script pages are not available"), std::string::npos);
    });
    server->Release();
}

}  // namespace
