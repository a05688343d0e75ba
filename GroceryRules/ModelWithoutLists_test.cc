// A chain's own data need not keep order change lists: the sample shop's model without
// them (no object OrderChange, no relationship Order/Changes), as the model "Chain" over
// the same tables, or the sample's model over data without the lists' table, in any store
// tables live in (a folder, a container volume, a compound file). Costing, checkout and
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
#include "ContainerFS/trn.h"
#include "FileLibrary/CFileLib.h"
#include "FileLibrary/CompoundStorage.h"
#include "GroceryRules/testdata/OrderStack.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Registry/Registry.h"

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

    enum class Store { kFolder, kVolume, kCompoundFile };

    // The sample's tables, the lists' one only when `lists`, in a new store of that kind,
    // registered as the shop's data.
    void PutTables(Store store, bool lists) {
        const fs::path location = env_ / (store == Store::kFolder   ? "shop"
                                          : store == Store::kVolume ? "shop.trn"
                                                                    : "shop.cf");
        fs::remove_all(location);
        const std::u16string wide = Platform::Utf8ToWide(location.string());
        if (store == Store::kFolder) fs::create_directory(location);
        if (store == Store::kVolume) {
            ASSERT_EQ(trn_mkfsW(wide.c_str(), u"", 3, 1, 0x200000, 256, 0), 0);
        }
        if (store == Store::kCompoundFile) {
            std::unique_ptr<FileLibrary::IStorage> root;
            ASSERT_EQ(
                FileLibrary::StgCreateDocfile(
                    wide.c_str(), FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE, &root),
                S_OK);
        }
        for (const fs::directory_entry& table :
             fs::directory_iterator(fs::path(SHOP_DATA) / "shop")) {
            const std::string name = table.path().filename().string();
            if (!lists && name == "tblOrderChange") continue;
            std::ifstream in(table.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            std::unique_ptr<FileLibrary::CAbcFile> file(
                FileLibrary::CFileLib::getFile(wide.c_str()));
            file->SetFileName(Platform::Utf8ToWide(name).c_str());
            ASSERT_TRUE(file->Replace(bytes.data(), static_cast<DWORD>(bytes.size()))) << name;
        }
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            location.string() + "\"\n");
    }

    static ComPtr<IDispatch> Object(const char16_t* model, const char16_t* object) {
        ComPtr<IDispatch> created = Lattice::Testing::Create(u"Brenmoor.ZORObject");
        EXPECT_EQ(Call(created.Get(), u"Init", {model, object}).hr, S_OK);
        return created;
    }
    static ComPtr<IDispatch> Basket(const char16_t* model, const char16_t* basketPath) {
        ComPtr<IDispatch> basket = Object(model, u"Basket");
        EXPECT_EQ(Call(basket.Get(), u"Load", {basketPath, false}).Text(), u"-1");
        return basket;
    }
    static Outcome CheckOut(const char16_t* model, const char16_t* basketPath, LONG order) {
        return Call(Basket(model, basketPath).Get(), u"BasketToOrder", {Long(order)});
    }
    static Outcome Cancel(const char16_t* model, LONG order) {
        return Call(Object(model, u"Order").Get(), u"CancelOrder", {Long(order), Long(4)});
    }
    // Whether the call succeeded; a failure names the step and the refusal's description.
    static bool Done(const Outcome& outcome, const std::string& step) {
        EXPECT_EQ(outcome.hr, S_OK) << step << ": " << Platform::WideToUtf8(outcome.description);
        return outcome.hr == S_OK;
    }
    // dora's checkout and its cancellation, then fern's checkout, each as with the lists;
    // false when one is refused.
    static bool CheckOutAndCancel(const char16_t* model, const std::string& name) {
        const Outcome placed = CheckOut(model, u"[@BasketID=20]", 20);
        if (!Done(placed, name + " checkout") || placed.Text() != u"20") return false;
        Check({{u"Order", u"[@OrderID=20]", u"Status", u"2"},
               {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"7"},
               {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"40"},
               {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"1"},
               {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"<none>"}},
              name + " placed");
        if (!Done(Cancel(model, 20), name + " cancellation")) return false;
        Check({{u"Order", u"[@OrderID=20]", u"Status", u"4"},
               {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
               {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"},
               {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"<none>"}},
              name + " cancelled");
        return Done(CheckOut(model, u"[@BasketID=24]", 25), name + " second checkout");
    }
};

// dora's basket costed, her checkout and its cancellation, then fern's checkout, in one
// process of each kind of data: the same outcome, and one warning where the data keep no
// lists. Without the lists' table in a volume or a compound file, costing and checkout
// failed on the table's open as on any failure; in a compound file, a checkout with or
// without the lists failed on its first write, refused by the reads before it.
TEST_F(ModelWithoutLists, CostsChecksOutAndCancelsAsWithTheListsAndWarnsOncePerProcess) {
    struct Case {
        const char* name;
        const char16_t* model;
        Store store;
        bool table;  // the lists' table is there
        size_t warnings;
    } const cases[] = {
        {"lists", u"Shop", Store::kFolder, true, 0},
        {"a model without lists", u"Chain", Store::kFolder, true, 1},
        {"data without the lists' table", u"Shop", Store::kFolder, false, 1},
        {"lists in a volume", u"Shop", Store::kVolume, true, 0},
        {"a volume without the lists' table", u"Shop", Store::kVolume, false, 1},
        {"lists in a compound file", u"Shop", Store::kCompoundFile, true, 0},
        {"a compound file without the lists' table", u"Shop", Store::kCompoundFile, false, 1},
    };
    std::string listsCost;  // the first case's
    for (const Case& c : cases) {
        const std::string name = c.name;
        PutTables(c.store, c.table);
        if (HasFatalFailure()) return;
        Brenmoor::Testing::Pipe report;
        const pid_t shopper = Brenmoor::Testing::Spawn([&] {
            const Outcome cost =
                Call(Basket(c.model, u"[@BasketID=20]").Get(), u"GetBasketItemsCost");
            report.SendText(cost.hr == S_OK ? Platform::WideToUtf8(cost.Text())
                                            : "failed: " + Platform::WideToUtf8(cost.description));
            if (!CheckOutAndCancel(c.model, name)) return 2;
            report.Send(static_cast<char>(Strata::Testing::Warnings().size()));
            for (const std::u16string& warning : Strata::Testing::Warnings())
                report.SendText(Platform::WideToUtf8(warning));
            return ::testing::Test::HasFailure() ? 5 : 0;
        });
        EXPECT_EQ(Brenmoor::Testing::WaitChild(shopper), 0) << name;
        const std::string cost = report.ReceiveText(0);
        if (listsCost.empty()) listsCost = cost;
        EXPECT_EQ(cost, listsCost) << name;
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
