// Checkout and cancellation survive a writer killed at any moment.
//
// EveryAcknowledgedStepSurvivesAKilledWriter: a forked writer checks dora's basket out
// into her order 20, cancels alice's placed order 21, then cancels order 20, and is
// killed (SIGKILL) after a seeded random delay; a fresh process then reads the shop, which
// must hold every step the writer had acknowledged. RepeatAfterKill: a step killed so
// and repeated ends as if it had run once, cut short nowhere.
//
// KilledAtAChange: dora's checkout, or the cancellation of the order it placed, killed
// at a seeded one of the changes it makes to the disk (FaultAtAChange.h), so that
// every point of the run is reached however busy the machine is; a fresh process then
// does what the shop's pages do next (cancels what is left, checks out again, shows the
// basket) and finds dora's points, the slot's places and her favourites as one whole
// run, or none, leaves them, her basket and one placed order never both, and no list
// left behind. SecondShopper: the same kills with fern, another customer of the slot,
// checking out and cancelling before the kill and after it: the slot's places, dora's and
// fern's points and favourites end as whole runs leave them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "GroceryRules/testdata/FaultAtAChange.h"
#include "GroceryRules/testdata/OrderStack.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Basic/Error.h"
#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace {

namespace fs = std::filesystem;
namespace Basic = Platform::Basic;
using namespace Brenmoor::Testing;
using Lattice::Testing::Call;
using Platform::ComPtr;
using Platform::Basic::Value;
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
    // The shop as the test starts it: a copy of the sample's, or of `template_`.
    void ResetShop() {
        fs::remove_all(env_ / "shop");
        fs::copy(template_, env_ / "shop", fs::copy_options::recursive);
    }
    fs::path template_ = fs::path(SHOP_DATA) / "shop";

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
            {u"Places", 0, 1, -1, 0, -1, nullptr},
            {u"Points", 20, 0, 30, 0, 10, nullptr},
            {u"CountPurchase", 20, 3, 3, 5, -1, u"2026-12-15"},
            {u"BasketLine", 0, 3, 1, 0, -1, nullptr},
            {u"BasketLine", 0, 1, 2, 0, -1, nullptr},
            {u"Basket", 20, 1, 0, 0, -1, u"2026-12-10"},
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
    // The list's last row: the basket's, after its two lines.
    static constexpr LONG kBasketRow = 7;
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
    EXPECT_EQ(ListRow(kBasketRow), u"Basket");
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
    // As checkout.asp: a new order in slot 1, and the basket checked out into it; the
    // order's number, or why it was refused.
    static std::u16string CheckOut(IDispatch* basket) {
        ComPtr<IDispatch> order = New(u"Order");
        for (const auto& [name, value] :
             {std::pair{u"CustomerID", Long(20)}, {u"DeliveryID", Long(1)}, {u"Status", Long(1)}})
            Lattice::Testing::Put(order.Get(), name, value);
        Call(order.Get(), u"Save");
        const auto placed =
            Call(basket, u"BasketToOrder", {Lattice::Testing::Get(order.Get(), u"OrderID").value});
        if (placed.hr == S_OK) return placed.Text();
        // The rule's text, as the basket business object's schema method quotes it.
        const std::u16string quoted = u"Description=[";
        const size_t from = placed.description.find(quoted) + quoted.size();
        return placed.description.substr(from, placed.description.find(u']', from) - from);
    }
    // The checkout of order 20 asked for again (a call whose answer was lost).
    static std::u16string CheckOutAgain(IDispatch* basket) {
        return Call(basket, u"BasketToOrder", {Long(20)}).Text();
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
    EXPECT_EQ(ListRow(kBasketRow), u"<none>");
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
        // The list has ordered the basket: a new order finds nothing left to order, and
        // the checkout of order 20 asked for again answers with it.
        FirstCall{"checkout", &CutShortThenFirstCall::CheckOut,
                  u"Basket has nothing that can be ordered", kPlacedOnce},
        FirstCall{"checkout_again", &CutShortThenFirstCall::CheckOutAgain, u"20", kPlacedOnce},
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

// ---- Killed at a change to the disk, then what the pages do next --------------------

constexpr int kChangeKills = 100;
constexpr LONG kDora = 20, kFern = 13;

// dora's part of the shop (customer 20, basket 20 in store 1, slot 1, her wine: product
// 3), as a fresh process reads it.
struct DoraShop {
    int placed = 0;         // her orders in state 2
    int items = 0;          // the items of her stored basket; -1 in an expectation: any
    std::u16string points;  // her LoyaltyPoints
    std::u16string places;  // the places left in slot 1
    std::u16string wine;    // the orders her favourite wine counts ("<none>": none)
    int pending = 0;        // rows of order change lists, anyone's; -1 as items

    bool Matches(const DoraShop& found) const {
        return placed == found.placed && (items < 0 || items == found.items) &&
               points == found.points && places == found.places && wine == found.wine &&
               (pending < 0 || pending == found.pending);
    }
    std::string Text() const {
        return "placed " + std::to_string(placed) + ", basket items " + std::to_string(items) +
               ", points " + Platform::WideToUtf8(points) + ", places " +
               Platform::WideToUtf8(places) + ", wine " + Platform::WideToUtf8(wine) +
               ", list rows " + std::to_string(pending);
    }
};

// Before her checkout; once it is made; once it is made and its order cancelled.
const DoraShop kBeforeCheckout{0, 2, u"10", u"8", u"<none>", 0};
const DoraShop kCheckedOut{1, 0, u"40", u"7", u"1", 0};
const DoraShop kCancelled{0, 0, u"10", u"8", u"<none>", 0};
// Whatever of her orders was cancelled, her basket either way.
const DoraShop kAllCancelled{0, -1, u"10", u"8", u"<none>", 0};
// Checked out, by the run killed or by the page after it: a page that finds her basket
// empty calls no rule, so a list left with its last change made may wait for the next.
const DoraShop kCheckedOutOnce{1, 0, u"40", u"7", u"1", -1};

// Where in a checkout or a cancellation of dora's order 20 a kill landed, as the shop
// tells it afterwards.
enum Landing { kNotBegun, kFilled, kListed, kDone, kLandings };
constexpr const char* kLandingNames[kLandings] = {
    "before the run's list (a checkout's: before the order's items)",
    "the order filled, no list yet", "its list written", "after the whole run"};

class KilledAtAChange : public CheckoutCrash {
public:
    static LONG Count(IDispatch* collection) {
        return Basic::CLng(Basic::Get(collection, u"Count"));
    }
    static ComPtr<IDispatch> Rows(const char16_t* relationship, const std::u16string& path) {
        ComPtr<IDispatch> rows = Lattice::Testing::Create(u"Brenmoor.ZORCollection");
        Basic::Call(rows.Get(), u"Init", {Value(u"Shop"), Value(relationship)});
        Basic::Call(rows.Get(), u"Load", {Value(path), Value(false)});
        return rows;
    }
    static std::u16string Number(LONG value) { return Platform::Utf8ToWide(std::to_string(value)); }
    // The customer's orders in one of `states`.
    static std::vector<LONG> OrdersIn(LONG customer, std::initializer_list<LONG> states) {
        std::vector<LONG> found;
        const ComPtr<IDispatch> orders =
            Rows(u"Customer/Orders", u"[@CustomerID=" + Number(customer) + u"]");
        for (const Value& held : Basic::Elements(orders.Get())) {
            IDispatch* order = Basic::ObjectOf(held);
            const Value status = Basic::Get(order, u"Status");
            for (LONG state : states) {
                if (Basic::IsTrue(Basic::Eq(status, Value(state))))
                    found.push_back(Basic::CLng(Basic::Get(order, u"OrderID")));
            }
        }
        return found;
    }
    static DoraShop Read() {
        DoraShop shop;
        shop.placed = static_cast<int>(OrdersIn(kDora, {2}).size());
        shop.items = Count(Rows(u"Basket/Items", u"[@BasketID=20]").Get());
        shop.points = StoredValue(u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints");
        shop.places = StoredValue(u"Delivery", u"[@DeliveryID=1]", u"SlotCount");
        shop.wine = StoredValue(u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders");
        shop.pending = Count(Rows(u"Order/Changes", u"Shop/Order/Changes[@OrderID>0]").Get());
        return shop;
    }
    // Where a run that leaves order 20 in state `done` was killed; `fills`: the run fills
    // the order first (a checkout).
    static Landing LandingOf(LONG done, bool fills) {
        if (Count(Rows(u"Order/Changes", u"[@OrderID=20]").Get()) > 0) return kListed;
        ComPtr<IDispatch> order = Stored(u"Order", u"[@OrderID=20]");
        if (Basic::IsTrue(Basic::Eq(Basic::Get(order.Get(), u"Status"), Value(done)))) return kDone;
        return fills && Count(Rows(u"Order/Items", u"[@OrderID=20]").Get()) > 0 ? kFilled
                                                                                : kNotBegun;
    }

    // What orders.asp does for a customer: has the rules finish her lists (a costing of
    // her basket), then cancels each order it offers a Cancel for.
    static void CancelWhatIsLeft(LONG customer) {
        Basic::Call(Stored(u"Basket", u"[@CustomerID=" + Number(customer) + u"]").Get(),
                    u"GetBasketItemsCost");
        for (LONG order : OrdersIn(customer, {1, 2}))
            Basic::Call(New(u"Order").Get(), u"CancelOrder", {Value(order), Value(LONG{4})});
    }
    static void CancelWhatIsLeft() { CancelWhatIsLeft(kDora); }
    // The order record checkout.asp makes for a customer's order in slot 1, with its slot.
    static LONG NewOrder(LONG customer) {
        ComPtr<IDispatch> order = New(u"Order");
        Basic::Put(order.Get(), u"CustomerID", Value(customer));
        Basic::Put(order.Get(), u"DeliveryID", Value(LONG{1}));
        Basic::Put(order.Get(), u"OrderDate", Basic::Now());
        Basic::Put(order.Get(), u"Status", Value(LONG{1}));
        Basic::Call(order.Get(), u"Save");
        const LONG id = Basic::CLng(Basic::Get(order.Get(), u"OrderID"));
        ComPtr<IDispatch> held = New(u"OrderDelivery");
        Basic::Put(held.Get(), u"OrderID", Value(id));
        Basic::Put(held.Get(), u"DeliveryID", Value(LONG{1}));
        Basic::Call(held.Get(), u"Save");
        return id;
    }
    // What checkout.asp does when a customer places an order in slot 1: a new order, and
    // the checkout of her stored basket into it.
    static void PlaceOrder(LONG customer, LONG basketId) {
        ComPtr<IDispatch> basket = Stored(u"Basket", u"[@BasketID=" + Number(basketId) + u"]");
        try {
            Basic::Call(basket.Get(), u"BasketToOrder", {Value(NewOrder(customer))});
        } catch (const Basic::Error& e) {
            // The page says so: a checkout finished first has ordered every line.
            if (e.Description().find(u"Basket has nothing that can be ordered") ==
                std::u16string::npos)
                throw;
        }
    }
    // dora's checkout.asp: with items in her stored basket, an order placed from them.
    static void CheckOutAgain() {
        if (Count(Rows(u"Basket/Items", u"[@BasketID=20]").Get()) == 0) return;
        PlaceOrder(kDora, 20);
    }
    // What basket.asp does: the items shown, the basket costed in place and saved.
    static void ShowBasket() {
        ComPtr<IDispatch> basket = Stored(u"Basket", u"[@BasketID=20]");
        Basic::Get(basket.Get(), u"Items");
        Basic::Call(basket.Get(), u"CalcPromos", {Value(false)});
        Basic::Call(basket.Get(), u"Save");
    }

    // What comes next after a kill, in a fresh process: the pages' steps, then what the
    // shop holds, given where the kill landed; empty when that is what it must hold.
    struct Next {
        const char* name;
        std::function<std::string(Landing)> after;
    };
    // A page for dora, and what her shop must hold after it, given where the kill landed:
    // whole (the run made or not); and, when the page was a checkout, after cancelling what
    // is left too.
    static Next DoraNext(const char* name, void (*page)(),
                         bool (*holds)(Landing landing, const DoraShop& shop), bool thenCancel) {
        return {name, [=](Landing landing) -> std::string {
                    page();
                    const DoraShop after = Read();
                    if (!holds(landing, after))
                        return "after " + std::string(name) + ": " + after.Text();
                    if (!thenCancel) return "";
                    CancelWhatIsLeft();
                    const DoraShop cancelled = Read();
                    if (kAllCancelled.Matches(cancelled)) return "";
                    return "cancelled after " + std::string(name) + ": " + cancelled.Text();
                }};
    }

    // The killed run (`step`, in a child, killed at change `at` of it; 0: none) and
    // what a fresh process finds after `next`; empty when the shop holds what it must.
    // `landings` counts where the kill landed (LandingOf `done`, `fills`).
    static std::string KillThenNext(int (*step)(), long at, const Next& next, LONG done, bool fills,
                                    int* landings) {
        const pid_t writer = Spawn([&] {
            Testing::FaultAtAChange disk(at);
            Platform::ScopedFileSystem use(&disk);
            return step();
        });
        const int ended = WaitChild(writer);
        if (ended != kSignalled && ended != 0) return "writer exit " + std::to_string(ended);
        Pipe report;
        const pid_t checker = Spawn([&] {
            try {
                const Landing landing = LandingOf(done, fills);
                report.Send(static_cast<char>('0' + landing));
                const std::string wrong = next.after(landing);
                if (wrong.empty()) return 0;
                report.SendText(wrong);
            } catch (const Basic::Error& e) {
                // Short: the pipe holds it until the child has ended.
                report.SendText(next.name + std::string(": ") +
                                Platform::WideToUtf8(e.Description()).substr(0, 600));
            }
            return 1;
        });
        const int exit = WaitChild(checker);
        const char landed = report.Receive(0);
        if (landed < '0' || landed >= '0' + kLandings) return "checker " + std::to_string(exit);
        ++landings[landed - '0'];
        if (exit == 0) return "";
        return "killed " + std::string(kLandingNames[landed - '0']) + ", checker " +
               std::to_string(exit) + ": " + report.ReceiveText(0);
    }

    // The changes a whole run of `step` makes to the disk.
    static long ChangesOf(int (*step)()) {
        Pipe<long> changes;
        const pid_t writer = Spawn([&] {
            Testing::FaultAtAChange disk(0);
            {
                Platform::ScopedFileSystem use(&disk);
                if (step() != 0) return 1;
            }
            changes.Send(disk.Changes());
            return 0;
        });
        EXPECT_EQ(WaitChild(writer), 0);
        return changes.Receive(0, 0);
    }

    // Kills `step` kChangeKills times, at changes spread over its whole run (one drawn at
    // random from each stretch of it, seeded), each followed by one of `nexts` in turn.
    void KillEverywhere(int (*step)(), const std::vector<Next>& nexts, LONG done, bool fills,
                        unsigned seed) {
        ResetShop();
        const long changes = ChangesOf(step);
        ASSERT_GT(changes, 0);
        std::mt19937 random(seed);
        int landings[kLandings] = {};
        for (int kill = 0; kill < kChangeKills; ++kill) {
            const long from = 1 + changes * kill / kChangeKills;
            const long to = std::max(from, changes * (kill + 1) / kChangeKills);
            const long at = from + static_cast<long>(random() % (to - from + 1));
            const Next& next = nexts[kill % nexts.size()];
            ResetShop();
            const std::string found = KillThenNext(step, at, next, done, fills, landings);
            EXPECT_EQ(found, "") << "seed " << seed << ", kill " << kill << " at change " << at
                                 << " of " << changes << ", then " << next.name;
        }
        std::string where;
        for (int l = 0; l < kLandings; ++l)
            where += std::string(kLandingNames[l]) + ": " + std::to_string(landings[l]) + "; ";
        RecordProperty("landings", where);
        RecordProperty("changes", std::to_string(changes));
    }

public:
    static int CheckOutDora() {
        return Call(Stored(u"Basket", u"[@BasketID=20]").Get(), u"BasketToOrder", {Long(20)}).hr ==
                       S_OK
                   ? 0
                   : 2;
    }
    static int CancelDora() {
        return Call(New(u"Order").Get(), u"CancelOrder", {Long(20), Long(4)}).hr == S_OK ? 0 : 3;
    }
};

// A checkout killed anywhere: what is left cancelled gives back exactly what it took;
// checking out again places one order, never a second; showing the basket finishes it
// or leaves it unmade, never half.
TEST_F(KilledAtAChange, ACheckoutEndsWholeOrNotAtAllForWhatComesNext) {
    const std::vector<Next> nexts = {
        DoraNext(
            "cancelling what is left", &CancelWhatIsLeft,
            [](Landing, const DoraShop& shop) { return kAllCancelled.Matches(shop); }, false),
        DoraNext(
            "checking out again", &CheckOutAgain,
            [](Landing, const DoraShop& shop) { return kCheckedOutOnce.Matches(shop); }, true),
        DoraNext(
            "showing the basket", &ShowBasket,
            [](Landing landing, const DoraShop& shop) {
                return (landing >= kListed ? kCheckedOut : kBeforeCheckout).Matches(shop);
            },
            false),
    };
    KillEverywhere(&CheckOutDora, nexts, 2, true, 20261217);
}

// The cancellation of her placed order killed anywhere: whatever comes next for her
// finishes it, and everything is given back once.
TEST_F(KilledAtAChange, ACancellationEndsWholeForWhatComesNext) {
    ASSERT_EQ(WaitChild(Spawn(&CheckOutDora)), 0);
    fs::remove_all(env_ / "placed");
    fs::copy(env_ / "shop", env_ / "placed", fs::copy_options::recursive);
    template_ = env_ / "placed";
    const std::vector<Next> nexts = {
        DoraNext(
            "cancelling what is left, then showing the basket",
            [] {
                CancelWhatIsLeft();
                ShowBasket();
            },
            [](Landing, const DoraShop& shop) { return kCancelled.Matches(shop); }, false),
        // Killed before its list, the cancellation never was: her order stays placed.
        DoraNext(
            "showing the basket", &ShowBasket,
            [](Landing landing, const DoraShop& shop) {
                return (landing >= kListed ? kCancelled : kCheckedOut).Matches(shop);
            },
            false),
    };
    KillEverywhere(&CancelDora, nexts, 4, false, 20261218);
}

// dora's checkout killed as it comes to take her place: its list written, her order 20
// placed, nothing else made. A caller that runs no rule first adds cheddar to her basket;
// her next checkout finishes the first, which removes the lines it ordered, and orders the
// cheddar alone into the order it was given, which a repeat then answers with.
TEST_F(KilledAtAChange, ALineAddedAfterACutShortCheckoutIsOrderedAloneByTheNext) {
    const pid_t writer = Spawn([] {
        Testing::FaultAtAChange disk(std::string("tblDelivery"));
        Platform::ScopedFileSystem use(&disk);
        return CheckOutDora();
    });
    ASSERT_EQ(WaitChild(writer), kSignalled);
    ASSERT_EQ(LandingOf(2, true), kListed);
    ComPtr<IDispatch> cheddar = New(u"BasketItem");
    for (const auto& [name, value] :
         {std::pair<const char16_t*, Value>{u"BasketID", Value(LONG{20})},
          {u"ItemNo", Value(LONG{3})},
          {u"ProductID", Value(LONG{2})},
          {u"CustomerID", Value(kDora)},
          {u"IsAvailable", Value(true)},
          {u"ItemUnitID", Value(LONG{2})},
          {u"UnitID", Value(LONG{2})},
          {u"Price", Value(LONG{4})},
          {u"Quantity", Value(LONG{1})}})
        Basic::Put(cheddar.Get(), name, value);
    Basic::Call(cheddar.Get(), u"Save");

    const LONG order = NewOrder(kDora);
    const std::u16string made = Number(order), at = u"[@OrderID=" + made + u"]";
    const std::u16string itsCheddar = at + u"[@ItemNo=3]", itsWine = at + u"[@ItemNo=1]";
    ComPtr<IDispatch> basket = Stored(u"Basket", u"[@BasketID=20]");
    EXPECT_EQ(Call(basket.Get(), u"BasketToOrder", {Long(order)}).Text(), made);
    const std::vector<Expect> placed = {
        {u"Order", u"[@OrderID=20]", u"Status", u"2"},
        {u"OrderItem", u"[@OrderID=20][@ItemNo=1]", u"ProductID", u"3"},
        {u"OrderItem", u"[@OrderID=20][@ItemNo=3]", u"ProductID", u"<none>"},
        {u"Order", at.c_str(), u"Status", u"2"},
        {u"OrderItem", itsCheddar.c_str(), u"ProductID", u"2"},
        {u"OrderItem", itsWine.c_str(), u"ProductID", u"<none>"},
        {u"BasketItem", u"[@BasketID=20][@ItemNo=1]", u"Quantity", u"<none>"},
        {u"BasketItem", u"[@BasketID=20][@ItemNo=3]", u"Quantity", u"<none>"},
        {u"Delivery", u"[@DeliveryID=1]", u"SlotCount", u"6"},
        {u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders", u"1"},
        {u"Favourite", u"[@CustomerID=20][@ProductID=2]", u"NumberOfOrders", u"1"}};
    OrderStackTest::Check(placed, "checked out");
    const LONG points = 10 + 30 + Basic::CLng(Value(StoredValue(u"Order", at, u"LoyaltyPoints")));
    EXPECT_EQ(StoredValue(u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints"), Number(points));

    basket = Stored(u"Basket", u"[@BasketID=20]");
    EXPECT_EQ(Call(basket.Get(), u"BasketToOrder", {Long(order)}).Text(), made);
    OrderStackTest::Check(placed, "asked again");
    EXPECT_EQ(StoredValue(u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints"), Number(points));
}

// ---- Another shopper using the slot between the kill and what dora does next ----------

// What slot 1 ties together, as a fresh process reads it: its places, dora's part (her
// placed orders, points and wine) and fern's (customer 13, whose basket 24 of milk,
// product 1, checks out with her coupons).
struct SlotShop {
    size_t doraPlaced = 0, fernPlaced = 0;
    std::u16string places, doraPoints, doraWine, fernPoints, fernMilk;
    int pending = 0;  // rows of order change lists, anyone's
    // The marks of places changes in the slots' table ("" for none, null or empty): each
    // goes as its list finishes.
    std::u16string marks;

    bool operator==(const SlotShop&) const = default;
    std::string Text() const {
        const auto text = [](const std::u16string& value) { return Platform::WideToUtf8(value); };
        return "places " + text(places) + "; dora: placed " + std::to_string(doraPlaced) +
               ", points " + text(doraPoints) + ", wine " + text(doraWine) + "; fern: placed " +
               std::to_string(fernPlaced) + ", points " + text(fernPoints) + ", milk " +
               text(fernMilk) + "; list rows " + std::to_string(pending) + ", marks " + text(marks);
    }
};

// The shop once each shopper's order is placed or not, every list finished.
SlotShop Whole(bool dora, bool fern) {
    return {dora ? 1u : 0u,
            fern ? 1u : 0u,
            Platform::Utf8ToWide(std::to_string(8 - int{dora} - int{fern})),
            dora ? u"40" : u"10",
            dora ? u"1" : u"<none>",
            u"0",
            fern ? u"1" : u"<none>",
            0,
            u""};
}

class SecondShopper : public KilledAtAChange {
public:
    static SlotShop ReadSlot() {
        SlotShop shop;
        shop.doraPlaced = OrdersIn(kDora, {2}).size();
        shop.fernPlaced = OrdersIn(kFern, {2}).size();
        shop.places = StoredValue(u"Delivery", u"[@DeliveryID=1]", u"SlotCount");
        shop.doraPoints = StoredValue(u"Customer", u"[@CustomerID=20]", u"LoyaltyPoints");
        shop.doraWine =
            StoredValue(u"Favourite", u"[@CustomerID=20][@ProductID=3]", u"NumberOfOrders");
        shop.fernPoints = StoredValue(u"Customer", u"[@CustomerID=13]", u"LoyaltyPoints");
        shop.fernMilk =
            StoredValue(u"Favourite", u"[@CustomerID=13][@ProductID=1]", u"NumberOfOrders");
        shop.pending = Count(Rows(u"Order/Changes", u"Shop/Order/Changes[@OrderID>0]").Get());
        shop.marks = StoredValue(u"DeliveryPlaces", u"[@DeliveryID=1]", u"ChangesMade");
        if (shop.marks == u"<null>") shop.marks.clear();
        return shop;
    }
    static void FernChecksOut() { PlaceOrder(kFern, 24); }
    static void FernCancels() { CancelWhatIsLeft(kFern); }
    static void DoraCancels() { CancelWhatIsLeft(kDora); }
    static int FernChecksOutAlone() {
        FernChecksOut();
        return 0;
    }

    // The steps of the shoppers after the kill, and whether dora's order stays placed and
    // fern's, given whether dora's killed run counts as made.
    static Next Then(const char* name, std::vector<void (*)()> steps,
                     std::pair<bool, bool> (*placed)(bool made)) {
        return {name, [=](Landing landing) -> std::string {
                    for (void (*step)() : steps) step();
                    const auto [dora, fern] = placed(landing >= kListed);
                    const SlotShop found = ReadSlot();
                    if (found == Whole(dora, fern)) return "";
                    return std::string(name) + ": " + found.Text() + " where it must hold " +
                           Whole(dora, fern).Text();
                }};
    }

protected:
    // The shop the killed runs start from: the sample's after `before`, run in a child.
    void StartAfter(const std::vector<int (*)()>& before) {
        for (int (*step)() : before) ASSERT_EQ(WaitChild(Spawn(step)), 0);
        fs::remove_all(env_ / "start");
        fs::copy(env_ / "shop", env_ / "start", fs::copy_options::recursive);
        template_ = env_ / "start";
    }
};

// One of dora's runs killed at each stretch of its changes to the disk, fern using the
// same slot before and after the kill, then what dora does next.
struct Interleaving {
    const char* name;
    std::vector<int (*)()> before;  // the runs the shop has seen before
    int (*killed)();                // dora's run that is killed
    bool checkout;                  // it is a checkout (else the cancellation of her order)
    std::vector<KilledAtAChange::Next> nexts;
    unsigned seed;
};

void PrintTo(const Interleaving& interleaving, std::ostream* out) { *out << interleaving.name; }

class SlotSharedAcrossAKill : public SecondShopper,
                              public ::testing::WithParamInterface<Interleaving> {};

TEST_P(SlotSharedAcrossAKill, TakesAndGivesBackEachPlaceOnce) {
    const Interleaving& c = GetParam();
    StartAfter(c.before);
    KillEverywhere(c.killed, c.nexts, c.checkout ? 2 : 4, c.checkout, c.seed);
}

// Who holds a placed order at the end, given whether dora's killed run counts as made.
std::pair<bool, bool> DoraIfCheckedOutFernToo(bool made) { return {made, true}; }
std::pair<bool, bool> DoraIfCheckedOutFernNot(bool made) { return {made, false}; }
std::pair<bool, bool> OnlyFern(bool) { return {false, true}; }
std::pair<bool, bool> Nobody(bool) { return {false, false}; }
std::pair<bool, bool> DoraUnlessCancelledFernToo(bool made) { return {!made, true}; }
std::pair<bool, bool> DoraUnlessCancelledFernNot(bool made) { return {!made, false}; }

INSTANTIATE_TEST_SUITE_P(
    SecondShopper, SlotSharedAcrossAKill,
    ::testing::Values(
        // dora's checkout killed; fern checks out into the slot; dora's basket page, or
        // dora cancels.
        Interleaving{
            "checkout_then_fern_checks_out",
            {},
            &KilledAtAChange::CheckOutDora,
            true,
            {SecondShopper::Then("fern checks out, then dora's basket page",
                                 {&SecondShopper::FernChecksOut, &SecondShopper::ShowBasket},
                                 &DoraIfCheckedOutFernToo),
             SecondShopper::Then("fern checks out, then dora cancels what is left",
                                 {&SecondShopper::FernChecksOut, &SecondShopper::DoraCancels},
                                 &OnlyFern)},
            20261219},
        // fern checked out first; dora's checkout killed; then fern cancels, or dora
        // does, or both.
        Interleaving{
            "fern_placed_then_checkout",
            {&SecondShopper::FernChecksOutAlone},
            &KilledAtAChange::CheckOutDora,
            true,
            {SecondShopper::Then("fern cancels, then dora's basket page",
                                 {&SecondShopper::FernCancels, &SecondShopper::ShowBasket},
                                 &DoraIfCheckedOutFernNot),
             SecondShopper::Then("dora cancels what is left", {&SecondShopper::DoraCancels},
                                 &OnlyFern),
             SecondShopper::Then("fern cancels, then dora cancels what is left",
                                 {&SecondShopper::FernCancels, &SecondShopper::DoraCancels},
                                 &Nobody)},
            20261220},
        // dora's placed order: its cancellation killed; fern checks out; dora's page.
        Interleaving{
            "cancellation_then_fern_checks_out",
            {&KilledAtAChange::CheckOutDora},
            &KilledAtAChange::CancelDora,
            false,
            {SecondShopper::Then("fern checks out, then dora's basket page",
                                 {&SecondShopper::FernChecksOut, &SecondShopper::ShowBasket},
                                 &DoraUnlessCancelledFernToo)},
            20261221},
        // both placed: dora's cancellation killed; fern cancels; dora's page.
        Interleaving{"fern_placed_then_cancellation",
                     {&KilledAtAChange::CheckOutDora, &SecondShopper::FernChecksOutAlone},
                     &KilledAtAChange::CancelDora,
                     false,
                     {SecondShopper::Then("fern cancels, then dora's basket page",
                                          {&SecondShopper::FernCancels, &SecondShopper::ShowBasket},
                                          &DoraUnlessCancelledFernNot)},
                     20261222}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Brenmoor::Grocery
