// The bridge over loopback: raw requests to the web server component, whose callback
// hands them to a ControlBridge over a stand-in for the control, registered in the process
// under the control's class. The control itself comes later in the build; its own tests
// drive it through the host's pages.
#include "ZORRuntime/ControlBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Platform/Base/TestSupport.h"
#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "Tidewell/TidewellControlIds.h"

namespace {

using namespace Brenmoor::Testing::WebServer;
using Brenmoor::Platform::DispatchCall;
using Brenmoor::ZORRuntime::BridgeLimits;
using Brenmoor::ZORRuntime::ControlBridge;
using nlohmann::json;
namespace Control = Brenmoor::SyncControl;

// The members of the control that the bridge's tests call: an action list, Init, which
// knows no application here and says so with the Error event, raised within the call, as
// the control does, and the application the host named for its page ("(none)" before).
class StandInControl final
    : public Brenmoor::Platform::DispatchObject<
          StandInControl, IDispatch, IConnectionPointContainer, Control::ITidewellControlPage> {
public:
    StandInControl() : events_(this, Control::DIID___TidewellControl) {}

    static const Brenmoor::Platform::DispatchTable<StandInControl>& Table() {
        using C = StandInControl;
        constexpr VARTYPE S = VT_BSTR, B = VT_BOOL;
        static const Brenmoor::Platform::DispatchTable<C> table{
            {u"Init", 1, DISPATCH_METHOD, {S}, &C::CallInit},
            {u"AddAction", 2, DISPATCH_METHOD, {S, VT_I4, S, S, B, B, B, S}, &C::CallAddAction, 5},
            {u"ActionCount", 3, DISPATCH_METHOD, {}, &C::CallActionCount},
            {u"CancelSyncronisation", 4, DISPATCH_METHOD, {}, &C::CallCancel},
            {u"PageApplication", 5, DISPATCH_METHOD, {}, &C::CallPageApplication},
        };
        return table;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points != nullptr) *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        Brenmoor::Platform::ConnectionPoint* points[] = {&events_};
        return Brenmoor::Platform::FindConnectionPointIn(points, 1, riid, point);
    }
    HRESULT SetPageApplication(BSTR application) override {
        page_ = application;
        return S_OK;
    }

private:
    HRESULT CallInit(DispatchCall& call) {
        VARIANT error[3];  // number, source, description
        error[0].vt = VT_I4;
        error[0].lVal = 1001;
        error[1].vt = error[2].vt = VT_BSTR;
        error[1].bstrVal = SysAllocString(u"TidewellControl");
        error[2].bstrVal = SysAllocString(u"no such application");
        events_.FireDispatch(Control::DISPID_Error, error, 3);
        SysFreeString(error[1].bstrVal);
        SysFreeString(error[2].bstrVal);
        return S_OK;
    }
    HRESULT CallAddAction(DispatchCall&) {
        ++actions_;
        return S_OK;
    }
    // The last action's index: -1 for none.
    HRESULT CallActionCount(DispatchCall& call) { return call.Return(actions_ - 1); }
    HRESULT CallCancel(DispatchCall&) { return S_OK; }
    HRESULT CallPageApplication(DispatchCall& call) { return call.Return(page_); }

    Brenmoor::Platform::ConnectionPoint events_;
    LONG actions_ = 0;
    std::u16string page_ = u"(none)";
};

// A page of the shop that drives the control through the shim: every path that is
// not the bridge's answers it.
constexpr const char16_t* kPage =
    uR"(<html><head><script src="/.control/control.js"></script>
</head><body><object id="ctl" classid="clsid:A19DBF95-DC79-478A-80D2-9CE08BCB3361"></object>
<script>
var errors = [];
function ctl_Error(number, source, description) { errors.push(number); }
window.addEventListener("load", function () {
  var seen = [ctl.label, ctl.ActionCount];
  ctl.AddAction("a1", 0, "Product", "/Products", false, false, true, "");
  seen.push(ctl.ActionCount);
  try { ctl.NoSuchMember(); } catch (e) { seen.push(e.number); }
  ctl.Init("no-such-application");
  seen.push(errors.length);
  document.title = JSON.stringify(seen);
});
</script></body></html>)";

class ControlBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Brenmoor::Platform::ComPtr<IClassFactory> factory(
            new Brenmoor::Platform::ClassFactory<StandInControl>);
        ASSERT_EQ(CoRegisterClassObject(Control::CLSID_TidewellControl, factory.Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &class_),
                  S_OK);
        const WCHAR* progIds[] = {Control::kTidewellControlProgId};
        ASSERT_EQ(Brenmoor::Platform::RegisterProgIds(Control::CLSID_TidewellControl, progIds, 1),
                  S_OK);
    }
    void TearDown() override { CoRevokeClassObject(class_); }

    // Serves the bridge (made on the server's thread) to `client`.
    void Run(const std::function<void(std::uint16_t)>& client, BridgeLimits limits = {}) {
        std::unique_ptr<ControlBridge> bridge;
        handler_.body = [&](IRequest* in, IResponse* out) {
            if (!bridge) {
                CoInitialize(nullptr);
                // The shop's pages are those under /shop/.
                bridge = std::make_unique<ControlBridge>(
                    limits, [](std::u16string_view page) -> std::optional<std::u16string> {
                        if (page.starts_with(u"/shop/")) return u"shop";
                        return std::nullopt;
                    });
                bridge_ = bridge.get();
            }
            if (!bridge->Serve(in, out)) {
                WriteText(out, kPage);
                out->put_CancelDefaultProcessing(VARIANT_TRUE);
            }
            instances_ = bridge->Instances();
        };
        Serve(handler_, [&](std::uint16_t port) {
            port_ = port;
            Get(port, "/page.htm");  // a local page: the bridge is made, its cookie set
            Brenmoor::Platform::RunOnThread(handler_.thread, [&] { cookie_ = bridge->Cookie(); });
            client(port);
            // The controls go on the thread that made them.
            Brenmoor::Platform::RunOnThread(handler_.thread, [&] { bridge.reset(); });
        });
    }

    std::string Request(const std::string& method, const std::string& path,
                        const std::string& body = "", const std::string& extra = "",
                        bool usual = true) {
        const std::string host = "localhost:" + std::to_string(port_);
        std::string headers = "Host: " + host + "\r\nConnection: close\r\n" + extra;
        if (usual)
            headers += "Origin: http://" + host + "\r\nX-Control-Call: 1\r\nCookie: a=b; " +
                       cookie_ + "\r\n";
        return Fetch(port_, method + " /.control/" + path + " HTTP/1.1\r\n" + headers +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body);
    }
    json Post(const std::string& path, const json& body, int status = 200) {
        const std::string reply = Request("POST", path, body.dump());
        EXPECT_EQ(StatusOf(reply), status) << reply;
        return json::parse(BodyOf(reply), nullptr, false);
    }
    json CallOf(const std::string& id, const std::string& member, json args = json::array()) {
        return Post(id + "/call", {{"member", member}, {"args", args}});
    }

    Brenmoor::Testing::BrowserTestEnvironment env_;  // a browser test needs the same registry
    Handler handler_;
    std::uint16_t port_ = 0;
    std::string cookie_;
    std::atomic<std::size_t> instances_{0};  // written on the server's thread
    ControlBridge* bridge_ = nullptr;        // on the server's thread
    DWORD class_ = 0;                        // the stand-in's registration
};

TEST_F(ControlBridgeTest, PagesCreateCallAndReleaseControls) {
    Run([&](std::uint16_t port) {
        const std::string page = Get(port, "/shop/default.asp");
        EXPECT_EQ(HeaderOf(page, "Set-Cookie"), cookie_ + "; Path=/; HttpOnly; SameSite=Strict");
        const std::string shim = Get(port, "/.control/control.js");
        EXPECT_EQ(StatusOf(shim), 200);
        EXPECT_NE(BodyOf(shim).find("EventSource"), std::string::npos);

        const std::string id = Post("new", json::object())["id"];
        EXPECT_EQ(id.size(), 32u);
        EXPECT_NE(Post("new", json::object())["id"], id) << "ids are drawn afresh";
        // The count is the last action's index: -1 for none.
        EXPECT_EQ(CallOf(id, "ActionCount")["value"], -1);
        const json added =
            CallOf(id, "AddAction", {"a1", 0, "Product", "/Products", false, false, true, ""});
        EXPECT_TRUE(added["error"].is_null()) << added;
        EXPECT_EQ(CallOf(id, "ActionCount")["value"], 0);

        // Bad calls: a clear error, the queue unchanged.
        const json unknown = CallOf(id, "NoSuchMember");
        EXPECT_EQ(unknown["error"]["number"], 438) << unknown;
        for (const std::string& bad : {std::string("{\"member\": 1}"), std::string("not json"),
                                       std::string("{\"member\": \"AddAction\", \"args\": [[1]]}"),
                                       std::string("{\"member\": \"AddAction\", \"args\": {}}")}) {
            const std::string reply = Request("POST", id + "/call", bad);
            EXPECT_EQ(StatusOf(reply), 400) << bad;
            EXPECT_FALSE(
                json::parse(BodyOf(reply))["error"]["description"].get<std::string>().empty());
        }
        const json tooFew = CallOf(id, "AddAction", {"a2"});
        EXPECT_FALSE(tooFew["error"].is_null()) << tooFew;
        const std::string huge =
            json{{"member", "AddAction"},
                 {"args", {std::string(70000, 'x'), 0, "P", "/", false, false, false, ""}}}
                .dump();
        EXPECT_EQ(StatusOf(Request("POST", id + "/call", huge)), 413);
        EXPECT_EQ(CallOf(id, "ActionCount")["value"], 0);

        // Events a call raised come back with it.
        const json init = CallOf(id, "Init", {"no-such-application"});
        ASSERT_FALSE(init["events"].empty()) << init;
        EXPECT_EQ(init["events"][0]["event"], "Error") << init;

        EXPECT_EQ(Post(id + "/release", json::object()), json::object());
        EXPECT_EQ(StatusOf(Request("POST", id + "/call", R"({"member": "ActionCount"})")), 404);
        EXPECT_EQ(StatusOf(Request("POST", "0123/call", R"({"member": "ActionCount"})")), 404);
        EXPECT_EQ(instances_.load(), 1u);
    });
}

// A control is told the application of the page that asked for it, by the page's
// address on this host as the browser sends it, and nothing otherwise.
TEST_F(ControlBridgeTest, AControlIsToldTheApplicationOfItsPage) {
    Run([&](std::uint16_t port) {
        const std::string here = "http://localhost:" + std::to_string(port);
        const std::pair<std::string, std::string> cases[] = {
            {here + "/shop/sync.asp?step=2", "shop"},
            {here + "/elsewhere/page.htm", "(none)"},  // a page of no application
            {"http://127.0.0.1:" + std::to_string(port) + "/shop/sync.asp", "(none)"},
            {"", "(none)"},  // no address sent
        };
        for (const auto& [page, application] : cases) {
            const std::string reply =
                Request("POST", "new", "{}", page.empty() ? "" : "Referer: " + page + "\r\n");
            ASSERT_EQ(StatusOf(reply), 200) << reply;
            const std::string id = json::parse(BodyOf(reply))["id"];
            EXPECT_EQ(CallOf(id, "PageApplication")["value"], application) << page;
        }
    });
}

TEST_F(ControlBridgeTest, OnlyTheHostsPagesGetThrough) {
    Run([&](std::uint16_t port) {
        const std::string host = "localhost:" + std::to_string(port);
        const std::string cookie = "Cookie: " + cookie_ + "\r\n";
        const std::string call = "X-Control-Call: 1\r\n";
        const std::string origin = "Origin: http://" + host + "\r\n";
        struct Case {
            std::string method, path, headers;
            int status;
        } cases[] = {
            {"POST", "new", origin + call, 403},                                  // no cookie
            {"POST", "new", origin + call + "Cookie: control_token=0\r\n", 403},  // a guess
            {"POST", "new", origin + cookie, 403},                                // no header
            {"POST", "new", call + cookie, 403},                                  // no Origin
            {"POST", "new", "Origin: http://evil.example\r\n" + call + cookie, 403},
            {"POST", "new", "Origin: null\r\n" + call + cookie, 403},
            {"GET", "new", cookie, 405},
            {"OPTIONS", "new", origin + "Access-Control-Request-Method: POST\r\n", 405},
            // Pages of another origin: another port of this host is the same site.
            {"GET", "control.js", "Sec-Fetch-Site: same-site\r\n", 403},
            {"GET", "control.js", "Sec-Fetch-Site: cross-site\r\n", 403},
            {"GET", "control.js", "Origin: http://localhost:1\r\n", 403},
            {"GET", "0123/events", "Sec-Fetch-Site: same-site\r\n" + cookie, 403},
            {"GET", "control.js", "Sec-Fetch-Site: same-origin\r\n", 200},
            {"GET", "state", "", 403},
            {"GET", "state", "Sec-Fetch-Site: same-site\r\n" + cookie, 403},
            {"POST", "state", origin + call + cookie, 405},
        };
        for (const Case& c : cases)
            EXPECT_EQ(StatusOf(Request(c.method, c.path, "", c.headers, false)), c.status)
                << c.method << " " << c.path << " " << c.headers;
        EXPECT_EQ(instances_.load(), 0u);
        EXPECT_EQ(json::parse(BodyOf(Request("GET", "state", "", cookie, false))),
                  json({{"syncing", false}, {"stopped", false}}));

        // A page of the same site set a token cookie of its own for a longer path, which
        // the browser sends first: the host's own still counts.
        for (const std::string& tossed :
             {"control_token=junk; " + cookie_, cookie_ + "; control_token=junk"}) {
            const std::string reply =
                Request("POST", "new", "{}", origin + call + "Cookie: " + tossed + "\r\n", false);
            EXPECT_EQ(StatusOf(reply), 200) << tossed << "\n" << reply;
        }
        EXPECT_EQ(instances_.load(), 2u);
    });
}

TEST_F(ControlBridgeTest, EventsStreamAndAbandonedInstancesGo) {
    BridgeLimits limits;
    limits.instances = 2;
    // Far longer than the few requests between making an instance and opening its stream
    // take on a loaded machine; the test waits for the sweep itself.
    limits.closedStream = std::chrono::seconds(5);
    limits.heartbeat = std::chrono::milliseconds(100);
    Run(
        [&](std::uint16_t) {
            const auto events = [&](const std::string& id) {
                return "GET /.control/" + id +
                       "/events HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                       "\r\nCookie: " + cookie_ + "\r\n\r\n";
            };
            const std::string first = Post("new", json::object())["id"];
            // An open stream keeps its instance; heartbeats flow on it.
            StreamedReply kept(port_, events(first));
            ASSERT_TRUE(kept.ReadUntil(":\n\n:\n\n:\n\n")) << kept.Text();
            EXPECT_EQ(StatusOf(kept.Text()), 200) << kept.Text();
            EXPECT_EQ(HeaderOf(kept.Text(), "Content-Type"), "text/event-stream");
            {
                const std::string second = Post("new", json::object())["id"];
                StreamedReply left(port_, events(second));
                ASSERT_TRUE(left.ReadUntil(":\n\n")) << left.Text();
                const json full = Post("new", json::object(), 503);
                EXPECT_FALSE(full["error"]["description"].get<std::string>().empty());
            }  // the second's page left without releasing it: its stream closed

            // The abandoned instance goes once its stream stayed closed for the limit; a new
            // one takes its place, while the first, streaming all along, stays.
            EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
                std::size_t living = 0;
                Brenmoor::Platform::RunOnThread(handler_.thread,
                                                [&] { living = bridge_->Instances(); });
                return living == 1;
            }));
            Post("new", json::object());
            EXPECT_EQ(instances_.load(), 2u);
            // A second stream of the same instance is refused.
            EXPECT_EQ(StatusOf(Request("GET", first + "/events", "", "Cookie: " + cookie_ + "\r\n",
                                       false)),
                      409);

            // Clearing the bridge (the host stopping) ends the open streams, which would
            // otherwise carry heartbeats for good.
            Brenmoor::Platform::RunOnThread(handler_.thread, [&] { bridge_->Clear(); });
            EXPECT_TRUE(kept.ReadToEnd()) << kept.Text();
        },
        limits);
}

TEST_F(ControlBridgeTest, AHeadlessBrowserPageDrivesTheControlThroughTheShim) {
    using namespace std::chrono_literals;
    using Brenmoor::Testing::kPatience;
    Run([&](std::uint16_t port) {
        Brenmoor::Platform::ProfileSlot slot = Brenmoor::Platform::ProfileSlot::AcquireFree();
        Brenmoor::Platform::ChromiumProcess browser(
            Brenmoor::Platform::ChromiumOptions(slot.Dir()));
        auto& client = browser.Client();
        const std::string session = client.Attach(browser.FirstPage(kPatience), kPatience);
        client.Call("Page.enable", json::object(), session, kPatience);
        client.Call("Runtime.enable", json::object(), session, kPatience);
        const auto mark = client.EventMark();
        client.Call("Page.navigate",
                    {{"url", "http://localhost:" + std::to_string(port) + "/shop/default.htm"}},
                    session, kPatience);
        EXPECT_TRUE(client.WaitForEvent("Page.loadEventFired", session, mark, kPatience));
        const json title =
            client.Call("Runtime.evaluate", {{"expression", "document.title"}}, session, kPatience);
        EXPECT_EQ(title["result"]["value"], R"(["TidewellControl V1.1",-1,0,438,1])") << title;
        if (auto thrown = client.WaitForEvent("Runtime.exceptionThrown", session, mark, 100ms))
            ADD_FAILURE() << thrown->params.dump();
        EXPECT_EQ(instances_.load(), 1u);
        browser.Kill();
        EXPECT_TRUE(browser.WaitExit(kPatience));
    });
}

}  // namespace
