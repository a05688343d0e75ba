// Script pages as the host serves them, over real civetweb, reaching the business objects
// by ProgID: Brenmoor.ZORObject and Brenmoor.ZORCollection over a scratch copy of the
// sample shop's table files, with the data access server, the table store and the
// business objects registered in the test's registry.
#include <gtest/gtest.h>

#include "ZORBusinessObjects/testdata/LatticeTesting.h"
#include "ZORBusinessObjects/testdata/ShopStackKeys.h"
#include "ZORRuntime/CWebServerTesting.h"

namespace Brenmoor::ZORRuntime {
namespace {

using namespace Testing;

class ScriptPagesTest : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        fs::copy(fs::path(SHOP_DATA) / "shop", data_, fs::copy_options::recursive);
        Platform::ImportRegistryText(Lattice::Testing::ShopStackKeys(data_));
        for (const char* library : {STRATA_LIBRARY, LATTICE_LIBRARY})
            ASSERT_EQ(0, Lattice::Testing::RegisterLibrary(library)) << library;
    }

    fs::path data_ = env_ / "data";
};

// Bob's basket (sample shop): its loyalty points and its items, each as
// " number x quantity at price [note]".
constexpr const char kBasket[] =
    "<% var basket = Server.CreateObject('Brenmoor.ZORObject');\n"
    "   basket.Init('Shop', 'Basket');\n"
    "   basket.Load('Basket[@BasketID=1]', false);\n"
    "   var items = Server.CreateObject('Brenmoor.ZORCollection');\n"
    "   items.Init('Shop', 'Basket/Items');\n"
    "   items.Load('[@BasketID=1]', false);\n"
    "%>";

TEST_F(ScriptPagesTest, APageChangesAndSavesRowsThatTheNextPageSees) {
    Put("shop/list.asp",
        std::string(kBasket) +
            "points <%= basket.LoyaltyPoints %>, <%= items.Count %> items:"
            "<% for (var e = new Enumerator(items); !e.atEnd(); e.moveNext()) {\n"
            "     var item = e.item(); %> <%= item.ItemNo %>x<%= item.Quantity %> at "
            "<%= item.Price %><%= item.Note === null ? '' : ' ' + item.Note %>;<% } %>");
    Put("shop/change.asp", std::string(kBasket) +
                               "<% basket.LoyaltyPoints = Number(Request.QueryString('points'));\n"
                               "   basket.Save();\n"
                               "   var cheese = items.Item('[@ItemNo=2]');\n"
                               "   cheese.Quantity = 750;\n"
                               "   cheese.Note = Request('note');\n"
                               "   items.Save(); %>saved");
    // The component's own error text reaches the error page.
    Put("shop/wrong.asp",
        "<% var o = Server.CreateObject('Brenmoor.ZORObject'); o.Init('Shop', 'NoSuchObject'); "
        "%>");
    Serve([&](CWebServer& server) { Register(server); },
          [&](std::uint16_t port) {
              const std::string before = Get(port, "/shop/list.asp");
              ASSERT_EQ(StatusOf(before), 200) << before;
              EXPECT_EQ(BodyOf(before),
                        "points 0, 4 items: 1x3 at 1.25; 2x500 at 4; 3x2 at 3; 4x1 at 6.5;");
              const std::string change =
                  Get(port, "/shop/change.asp?points=42&note=extra%20mature");
              ASSERT_EQ(StatusOf(change), 200) << change;
              EXPECT_EQ(BodyOf(change), "saved");
              EXPECT_EQ(BodyOf(Get(port, "/shop/list.asp")),
                        "points 42, 4 items: 1x3 at 1.25; 2x750 at 4 extra mature; 3x2 at 3; "
                        "4x1 at 6.5;");
              const std::string wrong = Get(port, "/shop/wrong.asp");
              EXPECT_EQ(StatusOf(wrong), 500);
              EXPECT_NE(BodyOf(wrong).find("NoSuchObject"), std::string::npos) << wrong;
              EXPECT_EQ(StatusOf(Get(port, "/shop/list.asp")), 200);
          });
}

}  // namespace
}  // namespace Brenmoor::ZORRuntime
