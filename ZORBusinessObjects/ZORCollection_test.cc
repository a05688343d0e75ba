// ZORCollection as scripts use it: created by ProgID, called late-bound by name only,
// over real table store files through the real data access server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/testdata/LatticeTesting.h"

namespace Brenmoor::Lattice {
namespace {

using namespace Testing;

// Builds the failure code for a number: 13064 is 0x3308 and gives 0x80043308, and 512 gives
// 0x80040200.
constexpr SCODE Status(LONG number) { return static_cast<SCODE>(0x80040000u | number); }
// Makes an index that is a number by type, to be told apart from a position given as text such as
// "2".
CVariant Long(LONG value) { return CVariant(value, static_cast<VARTYPE>(VT_I4)); }

// The tests fill the store with AddShop, work on a collection through late-bound calls, and then
// look at three places: the items the collection shows, the das:state marks in its rawXml, and the
// rows Stored reads back. In these marks an untouched loaded item has 5, a new one 4, a removed
// stored one 1, and one that was changed and then removed 3.
class ZORCollectionTest : public LatticeTest {
protected:
    // Customer 1 with orders 1-4 (totals 5, 10, 15, 20), customer 2 with order 5.
    void AddShop() {
        AddCustomer(u"Ann");
        AddCustomer(u"Bob");
        for (const char16_t* total : {u"5", u"10", u"15", u"20"}) AddOrder(u"1", total);
        // Order 5 belongs to the other customer, so it must stay out of customer 1's collection
        // and survive its saves. It also uses up key 5, so the next order saved is looked for
        // under OrderID 6.
        AddOrder(u"2", u"7");
    }
    // Uses EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that
    // returns a value. On a failed creation the caller gets a null pointer.
    ComPtr<IDispatch> NewCollection(const char16_t* relationship) {
        ComPtr<IDispatch> created = Create(u"Brenmoor.ZORCollection");
        EXPECT_TRUE(created);
        if (created) {
            EXPECT_EQ(Call(created.Get(), u"Init", {u"Shop", relationship}).hr, S_OK);
        }
        return created;
    }
    // Customer 1's orders, loaded.
    ComPtr<IDispatch> Orders() {
        ComPtr<IDispatch> orders = NewCollection(u"Customer/Orders");
        // "-1" is VARIANT_TRUE as text: the load found something.
        EXPECT_EQ(Call(orders.Get(), u"Load", {u"[@CustomerID=1]"}).Text(), u"-1");
        return orders;
    }
    static LONG Count(IDispatch* collection) {
        return static_cast<LONG>(Get(collection, u"Count").value);
    }
    // The totals of the items, in enumeration order.
    static std::vector<std::u16string> Totals(IDispatch* collection) {
        // Asking for an enumerator restarts the collection's shared position, so Totals begins at
        // the first item whenever it is called, and would disturb an enumeration of the same
        // collection already under way.
        ComPtr<IEnumVARIANT> items = Enumerator(collection);
        std::vector<std::u16string> totals;
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        while (items->Next(1, &item, &fetched) == S_OK) {
            totals.push_back(Get(item.pdispVal, u"Total").Text());
            // Releases the item before the next pass writes over the variant.
            VariantClear(&item);
        }
        return totals;
    }
    // The das:state of the order with that OrderID in an XML text ("" when absent).
    static std::u16string StateOf(const std::u16string& xml, const char16_t* orderId) {
        const size_t at = xml.find(u"OrderID=\"" + std::u16string(orderId) + u"\"");
        if (at == std::u16string::npos) return u"";
        // The space after the name keeps <Orders and <OrderLine from matching.
        const size_t start = xml.rfind(u"<Order ", at);
        // 11 is the length of das:state=" and moves the position on to the value itself.
        const size_t state = xml.find(u"das:state=\"", start) + 11;
        return xml.substr(state, xml.find(u'"', state) - state);
    }
    static ComPtr<IEnumVARIANT> Enumerator(IDispatch* collection) {
        const Outcome newEnum = Get(collection, u"_NewEnum");
        ComPtr<IEnumVARIANT> items;
        const VARIANT* v = newEnum.value;
        // A failed or differently typed answer leaves the pointer null. On success the query takes
        // a reference of its own, so the enumerator stays alive after newEnum is gone.
        if (v->vt == VT_UNKNOWN && v->punkVal != nullptr)
            v->punkVal->QueryInterface(IID_IEnumVARIANT, items.ReleaseAndGetVoidAddress());
        return items;
    }
};

TEST_F(ZORCollectionTest, LoadsIndexesFiltersEnumeratesAddsRemovesAndSaves) {
    AddShop();
    ComPtr<IDispatch> orders = Orders();
    EXPECT_EQ(Count(orders.Get()), 4);
    EXPECT_EQ(Totals(orders.Get()), (std::vector<std::u16string>{u"5", u"10", u"15", u"20"}));
    // The predicate spells @total in lower case and still finds Total. The filter is a separate
    // collection, so the count of its source stays at 4.
    ComPtr<IDispatch> big = Call(orders.Get(), u"Filter", {u"[@total > 8]"}).Object();
    EXPECT_EQ(Totals(big.Get()), (std::vector<std::u16string>{u"10", u"15", u"20"}));
    EXPECT_EQ(Count(orders.Get()), 4);

    ComPtr<IDispatch> added = Call(orders.Get(), u"AddNew").Object();
    ASSERT_TRUE(added);
    EXPECT_EQ(Get(added.Get(), u"_ObjectName").Text(), u"Order");
    ASSERT_EQ(Put(added.Get(), u"CustomerID", u"1").hr, S_OK);
    ASSERT_EQ(Put(added.Get(), u"Total", u"30").hr, S_OK);
    // One new and one removed item leave the visible count at 4.
    ASSERT_EQ(Call(orders.Get(), u"Remove", {u"[@orderid=1]"}).hr, S_OK);  // respelt
    EXPECT_EQ(Count(orders.Get()), 4);
    // A removed item stays in rawXml with its mark until the save, which needs it to delete the
    // row. The xml property leaves it out.
    EXPECT_EQ(StateOf(Get(orders.Get(), u"rawXml").Text(), u"1"), u"1");
    EXPECT_EQ(Get(orders.Get(), u"xml").Text().find(u"OrderID=\"1\""), std::u16string::npos);
    ASSERT_EQ(Call(orders.Get(), u"Save").hr, S_OK);

    // The save has deleted order 1, inserted the new order under key 6 and left the other
    // customer's order 5 alone.
    EXPECT_EQ(Stored(u"Shop/Order[@OrderID=1]"), u"");
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=6]").find(u"Total=\"30\""), std::u16string::npos);
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=5]").find(u"Total=\"7\""), std::u16string::npos);
    // After the save the removed item is gone from memory too, and no item keeps state 6.
    const std::u16string raw = Get(orders.Get(), u"rawXml").Text();
    EXPECT_EQ(raw.find(u"OrderID=\"1\""), std::u16string::npos);
    EXPECT_EQ(raw.find(u"das:state=\"6\""), std::u16string::npos);

    // A fresh collection reads the totals from the store again, so they show what was saved and
    // not what the first collection remembers. The second argument of LoadEx sets the order.
    ComPtr<IDispatch> sorted = NewCollection(u"Customer/Orders");
    EXPECT_EQ(Call(sorted.Get(), u"LoadEx", {u"[@CustomerID=1]", u"Total DESC"}).Text(), u"-1");
    EXPECT_EQ(Totals(sorted.Get()), (std::vector<std::u16string>{u"30", u"20", u"15", u"10"}));
}

// Item: whole numbers (also as text) are positions, other texts predicates with the
// schema's spelling of property names.
TEST_F(ZORCollectionTest, ItemFindsByPositionAndByPredicate) {
    AddShop();
    ComPtr<IDispatch> orders = Orders();
    struct Case {
        CVariant index;
        const char16_t* total;  // "" nothing found; null an error
        SCODE status;
    } cases[] = {
        {Long(0), u"5", 0},
        {u"2", u"15", 0},
        {u"[@orderid=4]", u"20", 0},
        {u"[@OrderID=99]", u"", 0},
        {Long(4), nullptr, Status(13064)},
        {Long(-1), nullptr, Status(13064)},
    };
    // Positions count from 0: 0 is the order with total 5, and "2" as text is the third one with
    // 15. With four orders, 4 is the first position past the end. A predicate without a match is
    // no error, unlike a position out of range.
    for (const Case& c : cases) {
        const Outcome item = Get(orders.Get(), u"Item", {c.index});
        if (c.total == nullptr) {
            EXPECT_EQ(item.scode, c.status);
            continue;
        }
        ASSERT_EQ(item.hr, S_OK) << Platform::WideToUtf8(c.total);
        ComPtr<IDispatch> found = item.Object();
        // A null object stands for nothing found and is compared as "".
        EXPECT_EQ(found ? Get(found.Get(), u"Total").Text() : u"", c.total);
    }
    EXPECT_NE(Get(orders.Get(), u"Item", {Long(4)}).description.find(u"Item(4) out of range"),
              std::u16string::npos);
    ComPtr<IDispatch> object = NewObject(u"Shop", u"Order");
    // Item refuses an object as its index, although Remove accepts one.
    EXPECT_TRUE(FAILED(Get(orders.Get(), u"Item", {CVariant(object.Get(), true)}).hr));

    // The default member: orders(1) by position.
    const Outcome byDefault =
        Invoke(orders.Get(), u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Long(1)});
    // Both flags are passed together, as a script engine does for orders(1), where the syntax does
    // not tell a call from an indexed read. Position 1 is the order with total 10.
    EXPECT_EQ(Get(byDefault.Object().Get(), u"Total").Text(), u"10");

    ComPtr<IDispatch> empty = NewCollection(u"Customer/Orders");
    // A collection filled from a root without children has no valid position, so even 0 is out of
    // range.
    ASSERT_EQ(Put(empty.Get(), u"xml", u"<Orders xmlns:das=\"urn:1\" das:state=\"5\"/>").hr, S_OK);
    const Outcome none = Get(empty.Get(), u"Item", {Long(0)});
    EXPECT_EQ(none.scode, Status(13064));
    EXPECT_NE(none.description.find(u"Item(0) out of range"), std::u16string::npos);
}

TEST_F(ZORCollectionTest, RemovalsMarkStoredItemsAndDropNewOnes) {
    AddShop();
    ComPtr<IDispatch> orders = Orders();
    // A changed stored item is kept as 3, a new item goes at once.
    ComPtr<IDispatch> second = Get(orders.Get(), u"Item", {Long(1)}).Object();
    // Changing order 2 first makes its later removal end in state 3 and not in 1.
    ASSERT_EQ(Put(second.Get(), u"Note", u"changed").hr, S_OK);
    ComPtr<IDispatch> added = Call(orders.Get(), u"AddNew").Object();
    EXPECT_EQ(Count(orders.Get()), 5);
    // The new item is passed as an object and goes first. It stood last, so position 1 still means
    // order 2 in the next call.
    ASSERT_EQ(Call(orders.Get(), u"Remove", {CVariant(added.Get(), true)}).hr, S_OK);
    ASSERT_EQ(Call(orders.Get(), u"Remove", {Long(1)}).hr, S_OK);
    // Five items less the new one and order 2.
    EXPECT_EQ(Count(orders.Get()), 3);
    const std::u16string raw = Get(orders.Get(), u"rawXml").Text();
    EXPECT_EQ(StateOf(raw, u"2"), u"3");
    // The new item had no row to delete, so nothing of it is kept for the save.
    EXPECT_EQ(raw.find(u"das:state=\"4\""), std::u16string::npos);
    // Removing what is not there is a success code, not a failure.
    EXPECT_EQ(Call(orders.Get(), u"Remove", {u"[@OrderID=99]"}).hr, S_FALSE);

    // A filter made now keeps the removed item out; RemoveAll of a filter touches only it.
    ComPtr<IDispatch> over8 = Call(orders.Get(), u"Filter", {u"[@Total > 8]"}).Object();
    // Order 2 has total 10 and would match, but it is already marked as removed.
    EXPECT_EQ(Totals(over8.Get()), (std::vector<std::u16string>{u"15", u"20"}));
    ASSERT_EQ(Call(over8.Get(), u"RemoveAll").hr, S_OK);
    // The filter holds the same items as its source, so removing them through over8 marks them in
    // orders, and saving orders deletes their rows.
    const std::u16string marked = Get(orders.Get(), u"rawXml").Text();
    EXPECT_EQ(StateOf(marked, u"1"), u"5");
    EXPECT_EQ(StateOf(marked, u"3"), u"1");
    EXPECT_EQ(StateOf(marked, u"4"), u"1");
    ASSERT_EQ(Call(orders.Get(), u"Save").hr, S_OK);
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=1]"), u"");
    for (const char16_t* gone :
         {u"Shop/Order[@OrderID=2]", u"Shop/Order[@OrderID=3]", u"Shop/Order[@OrderID=4]"})
        EXPECT_EQ(Stored(gone), u"") << Platform::WideToUtf8(gone);
    // Order 1 was outside the filter and is the one item left.
    EXPECT_EQ(Count(orders.Get()), 1);
}

TEST_F(ZORCollectionTest, EnumerationShareOnePositionAndClonesStartAfresh) {
    AddShop();
    ComPtr<IDispatch> orders = Orders();
    ComPtr<IDispatch> filtered = Call(orders.Get(), u"Filter", {u"[@Total < 18]"}).Object();
    ComPtr<IEnumVARIANT> items = Enumerator(filtered.Get());
    VARIANT item[2];
    VariantInit(&item[0]);
    VariantInit(&item[1]);
    // Starts at 7 so that the 0 after the refused call proves that the count was written.
    ULONG fetched = 7;
    // The enumerator hands out one item at a time and refuses a larger request.
    EXPECT_EQ(items->Next(2, item, &fetched), E_INVALIDARG);
    EXPECT_EQ(fetched, 0u);
    ASSERT_EQ(items->Next(1, item, &fetched), S_OK);
    VariantClear(&item[0]);
    // A second enumeration of the same collection shares the position (and restarts it).
    ComPtr<IEnumVARIANT> again = Enumerator(filtered.Get());
    ASSERT_EQ(again->Next(1, item, &fetched), S_OK);
    VariantClear(&item[0]);
    // The second enumerator restarted the shared position and took 5, so the first one goes on
    // with 10. Without the restart the second would have taken 10 and this call would give 15.
    ASSERT_EQ(items->Next(1, item, &fetched), S_OK);
    EXPECT_EQ(Get(item[0].pdispVal, u"Total").Text(), u"10");
    VariantClear(&item[0]);
    ComPtr<IEnumVARIANT> clone;
    // The clone has a position of its own at the start, so it gives all three totals although
    // items has already passed two of them.
    ASSERT_EQ(items->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    std::vector<std::u16string> cloned;
    while (clone->Next(1, item, &fetched) == S_OK) {
        cloned.push_back(Get(item[0].pdispVal, u"Total").Text());
        VariantClear(&item[0]);
    }
    EXPECT_EQ(cloned, (std::vector<std::u16string>{u"5", u"10", u"15"}));
    EXPECT_EQ(clone->Next(1, item, &fetched), S_FALSE);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    // Skipping exactly the three items there are succeeds. One more step runs past the end and
    // gives S_FALSE.
    EXPECT_EQ(clone->Skip(3), S_OK);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
}

TEST_F(ZORCollectionTest, ACustomersOrdersLoadOnceOnFirstAccess) {
    AddShop();
    // Comes after AddShop, so that nothing from filling the shop can enter the list compared
    // below.
    CountStrataCalls();
    ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
    ASSERT_EQ(Call(customer.Get(), u"Load", {u"[@CustomerID=1]"}).Text(), u"-1");
    ComPtr<IDispatch> first = Get(customer.Get(), u"Orders").Object();
    EXPECT_EQ(Count(first.Get()), 4);
    ComPtr<IDispatch> second = Get(customer.Get(), u"orders").Object();
    EXPECT_EQ(Count(second.Get()), 4);
    // Two reads of the orders, spelt differently, and two counts lead to a single Select. Its path
    // is built from the key of the loaded customer.
    EXPECT_EQ(strataCalls_,
              (std::vector<std::u16string>{u"SelectObject Shop/Customer[@CustomerID=1]",
                                           u"Select Shop/Customer[@CustomerID='1']/Orders"}));
    // Once loaded, the orders are part of the customer's own XML.
    EXPECT_NE(Get(customer.Get(), u"xml").Text().find(u"<Orders"), std::u16string::npos);
}

// A save sends the items it changes and passes over the unchanged ones, among them one
// that is unchanged itself but holds a new line below it.
TEST_F(ZORCollectionTest, ASaveWritesEveryChangeAmongUnchangedItems) {
    AddShop();
    ComPtr<IDispatch> orders = Orders();
    // Order 2 gets a new line but no change of its own, so the save must look below an unchanged
    // item to find the work. Order 1 stays untouched, order 3 is changed, order 4 removed and one
    // order added.
    ComPtr<IDispatch> second = Get(orders.Get(), u"Item", {Long(1)}).Object();
    ComPtr<IDispatch> lines = Get(second.Get(), u"Lines").Object();
    ComPtr<IDispatch> line = Call(lines.Get(), u"AddNew").Object();
    ASSERT_TRUE(line);
    ASSERT_EQ(Put(line.Get(), u"LineNo", u"1").hr, S_OK);
    ASSERT_EQ(Put(line.Get(), u"ProductID", u"8").hr, S_OK);
    ASSERT_EQ(Put(line.Get(), u"Quantity", u"3").hr, S_OK);
    ComPtr<IDispatch> third = Get(orders.Get(), u"Item", {Long(2)}).Object();
    ASSERT_EQ(Put(third.Get(), u"Total", u"16").hr, S_OK);
    ASSERT_EQ(Call(orders.Get(), u"Remove", {Long(3)}).hr, S_OK);
    ComPtr<IDispatch> added = Call(orders.Get(), u"AddNew").Object();
    ASSERT_EQ(Put(added.Get(), u"CustomerID", u"1").hr, S_OK);
    ASSERT_EQ(Put(added.Get(), u"Total", u"30").hr, S_OK);
    ASSERT_EQ(Call(orders.Get(), u"Save").hr, S_OK);

    // The line was given no OrderID here, so finding it under order 2 shows that it took the key
    // from its parent.
    EXPECT_NE(Stored(u"Shop/OrderLine[@OrderID=2]").find(u"Quantity=\"3\""), std::u16string::npos);
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=3]").find(u"Total=\"16\""), std::u16string::npos);
    EXPECT_EQ(Stored(u"Shop/Order[@OrderID=4]"), u"");
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=6]").find(u"Total=\"30\""), std::u16string::npos);
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=1]").find(u"Total=\"5\""), std::u16string::npos);
    // The collection agrees with the store without another load: order 4 is gone and the new order
    // stands last.
    EXPECT_EQ(Totals(orders.Get()), (std::vector<std::u16string>{u"5", u"10", u"16", u"30"}));
    EXPECT_EQ(Get(orders.Get(), u"rawXml").Text().find(u"das:state=\"6\""), std::u16string::npos);
}

// A new item saved without its generated key cannot be updated by a later save: the
// update is refused instead of reaching the other rows.
TEST_F(ZORCollectionTest, ASecondSaveOfANewItemTouchesNoOtherRow) {
    AddShop();
    ComPtr<IDispatch> orders = Orders();
    ComPtr<IDispatch> added = Call(orders.Get(), u"AddNew").Object();
    ASSERT_EQ(Put(added.Get(), u"CustomerID", u"1").hr, S_OK);
    ASSERT_EQ(Put(added.Get(), u"Total", u"3").hr, S_OK);
    ASSERT_EQ(Call(orders.Get(), u"Save").hr, S_OK);
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=6]").find(u"Total=\"3\""), std::u16string::npos);
    ASSERT_EQ(Put(added.Get(), u"Total", u"4").hr, S_OK);
    // The status is not asserted, as the test judges this save by the rows alone.
    Call(orders.Get(), u"Save");
    // Covers the five orders of the shop and the new one saved as 6. Total 4 must be in none of
    // them, so even the new order keeps its 3.
    for (int id = 1; id <= 6; ++id) {
        const std::u16string path =
            u"Shop/Order[@OrderID=" + Platform::Utf8ToWide(std::to_string(id)) + u"]";
        EXPECT_EQ(Stored(path.c_str()).find(u"Total=\"4\""), std::u16string::npos) << id;
    }
}

// A load that the data access server refuses is any COM error's failure (512: 0x80040200;
// a business object's Invoke wraps it as a failed member, 13056), and its description
// keeps the server's number and text: a table whose file is not there (0x2301) is told
// from one that cannot be read (0x2311) by the message for that number. Those loads had
// the server's number as their own, where a caller looks for the COM error's.
TEST_F(ZORCollectionTest, AFailedLoadHasTheComErrorsNumberAndTheServersInItsDescription) {
    AddShop();
    const std::filesystem::path orders = env_ / "shop" / "tblOrder";
    ASSERT_TRUE(std::filesystem::exists(orders));
    struct Case {
        const char* name;
        void (*damage)(const std::filesystem::path& file);
        LONG number;
    } const cases[] = {
        {"not there", [](const std::filesystem::path& file) { std::filesystem::remove(file); },
         0x2301},
        {"not a table",
         [](const std::filesystem::path& file) {
             // Opening for output creates the file, so this case works although the one before it
             // removed the table.
             std::ofstream(file, std::ios::trunc) << "not a table";
         },
         0x2311},
    };
    for (const Case& c : cases) {
        c.damage(orders);
        // The server's number becomes a status first: 0x2301 gives 0x80042301, whose message is
        // then looked for behind the separator.
        const std::u16string server = u" :: " + Platform::ComErrorMessage(Status(c.number));
        // The temporary collection lives until the end of the full expression, so it outlasts the
        // call made on it.
        const Outcome collection =
            Call(NewCollection(u"Customer/Orders").Get(), u"Load", {u"[@CustomerID=1]"});
        EXPECT_EQ(collection.scode, Status(512)) << c.name;
        ComPtr<IDispatch> order = Create(u"Brenmoor.ZORObject");
        ASSERT_EQ(Call(order.Get(), u"Init", {u"Shop", u"Order"}).hr, S_OK);
        const Outcome object = Call(order.Get(), u"Load", {u"[@OrderID=1]"});
        EXPECT_EQ(object.scode, Status(13056)) << c.name;
        // The two scodes differ, but the object's wrapped message still holds the inner text, so
        // the same three searches suit both.
        for (const Outcome* failed : {&collection, &object}) {
            EXPECT_NE(failed->description.find(u"Error( 512 ) : "), std::u16string::npos) << c.name;
            EXPECT_NE(failed->description.find(u"tblOrder"), std::u16string::npos) << c.name;
            EXPECT_NE(failed->description.find(server), std::u16string::npos)
                << c.name << ": " << Platform::WideToUtf8(failed->description);
        }
    }
}

TEST_F(ZORCollectionTest, InitNeedsAParentAndARelationship) {
    ComPtr<IDispatch> collection = Create(u"Brenmoor.ZORCollection");
    // "Orders" alone names no parent. The path must have the form of an object name, a slash and a
    // relationship, as in Customer/Orders.
    const Outcome bad = Call(collection.Get(), u"Init", {u"Shop", u"Orders"});
    EXPECT_EQ(bad.scode, Status(13058));
    EXPECT_NE(bad.description.find(u"Schema(Shop) Collection XPath(Orders) requires an Object "
                                   u"Name and a Relationship"),
              std::u16string::npos);
    // The form is right here, but Customer has no such relationship, which is refused with the
    // same number.
    EXPECT_EQ(Call(collection.Get(), u"Init", {u"Shop", u"Customer/Nothing"}).scode, Status(13058));
    // The same collection is used again, so the two failed calls to Init must leave it fit for a
    // good one.
    ASSERT_EQ(Call(collection.Get(), u"Init", {u"Shop", u"Customer/Orders"}).hr, S_OK);
    ComPtr<IDispatch> item = Call(collection.Get(), u"AddNew").Object();
    // Nothing was loaded, so the root counts as new like its item, and both have state 4.
    EXPECT_EQ(Get(collection.Get(), u"rawXml").Text(),
              u"<Orders xmlns:das=\"urn:1\" das:state=\"4\"><Order xmlns:das=\"urn:1\" "
              u"das:state=\"4\"/></Orders>");
}

}  // namespace
}  // namespace Brenmoor::Lattice
