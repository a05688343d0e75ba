// A chain's own data need not keep order change lists: the sample shop's model without
// them (no object OrderChange, no relationship Order/Changes), as the model "Chain" over
// the same tables, or the sample's model over data without the lists' table. Checkout and
// cancellation work there as with the lists, and say once per process, in the event log,
// that a call cut short stays part-made.
// A program of its own: the process loads its models once, with this registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "CWDAL/testdata/StrataTesting.h"
#include "GroceryRules/testdata/OrderStack.h"
#include "Platform/Base/ProcessTesting.h"

namespace Brenmoor::Grocery {
namespace {

namespace fs = std::filesystem;
using Lattice::Testing::Call;
using Lattice::Testing::Outcome;
using Platform::ComPtr;
using Testing::Expect;

class ModelWithoutLists : public Testing::OrderStackTest {
protected:
    // The sample's model, and "Chain": the same without the lists.
    std::string RegistryText() const override {
        std::ifstream in(fs::path(SHOP_DATA) / "shop.xml");
        std::string model{std::istreambuf_iterator<char>(in), {}};
        for (const char* part : {R"(<object name="OrderChange">[\s\S]*?</object>)",
                                 R"(<relationship name="Changes"[\s\S]*?</relationship>)"})
            model = std::regex_replace(model, std::regex(part), "");
        model = std::regex_replace(model, std::regex(R"(<model name="Shop">)"),
                                   R"(<model name="Chain">)");
        const fs::path chain = env_ / "chain.xml";
        std::ofstream(chain) << model;
        return OrderStackTest::RegistryText() +
               "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Chain]\n"
               "\"RepositoryPath\"=\"" +
               chain.string() + "\"\n";
    }

    static ComPtr<IDispatch> Object(const char16_t* model, const char16_t* object) {
        ComPtr<IDispatch> created = Lattice::Testing::Create(u"Brenmoor.ZORObject");
        EXPECT_EQ(Call(created.Get(), u"Init", {model, object}).hr, S_OK);
        return created;
    }
    static Outcome CheckOut(const char16_t* model, const char16_t* basketPath, LONG order) {
        ComPtr<IDispatch> basket = Object(model, u"Basket");
        EXPECT_EQ(Call(basket.Get(), u"Load", {basketPath, false}).Text(), u"-1");
        return Call(basket.Get(), u"BasketToOrder", {Long(order)});
    }
    static Outcome Cancel(const char16_t* model, LONG order) {
        return Call(Object(model, u"Order").Get(), u"CancelOrder", {Long(order), Long(4)});
    }
};

// dora's checkout and its cancellation, then fern's checkout, in one process of each
// kind of data: the same outcome, and one warning where the data keep no lists.
TEST_F(ModelWithoutLists, ChecksOutAndCancelsAsWithTheListsAndWarnsOncePerProcess) {
    struct Case {
        const char* name;
        const char16_t* model;
        bool table;  // the lists' table is there
        size_t warnings;
    } const cases[] = {{"lists", u"Shop", true, 0},
                       {"a model without lists", u"Chain", true, 1},
                       {"data without the lists' table", u"Shop", false, 1}};
    for (const Case& c : cases) {
        const std::string name = c.name;
        fs::remove_all(env_ / "shop");
        fs::copy(fs::path(SHOP_DATA) / "shop", env_ / "shop", fs::copy_options::recursive);
        if (!c.table) fs::remove(env_ / "shop" / "tblOrderChange");
        Brenmoor::Testing::Pipe report;
        const pid_t shopper = Brenmoor::Testing::Spawn([&] {
            const Outcome placed = CheckOut(c.model, u"[@BasketID=20]", 20);
            if (placed.hr != S_OK || placed.Text() != u"20") return 2;
            Check({{u"Order", u"[@OrderID=20]", u"Status", u"2"},
                   {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"7"},
                   {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"40"},
                   {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"1"},
                   {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"<none>"}},
                  name + " placed");
            if (Cancel(c.model, 20).hr != S_OK) return 3;
            Check({{u"Order", u"[@OrderID=20]", u"Status", u"4"},
                   {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
                   {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"},
                   {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"<none>"}},
                  name + " cancelled");
            if (CheckOut(c.model, u"[@BasketID=24]", 25).hr != S_OK) return 4;
            report.Send(static_cast<char>(Strata::Testing::Warnings().size()));
            for (const std::u16string& warning : Strata::Testing::Warnings())
                report.SendText(Platform::WideToUtf8(warning));
            return ::testing::Test::HasFailure() ? 5 : 0;
        });
        EXPECT_EQ(Brenmoor::Testing::WaitChild(shopper), 0) << name;
        EXPECT_EQ(static_cast<size_t>(report.Receive(0, 99)), c.warnings) << name;
        if (c.warnings == 0) continue;
        const std::string warning = report.ReceiveText(0);
        EXPECT_NE(warning.find(Platform::WideToUtf8(c.model) + " keeps no order change lists"),
                  std::string::npos)
            << warning;
    }
}

// A lists' table that is there but cannot be read refuses the checkout before anything is
// taken: passing over a list it may hold would make that list's changes twice.
TEST_F(ModelWithoutLists, ATableOfListsThatCannotBeReadRefusesTheCheckoutBeforeAnythingIsTaken) {
    std::ofstream(env_ / "shop" / "tblOrderChange", std::ios::trunc) << "not a table";
    const Outcome refused = CheckOut(u"Shop", u"[@BasketID=20]", 20);
    EXPECT_EQ(refused.hr, DISP_E_EXCEPTION);
    EXPECT_NE(refused.description.find(u"tblOrderChange"), std::u16string::npos)
        << Platform::WideToUtf8(refused.description);
    Check({{u"Order", u"[@OrderID=20]", u"Status", u"1"},
           {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
           {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"},
           {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"5"}},
          "unreadable table");
}

}  // namespace
}  // namespace Brenmoor::Grocery
