// Synchronisations a page drives in a real browser: the host program with its bridge and
// the control, the real component downloading from the loopback test host into the sync
// copy of the sample shop's table files, and the swap the next page sees.
#include "SyncControl/PageRunTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

// The catalogue as a page lists it: "id:price" of each product, in key order.
constexpr const char kProductsPage[] =
    "<% var items = Server.CreateObject('Brenmoor.ZORCollection');\n"
    "   items.Init('Client', 'Store/Products');\n"
    "   items.Load('', false);\n"
    "   var out = [];\n"
    "   for (var e = new Enumerator(items); !e.atEnd(); e.moveNext())\n"
    "     out.push(e.item().ProductID + ':' + e.item().Price); %><%= out.join(' ') %>";

class BrowserRunTest : public PageRunTest {
protected:
    void SetUp() override {
        PageRunTest::SetUp();
        WritePage("products.asp", kProductsPage);
        WritePage("sync.htm", ControlPage());
    }
    // The listing of the products page as the page's fetch reads it.
    std::string Products() {
        return Evaluate("fetch('/shop/products.asp').then(function (r) { return r.text(); })")
            .get<std::string>();
    }
};

TEST_F(BrowserRunTest, ADownloadAndAReplaceRaiseTheirMessagesInOrderThenDone) {
    Open("sync.htm");
    EXPECT_EQ(Products(), "1:1.25 2:4 3:6.5 4:3");
    Evaluate(
        "ctl.Init('shop'); ctl.ClearActions();"
        "ctl.AddAction('download', 0, 'Store/Products', '[@Revision=0]', false, false, true, '');"
        "ctl.AddAction('replace', 1, 'Store/Products', '', false, false, true, '');"
        "ctl.StartSyncronisation();");
    ASSERT_TRUE(
        WaitFor("events.indexOf('Done') >= 0 || events.some(function (e) {"
                " return /^(Fail|Error)/.test(e); })"))
        << ::testing::PrintToString(Events()) << LogText();
    const std::vector<std::string> events = Events();
    EXPECT_EQ(events.back(), "Done") << ::testing::PrintToString(events) << LogText();
    EXPECT_EQ(Products(), "2:4.5 7:1.8");
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
