// Checkout and cancellation survive a writer killed at any moment: a forked writer
// checks dora's basket out into her order 20, cancels alice's placed order 21, then
// cancels order 20, and is killed (SIGKILL) after a seeded random delay; a fresh process
// then reads the shop, which must hold every step the writer had acknowledged. A step
// cut short may leave part of itself (the rules save as they go, with no transaction),
// so what it touches is not checked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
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
};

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

}  // namespace
}  // namespace Brenmoor::Grocery
