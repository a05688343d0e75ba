#include "Platform/Script/PageEngine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "Platform/Base/Log.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string>& Warnings() {
    static std::vector<std::string> warnings;
    return warnings;
}
void CaptureLog(int priority, const std::string& message) {
    if (priority == LOG_WARNING) Warnings().push_back(message);
}

std::string Header(const PageResponse& r, const std::string& name) {
    std::string all;
    for (const auto& [n, v] : r.headers) {
        if (n == name) all += (all.empty() ? "" : "|") + v;
    }
    return all;
}

class PageEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        Warnings().clear();
        previous_ = SetSystemLogSink(CaptureLog);
        NewEngine();
    }
    void TearDown() override {
        engine_.reset();
        SetSystemLogSink(previous_);
        CoUninitialize();
    }
    void NewEngine() {
        engine_.reset();
        PageEngine::Options options;
        options.root = root_;
        options.clock = [this] { return now_; };
        options.expiryTimerMs = 10;
        engine_ = std::make_unique<PageEngine>(options);
    }
    void Put(const std::string& name, const std::string& text) {
        fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    PageResponse Get(const std::string& name, PageRequest request = {}) {
        if (request.path.empty()) request.path = "/" + name;
        PageResponse response;
        engine_->Execute(root_ / name, request, response);
        return response;
    }
    // Runs a page of one text and gives its body.
    std::string Body(const std::string& text, const PageRequest& request = {}) {
        Put("app/t.asp", text);
        return Get("app/t.asp", request).body;
    }
    // A first visit to application `app`: its session's cookie ("name=id") and the form
    // token its pages give.
    std::pair<std::string, std::string> Visit(const std::string& app) {
        Put(app + "/token.asp", "<%= Session.FormToken %>");
        const PageResponse first = Get(app + "/token.asp");
        std::string cookie;
        for (const auto& [name, value] : first.headers)
            if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
        return {cookie, first.body};
    }

    Brenmoor::Testing::TestEnvironment env_;
    fs::path root_ = env_ / "tree";
    std::uint64_t now_ = 1000;
    std::unique_ptr<PageEngine> engine_;
    SystemLogSink previous_ = nullptr;
};

TEST_F(PageEngineTest, RequestCollectionsAndTheirOrder) {
    const auto [session, token] = Visit("app");
    PageRequest request;
    request.method = "POST";
    request.query = "a=1&b=x%20y&a=2&both=q&__proto__=p&%3Cb%3E=%3Ci%3E";
    request.body = "both=f&name=J%C3%B6rg+K&FormToken=" + token;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Cookie", "c1=v%201; both=c; " + session},
                       {"X-Custom-Thing", "h"},
                       {"Host", "localhost:8080"}};
    request.serverPort = 8080;
    std::string body = Body(
        "<%= Request.QueryString('a') %>|<%= Request.QueryString('B') %>|"
        "<%= Request.QueryString.Count %>|<%= Request.QueryString.Key(1) %>|"
        "<%= Request.QueryString(2) %>|<%= Request.QueryString('__proto__') %>|"
        "<%= Server.HTMLEncode(Request.QueryString('<b>')) %>|"
        "<%= Request.Form('name') %>|<%= Request('both') %>|<%= Request('c1') %>|"
        "<%= Request.Cookies('both') %>|<%= Request('SERVER_PORT') %>|"
        "<%= Request.ServerVariables('HTTP_X_CUSTOM_THING') %>|"
        "<%= Request.ServerVariables('REQUEST_METHOD') %>|<%= "
        "Request.ServerVariables('SERVER_NAME') %>|"
        "<%= typeof Request('none') %>|<%= Request.QueryString %>",
        request);
    EXPECT_EQ(
        "1, 2|x y|5|a|x y|p|&lt;i&gt;|J\xC3\xB6rg K|q|v 1|c|8080|h|POST|localhost|undefined|" +
            request.query,
        body);
    // Bytes that are no UTF-8 arrive as U+FFFD (a leading 0xFF would otherwise
    // name one of the engine's hidden properties); a NUL stays.
    PageRequest hostile;
    hostile.query = "x=%FFh%00%ED%A0%80";
    PageResponse r;
    Put("app/h.asp", "<%= Request('x').length %>|<%= Request('x') %>");
    engine_->Execute(root_ / "app/h.asp", hostile, r);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(std::string("4|\xEF\xBF\xBDh\0\xEF\xBF\xBD", 10), r.body);
}

TEST_F(PageEngineTest, GlobalObjectsAreFixedAndRunsLeaveNothingBehind) {
    Put("app/spoil.asp",
        "<% Response = null; Date = 0; leaked = 1; Server.MapPath = null;"
        " var local = 1; %>done");
    EXPECT_EQ("done", Get("app/spoil.asp").body);
    Put("app/check.asp",
        "<%= typeof Response.Write %> <%= typeof Date %> <%= typeof leaked %>"
        " <%= typeof Server.MapPath %> <%= typeof local %>");
    EXPECT_EQ("function function undefined function undefined", Get("app/check.asp").body);
}

TEST_F(PageEngineTest, ResponseMembers) {
    PageResponse r;
    Put("app/r.asp",
        "<% Response.ContentType = 'text/plain'; Response.Status = '404 Not Here';"
        "Response.AddHeader('X-One', '1'); var c = Response.Cookies('pref', 'a b');"
        "c.Path = '/app/'; c.Expires = new Date(Date.UTC(2030, 0, 2, 3, 4, 5)); %>"
        "dropped<% Response.Clear(); %>kept<% Response.End(); %>never");
    r = Get("app/r.asp");
    EXPECT_EQ(404, r.status);
    EXPECT_EQ("Not Here", r.reason);
    EXPECT_EQ("text/plain", Header(r, "Content-Type"));
    EXPECT_EQ("1", Header(r, "X-One"));
    EXPECT_NE(std::string::npos,
              Header(r, "Set-Cookie")
                  .find("pref=a+b; Expires=Wed, 02 Jan 2030 03:04:05 GMT; Path=/app/"));
    EXPECT_EQ("kept", r.body);

    Put("app/go.asp", "before<% Response.Redirect('/app/next.asp?x=1'); %>after");
    r = Get("app/go.asp");
    EXPECT_EQ(302, r.status);
    EXPECT_EQ("/app/next.asp?x=1", Header(r, "Location"));
    EXPECT_EQ(std::string::npos, r.body.find("after"));
    EXPECT_EQ("text/html; charset=utf-8", Header(r, "Content-Type"));

    // A header value with a line break is refused, not sent.
    Put("app/inject.asp", "<% Response.AddHeader('X-A', 'v\\r\\nSet-Cookie: evil=1'); %>");
    r = Get("app/inject.asp");
    EXPECT_EQ(500, r.status);
    EXPECT_EQ("", Header(r, "X-A"));
    Put("app/unbuffered.asp", "<% Response.Buffer = false; Response.Clear(); %>");
    EXPECT_EQ(500, Get("app/unbuffered.asp").status);
}

TEST_F(PageEngineTest, ServerMembers) {
    Put("app/sub/m.asp",
        "<%= Server.MapPath('data\\\\x.txt') %>|<%= Server.URLEncode('a b&c/\xC3\xA9') %>|"
        "<%= Server.HTMLEncode('<a href=\"x\">\\'') %>");
    EXPECT_EQ((root_ / "app/sub/data/x.txt").string() +
                  "|a+b%26c%2F%C3%A9|&lt;a href=&quot;x&quot;&gt;&#39;",
              Get("app/sub/m.asp").body);
    for (const char* bad : {"../x", "/etc/passwd", "C:\\x", "a/../../x"}) {
        Put("app/bad.asp", std::string("<%= Server.MapPath('") + bad + "') %>");
        EXPECT_EQ(500, Get("app/bad.asp").status) << bad;
    }
    Put("app/co.asp", "<% Server.CreateObject('No.Such.Class'); %>");
    PageResponse r = Get("app/co.asp");
    EXPECT_EQ(500, r.status);
    EXPECT_NE(std::string::npos, r.body.find("Server.CreateObject")) << r.body;
}

TEST_F(PageEngineTest, ErrorsGiveTheErrorPageAndOneWarning) {
    Put("app/inc/lib.inc", "<%\nfunction boom() {\n  throw new Error('lib <failed>');\n}\n%>");
    Put("app/thrown.asp", "<!-- #include file=\"inc/lib.inc\" -->\n<% boom(); %>");
    Put("app/syntax.asp", "ok\n<% var = ; %>");
    Put("app/reference.asp", "\n\n<% undefinedThing.x = 1; %>");
    Put("app/coded.asp",
        "<% var e = new Error('x'); e.number = -2147467259; e.source = 'Mine';"
        " e.description = 'custom'; throw e; %>");
    Put("app/fine.asp", "fine");
    Put("app/token.asp", "fine\n<%@ FormToken=\"Required\" %>");
    Put("asks/global.asa", "<%@ FormToken=\"Yes\" %>");
    Put("asks/p.asp", "fine");
    struct Case {
        const char* page;
        const char* expect;
    } cases[] = {
        {"app/thrown.asp",
         "Page: inc/lib.inc<br>\nLine: 3<br>\nNumber: 0x800A01F4<br>\nSource: Error<br>\n"
         "Description: lib &lt;failed&gt;"},
        {"app/syntax.asp", "Page: app/syntax.asp<br>\nLine: 2<br>\nNumber: 0x800A03EA"},
        {"app/reference.asp",
         "Page: app/reference.asp<br>\nLine: 3<br>\nNumber: 0x800A01F4<br>\n"
         "Source: ReferenceError"},
        {"app/coded.asp",
         "Line: 1<br>\nNumber: 0x80004005<br>\nSource: Mine<br>\nDescription: custom"},
        // Form tokens are asked for by an application, in its global.asa, in one way.
        {"app/token.asp",
         "Page: app/token.asp<br>\nLine: 2<br>\nNumber: 0x800A03EA<br>\nSource: Page "
         "compiler<br>\nDescription: FormToken is a setting of the application"},
        {"asks/p.asp",
         "Page: asks/global.asa<br>\nLine: 1<br>\nNumber: 0x800A03EA<br>\nSource: Page "
         "compiler<br>\nDescription: FormToken=&quot;Yes&quot; is not a setting"},
    };
    for (const Case& c : cases) {
        Warnings().clear();
        PageResponse r = Get(c.page);
        EXPECT_EQ(500, r.status) << c.page;
        EXPECT_NE(std::string::npos, r.body.find(c.expect)) << c.page << "\n" << r.body;
        EXPECT_EQ(1u, Warnings().size()) << c.page;
        EXPECT_EQ("fine", Get("app/fine.asp").body);
    }
    // Deep recursion is a page error, not a crash.
    Put("app/deep.asp", "<% function f(n) { return f(n + 1) + 1; } f(0); %>");
    EXPECT_EQ(500, Get("app/deep.asp").status);
    EXPECT_EQ("fine", Get("app/fine.asp").body);
}

TEST_F(PageEngineTest, GlobalsAreFreshForEachRequestAndCompilesAreCached) {
    Put("app/g.asp", "<% var seen = typeof counter; counter = 1; %><%= seen %>");
    EXPECT_EQ("undefined", Get("app/g.asp").body);
    EXPECT_EQ("undefined", Get("app/g.asp").body);
    PageEngine::Stats stats = engine_->GetStats();
    EXPECT_EQ(1u, stats.compiles);
    EXPECT_EQ(1u, stats.cacheHits);
    // A rewritten copy with the same text is still a hit; new text compiles.
    Put("app/g.asp", "<% var seen = typeof counter; counter = 1; %><%= seen %>");
    Get("app/g.asp");
    Put("app/g.asp", "changed");
    EXPECT_EQ("changed", Get("app/g.asp").body);
    stats = engine_->GetStats();
    EXPECT_EQ(2u, stats.compiles);
    EXPECT_EQ(2u, stats.cacheHits);
    // However a run adds globals (or adds none), the next run sees none of them.
    Put("app/check.asp", "<%= typeof a %> <%= typeof b %> <%= typeof c50 %>");
    for (const char* adder :
         {"<% a = 1; %>", "<% %>", "<% (function () { this.b = 2; })(); %>",
          "<% for (var i = 0; i < 60; i++) this['c' + i] = i; %>", "<% a = 1; delete a; %>",
          "<% %>", "<% Object.defineProperty(this, 'b', {value: 1}); %>", "<% %>"}) {
        Put("app/add.asp", adder);
        EXPECT_EQ(200, Get("app/add.asp").status) << adder;
        EXPECT_EQ("undefined undefined undefined", Get("app/check.asp").body) << adder;
    }
}

// Waits until the file clock has passed the last change of `file`: only then does the
// engine keep its stamp (a change within the same tick could leave the stamp as it was).
void Settle(const fs::path& file) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    for (timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0;) {
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::yield();
    }
}

// A page runs from its compiled program while its files keep their stamps; the next
// request sees any change to the page or an include, also one that keeps the file's size
// and sets its modification time back.
TEST_F(PageEngineTest, AChangedPageOrIncludeIsSeenAtOnce) {
    const fs::path part = root_ / "app/part.inc", page = root_ / "app/p.asp";
    const std::string including = "<!-- #include file=\"part.inc\" -->[<%= 1 + 1 %>]";
    Put("app/part.inc", "AAA");
    Put("app/p.asp", including);
    Settle(part);
    Settle(page);
    EXPECT_EQ("AAA[2]", Get("app/p.asp").body);
    EXPECT_EQ("AAA[2]", Get("app/p.asp").body);
    EXPECT_EQ(1u, engine_->GetStats().compiles);

    struct stat before {};
    ASSERT_EQ(0, ::stat(part.c_str(), &before));
    Put("app/part.inc", "BBB");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, part.c_str(), times, 0));
    EXPECT_EQ("BBB[2]", Get("app/p.asp").body);

    Settle(part);
    EXPECT_EQ("BBB[2]", Get("app/p.asp").body);
    Put("app/other.asp", "replaced");
    fs::rename(root_ / "app/other.asp", page);
    EXPECT_EQ("replaced", Get("app/p.asp").body);

    Put("app/p.asp", including);
    Settle(page);
    EXPECT_EQ("BBB[2]", Get("app/p.asp").body);
    EXPECT_EQ("BBB[2]", Get("app/p.asp").body);
    fs::remove(part);
    const PageResponse gone = Get("app/p.asp");
    EXPECT_EQ(500, gone.status);
    EXPECT_NE(std::string::npos, gone.body.find("part.inc")) << gone.body;
}

TEST_F(PageEngineTest, NumbersToFixedFormatAsTheLanguageDefines) {
    // Ties go to the larger magnitude; the binary value decides what is a tie.
    EXPECT_EQ("1.00 1.13 3 1 -2 0.00 -0.00 1e+21 123 1.4 8.35 NaN 0.000001000000000000 3 ok",
              Body("<%= (1.005).toFixed(2) %> <%= (1.125).toFixed(2) %> <%= (2.5).toFixed(0) %> "
                   "<%= (0.5).toFixed() %> <%= (-1.5).toFixed(0) %> <%= (-0).toFixed(2) %> "
                   "<%= (-0.001).toFixed(2) %> <%= (1e21).toFixed(2) %> "
                   "<%= (123.456).toFixed() %> <%= (1.45).toFixed(1) %> "
                   "<%= (8.345).toFixed(2) %> <%= NaN.toFixed(2) %> <%= (1e-6).toFixed(18) %> "
                   "<%= new Number(2.5).toFixed(0) %> "
                   "<% try { (1).toFixed(21); } catch (e) { %>ok<% } %>"));
    // A Number object takes the engine's own toFixed: both agree on many values.
    EXPECT_EQ(
        "0 differ",
        Body("<% var seed = 7, differ = 0;\n"
             "   function next() { seed = (seed * 1103515245 + 12345) % 2147483648; "
             "return seed; }\n"
             "   for (var i = 0; i < 20000; i++) {\n"
             "     var scale = Math.pow(10, next() % 24 - 8), f = next() % 21;\n"
             "     var x = (next() / 2147483648 - 0.5) * scale;\n"
             "     if (i % 3 == 0) x = Math.round(x * 1000) / 1000 + (next() % 2 ? 0.5 : 0.005);\n"
             "     if (x.toFixed(f) !== new Number(x).toFixed(f)) differ++;\n"
             "   } %><%= differ %> differ"));
}

TEST_F(PageEngineTest, OutputKeepsPageOrder) {
    // An expression that writes puts its output before its own value, after the
    // literal before it; numbers print as script prints them.
    EXPECT_EQ("a[1]1b[2]2[3]3cd|0 1e+21 2000000000000000 9007199254740992 0.5 -3|",
              Body("<% function f(s) { Response.Write('[' + s + ']'); return s; } %>"
                   "a<%= f(1) %>b<%= f(2) %><%= f(3) %>c<% Response.Write('d') %>|"
                   "<%= -0 %> <%= 1e21 %> <%= 2e15 %> <%= Math.pow(2, 53) %> <%= 1/2 %> "
                   "<%= -3 %>|<%= null %><%= undefined %>"));
}

std::string SessionCookie(const PageResponse& r) {
    std::string all = Header(r, "Set-Cookie");
    std::size_t start = all.find("ZORSESSION_shop=");
    if (start == std::string::npos) return "";
    return all.substr(start, all.find(';', start) - start);
}

TEST_F(PageEngineTest, SessionsSpanRequestsThenExpireAndGlobalAsaRunsInOrder) {
    Put("shop/global.asa",
        "<script language=\"JScript\" runat=\"server\">\n"
        "function Application_OnStart() { Application.log = 'A'; }\n"
        "function Session_OnStart() { Application.log += 'S'; Session.n = 0; }\n"
        "function Session_OnEnd() { Application.log += 'E' + Session.n; }\n"
        "function Application_OnEnd() { throw new Error('ended ' + Application.log); }\n"
        "</script>\n");
    Put("shop/s.asp",
        "<% Session.n = Session.n + 1; %><%= Application.log %>:<%= Session('n') %>:"
        "<%= Session.Timeout %>:<%= Session.SessionID.length %>");
    PageResponse first = Get("shop/s.asp");
    EXPECT_EQ("AS:1:20:32", first.body);
    std::string cookie = SessionCookie(first);
    ASSERT_FALSE(cookie.empty());
    EXPECT_NE(std::string::npos, Header(first, "Set-Cookie").find("; HttpOnly; SameSite=Strict"));
    PageRequest again;
    again.headers = {{"Cookie", cookie}};
    now_ += 19 * 60000;
    PageResponse second = Get("shop/s.asp", again);
    EXPECT_EQ("AS:2:20:32", second.body);
    EXPECT_EQ("", SessionCookie(second));
    // Twenty minutes after its last request the session ends.
    now_ += 20 * 60000;
    engine_->ExpireSessions();
    PageResponse third = Get("shop/s.asp", again);
    EXPECT_EQ("ASE2S:1:20:32", third.body);
    EXPECT_NE(cookie, SessionCookie(third));
    // Abandon ends the session after its page.
    Put("shop/quit.asp", "<% Session.Abandon(); %>");
    PageRequest thirdCookie;
    thirdCookie.headers = {{"Cookie", SessionCookie(third)}};
    Get("shop/quit.asp", thirdCookie);
    EXPECT_EQ("ASE2SE1S:1:20:32", Get("shop/s.asp").body);
    // The engine's timer ends expired sessions while the thread dispatches messages.
    EXPECT_EQ(1u, engine_->GetStats().sessions);
    now_ += 21 * 60000;
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        return engine_->GetStats().sessions == 0;
    }));
    Warnings().clear();
    engine_.reset();
    ASSERT_EQ(1u, Warnings().size());
    EXPECT_NE(std::string::npos, Warnings()[0].find("ended ASE2SE1SE1")) << Warnings()[0];
}

PageRequest WithCookies(std::initializer_list<std::string> headers) {
    PageRequest request;
    for (const std::string& header : headers) request.headers.emplace_back("Cookie", header);
    return request;
}

// An application asks for form tokens in its global.asa: a POST to its pages makes a
// change only with the form token its session's pages carry, and anything else is refused
// before the page runs, with no session made for it. Another application's pages take
// every POST, as they did before tokens existed.
TEST_F(PageEngineTest, APostNeedsTheFormTokenWhereItsApplicationAsksForIt) {
    Put("shop/global.asa",
        "<%@ FormToken=\"Required\" %>\n"
        "<script runat=\"server\">function Session_OnStart() {}</script>\n");
    Put("plain/global.asa", "<script runat=\"server\">function Session_OnStart() {}</script>\n");
    for (const std::string app : {"shop", "plain"}) {
        const bool asks = app == "shop";
        const auto [session, token] = Visit(app);
        const auto [otherSession, otherToken] = Visit(app);
        ASSERT_NE(token, otherToken);
        EXPECT_EQ(token.size(), 32u);
        Put(app + "/change.asp", "<% Application.changes = (Application.changes || 0) + 1; %>DONE");
        const std::string form = "application/x-www-form-urlencoded";
        struct Case {
            const char* what;
            std::string cookie, type, body;
            bool carriesToken;
        } cases[] = {
            {"no session", "", form, "FormToken=" + token, false},
            {"no token", session, form, "x=1", false},
            {"a wrong token", session, form, "FormToken=" + token.substr(1) + "0", false},
            {"another session's token", session, form, "FormToken=" + otherToken, false},
            {"the token outside a form body", session, "text/plain", "FormToken=" + token, false},
            {"its own token", session, form, "x=1&FormToken=" + token, true},
            {"the other session's own token", otherSession, form, "FormToken=" + otherToken, true},
        };
        int changes = 0;
        for (const Case& c : cases) {
            PageRequest request;
            request.method = "POST";
            request.body = c.body;
            request.headers = {{"Content-Type", c.type}};
            if (!c.cookie.empty()) request.headers.emplace_back("Cookie", c.cookie);
            const std::size_t sessions = engine_->GetStats().sessions;
            const PageResponse reply = Get(app + "/change.asp", request);
            const bool runs = c.carriesToken || !asks;
            changes += runs;
            EXPECT_EQ(reply.status, runs ? 200 : 403) << app << ": " << c.what;
            EXPECT_EQ(reply.body == "DONE", runs) << app << ": " << c.what;
            // Only a first visit makes a session, and only when its page runs.
            const bool made = runs && c.cookie.empty();
            EXPECT_EQ(engine_->GetStats().sessions, sessions + made) << app << ": " << c.what;
            EXPECT_EQ(Header(reply, "Set-Cookie").empty(), !made) << app << ": " << c.what;
            if (!runs) {
                EXPECT_NE(reply.body.find("This form was not sent"), std::string::npos);
                EXPECT_NE(reply.body.find("<a href=\"/shop/\">"), std::string::npos) << reply.body;
            }
        }
        Put(app + "/count.asp", "<%= Application.changes %>");
        EXPECT_EQ(Get(app + "/count.asp").body, std::to_string(changes)) << app;
    }
}

// Session.Renew (at sign-in) moves the session to a new id and form token at once and
// keeps its values; Session.Abandon (at sign-out) ends it and the answer drops its cookie.
// Either way the old id finds nothing after.
TEST_F(PageEngineTest, ASessionGetsANewIdWhenRenewedOrAbandoned) {
    Put("shop/s.asp", "<%= Session.SessionID %>|<%= Session.FormToken %>|<%= Session.n %>");
    Put("shop/in.asp",
        "<% var before = Session.SessionID + Session.FormToken; Session.n = 7; Session.Renew(); "
        "%><%= before != Session.SessionID + Session.FormToken %>|<%= Session.SessionID %>");
    Put("shop/out.asp", "<% Session.Abandon(); %>out");
    const PageResponse first = Get("shop/s.asp");
    const std::string guest = SessionCookie(first);
    const std::string guestToken = first.body.substr(33, 32);

    const PageResponse signIn = Get("shop/in.asp", WithCookies({guest}));
    ASSERT_EQ(signIn.body.substr(0, 5), "true|") << signIn.body;
    const std::string customer = SessionCookie(signIn);
    EXPECT_EQ(customer, "ZORSESSION_shop=" + signIn.body.substr(5));
    EXPECT_NE(customer, guest);
    const std::string seen = Get("shop/s.asp", WithCookies({customer})).body;
    EXPECT_EQ(seen.substr(seen.size() - 2), "|7") << "the values stay";
    EXPECT_NE(seen.substr(33, 32), guestToken) << "the form token is new too";
    EXPECT_EQ(Get("shop/s.asp", WithCookies({guest})).body.back(), '|') << "a new visitor";

    // A first visit that renews sets its cookie once, with the new id.
    const PageResponse renewedAtOnce = Get("shop/in.asp");
    EXPECT_EQ(
        Header(renewedAtOnce, "Set-Cookie"),
        "ZORSESSION_shop=" + renewedAtOnce.body.substr(5) + "; Path=/; HttpOnly; SameSite=Strict");

    const std::size_t sessions = engine_->GetStats().sessions;
    const PageResponse signOut = Get("shop/out.asp", WithCookies({customer}));
    EXPECT_EQ(Header(signOut, "Set-Cookie"),
              "ZORSESSION_shop=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_EQ(engine_->GetStats().sessions, sessions - 1);
    const PageResponse after = Get("shop/s.asp", WithCookies({customer}));
    EXPECT_EQ(after.body.back(), '|') << "a new visitor";
    EXPECT_NE(SessionCookie(after), "");
    EXPECT_NE(SessionCookie(after), customer);
}

// The Set-Cookie lines that remove the shop's session cookie of each path.
std::string Removing(std::initializer_list<const char*> paths) {
    std::string lines;
    for (const char* path : paths)
        lines += std::string(lines.empty() ? "" : "|") + "ZORSESSION_shop=; Path=" + path +
                 "; HttpOnly; SameSite=Strict; Max-Age=0";
    return lines;
}

// A browser sends every cookie of the name whose path leads to the page, and a page on
// another port of the host may set one for a longer path: a request with more than one
// cookie of its application is a new visitor's, for that request only. Its answer
// removes the application's session cookie of every path a cookie sent with it can have
// (every folder of its path, with and without the closing slash, and the page), so that
// the next request carries none of them and the visitor can sign in again.
TEST_F(PageEngineTest, ARequestWithMoreThanOneSessionCookieIsANewVisitor) {
    Put("shop/global.asa",
        "<%@ FormToken=\"Required\" %>\n<script runat=\"server\">\n"
        "function Session_OnStart() { Session.n = 'new'; }\n</script>\n");
    Put("shop/a.asp", "<% Session.n = 'a'; %><%= Session.FormToken %>");
    Put("shop/b.asp", "<% Session.n = 'b'; %>");
    Put("shop/set.asp", "<% Session.n = Request('n'); %>");
    Put("shop/n.asp", "<%= Session.n %>");
    const PageResponse aFirst = Get("shop/a.asp");
    const std::string a = SessionCookie(aFirst), b = SessionCookie(Get("shop/b.asp"));
    const std::string aToken = aFirst.body;
    const std::string dead = "ZORSESSION_shop=" + std::string(32, '0');
    const std::string removed = Removing({"/", "/shop", "/shop/", "/shop/n.asp"});
    struct Case {
        const char* what;
        PageRequest request;
        std::string n;
        std::string setCookie;
    } cases[] = {
        {"one", WithCookies({a}), "a", ""},
        {"two", WithCookies({a + "; " + b}), "new", removed},
        {"two the other way", WithCookies({b + "; " + a}), "new", removed},
        {"one twice", WithCookies({a + "; " + a}), "new", removed},
        {"a dead one beside", WithCookies({dead + "; " + a}), "new", removed},
        {"two in two headers", WithCookies({a, b}), "new", removed},
        {"another application's beside", WithCookies({"ZORSESSION_other=1; " + a}), "a", ""},
        {"a longer name beside", WithCookies({"ZORSESSION_shopping=1; " + a}), "a", ""},
    };
    for (const Case& c : cases) {
        const std::size_t sessions = engine_->GetStats().sessions;
        const PageResponse reply = Get("shop/n.asp", c.request);
        EXPECT_EQ(reply.body, c.n) << c.what;
        EXPECT_EQ(Header(reply, "Set-Cookie"), c.setCookie) << c.what;
        EXPECT_EQ(engine_->GetStats().sessions, sessions) << c.what;
    }
    // A refused form removes them too. A folder that no Path can name ends the list.
    PageRequest post = WithCookies({b + "; " + a});
    post.method = "POST";
    post.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    post.body = "n=forged&FormToken=" + aToken;
    const PageResponse refused = Get("shop/set.asp", post);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(Header(refused, "Set-Cookie"), Removing({"/", "/shop", "/shop/", "/shop/set.asp"}));
    PageRequest odd = WithCookies({a + "; " + b});
    for (const char* path : {"/shop/a;b/n.asp", "/shop/a\r\nSet-Cookie: x=1/n.asp"}) {
        odd.path = path;
        EXPECT_EQ(Header(Get("shop/n.asp", odd), "Set-Cookie"), Removing({"/", "/shop", "/shop/"}))
            << path;
    }
    EXPECT_EQ(Get("shop/n.asp", WithCookies({a})).body, "a");
}

// Every answer of the engine is kept by no cache, unless its page says otherwise.
TEST_F(PageEngineTest, AnswersAreNotStoredUnlessThePageSaysSo) {
    Put("asks/global.asa", "<%@ FormToken=\"Required\" %>\n");
    Put("asks/p.asp", "page");
    Put("app/p.asp", "page");
    Put("app/failing.asp", "<% Response.AddHeader('Cache-Control', 'max-age=60'); x.y = 1; %>");
    Put("app/public.asp", "<% Response.AddHeader('cache-control', 'max-age=60'); %>page");
    PageRequest post;
    post.method = "POST";
    struct Case {
        const char* page;
        PageRequest request;
        int status;
        std::string cacheControl;
    } cases[] = {
        {"app/p.asp", {}, 200, "no-store"},
        {"app/failing.asp", {}, 500, "no-store"},
        {"asks/p.asp", post, 403, "no-store"},
        {"app/public.asp", {}, 200, ""},
    };
    for (const Case& c : cases) {
        const PageResponse reply = Get(c.page, c.request);
        EXPECT_EQ(reply.status, c.status) << c.page;
        EXPECT_EQ(Header(reply, "Cache-Control"), c.cacheControl) << c.page;
    }
    EXPECT_EQ(Header(Get("app/public.asp"), "cache-control"), "max-age=60");
}

}  // namespace
}  // namespace Brenmoor::Platform
