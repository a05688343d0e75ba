// ZORObject as scripts use it: created by ProgID from the registry, called late-bound by
// name only, over real table store files through the real data access server.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/testdata/LatticeTesting.h"

namespace Brenmoor::Lattice {
namespace {

using namespace Testing;

// Puts an error number into the low word of an interface-facility failure code: 13056 is 0x3300,
// so Status(13056) is 0x80043300. The number must fit in 16 bits, or it would change the facility
// bits.
constexpr SCODE Status(LONG number) { return static_cast<SCODE>(0x80040000u | number); }

// Adds one shortcut to the shared fixture. The tests read objects only through late-bound calls
// and check the outcome against the stored rows or the log of data server calls.
class ZORObjectTest : public LatticeTest {
protected:
    // Load answers "-1", the automation true, when a row was found and "0" when none was. The
    // check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value,
    // so the order comes back even after a failed load.
    ComPtr<IDispatch> LoadOrder(const char16_t* xpath) {
        ComPtr<IDispatch> order = NewObject(u"Shop", u"Order");
        EXPECT_EQ(Call(order.Get(), u"Load", {xpath}).Text(), u"-1");
        return order;
    }
};

// Walks the element's states through a whole life: 6 for a new object with values, 5 once it is
// stored and unchanged. A put on a stored object gives 7, and 4 is a new element without values.
TEST_F(ZORObjectTest, CreatesLoadsChangesSavesAndDeletesCustomersAndOrders) {
    ComPtr<IDispatch> ann = NewObject(u"Shop", u"Customer");
    ASSERT_TRUE(ann);
    ASSERT_EQ(Put(ann.Get(), u"name", u"Ann").hr, S_OK);  // names in any letter case
    ASSERT_EQ(Put(ann.Get(), u"Email", u"ann@example.org").hr, S_OK);
    // The first put created the element. State 6 is what makes the Save below insert a row rather
    // than update one.
    EXPECT_NE(Get(ann.Get(), u"xml").Text().find(u"das:state=\"6\""), std::u16string::npos);
    ASSERT_EQ(Call(ann.Get(), u"Save").hr, S_OK);
    // The generated key is merged and the object is stored and unchanged.
    EXPECT_EQ(Get(ann.Get(), u"CustomerID").Text(), u"1");
    // Compares the full text, so it also fixes the attribute order: the values in the order they
    // were put, then the key that the save merged in.
    EXPECT_EQ(Get(ann.Get(), u"xml").Text(),
              u"<Customer xmlns:das=\"urn:1\" das:state=\"5\" Name=\"Ann\" "
              u"Email=\"ann@example.org\" CustomerID=\"1\"/>");
    // Ann already holds customer key 1, so Bob gets 2. Orders count on their own from 1, and the
    // first argument of AddOrder is the customer's key.
    EXPECT_EQ(AddCustomer(u"Bob"), u"2");
    EXPECT_EQ(AddOrder(u"1", u"12.50"), u"1");
    EXPECT_EQ(AddOrder(u"2", u"7"), u"2");

    // Load, change and save one order: only its row changes.
    ComPtr<IDispatch> order = LoadOrder(u"[@OrderID=1]");
    // The total went in as 12.50 and reads back as a number, so the trailing zero is gone.
    EXPECT_EQ(Get(order.Get(), u"Total").Text(), u"12.5");
    // A double goes in here instead of text. 20.25 has an exact binary form, so the stored text
    // can be compared digit for digit.
    ASSERT_EQ(Put(order.Get(), u"Total", CVariant(20.25, VT_R8)).hr, S_OK);
    ASSERT_EQ(Call(order.Get(), u"Save").hr, S_OK);
    // Order 2 is the control row: an update with too wide a filter would overwrite its 7. Placed
    // was never put, so the save must leave it as it was.
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=1]").find(u"Total=\"20.25\""), std::u16string::npos);
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=2]").find(u"Total=\"7\""), std::u16string::npos);
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=1]").find(u"Placed=\"2024-03-05 10:20:30\""),
              std::u16string::npos);

    // Delete: the row goes and the object holds no element afterwards.
    ASSERT_EQ(Call(order.Get(), u"Delete").hr, S_OK);
    EXPECT_EQ(Stored(u"Shop/Order[@OrderID=1]"), u"");
    // With the element gone, a read succeeds with S_FALSE and an empty variant. It is neither an
    // error nor a null.
    EXPECT_EQ(Get(order.Get(), u"Value", {u"Total"}).hr, S_FALSE);
    EXPECT_EQ(Get(order.Get(), u"Value", {u"Total"}).value.Type(), VT_EMPTY);
    // Deleting order 1 must reach neither the other order nor the customer it belongs to.
    EXPECT_NE(Stored(u"Shop/Order[@OrderID=2]"), u"");
    EXPECT_NE(Stored(u"Shop/Customer[@CustomerID=1]").find(u"Name=\"Ann\""), std::u16string::npos);
}

// The related object is fetched at the first read of the relationship and then kept in the order's
// document, so later reads cost no query.
TEST_F(ZORObjectTest, FollowsTheCustomerOfAnOrderLazilyWithOneQuery) {
    AddCustomer(u"Ann");
    AddOrder(u"1", u"3");
    // Counting starts after the rows are added, so the log holds only what the order itself asks
    // for.
    CountStrataCalls();
    ComPtr<IDispatch> order = LoadOrder(u"Order[@OrderID=1]");
    const Outcome first = Get(order.Get(), u"Customer");
    ASSERT_EQ(first.hr, S_OK);
    ASSERT_TRUE(first.Object());
    EXPECT_EQ(Get(first.Object().Get(), u"Name").Text(), u"Ann");
    // The other letter case must find the same loaded relationship. If it were taken as a
    // different name, a third call would show in the log.
    const Outcome second = Get(order.Get(), u"customer");
    EXPECT_EQ(Get(second.Object().Get(), u"Name").Text(), u"Ann");
    // The first entry is the load, the second the relationship. The second selects by the order's
    // foreign key value, CustomerID 1, and then steps to Customer; it does not use OrderID.
    EXPECT_EQ(strataCalls_,
              (std::vector<std::u16string>{u"SelectObject Shop/Order[@OrderID=1]",
                                           u"SelectObject Shop/Order[@CustomerID='1']/Customer"}));
    // The related object lives in the order's document: a change through it is part of
    // the order's XML.
    ASSERT_EQ(Put(second.Object().Get(), u"Name", u"Anne").hr, S_OK);
    EXPECT_NE(Get(order.Get(), u"xml").Text().find(u"Name=\"Anne\""), std::u16string::npos);

    // An order never stored has no keys: its customer is a new empty element, unread.
    ComPtr<IDispatch> fresh = NewObject(u"Shop", u"Order");
    // Without a foreign key value there is nothing to select by, so the relationship gets an
    // element in state 4 and the call count stays at the 2 from above.
    const Outcome empty = Get(fresh.Get(), u"Customer");
    EXPECT_EQ(Get(empty.Object().Get(), u"xml").Text(),
              u"<Customer xmlns:das=\"urn:1\" das:state=\"4\"/>");
    EXPECT_EQ(strataCalls_.size(), 2u);
}

// Load completes a partial path: a bare filter gets Shop/Customer in front, a path that starts
// with the object name gets Shop/, and one that already names the schema in any letter case is
// sent exactly as written. A customer without keys asks for Shop/Customer with no filter.
TEST_F(ZORObjectTest, LoadBuildsTheObjectPath) {
    CountStrataCalls();
    struct Case {
        const char16_t* xpath;
        const char16_t* query;
    } cases[] = {
        {u"[@CustomerID=3]", u"SelectObject Shop/Customer[@CustomerID=3]"},
        {u"Customer[@CustomerID=3]", u"SelectObject Shop/Customer[@CustomerID=3]"},
        {u"sHOP/Customer[@CustomerID=3]", u"SelectObject sHOP/Customer[@CustomerID=3]"},
        {u"", u"SelectObject Shop/Customer"},
    };
    // A new customer is made for each case, so no element or key from an earlier load can shape
    // the next path. No customer rows exist here, so each load answers "0" and only the query text
    // tells the cases apart.
    for (const Case& c : cases) {
        strataCalls_.clear();
        ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
        EXPECT_EQ(Call(customer.Get(), u"Load", {c.xpath}).Text(), u"0");
        EXPECT_EQ(strataCalls_, std::vector<std::u16string>{c.query})
            << Platform::WideToUtf8(c.xpath);
    }
    // An empty path reloads by the object's own keys (the select's parameters).
    strataCalls_.clear();
    // The key holds an apostrophe, which would end the quoted value in the path too early. It must
    // therefore be sent as an entity: O'Neil becomes O&apos;Neil.
    ComPtr<IDispatch> gadget = NewObject(u"Gadgets", u"Gadget");
    ASSERT_EQ(Put(gadget.Get(), u"xml",
                  u"<Gadget xmlns:das=\"urn:1\" das:state=\"5\" "
                  u"GadgetID=\"O'Neil\"/>")
                  .hr,
              S_OK);
    // The result is not looked at, since only the query that was sent matters here.
    Call(gadget.Get(), u"Load");
    EXPECT_EQ(strataCalls_,
              std::vector<std::u16string>{u"SelectObject Gadgets/Gadget[@GadgetID='O&apos;Neil']"});
}

// A load that finds nothing is no failure: the call returns S_OK with the value "0" and leaves an
// element in state 4, ready to be filled.
TEST_F(ZORObjectTest, AMissingObjectLoadsEmptyAndIsInsertedOnSave) {
    ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
    const Outcome loaded = Call(customer.Get(), u"Load", {u"[@CustomerID=99]"});
    EXPECT_EQ(loaded.hr, S_OK);
    EXPECT_EQ(loaded.Text(), u"0");
    EXPECT_EQ(Get(customer.Get(), u"xml").Text(),
              u"<Customer xmlns:das=\"urn:1\" das:state=\"4\"/>");
    // This put moves the element from state 4 to 6, so the save inserts. The 99 in the path was
    // only a filter: the new row gets the generated key 1.
    ASSERT_EQ(Put(customer.Get(), u"Name", u"Cy").hr, S_OK);
    ASSERT_EQ(Call(customer.Get(), u"Save").hr, S_OK);
    EXPECT_EQ(Get(customer.Get(), u"CustomerID").Text(), u"1");
    EXPECT_NE(Stored(u"Shop/Customer[@CustomerID=1]").find(u"Name=\"Cy\""), std::u16string::npos);
}

// An update finds its row by key. Without one it could match the whole table, so the save has to
// fail before any row is written.
TEST_F(ZORObjectTest, AnUpdateWithoutItsKeysIsRefusedAndTouchesNoOtherRow) {
    AddCustomer(u"Ann");
    AddCustomer(u"Bob");
    ComPtr<IDispatch> keyless = NewObject(u"Shop", u"Customer");
    // State 7 claims a stored and changed customer, but no CustomerID is given. Two rows are
    // stored so that an update meant for neither would show in either.
    const char16_t* xml = u"<Customer xmlns:das=\"urn:1\" das:state=\"7\" Name=\"Mallory\"/>";
    ASSERT_EQ(Put(keyless.Get(), u"xml", xml).hr, S_OK);
    const Outcome saved = Call(keyless.Get(), u"Save");
    EXPECT_EQ(saved.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(saved.Number(), 13056);
    // The states stay as they were after a failed save.
    EXPECT_EQ(Get(keyless.Get(), u"xml").Text(), xml);
    EXPECT_NE(Stored(u"Shop/Customer[@CustomerID=1]").find(u"Name=\"Ann\""), std::u16string::npos);
    EXPECT_NE(Stored(u"Shop/Customer[@CustomerID=2]").find(u"Name=\"Bob\""), std::u16string::npos);
}

// Delete has to look at the states below the order as well: a line in state 6 has no row yet, so
// there is nothing to delete for it and it must not be inserted either.
TEST_F(ZORObjectTest, DeletingAStoredOrderWritesNothingForItsNewLines) {
    AddCustomer(u"Ann");
    AddOrder(u"1", u"3");
    ComPtr<IDispatch> order = LoadOrder(u"[@OrderID=1]");
    // A new line under the stored order, and a comment that is no object.
    const std::u16string xml = Get(order.Get(), u"xml").Text();
    // Cuts the closing two characters of the self-closed element and reopens it, so an ending of
    // Total="3"/> becomes Total="3"> followed by the children and the end tag. This relies on the
    // loaded order having no child elements. The das prefix is already declared on the order, so
    // the children can use it.
    const std::u16string withLine =
        xml.substr(0, xml.size() - 2) +
        u"><!-- note --><Lines das:state=\"4\"><OrderLine das:state=\"6\" OrderID=\"1\" "
        u"LineNo=\"1\" ProductID=\"1\" Quantity=\"2\"/></Lines></Order>";
    ASSERT_EQ(Put(order.Get(), u"xml", withLine.c_str()).hr, S_OK);
    ASSERT_EQ(Call(order.Get(), u"Delete").hr, S_OK);
    EXPECT_EQ(Stored(u"Shop/Order[@OrderID=1]"), u"");
    // No line row may appear, although the document held one with a full set of values.
    EXPECT_EQ(Stored(u"Shop/OrderLine"), u"");
}

// Separates two cases: with no element at all Delete fails, while with an element in state 6 it
// succeeds without calling the data server.
TEST_F(ZORObjectTest, DeleteOfANeverStoredObjectWritesNothing) {
    CountStrataCalls();
    ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
    const Outcome nothing = Call(customer.Get(), u"Delete");
    EXPECT_EQ(nothing.Number(), 13056);  // no element: a clean error
    ASSERT_EQ(Put(customer.Get(), u"Name", u"Dee").hr, S_OK);
    EXPECT_EQ(Call(customer.Get(), u"Delete").hr, S_OK);
    // The element stays in state 6 afterwards, unlike after the delete of a stored object, which
    // leaves no element.
    EXPECT_NE(Get(customer.Get(), u"xml").Text().find(u"das:state=\"6\""), std::u16string::npos);
    EXPECT_TRUE(strataCalls_.empty());
}

// Values: converted to the property's type and written as that value's text; refused
// values leave the attribute as it was and never show in the error text.
TEST_F(ZORObjectTest, PropertyValuesAreCheckedAndStoredInCanonicalForm) {
    // One put: the property, the value given and the attribute text expected afterwards.
    struct Case {
        const char16_t* property;
        CVariant value;
        const char16_t* stored;  // null: refused with 13063
    };
    VARIANT date;
    date.vt = VT_DATE;
    // Automation dates count days from 1899-12-30 with the time as a fraction, so the half is
    // noon.
    date.date = 45356.5;  // 2024-03-05 12:00
    VARIANT null;
    null.vt = VT_NULL;
    // Text given for the integer key is rounded, so 12.7 with a leading space becomes 13. A date
    // without a time of day is written without one. A null passes for Note but not for Total, and
    // true becomes -1, the automation value of true.
    const Case cases[] = {
        {u"CustomerID", u"12", u"12"},
        {u"CustomerID", u" 12.7", u"13"},
        {u"CustomerID", u"abc", nullptr},
        {u"Total", u"12.50", u"12.5"},
        {u"Total", u"s3cret", nullptr},
        {u"Placed", CVariant(date), u"2024-03-05 12:00:00"},
        {u"Placed", u"2024-03-05", u"2024-03-05"},
        {u"Note", CVariant(null), u"null"},  // the null text, which a save stores as null
        {u"Total", CVariant(null), nullptr},
        {u"Note", CVariant(true), u"-1"},
    };
    for (const Case& c : cases) {
        ComPtr<IDispatch> order = NewObject(u"Shop", u"Order");
        // Each case starts from the same stored order in state 5, so a put that is accepted must
        // show as state 7.
        ASSERT_EQ(Put(order.Get(), u"xml",
                      u"<Order xmlns:das=\"urn:1\" das:state=\"5\" OrderID=\"4\" Total=\"1\" "
                      u"Note=\"n\"/>")
                      .hr,
                  S_OK);
        // The whole XML is kept, so a refused put is caught if it changes the value, another
        // attribute or the state.
        const std::u16string before = Get(order.Get(), u"xml").Text();
        const Outcome put = Put(order.Get(), c.property, c.value);
        const std::u16string after = Get(order.Get(), u"xml").Text();
        if (c.stored == nullptr) {
            EXPECT_EQ(put.hr, DISP_E_EXCEPTION) << Platform::WideToUtf8(c.property);
            EXPECT_EQ(put.scode, Status(13063));
            // The text s3cret is put into Total by one of the cases. The description may say which
            // property refused a value, but must not repeat the value.
            EXPECT_EQ(put.description.find(u"s3cret"), std::u16string::npos);
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(put.hr, S_OK) << Platform::WideToUtf8(c.property);
        EXPECT_NE(after.find(u"das:state=\"7\""), std::u16string::npos);
        // The leading space keeps the match from starting inside a longer attribute name, and the
        // closing quote from accepting a longer value: 12.5 does not match a stored 12.50.
        const std::u16string attribute = std::u16string(c.property) + u"=\"";
        EXPECT_NE(after.find(u" " + attribute + c.stored + u"\""), std::u16string::npos)
            << Platform::WideToUtf8(c.property) << " " << Platform::WideToUtf8(after);
    }
}

// The object XML's null text, in any letter case, is no value: a property that cannot hold
// a null cannot hold that text either and says why (a product titled "Null" is refused),
// while one that can holds a null.
TEST_F(ZORObjectTest, TheNullTextIsRefusedWhereANullIsAndSaysWhy) {
    ComPtr<IDispatch> product = NewObject(u"Shop", u"Product");
    ASSERT_EQ(Put(product.Get(), u"Title", u"Milk").hr, S_OK);
    // Title cannot hold a null. The ordinary title put before the loop must survive each refusal.
    for (const char16_t* title : {u"Null", u"NULL", u"null"}) {
        const Outcome put = Put(product.Get(), u"Title", title);
        EXPECT_EQ(put.hr, DISP_E_EXCEPTION) << Platform::WideToUtf8(title);
        EXPECT_EQ(put.scode, Status(13063));
        EXPECT_NE(put.description.find(u"Null text set to non-nullable property(Title): the "
                                       u"object XML reads the text null, in any letter case, "
                                       u"as no value"),
                  std::u16string::npos)
            << Platform::WideToUtf8(put.description);
        EXPECT_EQ(Get(product.Get(), u"Title").Text(), u"Milk");
    }
    // Description can hold a null, so the same text is accepted. It reads back as a null and not
    // as the word that was put.
    EXPECT_EQ(Put(product.Get(), u"Description", u"Null").hr, S_OK);
    EXPECT_EQ(Get(product.Get(), u"Description").Text(), u"<null>");
}

// Keeps two kinds of absence apart: no element gives S_FALSE and an empty variant, while an
// element without the attribute gives a null.
TEST_F(ZORObjectTest, ReadsWithoutAnElementCreateNone) {
    ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
    const Outcome viaValue = Get(customer.Get(), u"Value", {u"Name"});
    EXPECT_EQ(viaValue.hr, S_FALSE);
    EXPECT_EQ(viaValue.value.Type(), VT_EMPTY);
    // This second read also guards the first: had the read through Value created an element, this
    // one would return a null instead of an empty variant.
    const Outcome viaName = Get(customer.Get(), u"Name");
    EXPECT_EQ(viaName.hr, S_FALSE);
    EXPECT_EQ(viaName.value.Type(), VT_EMPTY);
    ASSERT_EQ(Put(customer.Get(), u"xml", u"<Customer xmlns:das=\"urn:1\" das:state=\"5\"/>").hr,
              S_OK);
    EXPECT_EQ(Get(customer.Get(), u"Name").value.Type(), VT_NULL);  // absent attribute
    EXPECT_EQ(Get(customer.Get(), u"CustomerID").value.Type(), VT_NULL);
}

// Who answers a name: the member table first, then properties before relationships,
// without regard to letter case; before Init, only the page host's two names are quiet.
TEST_F(ZORObjectTest, NamesBindAsTheMemberTableThenTheSchemaSay) {
    // Created without Init, so no schema is bound yet and only the fixed member table can resolve
    // names.
    ComPtr<IDispatch> gadget = Create(u"Brenmoor.ZORObject");
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(u"OnStartPage");
    EXPECT_EQ(gadget->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
    name = const_cast<LPOLESTR>(u"ONENDPAGE");
    EXPECT_EQ(gadget->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // A schema name before Init is an error of its own. GetIDsOfNames has no exception record to
    // fill, so the number comes back as the HRESULT and the text is fetched separately below.
    name = const_cast<LPOLESTR>(u"Partner");
    EXPECT_EQ(gadget->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), Status(13061));
    EXPECT_NE(Strata::Testing::TakeErrorDescription().find(u"Invalid(Unknown name) Property or "
                                                           u"Method Name [Partner]"),
              std::u16string::npos);

    ASSERT_EQ(Call(gadget.Get(), u"Init", {u"Gadgets", u"Gadget"}).hr, S_OK);
    // The attributes clash with other names on purpose: Model and xml are also members of the
    // table, and Partner is also a relationship.
    ASSERT_EQ(Put(gadget.Get(), u"xml",
                  u"<Gadget xmlns:das=\"urn:1\" das:state=\"5\" GadgetID=\"1\" Model=\"M1\" "
                  u"xml=\"x1\" Partner=\"7\"/>")
                  .hr,
              S_OK);
    // Pairs a name with the id it must bind to. Names in the member table keep their fixed ids,
    // and schema properties count up from 1000.
    struct Case {
        const char16_t* name;
        DISPID id;
    } cases[] = {
        {u"Model", DISPID_ZORObject_Model},
        {u"XML", DISPID_ZORObject_xml},
        {u"gadgetid", 1000},  // properties by lower-cased name: gadgetid, loose, model, ...
        {u"PARTNER", 1003},   // the property, not the relationship of the same name
        {u"twin", 1006},
        {u"Nothing", DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        name = const_cast<LPOLESTR>(c.name);
        // The id is reset for each case, so a lookup that fails cannot pass with the id of the
        // name before it. The HRESULT is ignored because the id alone decides.
        id = DISPID_UNKNOWN;
        gadget->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
        EXPECT_EQ(id, c.id) << Platform::WideToUtf8(c.name);
    }
    // The plain name reaches the member, which answers with the schema's name. Value looks only at
    // the schema, so it is the way to a property that a member hides.
    EXPECT_EQ(Get(gadget.Get(), u"Model").Text(), u"Gadgets");
    EXPECT_EQ(Get(gadget.Get(), u"Value", {u"Model"}).Text(), u"M1");
    EXPECT_EQ(Get(gadget.Get(), u"Value", {u"xml"}).Text(), u"x1");
    EXPECT_EQ(Get(gadget.Get(), u"Partner").Text(), u"7");
    // By name the call stops at the lookup. Through Value the lookup succeeds and the member
    // itself fails, so the caller gets a filled exception record with 13056.
    EXPECT_EQ(Get(gadget.Get(), u"Nothing").hr, DISP_E_UNKNOWNNAME);
    const Outcome unknown = Get(gadget.Get(), u"Value", {u"Nothing"});
    EXPECT_EQ(unknown.scode, Status(13056));
    EXPECT_NE(unknown.description.find(u"Property or relationship not found - name=[Nothing]"),
              std::u16string::npos);
}

TEST_F(ZORObjectTest, InvokeReadsWithTheGetFlagAndFailsWithTheCallersRecordFilled) {
    ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
    ASSERT_EQ(Put(customer.Get(), u"Name", u"Ann").hr, S_OK);
    EXPECT_EQ(Invoke(customer.Get(), u"Name", DISPATCH_PROPERTYGET).Text(), u"Ann");
    // A property does not answer a call that carries only the method flag. The id in the message
    // follows the sorted lower-cased names: customerid 1000, email 1001, name 1002.
    const Outcome method = Invoke(customer.Get(), u"Name", DISPATCH_METHOD);
    EXPECT_EQ(method.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(method.source, u"ZORObject");
    EXPECT_EQ(method.scode, Status(13061));
    EXPECT_NE(method.description.find(u"Custom property or relationship not found - dispid [1002]"),
              std::u16string::npos);

    // A member of the table that fails reaches a late-bound caller as 13056 with the
    // member's own description inside.
    const Outcome init = Call(customer.Get(), u"Init", {u"Shop", u"Nobody"});
    EXPECT_EQ(init.scode, Status(13056));
    // 80020009 is DISP_E_EXCEPTION, the code the member itself returned. The outer text must carry
    // both that code and the reason in words.
    EXPECT_NE(init.description.find(u"HRESULT of 80020009"), std::u16string::npos);
    EXPECT_NE(init.description.find(u"Object [Nobody] not found in schema"), std::u16string::npos);

    // Schema members before Init.
    ComPtr<IDispatch> bare = Create(u"Brenmoor.ZORObject");
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    DISPPARAMS none{};
    // Invoke is called directly with a property id because the name lookup would already fail
    // before Init and never get this far.
    EXPECT_EQ(bare->Invoke(1000, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &info, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, Status(13056));
    EXPECT_NE(std::u16string(info.bstrDescription)
                  .find(u"Object not initialized - use the Init "
                        u"method"),
              std::u16string::npos);
    // Frees the strings that the failed call left in the record; in Automation they belong to the
    // caller.
    Platform::ClearExcepInfo(&info);
    // The xml member works without a schema, so an element can be present before Init. Reading a
    // property by name still needs the schema and fails.
    ASSERT_EQ(Put(bare.Get(), u"xml", u"<Customer xmlns:das=\"urn:1\" das:state=\"5\"/>").hr, S_OK);
    EXPECT_EQ(Get(bare.Get(), u"Value", {u"Name"}).scode, Status(13056));
}

// The new text must parse completely before it replaces the old element, so a refused put leaves
// the earlier XML exactly as it was.
TEST_F(ZORObjectTest, BadXmlIsRefusedAndKeepsTheElement) {
    ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
    const char16_t* good = u"<Customer xmlns:das=\"urn:1\" das:state=\"5\" Name=\"Ann\"/>";
    ASSERT_EQ(Put(customer.Get(), u"xml", good).hr, S_OK);
    // Gives the entity in the next document a real file to point to, so the refusal cannot come
    // from a missing file.
    const std::string secret = (env_ / "secret.txt").string();
    std::ofstream(secret) << "hidden";
    // Declares an external entity and uses it in the Name attribute. XML does not allow external
    // entity references in attribute values, so the whole document must be refused.
    const std::u16string external =
        u"<!DOCTYPE c [<!ENTITY e SYSTEM \"file://" + Platform::Utf8ToWide(secret) +
        u"\">]><Customer xmlns:das=\"urn:1\" das:state=\"5\" Name=\"&e;\"/>";
    for (const std::u16string& bad : {std::u16string(u"<Customer"), external}) {
        const Outcome put = Put(customer.Get(), u"xml", bad.c_str());
        EXPECT_EQ(put.scode, Status(13056));
        EXPECT_NE(put.description.find(u"The XML Parser was unable to parse the data"),
                  std::u16string::npos);
        EXPECT_EQ(Get(customer.Get(), u"xml").Text(), good);
    }
}

// The style sheet runs over the object's own document, where the Customer element is the root, so
// the path Customer/@Name works from the template for "/".
TEST_F(ZORObjectTest, TransformAppliesATextStyleSheet) {
    ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
    ASSERT_EQ(Put(customer.Get(), u"Name", u"Ann").hr, S_OK);
    // The text output method writes no XML declaration or markup, so the result can be compared as
    // the plain words.
    const char16_t* sheet =
        u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        u"<xsl:output method=\"text\"/><xsl:template match=\"/\">Hello "
        u"<xsl:value-of select=\"Customer/@Name\"/></xsl:template></xsl:stylesheet>";
    EXPECT_EQ(Call(customer.Get(), u"Transform", {sheet}).Text(), u"Hello Ann");
    // A style sheet that does not parse fails like bad object XML, with the parser's message
    // inside the 13056 error.
    const Outcome bad = Call(customer.Get(), u"Transform", {u"<xsl:stylesheet"});
    EXPECT_EQ(bad.scode, Status(13056));
    EXPECT_NE(bad.description.find(u"The XML Parser was unable to parse"), std::u16string::npos);
}

}  // namespace
}  // namespace Brenmoor::Lattice
