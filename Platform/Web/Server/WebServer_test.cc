#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Web/Server/WebServerTesting.h"

namespace {

using namespace Brenmoor::Testing::WebServer;

TEST(WebServer, TheCallbackAnswersOnTheCreatingThread) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    IRequest* thrownWith = nullptr;  // a reference of the test's own
    handler.body = [&](IRequest* in, IResponse* out) {
        BSTR page = nullptr;
        in->get_RequestPage(&page);
        const std::string path = Text(page);
        if (path.rfind("/missing", 0) == 0) return;  // no cancel: not found
        if (path == "/throw") {
            in->AddRef();
            thrownWith = in;
            throw std::runtime_error("page failed");
        }
        BSTR client = nullptr, referrer = nullptr;
        in->get_ClientAddress(&client);
        in->get_Refferer(&referrer);
        const std::string text = path + "|" + Text(client) + "|" + Text(referrer);
        std::u16string wide(text.begin(), text.end());
        WriteText(out, wide.c_str());
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [&](std::uint16_t port) {
        // The page comes as sent: nothing decoded, the query kept.
        std::string reply = Get(port, "/shop/a%2Fb.asp?x=%2F1", "Referer: http://localhost/a\r\n");
        EXPECT_EQ(StatusOf(reply), 200) << reply;
        EXPECT_EQ(BodyOf(reply), "/shop/a%2Fb.asp?x=%2F1|127.0.0.1|http://localhost/a");
        EXPECT_NE(reply.find("Content-Type: text/html"), std::string::npos);
        EXPECT_NE(Get(port, "/shop/logo.gif").find("Content-Type: image/gif"), std::string::npos);
        EXPECT_EQ(StatusOf(Get(port, "/missing/x.htm")), 404);
        EXPECT_EQ(StatusOf(Get(port, "/throw")), 500);
        // The server let go of the request of the failed callback.
        ASSERT_NE(thrownWith, nullptr);
        EXPECT_EQ(thrownWith->Release(), 0u);
        // Serving goes on after a failure.
        EXPECT_EQ(StatusOf(Get(port, "/again")), 200);
    });
}

using Brenmoor::Platform::OwnedBstr;

std::string Header(IRequest* in, const char16_t* name) {
    BSTR value = nullptr;
    in->get_Header(OwnedBstr(name).Get(), &value);
    return Text(value);
}

HRESULT AddHeader(IResponse* out, std::u16string_view name, std::u16string_view value) {
    return out->AddHeader(OwnedBstr(name).Get(), OwnedBstr(value).Get());
}

TEST(WebServer, TheCallbackSeesMethodHeadersAndBodyAndSetsHeaders) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest* in, IResponse* out) {
        BSTR method = nullptr;
        in->get_Method(&method);
        const BYTE* bytes = nullptr;
        LONG size = -1;
        ASSERT_EQ(in->GetBody(&bytes, &size), S_OK);
        BSTR none = nullptr;
        EXPECT_EQ(in->get_Header(OwnedBstr(u"X-Absent").Get(), &none), S_FALSE);
        EXPECT_EQ(Text(none), "");
        const std::string text = Text(method) + "|" + Header(in, u"x-control-call") + "|" +
                                 std::string(reinterpret_cast<const char*>(bytes), size);
        std::u16string wide(text.begin(), text.end());
        WriteText(out, wide.c_str());
        EXPECT_EQ(AddHeader(out, u"Set-Cookie", u"t=1; HttpOnly"), S_OK);
        // A line break in a header would forge the next one.
        for (auto [name, value] : {std::pair{u"X-A", u"1\r\nSet-Cookie: evil=1"},
                                   std::pair{u"X-A\r\nB", u"1"}, std::pair{u"", u"1"}})
            EXPECT_EQ(AddHeader(out, name, value), E_INVALIDARG);
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [](std::uint16_t port) {
        const std::string reply = Fetch(
            port, "POST /a HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                      "\r\nX-Control-Call: 1\r\nContent-Length: 7\r\nConnection: close\r\n\r\n"
                      "{\"a\":1}");
        EXPECT_EQ(BodyOf(reply), "POST|1|{\"a\":1}") << reply;
        EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), "t=1; HttpOnly");
        EXPECT_EQ(reply.find("evil"), std::string::npos);
    });
}

// A stream writer that sends three parts and counts its calls.
struct Streamed {
    std::atomic<int> calls{0};
    std::atomic<bool> sawConnection{false};
    std::atomic<DWORD> thread{0};
};
void WriteThree(IReplyStream* out, void* parameter) {
    auto* streamed = static_cast<Streamed*>(parameter);
    streamed->thread = GetCurrentThreadId();
    streamed->sawConnection = out != nullptr;
    if (out != nullptr)
        for (const char* part : {"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"})
            if (!out->Send(part, std::strlen(part))) break;
    ++streamed->calls;
}

TEST(WebServer, AStreamedReplyRunsOnTheConnectionThreadAndItsWriterAlwaysOnce) {
    Brenmoor::Testing::TestEnvironment env;
    Streamed streamed;
    Handler handler;
    handler.body = [&](IRequest* in, IResponse* out) {
        BSTR page = nullptr;
        in->get_RequestPage(&page);
        const std::string path = Text(page);
        AddHeader(out, u"Content-Type", u"text/event-stream");
        ASSERT_EQ(out->StreamReply(WriteThree, &streamed), S_OK);
        if (path == "/throw") throw std::runtime_error("failed after the stream was set");
    };
    Serve(handler, [&](std::uint16_t port) {
        const std::string reply = Get(port, "/events");
        EXPECT_EQ(StatusOf(reply), 200) << reply;
        EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/event-stream");
        EXPECT_EQ(HeaderOf(reply, "Content-Length"), "");
        EXPECT_EQ(BodyOf(reply), "data: 1\n\ndata: 2\n\ndata: 3\n\n");
        EXPECT_EQ(streamed.calls, 1);
        EXPECT_TRUE(streamed.sawConnection);
        EXPECT_NE(streamed.thread, handler.thread);

        EXPECT_EQ(StatusOf(Get(port, "/throw")), 500);
        EXPECT_EQ(streamed.calls, 2);
        EXPECT_FALSE(streamed.sawConnection);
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
            {"OPTIONS /a HTTP/1.1\r\nHost: localhost:" + p +
                 "\r\nOrigin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n",
             405},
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

}  // namespace
