// Synchronisations a page drives in a real browser: the host program with its bridge and
// the control, the real component downloading from the loopback test host into the sync
// copy of the sample shop's table files, and the swap the next page sees.
#include "SyncControl/PageRunTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

// The catalogue as a page lists it: "id:price" of each product.
constexpr const char kProductsPage[] =
    "<% var items = Server.CreateObject('Brenmoor.ZORCollection');\n"
    "   items.Init('Client', 'Store/Products');\n"
    "   items.Load('', false);\n"
    "   var out = [];\n"
    "   for (var e = new Enumerator(items); !e.atEnd(); e.moveNext())\n"
    "     out.push(e.item().ProductID + ':' + e.item().Price); %><%= out.join(' ') %>";
constexpr const char kOldProducts[] = "1:1.25 2:4 3:6.5 4:3";
constexpr const char kNewProducts[] = "2:4.5 7:1.8";

// Inits the control and queues the catalogue's download and replacement (expression).
constexpr const char kQueueCatalogue[] =
    "ctl.Init('shop'); ctl.ClearActions();"
    "ctl.AddAction('download', 0, 'Store/Products', '[@Revision=0]', false, false, true, '');"
    "ctl.AddAction('replace', 1, 'Store/Products', '', false, false, true, '');";
// True once the run ended one way or the other (expression).
constexpr const char kEnded[] =
    "events.some(function (e) { return /^(Done|Fail|Cancel|Error)/.test(e); })";

class BrowserRunTest : public PageRunTest {
protected:
    void SetUp() override {
        PageRunTest::SetUp();
        WritePage("products.asp", kProductsPage);
        WritePage("sync.htm", ControlPage());
    }
    // The products page's listing as the page's fetch reads it.
    std::string Products() {
        return Evaluate("fetch('/shop/products.asp').then(function (r) { return r.text(); })")
            .get<std::string>();
    }
    std::string Trace() { return ::testing::PrintToString(Events()) + "\n" + LogText(); }
};

TEST_F(BrowserRunTest, AQueuedRunRaisesItsMessagesInOrderThenDoneWhilePagesSeeOldOrNewData) {
    Open("sync.htm");
    ASSERT_EQ(Products(), kOldProducts);
    // Pages keep asking for the catalogue all through the run.
    Evaluate(
        "window.seen = {}; window.reading = true;"
        "(function read() {"
        "  fetch('/shop/products.asp').then(function (r) { return r.text(); })"
        "    .then(function (t) { seen[t] = (seen[t] || 0) + 1; if (reading) read(); });"
        "})();");
    Evaluate(std::string(kQueueCatalogue) + "ctl.StartSyncronisation();");
    ASSERT_TRUE(WaitFor(kEnded)) << Trace();
    Evaluate("reading = false");

    const std::vector<std::string> events = Events();
    EXPECT_EQ(events.back(), "Done") << Trace();
    // Only messages before it: the download's, then the replacement's.
    std::string order;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const std::string id = events[i].substr(0, events[i].find(','));
        ASSERT_TRUE(id == "Message(download" || id == "Message(replace") << events[i];
        if (order.empty() || order.back() != id.back()) order += id.back();
    }
    EXPECT_EQ(order, "de") << Trace();

    const json seen = Evaluate("seen");
    for (const auto& [text, count] : seen.items())
        EXPECT_TRUE(text == kOldProducts || text == kNewProducts) << text << " seen " << count;
    Open("sync.htm");  // the next page
    EXPECT_EQ(Products(), kNewProducts);
    EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
}

// A page that writes the request object's class, the package limit and the event log's
// switch is refused each one, with its warning logged; the next run goes as before.
// Written, they made every later Init fail (no such class), every download fail ("Package
// Too Large") and silenced the event log.
TEST_F(BrowserRunTest, APageCannotBreakLaterRunsOrSilenceTheEventLog) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"LogFile\"=\"true\"\n");
    Open("sync.htm");
    EXPECT_EQ(Evaluate("['MSXMLHTTP_ProgID', 'MaxPackageBytes', 'LogFile'].map(function (n) {"
                       "  try { ctl.SetM5Setting(n, n === 'LogFile' ? 0 : 1); return 'written'; }"
                       "  catch (e) { return e.number; } })"),
              json::array({Platform::Basic::ObjectError(kSettingNotWritable),
                           Platform::Basic::ObjectError(kSettingNotWritable),
                           Platform::Basic::ObjectError(kSettingNotWritable)}));
    Evaluate(std::string(kQueueCatalogue) + "ctl.StartSyncronisation();");
    ASSERT_TRUE(WaitFor(kEnded)) << Trace();
    EXPECT_EQ(Events().back(), "Done") << Trace();
    EXPECT_EQ(Products(), kNewProducts);
    EXPECT_EQ(RefusalWarnings().size(), 3u) << LogText();
}

TEST_F(BrowserRunTest, AnEmptyQueueSwapsAndEndsAndASecondStartEndsWithItsCall) {
    Open("sync.htm");
    Evaluate("ctl.Init('shop'); ctl.ClearActions(); ctl.StartSyncronisation();");
    ASSERT_TRUE(WaitFor(kEnded)) << Trace();
    EXPECT_EQ(Events(), std::vector<std::string>{"Done"}) << Trace();
    EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
    // The events of a call come back with its reply.
    EXPECT_EQ(Evaluate("ctl.StartSyncronisation(); events.length"), 2) << Trace();
    EXPECT_EQ(Products(), kOldProducts);
}

TEST_F(BrowserRunTest, AFailingOrCancelledDownloadEndsWithoutDoneAndLeavesTheMaster) {
    struct Case {
        const char* name;
        const char* fault;  // the test host's fault for the run
        bool cancel;        // the page cancels once the download began
        std::vector<std::string> ending;
    } cases[] = {
        {"failing", "fault?mode=status&status=500", false, {"Fail", "Cancel"}},
        {"cancelled", "fault?mode=stall", true, {"Cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control(c.fault);
        Open("sync.htm");
        Evaluate(std::string(kQueueCatalogue) + "ctl.StartSyncronisation();");
        if (c.cancel) {
            ASSERT_TRUE(WaitFor("events.length > 0")) << Trace();
            Evaluate("ctl.CancelSyncronisation()");
        }
        // The run's last event (a Fail is followed by the Cancel); that no Done follows is
        // the control's own tests' to show (a page cannot see that the run stopped).
        ASSERT_TRUE(WaitFor("events.indexOf('" + c.ending.back() + "') >= 0")) << Trace();
        const std::vector<std::string> events = Events();
        std::vector<std::string> ending;
        for (const std::string& e : events)
            if (e.rfind("Message(", 0) != 0) ending.push_back(e);
        EXPECT_EQ(ending, c.ending) << Trace();
        EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
        Control("reset");
        EXPECT_EQ(Products(), kOldProducts);
    }
}

TEST_F(BrowserRunTest, ABadPortFailsInitAndLeavesTheControlUninitialised) {
    SetApplicationValues("\"HostPort\"=\"70000\"");
    Open("sync.htm");
    Evaluate("ctl.Init('shop'); ctl.AuthenticateGuestOnServer('ZZ9');");
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 2u) << Trace();
    EXPECT_EQ(events[0].rfind("Error(", 0), 0u) << events[0];
    EXPECT_NE(events[1].find("Control not initialised."), std::string::npos) << events[1];
}

TEST_F(BrowserRunTest, OnlyTheHostsPagesReachTheControlAndLeavingAPageReleasesItsInstance) {
    auto& client = browser_->Client();
    const std::string& session = browser_->Session();
    client.Call("Network.enable", json::object(), session);
    auto mark = client.EventMark();
    Open("sync.htm");
    // The page's instance, from its event stream's address.
    std::string stream;
    while (stream.empty()) {
        const auto sent = client.WaitForEvent("Network.requestWillBeSent", session, mark,
                                              Brenmoor::Testing::kPatience);
        ASSERT_TRUE(sent.has_value());
        const std::string url = sent->params["request"]["url"];
        if (url.size() > 7 && url.compare(url.size() - 7, 7, "/events") == 0) stream = url;
        mark = sent->sequence + 1;
    }
    const std::string instance = stream.substr(0, stream.size() - 7);
    const std::string call = "fetch('" + instance +
                             "/call', {method: 'POST', headers: {'X-Control-Call': '1'},"
                             "  body: JSON.stringify({member: 'ActionCount'})})"
                             ".then(function (r) { return r.status; })";
    EXPECT_EQ(Evaluate(call), 200);
    // The host's own page without the call header, or without the cookie.
    EXPECT_EQ(
        Evaluate("Promise.all(["
                 "  fetch('/.control/new', {method: 'POST'}),"
                 "  fetch('/.control/new', {method: 'POST', credentials: 'omit',"
                 "                          headers: {'X-Control-Call': '1'}})"
                 "]).then(function (r) { return r.map(function (x) { return x.status; }); })"),
        json::array({403, 403}));

    // Another site's page fails at the preflight.
    ASSERT_TRUE(
        browser_->Navigate("http://127.0.0.1:" + std::to_string(host_->port()) + "/_host/echo"));
    EXPECT_EQ(
        Evaluate("fetch('" + program_->Url(".control/new") +
                 "', {method: 'POST', credentials: 'include',"
                 "    headers: {'X-Control-Call': '1'}})"
                 ".then(function () { return 'reached'; }, function () { return 'refused'; })"),
        "refused");

    // That page left: its instance is gone, the next page's works.
    Open("sync.htm");
    EXPECT_EQ(Evaluate("ctl.ActionCount"), -1);
    json status;
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] { return (status = Evaluate(call)) == 404; }))
        << instance << " still answers " << status;
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
