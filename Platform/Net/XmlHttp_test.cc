// The script request object and URL loads against the loopback test host.
#include "Platform/Net/XmlHttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/TestVariant.h"
#include "Platform/Net/Internet.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"

namespace Brenmoor::Platform {
namespace {

using Brenmoor::Testing::Var;

// Each test gets its own host process and a request object made the way a script would, from
// ProgID to CLSID to CoCreateInstance, so the registration is exercised too.
class XmlHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(host_.port(), 0);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(RegisterXmlHttpClass(), S_OK);
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(u"MSXML2.XMLHTTP.3.0", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(request_.ReleaseAndGetAddressOf())),
                  S_OK);
    }
    void TearDown() override {
        // The object must be released before COM is shut down; as a member it would otherwise
        // outlive CoUninitialize.
        request_.Reset();
        CoUninitialize();
    }

    HRESULT Call(const char16_t* name, std::initializer_list<VARIANT*> args, Var* result = nullptr,
                 WORD flags = DISPATCH_METHOD) {
        std::vector<VARIANT> list;
        // These are shallow copies: strings and objects still belong to the caller's Var values,
        // which must live until the call returns.
        for (VARIANT* a : args) list.push_back(*a);
        return DispatchInvoke(request_.Get(), name, flags, list.data(),
                              static_cast<UINT>(list.size()), result ? &result->v : nullptr);
    }
    LONG Number(const char16_t* name) {
        Var value;
        EXPECT_EQ(Call(name, {}, &value, DISPATCH_PROPERTYGET), S_OK) << WideToUtf8(name);
        // Reads the LONG member directly, so it suits integer properties such as readyState and
        // status, not texts.
        return value.v.lVal;
    }
    std::u16string Url(const std::string& path, int port = 0) {
        // Port 0 stands for the fixture's own host; another port lets a test aim at an address
        // where nothing answers.
        return Utf8ToWide("http://127.0.0.1:" + std::to_string(port ? port : host_.port()) + path);
    }
    void Open(const char16_t* method, const std::u16string& url, bool async) {
        // A failed ASSERT in this helper leaves the helper and marks the test failed, but the
        // calling test goes on.
        Var m{std::u16string_view(method)}, u{std::u16string_view(url)}, a(async);
        ASSERT_EQ(Call(u"open", {&m.v, &u.v, &a.v}), S_OK);
    }
    // waitForResponse's answer (a limit below 0: none given).
    bool WaitForResponse(double seconds) {
        Var limit(seconds), answer;
        // A negative limit is turned into a call without arguments, because the object itself
        // refuses negative numbers.
        EXPECT_EQ(seconds < 0 ? Call(u"waitForResponse", {}, &answer)
                              : Call(u"waitForResponse", {&limit.v}, &answer),
                  S_OK);
        return answer.v.vt == VT_BOOL && answer.v.boolVal != VARIANT_FALSE;
    }
    void WaitComplete() {
        // The long limit turns a hang into a failed test and is not expected to pass in a normal
        // run.
        ASSERT_TRUE(WaitForResponse(300));
        ASSERT_EQ(Number(u"readyState"), 4);
    }

    Testing::TestEnvironment env_;
    Testing::TestHostProcess host_;
    ComPtr<IDispatch> request_;
};

TEST_F(XmlHttpTest, AsynchronousUploadOfADocumentCompletesWithItsReply) {
    XmlDocument doc = XmlDocument::New();
    // The accented letter shows that the document travels as UTF-8: it must come back unchanged
    // from the host's record of requests below.
    ASSERT_TRUE(doc.loadXML(u"<Order ID=\"7\">caf\u00E9</Order>"));
    ComPtr<IDispatch> docObject;
    ASSERT_TRUE(SUCCEEDED(XmlNodeToDispatch(doc, docObject.ReleaseAndGetAddressOf())));
    Open(u"POST", Url("/sync/server.asp?Command=remotesave&Model=M&Object=Order"), true);
    Var body(docObject.Get());
    ASSERT_EQ(Call(u"send", {&body.v}), S_OK);
    WaitComplete();
    EXPECT_EQ(Number(u"status"), 200);
    Var reply;
    ASSERT_EQ(Call(u"responseXML", {}, &reply, DISPATCH_PROPERTYGET), S_OK);
    XmlNode node;
    ASSERT_EQ(XmlNodeFromDispatch(reply.v.pdispVal, node), S_OK);
    EXPECT_EQ(XmlDocument::FromNode(node).documentElement().nodeName(), u"ResponseSuccess");

    // Reuses the same object after a completed exchange, this time synchronously, so the answer
    // can be read right after send.
    Open(u"GET", Url("/_host/requests"), false);
    ASSERT_EQ(Call(u"send", {}), S_OK);
    Var seen;
    ASSERT_EQ(Call(u"responseText", {}, &seen, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_NE(seen.Text().find(u"<Order ID=\"7\">caf\u00E9</Order>"), std::u16string::npos);
}

TEST_F(XmlHttpTest, TransportFailureIsAStatusAboveTwelveThousand) {
    int closed = 0;
    {
        // The host is started just to learn a port and stopped at the end of the block, which
        // leaves a port that refuses connections.
        Testing::TestHostProcess gone;
        closed = gone.port();
    }
    Open(u"POST", Url("/x", closed), true);
    Var text(std::u16string_view(u"a"));
    ASSERT_EQ(Call(u"send", {&text.v}), S_OK);
    WaitComplete();
    EXPECT_EQ(Number(u"status"), 12029);
    Var statusText;
    ASSERT_EQ(Call(u"statusText", {}, &statusText, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(statusText.Text(), u"A connection with the server could not be established.");

    // Other schemes are refused by open itself, before anything is sent.
    Var method(std::u16string_view(u"GET")), file(std::u16string_view(u"file:///etc/passwd"));
    EXPECT_NE(Call(u"open", {&method.v, &file.v}), S_OK);
}

TEST_F(XmlHttpTest, AbortEndsAStalledTransferAtOnce) {
    // The first request switches the host into its stalling mode; the second one then runs into
    // the stall.
    Open(u"GET", Url("/_host/fault?mode=stall"), false);
    ASSERT_EQ(Call(u"send", {}), S_OK);
    Open(u"GET", Url("/sync/server.asp?command=RemoteData"), true);
    ASSERT_EQ(Call(u"send", {}), S_OK);
    // State 3 is reached when body bytes are available, so the abort below hits a worker that is
    // in the middle of the body and not one still connecting.
    Testing::WaitUntil([&] { return Number(u"readyState") >= 3; });
    EXPECT_EQ(Number(u"readyState"), 3);  // half the body came, the rest never will
    EXPECT_EQ(Number(u"status"), 200);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Call(u"abort", {}), S_OK);
    // The transfer would not end by itself, so a quick return shows that closing the handle broke
    // the blocked read and let Stop join the worker.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Number(u"readyState"), 0);
}

// The wait ends with the whole reply, or with its time while the body drips, or at once
// when nothing is under way.
TEST_F(XmlHttpTest, WaitForResponseEndsWithTheReplyOrItsTime) {
    Open(u"GET", Url("/_host/requests"), true);
    // The limit of 60 seconds is not used up: with no send under way the wait returns at once.
    EXPECT_FALSE(WaitForResponse(60));  // not sent
    ASSERT_EQ(Call(u"send", {}), S_OK);
    EXPECT_TRUE(WaitForResponse(-1));
    EXPECT_EQ(Number(u"readyState"), 4);
    EXPECT_EQ(Number(u"status"), 200);

    Open(u"GET", Url("/_host/fault?mode=stall"), false);
    ASSERT_EQ(Call(u"send", {}), S_OK);
    Open(u"GET", Url("/sync/server.asp?command=RemoteData"), true);
    ASSERT_EQ(Call(u"send", {}), S_OK);
    // A fraction of a second is accepted as a limit, and running out of time leaves the transfer
    // going; the abort below ends it.
    EXPECT_FALSE(WaitForResponse(0.2));
    EXPECT_NE(Number(u"readyState"), 4);
    Var negative(-1.0);
    EXPECT_TRUE(FAILED(Call(u"waitForResponse", {&negative.v})));
    ASSERT_EQ(Call(u"abort", {}), S_OK);
    EXPECT_FALSE(WaitForResponse(60));
}

TEST_F(XmlHttpTest, CookieFromTheRequestObjectReachesTheInternetFunctions) {
    Open(u"GET", Url("/_host/fault?mode=cookie&cookie=login=guest42"), false);
    ASSERT_EQ(Call(u"send", {}), S_OK);
    Open(u"GET", Url("/sync/server.asp?command=RemoteData"), false);
    ASSERT_EQ(Call(u"send", {}), S_OK);
    // Switches the fault mode off again, so that the echo request below is answered normally.
    Open(u"GET", Url("/_host/fault?mode=none"), false);
    ASSERT_EQ(Call(u"send", {}), S_OK);

    // Opens a separate session through the plain functions. The cookie can arrive there only if
    // the request object and these functions share one cookie store.
    HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    std::string echo = "http://127.0.0.1:" + std::to_string(host_.port()) + "/_host/echo";
    HINTERNET reply = InternetOpenUrlA(session, echo.c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(reply, nullptr);
    char text[256];
    DWORD n = 0;
    ASSERT_TRUE(InternetReadFile(reply, text, sizeof text, &n));
    EXPECT_EQ(std::string(text, n), "login=guest42");
    InternetCloseHandle(session);
}

// A header's value is what stands after its colon without the blanks around it, also
// when nothing else stands there; a CR inside a line is no line end.
TEST_F(XmlHttpTest, AResponseHeaderIsItsValueWithoutBlanks) {
    // The lower-case "x-a" checks that names match without regard to case. The encoded CR inside a
    // value is expected back as a blank; GetHeader trims just the ends, so that change comes from
    // the layers below it.
    const struct {
        const char* line;  // URL-encoded
        const char16_t* value;
    } cases[] = {{"X-A:%20%20b%20c%09", u"b c"},
                 {"X-A:%20", u""},
                 {"X-A:", u""},
                 {"x-a:b", u"b"},
                 {"X-A:%20a%0Db", u"a b"}};
    for (const auto& c : cases) {
        Open(u"GET", Url(std::string("/_host/header?line=") + c.line), false);
        ASSERT_EQ(Call(u"send", {}), S_OK);
        Var name(std::u16string_view(u"X-A")), value;
        ASSERT_EQ(Call(u"getResponseHeader", {&name.v}, &value), S_OK);
        EXPECT_EQ(value.Text(), c.value) << c.line;
    }
}

TEST_F(XmlHttpTest, DocumentLoadFetchesItsUrl) {
    XmlDocument doc = XmlDocument::New();
    // Goes through the fetcher that RegisterXmlHttpClass installed in SetUp. The second load gets
    // a 404, which FetchUrl reports as a failure.
    ASSERT_TRUE(doc.load(Url("/login.asp?postcode=AB1+2CD&Action=LoginGuest")));
    EXPECT_EQ(doc.documentElement().getAttribute(u"StoreID"), u"12");
    XmlDocument missing = XmlDocument::New();
    EXPECT_FALSE(missing.load(Url("/no/such/page")));  // a 404 is no document
}

}  // namespace
}  // namespace Brenmoor::Platform
