// Checkout and cancellation survive a writer killed at any moment: a forked writer
// checks dora's basket out into her order 20, cancels alice's placed order 21, then
// cancels order 20, and is killed (SIGKILL) after a seeded random delay; a fresh process
// then reads the shop, which must hold every step the writer had acknowledged. A step
// cut short may leave part of itself, so what it touches is not checked there; the
// same step repeated must then end as if it had run once, cut short nowhere.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "GroceryRules/testdata/OrderStack.h"
#include "Platform/Base/ProcessTesting.h"

namespace Brenmoor::Grocery {
namespace {

namespace fs = std::filesystem;
using namespace Brenmoor::Testing;
using Lattice::Testing::Call;
using Platform::ComPtr;
using Testing::Expect;

constexpr int kKills = 16;
constexpr int kRepeatKills = 100;

// What the shop holds once that many steps were acknowledged, of what the next step,
// which may have been cut short, leaves alone.
const std::vector<Expect> kAfter[] = {
    {{u"Order", u"[@OrderID=21]", u"Status", u"2"},
     {u"Customer", u"[@CustomerID=1]", u"LoyaltyPoints", u"120"},
     {u"Delivery", u"[@DeliveryID=20]", u"SlotCount", u"5"}},
    {{u"Order", u"[@OrderID=20]", u"Status", u"2"},
     {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"ProductID", u"3"},
     {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"7"},
     {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"40"},
     {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"1"},
     {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"<none>"}},
    {{u"Order", u"[@OrderID=21]", u"Status", u"4"},
     {u"Customer", u"[@CustomerID=1]", u"LoyaltyPoints", u"80"},
     {u"Delivery", u"[@DeliveryID=20]", u"SlotCount", u"6"},
     {u"Favourite", u"[@CustomerID=1][@ProductID=1]", u"NumberOfOrders", u"<none>"},
     {u"Favourite", u"[@CustomerID=1][@ProductID=3]", u"NumberOfOrders", u"2"},
     {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"ProductID", u"3"},
     {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"<none>"}},
    {{u"Order", u"[@OrderID=20]", u"Status", u"4"},
     {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
     {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"},
     {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"<none>"},
     {u"Order", u"[@OrderID=21]", u"Status", u"4"},
     {u"Delivery", u"[@DeliveryID=20]", u"SlotCount", u"6"}},
};
constexpr int kSteps = 3;

class CheckoutCrash : public Testing::OrderStackTest {
protected:
    void ResetShop() {
        fs::remove_all(env_ / "shop");
        fs::copy(fs::path(SHOP_DATA) / "shop", env_ / "shop", fs::copy_options::recursive);
    }

    // The writer's steps, an acknowledgement ('a') after each; its exit code.
    static int Write(const Pipe<>& acks) {
        if (Call(Stored(u"Basket", u"[@BasketID=20]").Get(), u"BasketToOrder", {Long(20)}).hr !=
            S_OK)
            return 2;
        acks.Send('a');
        for (LONG order : {21, 20}) {
            if (Call(New(u"Order").Get(), u"CancelOrder", {Long(order), Long(4)}).hr != S_OK)
                return 3;
            acks.Send('a');
        }
        return 0;
    }

    // Runs a writer and kills it after `delay` (none: lets it finish); the steps it
    // acknowledged.
    static int RunWriter(std::chrono::microseconds delay, bool kill) {
        Pipe acks;
        const pid_t writer = Spawn([&] { return Write(acks); });
        const int exit = kill ? KillAfter(writer, delay) : WaitChild(writer, 60000);
        EXPECT_TRUE(exit == 0 || (kill && exit == kSignalled)) << "writer exit " << exit;
        return static_cast<int>(acks.Drain().size());
    }

    // In a fresh process: empty when the shop holds what `acknowledged` steps leave,
    // else the first difference.
    static std::string Check(int acknowledged) {
        Pipe report;
        const pid_t checker = Spawn([&] {
            for (const Expect& e : kAfter[acknowledged]) {
                const std::u16string found = StoredValue(e.object, e.path, e.property);
                if (found == e.value) continue;
                report.SendText(Platform::WideToUtf8(std::u16string(e.object) + e.path + u"." +
                                                     e.property + u" is " + found));
                return 3;
            }
            return 0;
        });
        const int exit = WaitChild(checker, 60000);
        return exit == 0 ? "" : "checker " + std::to_string(exit) + ": " + report.ReceiveText(0);
    }

public:
    // The steps a writer repeats after a kill; 0 when they went through.
    static int CheckOut() {
        // dora's basket, then fern's with her coupons (one used up, one rewarding a new one).
        for (auto [basket, order] : {std::pair{20, 20}, {24, 25}}) {
            const std::u16string path =
                u"[@BasketID=" + Platform::Utf8ToWide(std::to_string(basket)) + u"]";
            if (Call(Stored(u"Basket", path).Get(), u"BasketToOrder", {Long(order)}).hr != S_OK)
                return 2;
        }
        return 0;
    }

    static int Cancel() {
        // alice's placed order 21: 40 points, a place in slot 20, her wine (3 orders) and milk
        // (1: the favourite goes).
        return Call(New(u"Order").Get(), u"CancelOrder", {Long(21), Long(4)}).hr == S_OK ? 0 : 3;
    }

protected:
    // Runs `step` in a child, killed `delay` after it starts when `kill`; the time it took.
    static std::chrono::microseconds RunStep(int (*step)(), std::chrono::microseconds delay,
                                             bool kill) {
        Pipe started;
        const pid_t writer = Spawn([&] {
            started.Send('s');
            return step();
        });
        EXPECT_EQ(started.Receive(60000), 's');
        const auto start = std::chrono::steady_clock::now();
        const int exit = kill ? KillAfter(writer, delay) : WaitChild(writer, 120000);
        EXPECT_TRUE(exit == 0 || (kill && exit == kSignalled)) << "writer exit " << exit;
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }

    // What the shop holds of what the steps change, read by a fresh process: the
    // customers', with their orders (deep), favourites and coupons, the store's slots and
    // the baskets checked out (deep), with the times of day written (order and purchase
    // dates) left out.
    static std::string ShopState(const fs::path& scratch) {
        struct Read {
            const char16_t* member;  // Select for a relationship's objects, else SelectObject
            std::u16string path;
            bool deep;
        };
        std::vector<Read> reads = {{u"Select", u"Shop/Store[@StoreID=1]/Deliveries", false}};
        for (const char16_t* customer : {u"1", u"13", u"20"}) {
            const std::u16string at =
                u"Shop/Customer[@CustomerID=" + std::u16string(customer) + u"]";
            reads.push_back({u"SelectObject", at, false});
            reads.push_back({u"Select", at + u"/Orders", true});
            reads.push_back({u"Select", at + u"/Favourites", false});
            reads.push_back({u"Select", at + u"/Coupons", false});
        }
        for (const char16_t* basket : {u"Shop/Basket[@BasketID=20]", u"Shop/Basket[@BasketID=24]"})
            reads.push_back({u"SelectObject", basket, true});

        const fs::path file = scratch / "state.xml";
        const pid_t reader = Spawn([&] {
            std::ofstream out(file);
            ComPtr<IDispatch> strata = Lattice::Testing::Create(kStrataProgId);
            for (const Read& r : reads) {
                std::vector<CoreLibrary::CVariant> args = {r.path.c_str(), r.deep};
                if (r.member == std::u16string_view(u"Select")) args.insert(args.begin(), u"");
                const Lattice::Testing::Outcome read = Call(strata.Get(), r.member, args);
                out << Platform::WideToUtf8(read.hr == S_OK ? read.Text() : read.description)
                    << "\n";
                if (read.hr != S_OK) return 5;
            }
            return out.good() ? 0 : 4;
        });
        const int exit = WaitChild(reader, 60000);
        std::ifstream in(file);
        const std::string state{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(exit, 0) << state;
        static const std::regex dates("(OrderDate|FirstPurchaseDate|LastPurchaseDate)=\"[^\"]*\"");
        return std::regex_replace(state, dates, "$1=\"\"");
    }
};

// A step killed at a seeded random point and then repeated ends as one run of it does:
// nothing taken or given back twice, nothing missing.
struct Repeated {
    const char* name;
    int (*step)();
};

// The test's name in listings: its bytes would hold addresses that change from run to run.
void PrintTo(const Repeated& repeated, std::ostream* out) { *out << repeated.name; }

class RepeatAfterKill : public CheckoutCrash, public ::testing::WithParamInterface<Repeated> {};

TEST_P(RepeatAfterKill, EndsAsOneRunOfIt) {
    const Repeated& c = GetParam();
    const unsigned seed = 20261216;
    ResetShop();
    const std::chrono::microseconds window = RunStep(c.step, {}, false);
    const std::string once = ShopState(env_.dir().path());
    ASSERT_NE(once.find("<Order "), std::string::npos);
    std::mt19937 delays(seed);
    for (int kill = 0; kill < kRepeatKills; ++kill) {
        ResetShop();
        const std::chrono::microseconds delay(delays() % std::max<long long>(window.count(), 1));
        RunStep(c.step, delay, true);
        RunStep(c.step, {}, false);
        const std::string state = ShopState(env_.dir().path());
        if (state == once) continue;
        const auto differ = std::mismatch(state.begin(), state.end(), once.begin(), once.end());
        const size_t at = static_cast<size_t>(differ.first - state.begin());
        const size_t from = at > 300 ? at - 300 : 0;
        ADD_FAILURE() << "seed " << seed << ", kill " << kill << " after " << delay.count()
                      << " us: the repeated step leaves\n"
                      << state.substr(from, 600) << "\nwhere one run leaves\n"
                      << once.substr(from, 600);
    }
}

INSTANTIATE_TEST_SUITE_P(CheckoutCrash, RepeatAfterKill,
                         ::testing::Values(Repeated{"checkout", &CheckoutCrash::CheckOut},
                                           Repeated{"cancellation", &CheckoutCrash::Cancel}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckoutCrash, EveryAcknowledgedStepSurvivesAKilledWriter) {
    // The kill window: the time of a whole run.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunWriter({}, false), kSteps);
    const auto window = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(Check(kSteps), "");

    const unsigned seed = 20261215;
    std::mt19937 delays(seed);
    for (int kill = 0; kill < kKills; ++kill) {
        ResetShop();
        const std::chrono::microseconds delay(delays() % std::max<long long>(window.count(), 1));
        const int acknowledged = RunWriter(delay, true);
        EXPECT_EQ(Check(acknowledged), "")
            << "seed " << seed << ", kill " << kill << " after " << delay.count() << " us, "
            << acknowledged << " steps acknowledged";
    }
}

// ---- A checkout cut short after its list was written -------------------------------

// dora's checkout into order 20 as a kill right after its list was written leaves it: the
// order filled (her wine, 30 points) and still waiting, its list of what placing it
// changes, nothing of that made yet.
class CutShortCheckout : public Testing::OrderStackTest {
protected:
    void SetUp() override {
        OrderStackTest::SetUp();
        ComPtr<IDispatch> order = Stored(u"Order", u"[@OrderID=20]");
        ASSERT_EQ(Lattice::Testing::Put(order.Get(), u"LoyaltyPoints", Long(30)).hr, S_OK);
        ComPtr<IDispatch> wine =
            Call(Lattice::Testing::Get(order.Get(), u"Items").Object().Get(), u"AddNew").Object();
        ASSERT_TRUE(wine);
        for (const auto& [name, value] : {std::pair{u"OrderID", Long(20)},
                                          {u"ItemNo", Long(1)},
                                          {u"ProductID", Long(3)},
                                          {u"Quantity", Long(5)}})
            ASSERT_EQ(Lattice::Testing::Put(wine.Get(), name, value).hr, S_OK);
        ASSERT_EQ(Call(order.Get(), u"Save").hr, S_OK);
        struct Row {
            const char16_t* kind;
            LONG customer, target;
            double amount, quantity;
            LONG before;  // -1: null
            const char16_t* date;
        } const rows[] = {
            {u"Status", 0, 0, 2, 0, -1, nullptr},
            {u"Places", 0, 1, -1, 0, 8, nullptr},
            {u"Points", 20, 0, 30, 0, 10, nullptr},
            {u"CountPurchase", 20, 3, 3, 5, -1, u"2026-12-15"},
            {u"Basket", 20, 1, 0, 0, 2, u"2026-12-10"},
        };
        ComPtr<IDispatch> list = Lattice::Testing::Create(u"Brenmoor.ZORCollection");
        ASSERT_EQ(Call(list.Get(), u"Init", {u"Shop", u"Order/Changes"}).hr, S_OK);
        LONG number = 0;
        for (const Row& r : rows) {
            ComPtr<IDispatch> row = Call(list.Get(), u"AddNew").Object();
            ASSERT_TRUE(row);
            const auto put = [&](const char16_t* name, const CoreLibrary::CVariant& value) {
                ASSERT_EQ(Lattice::Testing::Put(row.Get(), name, value).hr, S_OK) << "put";
            };
            put(u"OrderID", Long(20));
            put(u"ChangeNo", Long(++number));
            put(u"Kind", r.kind);
            if (r.customer != 0) put(u"CustomerID", Long(r.customer));
            if (r.target != 0) put(u"TargetID", Long(r.target));
            if (r.amount != 0) put(u"Amount", CoreLibrary::CVariant(r.amount, VT_R8));
            if (r.quantity != 0) put(u"Quantity", CoreLibrary::CVariant(r.quantity, VT_R8));
            if (r.before >= 0) put(u"ValueBefore", Long(r.before));
            if (r.date != nullptr) put(u"ChangeDate", r.date);
        }
        ASSERT_EQ(Call(list.Get(), u"Save").hr, S_OK);
    }
    static std::u16string ListRow(LONG changeNo) {
        return StoredValue(
            u"OrderChange",
            u"[@OrderID=20][@ChangeNo=" + Platform::Utf8ToWide(std::to_string(changeNo)) + u"]",
            u"Kind");
    }
};

// Another customer's checkout is none of dora's business: her list stays.
TEST_F(CutShortCheckout, AnotherCustomersCheckoutLeavesTheList) {
    const auto placed =
        Call(Stored(u"Basket", u"[@BasketID=24]").Get(), u"BasketToOrder", {Long(25)});
    ASSERT_EQ(placed.hr, S_OK) << Platform::WideToUtf8(placed.description);
    Check({{u"Order", u"[@OrderID=20]", u"Status", u"1"},
           {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"}},
          "fern's checkout");
    EXPECT_EQ(ListRow(5), u"Basket");
}

// Whatever the rules do next for dora, her list is finished first: the order placed once,
// her basket emptied once, and the call then works on what that leaves.
struct FirstCall {
    const char* name;
    // The call, on dora's basket as the pages hold it (loaded from the store); its result.
    std::u16string (*call)(IDispatch* basket);
    std::u16string result;
    std::vector<Expect> after;
};

class CutShortThenFirstCall : public CutShortCheckout,
                              public ::testing::WithParamInterface<FirstCall> {
public:
    // The items read, then costed.
    static std::u16string ItemsCost(IDispatch* basket) {
        Lattice::Testing::Get(basket, u"Items");
        return Call(basket, u"GetBasketItemsCost").Text();
    }
    // As basket.asp: the items shown, the basket costed and saved; the items it costed.
    static std::u16string Promotions(IDispatch* basket) {
        Lattice::Testing::Get(basket, u"Items");
        Call(basket, u"CalcPromos", {false});
        Call(basket, u"Save");
        return Lattice::Testing::Get(Lattice::Testing::Get(basket, u"Items").Object().Get(),
                                     u"Count")
            .Text();
    }
    // As checkout.asp: a new order in slot 1, and the basket checked out into it.
    static std::u16string CheckOut(IDispatch* basket) {
        ComPtr<IDispatch> order = New(u"Order");
        for (const auto& [name, value] :
             {std::pair{u"CustomerID", Long(20)}, {u"DeliveryID", Long(1)}, {u"Status", Long(1)}})
            Lattice::Testing::Put(order.Get(), name, value);
        Call(order.Get(), u"Save");
        return Call(basket, u"BasketToOrder",
                    {Lattice::Testing::Get(order.Get(), u"OrderID").value})
            .Text();
    }
    static std::u16string CancelIt(IDispatch*) {
        return Call(New(u"Order").Get(), u"CancelOrder", {Long(20), Long(4)}).Text();
    }
};

void PrintTo(const FirstCall& first, std::ostream* out) { *out << first.name; }

TEST_P(CutShortThenFirstCall, FinishesTheListFirst) {
    const FirstCall& c = GetParam();
    ComPtr<IDispatch> basket = Stored(u"Basket", u"[@BasketID=20]");
    EXPECT_EQ(c.call(basket.Get()), c.result);
    Check(c.after, c.name);
    EXPECT_EQ(ListRow(1), u"<none>");
    EXPECT_EQ(ListRow(5), u"<none>");
}

// Placed by the list: one place taken, 30 points, her wine counted, her basket emptied.
const std::vector<Expect> kPlacedOnce = {
    {u"Order", u"[@OrderID=20]", u"Status", u"2"},
    {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"7"},
    {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"40"},
    {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"1"},
    {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"<none>"}};

INSTANTIATE_TEST_SUITE_P(
    CutShortCheckout, CutShortThenFirstCall,
    ::testing::Values(
        // The basket the page holds is the one the list emptied: nothing left to cost.
        FirstCall{"basket_costs", &CutShortThenFirstCall::ItemsCost, u"0", kPlacedOnce},
        FirstCall{"promotions", &CutShortThenFirstCall::Promotions, u"0", kPlacedOnce},
        // The list has ordered the basket: the checkout says so and orders it no more.
        FirstCall{"checkout", &CutShortThenFirstCall::CheckOut, u"20", kPlacedOnce},
        // Placed by the list, then cancelled: everything given back once.
        FirstCall{
            "cancel",
            &CutShortThenFirstCall::CancelIt,
            u"-1",
            {{u"Order", u"[@OrderID=20]", u"Status", u"4"},
             {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"8"},
             {u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints", u"10"},
             {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"<none>"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Brenmoor::Grocery
