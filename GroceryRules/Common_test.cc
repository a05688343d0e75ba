#include "GroceryRules/Common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "GroceryRules/testdata/FakeBusinessObjects.h"

namespace Brenmoor::Grocery {
namespace {

namespace Basic = Platform::Basic;
using Testing::Data;
using Testing::Row;

// The number of the Error the call raises, 0 when it raises none.
template <class Action>
LONG RaisedBy(Action&& action) {
    try {
        action();
    } catch (const Basic::Error& error) {
        return error.Number();
    }
    return 0;
}

TEST(GroceryCommon, TruncateToLongCutsTowardZeroWithinThirtyTwoBits) {
    struct Case {
        double value;
        LONG whole;
        LONG error;
    } const cases[] = {
        {2.9, 2, 0},
        {-2.9, -2, 0},
        {7.9999, 7, 0},
        {4.5, 4, 0},
        {2147483647.9, 2147483647, 0},
        {-2147483648.9, -2147483647 - 1, 0},
        {2147483648.0, 0, Basic::kOverflow},
        {1.5e20, 0, Basic::kOverflow},  // text would cut "1.5E+20" to 1
        {-2147483649.0, 0, Basic::kOverflow},
        {std::nan(""), 0, Basic::kOverflow},
    };
    for (const Case& c : cases) {
        LONG whole = 0;
        EXPECT_EQ(RaisedBy([&] { whole = TruncateToLong(c.value); }), c.error) << c.value;
        EXPECT_EQ(whole, c.whole) << c.value;
    }
}

// Money is rounded to the cent a half cent away from zero, once converted to Currency (to
// the ten-thousandth, ties to even: the double 7.095 is 7.0949999..., read as 7.0950).
TEST(GroceryCommon, CentsRoundHalfACentAwayFromZero) {
    const struct {
        double amount, cents;
    } cases[] = {
        {1.332, 1.33},   {1.335, 1.34},   {1.325, 1.33},   {-1.325, -1.33},
        {-1.324, -1.32}, {0.005, 0.01},   {-0.004, 0},     {7.095, 7.10},
        {46.165, 46.17}, {2.00005, 2.00}, {0.00505, 0.01}, {0.00494, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cents(Value(c.amount)), Currency::FromDouble(c.cents)) << c.amount;
}

TEST(GroceryCommon, ErrorsCarryTheirNumberSourceAndStringTableText) {
    try {
        RaiseError(1001, u"Customer::Login()");
        FAIL();
    } catch (const Basic::Error& error) {
        EXPECT_EQ(static_cast<DWORD>(error.Result()), 0x800403E9u);
        EXPECT_EQ(error.Source(), u"Customer::Login()");
        EXPECT_EQ(error.Description(), u"Customer Login ID does not exist");
    }
    EXPECT_EQ(ErrorText(1005), u"Whole basket promos should not have related basket items");
    EXPECT_EQ(ErrorText(1006), u"User does not have administrator priviledges");
}

class ItemCost : public Testing::BusinessObjectsTest {
protected:
    void SetUp() override {
        BusinessObjectsTest::SetUp();
        Data().rows[u"Store/Units"] = {
            Row({{u"UnitID", Value(LONG{1})}, {u"ConvertRate", Value(1.0)}}),
            Row({{u"UnitID", Value(LONG{2})}, {u"ConvertRate", Value(1000.0)}}),
            Row({{u"UnitID", Value(LONG{3})}, {u"ConvertRate", Value(1.0)}}),
            Row({{u"UnitID", Value(LONG{4})}, {u"ConvertRate", Value(0.0)}}),
        };
    }
    // A basket item; a null value is left out.
    static Platform::ComPtr<IDispatch> Item(Value available, Value itemUnit, Value unit,
                                            Value price, Value quantity, Value reduction) {
        return Caller(u"BasketItem", Row({{u"IsAvailable", available},
                                          {u"ItemUnitID", itemUnit},
                                          {u"UnitID", unit},
                                          {u"Price", price},
                                          {u"Quantity", quantity},
                                          {u"PromoReduction", reduction}}));
    }
    static size_t UnitLoads() {
        return std::count(Data().log.begin(), Data().log.end(), u"Load Store/Units");
    }
};

TEST_F(ItemCost, PriceTimesQuantityConvertedBetweenUnitsLessTheReduction) {
    const Value yes(true), null = Value::Null();
    const auto money = [](double amount) { return Value(Currency::FromDouble(amount)); };
    const auto id = [](LONG n) { return Value(n); };
    struct Case {
        const char* name;
        Platform::ComPtr<IDispatch> item;
        double cost;
    } const cases[] = {
        {"equal units", Item(yes, id(1), id(1), money(1.25), Value(3.0), null), 3.75},
        {"kilogram price, grams sold", Item(yes, id(3), id(2), money(4), Value(500.0), null), 2.0},
        {"price unit of rate 0", Item(yes, id(1), id(4), money(3), Value(2.0), null), 0},
        {"rate 0 less the reduction", Item(yes, id(1), id(4), money(3), Value(2.0), money(0.5)),
         -0.5},
        {"unavailable", Item(null, id(1), id(1), money(6.5), Value(1.0), money(0.5)), -0.5},
        {"unavailable, no reduction", Item(null, id(1), id(1), money(6.5), Value(1.0), null), 0},
        {"a null unit is no difference", Item(yes, null, id(2), money(2), Value(3.0), null), 6},
        {"reduction", Item(yes, id(1), id(1), money(1.25), Value(3.0), money(1)), 2.75},
        {"333 g at 4.00 per kg", Item(yes, id(3), id(2), money(4), Value(333.0), null), 1.33},
        {"a half cent", Item(yes, id(1), id(1), money(0.125), Value(1.0), null), 0.13},
        {"a half cent off", Item(yes, id(1), id(1), money(1.25), Value(1.0), money(0.125)), 1.13},
        {"a half cent below nothing", Item(null, id(1), id(1), money(1), Value(1.0), money(0.125)),
         -0.13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetItemCost(c.item.Get()), Currency::FromDouble(c.cost)) << c.name;
    }
}

// A checkout orders an item only when it is available and its units convert: a rate of 0
// on either side would cost it nothing.
TEST_F(ItemCost, AnItemIsOrderableWhenAvailableInUnitsThatConvert) {
    const Value yes(true), null = Value::Null(), price(Currency::FromDouble(3));
    const auto id = [](LONG n) { return Value(n); };
    struct Case {
        const char* name;
        Platform::ComPtr<IDispatch> item;
        bool orderable;
    } const cases[] = {
        {"equal units", Item(yes, id(1), id(1), price, Value(2.0), null), true},
        {"kilogram price, grams sold", Item(yes, id(3), id(2), price, Value(500.0), null), true},
        {"a null unit is no difference", Item(yes, null, id(4), price, Value(2.0), null), true},
        {"equal units of rate 0", Item(yes, id(4), id(4), price, Value(2.0), null), true},
        {"price unit of rate 0", Item(yes, id(1), id(4), price, Value(2.0), null), false},
        {"sold in a unit of rate 0", Item(yes, id(4), id(1), price, Value(2.0), null), false},
        {"unavailable", Item(null, id(1), id(1), price, Value(2.0), null), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOrderable(c.item.Get()), c.orderable) << c.name;
    auto missing = Item(yes, Value(LONG{9}), Value(LONG{1}), price, Value(1.0), null);
    EXPECT_EQ(RaisedBy([&] { IsOrderable(missing.Get()); }), Basic::kObjectNotSet);
}

TEST_F(ItemCost, AUnitMissingFromTheTableIsObjectNotSet) {
    auto item = Item(Value(true), Value(LONG{9}), Value(LONG{1}), Value(Currency::FromDouble(1)),
                     Value(1.0), Value::Null());
    EXPECT_EQ(RaisedBy([&] { GetItemCost(item.Get()); }), Basic::kObjectNotSet);
    auto noPrice =
        Item(Value(true), Value(LONG{1}), Value(LONG{1}), Value::Null(), Value(1.0), Value::Null());
    EXPECT_EQ(RaisedBy([&] { GetItemCost(noPrice.Get()); }), Basic::kInvalidUseOfNull);
}

// The unit table is read once per call of a public member, however many items need a
// conversion and whatever calls it makes inside (a checkout calls the basket's costing),
// and never kept from one call to the next: a synchronisation may change the units in
// between. (It was kept for as long as the thread lived: a rate changed under a running
// host was never seen.) Outside any call each cost reads it afresh.
TEST_F(ItemCost, TheUnitTableIsReadOncePerCall) {
    const auto cost = [] {
        auto item = Item(Value(true), Value(LONG{3}), Value(LONG{2}),
                         Value(Currency::FromDouble(4)), Value(500.0), Value::Null());
        EXPECT_EQ(GetItemCost(item.Get()), Currency::FromDouble(2));
    };
    {
        const RulesCall call;
        for (int i = 0; i < 3; ++i) cost();
        const RulesCall nested;
        cost();
    }
    EXPECT_EQ(UnitLoads(), 1u);
    {
        const RulesCall next;
        cost();
    }
    EXPECT_EQ(UnitLoads(), 2u);
    cost();
    cost();
    EXPECT_EQ(UnitLoads(), 4u);
}

// Whether products are sold is read from the store's products, those of near numbers in one
// load (products 1 to 3, then 40 and 41): a product that does not load is withdrawn, one
// whose IsVisible is False hidden, a null shows. Each product is read once per call, never
// kept from one call to the next; outside a call each use reads afresh.
TEST_F(ItemCost, ProductsAreReadOncePerCallInRunsOfNearNumbers) {
    const auto product = [](LONG id, Value visible) {
        return Row({{u"ProductID", Value(id)}, {u"IsVisible", visible}});
    };
    Data().rows[u"Store/Products[@ProductID>=1 and @ProductID<=3]"] = {product(1, Value(true)),
                                                                       product(3, Value(false))};
    Data().rows[u"Store/Products[@ProductID>=40 and @ProductID<=41]"] = {
        product(41, Value::Null())};
    const auto loads = [] {
        return std::count_if(Data().log.begin(), Data().log.end(), [](const std::u16string& l) {
            return l.rfind(u"Load Store/Products", 0) == 0;
        });
    };
    const Platform::ComPtr<IDispatch> basket = Caller(u"Basket");
    const std::vector<bool> sold = {true, false, false, false, true};
    {
        const RulesCall call;
        EXPECT_EQ(AreSold(basket.Get(), {1, 3, 40, 2, 41}), sold);
        EXPECT_EQ(loads(), 2);
        EXPECT_EQ(AreSold(basket.Get(), {41, 1, 3}), (std::vector<bool>{true, true, false}));
        EXPECT_EQ(loads(), 2);
    }
    EXPECT_EQ(AreSold(basket.Get(), {1, 3, 40, 2, 41}), sold);
    EXPECT_EQ(loads(), 4);
}

}  // namespace
}  // namespace Brenmoor::Grocery
