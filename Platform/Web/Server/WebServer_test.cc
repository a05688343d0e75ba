#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Web/Server/WebServerTesting.h"

namespace {

using namespace Brenmoor::Testing::WebServer;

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

}  // namespace
