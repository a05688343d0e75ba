// Script pages through the server component on loopback: the callback hands ".asp"
// pages of a scratch tree to ExecuteASPPage_FromFile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "Platform/Web/Server/WebServerTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace Brenmoor::Testing::WebServer;

// Runs script pages through a real server on a local port and checks the replies as an HTTP client
// sees them. SetUp writes a first page and installs the handler that maps each request path to a
// file of the tree. A test adds its own pages with Put and only then calls Serve, whose lambda is
// given the port and sends the requests. The pages and the handler belong to the fixture, so each
// test starts with a tree and handler of its own.
class ScriptPages : public ::testing::Test {
protected:
    void SetUp() override {
        Put("shop/hello.asp",
            "Hello <%= Request.QueryString('name') %> on <%= "
            "Request.ServerVariables('SERVER_PORT') %>");
        // A path that does not end in .asp returns with default processing not cancelled, which
        // the server answers with 404.
        handler_.body = [this](IRequest* in, IResponse* out) {
            BSTR page = nullptr;
            in->get_RequestPage(&page);
            std::string path = Text(page);
            // The query must go before the suffix test: "/shop/hello.asp?name=B" becomes
            // "/shop/hello.asp". Without a "?" find gives npos and substr keeps the whole path.
            path = path.substr(0, path.find('?'));
            if (!path.ends_with(".asp")) return;
            BSTR root = SysAllocString(Brenmoor::Platform::Utf8ToWide(root_.string()).c_str());
            // substr(1) drops the leading "/": joined to root_ as an absolute path, it would
            // replace the root instead of extending it.
            BSTR file = SysAllocString(
                Brenmoor::Platform::Utf8ToWide((root_ / path.substr(1)).string()).c_str());
            handler_.server->put_DefaultDirectory(root);
            // S_OK is expected for pages that throw too, since a page error is a 500 reply and not
            // a failed call.
            EXPECT_EQ(handler_.server->ExecuteASPPage_FromFile(file, in, out), S_OK);
            SysFreeString(file);
            SysFreeString(root);
        };
    }
    void Put(const std::string& name, const std::string& text) {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // request can ask for it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // Declared before root_, whose initializer uses it.
    Brenmoor::Testing::TestEnvironment env_;
    fs::path root_ = env_ / "tree";
    Handler handler_;
};

TEST_F(ScriptPages, PagesAnswerOverHttp) {
    Put("shop/inc/outer.inc", "<% var outer = 1; %>\n<!-- #include file=\"inner.inc\" -->");
    Put("shop/inc/inner.inc", "<% var inner = 1; %>\n<% throw new Error('inner failed'); %>");
    Put("shop/nested.asp", "<!-- #include file=\"inc/outer.inc\" -->\nafter");
    Put("shop/thrown.asp", "before<% throw new Error('page <failed>'); %>");
    Put("shop/go.asp", "<% Response.Redirect('/shop/hello.asp?name=B'); %>never");
    Serve(handler_, [&](std::uint16_t port) {
        const std::string p = std::to_string(port);
        struct Case {
            std::string page;
            int status;
            std::string body;  // a part of the body
            std::string location;
        } cases[] = {
            {"/shop/hello.asp?name=Ann%20Lee", 200, "Hello Ann Lee on " + p, ""},
            {"/shop/nested.asp", 500, "Page: inner.inc<br>\nLine: 2<br>", ""},
            {"/shop/thrown.asp", 500, "Description: page &lt;failed&gt;", ""},
            {"/shop/hello.asp?name=again", 200, "Hello again", ""},  // served after a failure
            {"/shop/go.asp", 302, "", "/shop/hello.asp?name=B"},
        };
        // An empty expected body is found at position 0 of any reply, so the redirect's row checks
        // only its status and headers and that "never" was not written.
        for (const Case& c : cases) {
            const std::string reply = Get(port, c.page);
            EXPECT_EQ(StatusOf(reply), c.status) << c.page << "\n" << reply;
            EXPECT_NE(BodyOf(reply).find(c.body), std::string::npos) << c.page << "\n" << reply;
            EXPECT_EQ(BodyOf(reply).find("never"), std::string::npos) << c.page;
            EXPECT_EQ(HeaderOf(reply, "Location"), c.location) << c.page;
            EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/html; charset=utf-8") << c.page;
        }
    });
}

TEST_F(ScriptPages, ASessionSpansRequestsByItsCookie) {
    // Session.n is undefined in a new session, so "|| 0" makes the first count 1.
    Put("shop/count.asp",
        "<% Session.n = (Session.n || 0) + 1; %><%= Session.n %>:<%= Request.Form('item') %>");
    Put("shop/form.asp", "<%= Session.FormToken %>");
    Put("shop/global.asa", "<%@ FormToken=\"Required\" %>\n");
    Serve(handler_, [&](std::uint16_t port) {
        const std::string page = Get(port, "/shop/form.asp");
        const std::string cookie = HeaderOf(page, "Set-Cookie");
        EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict"), std::string::npos) << page;
        // The Host must carry the server's port: a wrong one is also refused with 403, and the
        // token checks below would pass for the wrong reason.
        const auto post = [&](const std::string& extra, const std::string& form) {
            return Fetch(
                port, "POST /shop/count.asp HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                          "\r\n" + extra +
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " +
                          std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
        };
        // Only the name=value pair before the first ";" goes back; the rest are attributes for the
        // client.
        const std::string session = "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n";
        // A form without its session's token changes nothing, and makes no session.
        for (const std::string& extra : {std::string(), session}) {
            const std::string refused = post(extra, "item=tea");
            EXPECT_EQ(StatusOf(refused), 403) << refused;
            EXPECT_EQ(HeaderOf(refused, "Set-Cookie"), "") << refused;
        }
        // The count of 1 also shows that the refused post with this session's cookie never ran the
        // page, or it would be 2.
        const std::string first = post(session, "item=tea&FormToken=" + BodyOf(page));
        EXPECT_EQ(BodyOf(first), "1:tea") << first;
        // A GET passes without a token, and with no form the item after the colon is empty.
        const std::string second = Get(port, "/shop/count.asp", session);
        EXPECT_EQ(BodyOf(second), "2:") << second;
        EXPECT_EQ(BodyOf(Get(port, "/shop/count.asp")), "1:") << "no cookie, a new session";
    });
}

}  // namespace
