// A promotion set filled row by row, over stand-in business objects: the cases the basket
// passes do not reach (the basket tests cover the sets' effects on the real stack).
#include "GroceryRules/PromoSet.h"

#include <gtest/gtest.h>

#include <memory>

#include "GroceryRules/testdata/FakeBusinessObjects.h"

namespace Brenmoor::Grocery {
namespace {

namespace Basic = Platform::Basic;
using Platform::ComPtr;
using Testing::Data;
using Testing::Row;

class PromoSetRules : public Testing::BusinessObjectsTest {
protected:
    void SetUp() override {
        BusinessObjectsTest::SetUp();
        // Item 1 is unavailable; items 2 and 3 cost 10.00 a unit.
        const auto item = [](LONG itemNo, Value available, double quantity) {
            return Row({{u"ItemNo", Value(itemNo)},
                        {u"IsAvailable", available},
                        {u"ItemUnitID", Value(LONG{1})},
                        {u"UnitID", Value(LONG{1})},
                        {u"Price", Value(Currency::FromDouble(10))},
                        {u"Quantity", Value(quantity)}});
        };
        Data().rows[u"Basket/Items"] = {item(1, Value::Null(), 4), item(2, Value(true), 5),
                                        item(3, Value(true), 4)};
        ComPtr<IDispatch> collection = Caller(u"Basket/Items");
        ASSERT_TRUE(Load(collection.Get(), u""));
        ComPtr<IDispatch> basket = Caller(u"Basket", Row({{u"Items", Value(collection.Get())}}));
        items_ = std::make_unique<BasketItems>(basket.Get());
    }

    // A promotion row of set 7 naming `itemNo`, with the set's terms.
    static ComPtr<IDispatch> PromoRow(
        LONG itemNo, std::initializer_list<std::pair<const char16_t*, Value>> terms) {
        Testing::Properties row = Row(terms);
        row[u"itemno"] = Value(itemNo);
        row[u"promosetid"] = Value(LONG{7});
        return ComPtr<IDispatch>(new Testing::FakeBusinessObject(std::move(row)));
    }

    std::unique_ptr<BasketItems> items_;
};

// The unavailable item's row is left out, so the next row becomes the base row.
TEST_F(PromoSetRules, AnUnavailableFirstRowLeavesTheSetToTheNextRow) {
    PromoSet set;
    const ComPtr<IDispatch> first = PromoRow(1, {{u"Quantity", Value(3.0)}});
    set.AddPromo(first.Get(), *items_);
    EXPECT_EQ(set.SetID(), 0);
    EXPECT_TRUE(set.Promos().empty());
    EXPECT_FALSE(set.IsSetValid());

    const ComPtr<IDispatch> second = PromoRow(2, {{u"Quantity", Value(3.0)}});
    set.AddPromo(second.Get(), *items_);
    EXPECT_EQ(set.SetID(), 7);
    ASSERT_EQ(set.Promos().size(), 1u);
    EXPECT_EQ(set.Promos().front().Get(), second.Get());
    EXPECT_FALSE(set.IsSetValid());  // a quantity set waits to be declared complete
    set.SetQuantityPromoValidity();
    EXPECT_TRUE(set.IsSetValid());
    EXPECT_EQ(set.CalcSetMultiplier(), 1);  // 5 units in threes
}

TEST_F(PromoSetRules, ARowNamingNoItemIsError1003) {
    PromoSet set;
    const ComPtr<IDispatch> row = PromoRow(9, {{u"Quantity", Value(3.0)}});
    try {
        set.AddPromo(row.Get(), *items_);
        FAIL();
    } catch (const Basic::Error& error) {
        EXPECT_EQ(error.Number(), Basic::ObjectError(1003));
        EXPECT_EQ(error.Source(), u"PromoSet::AddPromo()");
        EXPECT_EQ(error.Description(), u"Could not locate basket item for promo");
    }
    EXPECT_EQ(set.SetID(), 0);
}

// A fixed-price set without a threshold gets 0 and is valid whatever its cost; a cost
// set below its threshold is not.
TEST_F(PromoSetRules, CostSetThresholds) {
    PromoSet fixed;
    const ComPtr<IDispatch> fixedRow = PromoRow(2, {{u"PromoType", Value(LONG{51})}});
    fixed.AddPromo(fixedRow.Get(), *items_);
    EXPECT_TRUE(fixed.IsFixedPricePromo());
    EXPECT_EQ(Basic::CCur(Basic::Get(fixedRow.Get(), u"CostThreshold")), Currency());
    EXPECT_TRUE(fixed.IsSetValid());

    PromoSet cost;
    const ComPtr<IDispatch> costRow = PromoRow(
        2, {{u"PromoType", Value(LONG{2})}, {u"CostThreshold", Value(Currency::FromDouble(60))}});
    cost.AddPromo(costRow.Get(), *items_);
    EXPECT_FALSE(cost.IsSetValid());  // 50.00 of 60.00
    const ComPtr<IDispatch> more = PromoRow(3, {});
    cost.AddPromo(more.Get(), *items_);
    EXPECT_TRUE(cost.IsSetValid());  // 90.00
}

TEST_F(PromoSetRules, CalcSetMultiplier) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char16_t*, Value>> terms;
        LONG multiplier;
    } const cases[] = {
        {"9 units in threes", {{u"Quantity", Value(3.0)}}, 3},
        {"9 units, at most 6 counted",
         {{u"Quantity", Value(3.0)}, {u"MaxQuantity", Value(6.0)}},
         2},
        {"a MaxQuantity of 0 caps nothing",
         {{u"Quantity", Value(3.0)}, {u"MaxQuantity", Value(0.0)}},
         3},
        {"a Quantity of 0", {{u"Quantity", Value(0.0)}}, 0},
        {"cost set without CostMultiplier", {{u"Discount", Value(0.5)}}, 0},
        // 90.00 capped at 50, less 5, in steps of 10: 4.5.
        {"cost 90.00 between 5 and 50 in tens",
         {{u"CostMultiplier", Value(10.0)},
          {u"CostFrom", Value(Currency::FromDouble(5))},
          {u"CostTo", Value(Currency::FromDouble(50))}},
         4},
        {"cost 90.00 from 90",
         {{u"CostMultiplier", Value(10.0)}, {u"CostFrom", Value(Currency::FromDouble(90))}},
         0},
    };
    for (const Case& c : cases) {
        PromoSet set;
        const ComPtr<IDispatch> base = PromoRow(2, c.terms);
        const ComPtr<IDispatch> other = PromoRow(3, c.terms);
        set.AddPromo(base.Get(), *items_);
        set.AddPromo(other.Get(), *items_);
        EXPECT_EQ(set.CalcSetMultiplier(), c.multiplier) << c.name;
    }
}

}  // namespace
}  // namespace Brenmoor::Grocery
