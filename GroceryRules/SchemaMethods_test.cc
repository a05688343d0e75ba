// The rules reached as the pages reach them: schema methods of the real business objects
// over a scratch copy of the sample shop's table files, called late-bound by name. The
// servers Strata, Lattice, the table store and PellamyGrocery are registered in a scratch
// registry; the rules' own edge cases are covered by the direct tests beside this one.
#include <gtest/gtest.h>

#include <thread>

#include "GroceryRules/Common.h"
#include "GroceryRules/testdata/ShopStack.h"

namespace Brenmoor::Grocery {
namespace {

using CoreLibrary::CVariant;
using Lattice::Testing::Call;
using Lattice::Testing::Create;
using Lattice::Testing::Get;
using Lattice::Testing::Outcome;
using Platform::ComPtr;

std::u16string TextOf(BSTR text) { return std::u16string(text, SysStringLen(text)); }

class SchemaMethods : public Testing::ShopStackTest {
protected:
    // The stored customer of a key, read by a new business object.
    static ComPtr<IDispatch> StoredCustomer(const std::u16string& id) {
        return Stored(u"Customer", u"Customer[@CustomerID=" + id + u"]");
    }
    // Whether the customer holds no session (its SessionGuid unset or null).
    static bool NoSession(IDispatch* customer) {
        const std::u16string session = Get(customer, u"SessionGuid").Text();
        return session.empty() || session == u"<null>";
    }
    static Outcome Login(IDispatch* customer, const char16_t* id, const char16_t* password,
                         bool caseSensitive) {
        return Call(customer, u"Login", {id, password, false, caseSensitive});
    }
};

TEST_F(SchemaMethods, FormatSearchClauseTurnsTheCallersTextIntoAClause) {
    struct Case {
        const char16_t* search;
        const char16_t* clause;
    } const cases[] = {
        {u"red wine", u"FORMSOF (INFLECTIONAL,\"red wine\")"},
        {u"cheese not wine",
         u"FORMSOF (INFLECTIONAL,\"cheese\") AND NOT FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"cheese and &quot;red wine&quot;",
         u"FORMSOF (INFLECTIONAL,\"cheese\") and FORMSOF (INFLECTIONAL,\"red wine\")"},
        {u"o'brien's", u"FORMSOF (INFLECTIONAL,\"o''brien''s\")"},
        {u"red\") or (\"x", u"FORMSOF (INFLECTIONAL,\"red)\") or FORMSOF (INFLECTIONAL,\"(x\")"},
    };
    ComPtr<IDispatch> store = New(u"Store");
    for (const Case& c : cases) {
        // The argument is the caller's own variable, passed by reference as a script does.
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(c.search);
        VARIANT argument;
        argument.vt = VT_BYREF | VT_VARIANT;
        argument.pvarVal = &text;
        VARIANT clause;
        VariantInit(&clause);
        EXPECT_EQ(Platform::DispatchInvoke(store.Get(), u"FormatSearchClause", DISPATCH_METHOD,
                                           &argument, 1, &clause),
                  S_OK)
            << Platform::WideToUtf8(c.search);
        EXPECT_EQ(clause.vt, VT_BSTR);
        EXPECT_EQ(TextOf(clause.bstrVal), c.clause) << Platform::WideToUtf8(c.search);
        ASSERT_EQ(text.vt, VT_BSTR);  // the padded text written back into the variable
        EXPECT_EQ(TextOf(text.bstrVal).front(), u' ');
        VariantClear(&clause);
        VariantClear(&text);
    }
}

TEST_F(SchemaMethods, LoginSavesANewSessionOnlyWhenItSucceeds) {
    ComPtr<IDispatch> bob = New(u"Customer");
    const Outcome in = Login(bob.Get(), u"bob", u"Pa55word", true);
    ASSERT_EQ(in.hr, S_OK) << Platform::WideToUtf8(in.description);
    EXPECT_EQ(static_cast<const VARIANT*>(in.value)->vt, VT_BOOL);
    EXPECT_EQ(in.Text(), u"-1");
    const std::u16string session = Get(bob.Get(), u"SessionGuid").Text();
    EXPECT_EQ(session.size(), 38u);
    EXPECT_EQ(Get(StoredCustomer(u"2").Get(), u"SessionGuid").Text(), session);
    EXPECT_EQ(Get(StoredCustomer(u"2").Get(), u"IsAdmin").Text(), u"0");  // was null

    struct Case {
        const char16_t* id;
        const char16_t* password;
        bool caseSensitive;
        LONG number;
        const char16_t* description;
    } const cases[] = {
        {u"nobody", u"x", true, 1001, u"Customer Login ID does not exist"},
        {u"o'brien", u"Kale", true, 1001, u"Customer Login ID does not exist"},
        {u"alice", u"basil-leaf", true, 1002, u"Customer Password is incorrect"},
        {u"carol", u"", true, 1002, u"Customer Password is incorrect"},
    };
    // The component as a page creates it by ProgID, given the business object first.
    ComPtr<IDispatch> rules = Create(u"PellamyGrocery.Customer");
    ASSERT_TRUE(rules);
    for (const Case& c : cases) {
        ComPtr<IDispatch> customer = New(u"Customer");
        const Outcome refused = Login(customer.Get(), c.id, c.password, c.caseSensitive);
        const std::string name = Platform::WideToUtf8(c.id);
        EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << name;
        EXPECT_EQ(refused.scode, Testing::kMethodFailed) << name;
        EXPECT_EQ(refused.source, u"ZORObject") << name;
        // The rule's own error rides inside the business object's text.
        EXPECT_NE(refused.description.find(u"ProgID=[PellamyGrocery.Customer] Description=[" +
                                           std::u16string(c.description) + u"]"),
                  std::u16string::npos)
            << Platform::WideToUtf8(refused.description);
        EXPECT_TRUE(NoSession(customer.Get())) << name;

        // Called directly, the rule's error keeps its number and source.
        const Outcome direct =
            Call(rules.Get(), u"Login",
                 {CVariant(customer.Get(), true), c.id, c.password, false, c.caseSensitive});
        EXPECT_EQ(direct.hr, DISP_E_EXCEPTION) << name;
        EXPECT_EQ(direct.scode, static_cast<SCODE>(0x80040000u | c.number)) << name;
        EXPECT_EQ(direct.source, u"Customer::Login()") << name;
        EXPECT_EQ(direct.description, c.description) << name;
        EXPECT_TRUE(NoSession(customer.Get())) << name;
    }
    // Nothing of the refused logins reached the stored rows (alice, carol, o'brien).
    for (const char16_t* id : {u"1", u"3", u"4"})
        EXPECT_TRUE(NoSession(StoredCustomer(id).Get())) << Platform::WideToUtf8(id);
}

TEST_F(SchemaMethods, GuestLoginAndTheStoreAndZoneOfAPostcode) {
    struct Case {
        const char16_t* postcode;
        const char16_t* store;
        const char16_t* zone;
    } const cases[] = {
        {u"AB1 2XY", u"1", u"12"},   // the whole postcode is listed
        {u"AB12 3CD", u"0", u"11"},  // the longest listed prefix is AB12, before AB1
        {u"AB19", u"0", u"10"},     {u"CD3 4EF", u"2", u"21"},
        {u"ZZ9 9ZZ", u"0", u"0"},   {u"AB12'", u"0", u"0"},
    };
    ComPtr<IDispatch> customer = New(u"Customer");
    for (const Case& c : cases) {
        const std::string name = Platform::WideToUtf8(c.postcode);
        EXPECT_EQ(Call(customer.Get(), u"LocateStore", {c.postcode}).Text(), c.store) << name;
        EXPECT_EQ(Call(customer.Get(), u"LocateZone", {c.postcode}).Text(), c.zone) << name;
    }

    EXPECT_EQ(Call(customer.Get(), u"GuestLogin", {u"ZZ9 9ZZ"}).Text(), u"0");
    EXPECT_TRUE(NoSession(customer.Get()));
    const Outcome guest = Call(customer.Get(), u"GuestLogin", {u"CD3 4EF"});
    ASSERT_EQ(guest.hr, S_OK) << Platform::WideToUtf8(guest.description);
    EXPECT_EQ(guest.Text(), u"2");
    EXPECT_EQ(Get(customer.Get(), u"SessionGuid").Text().size(), 38u);
    ComPtr<IDispatch> stored = StoredCustomer(Get(customer.Get(), u"CustomerID").Text());
    EXPECT_EQ(Get(stored.Get(), u"GuestPostcode").Text(), u"CD3 4EF");
    EXPECT_EQ(Get(stored.Get(), u"CustomerType").Text(), u"0");
}

// Item costs of the sample basket, read through the business objects; the unit table
// comes from the shop's Store/Units.
TEST_F(SchemaMethods, ItemCostsOfTheSampleBasket) {
    struct Case {
        const char16_t* item;
        double cost;
    } const cases[] = {
        {u"[@ItemNo=1]", 3.75},   // same unit: 1.25 x 3
        {u"[@ItemNo=2]", 2.00},   // 500 g at 4 a kg
        {u"[@ItemNo=3]", 0.00},   // a unit with no rate
        {u"[@ItemNo=4]", -0.50},  // not available: the reduction alone
    };
    // The unit table is kept per thread: a thread of its own releases it when it ends.
    std::thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ComPtr<IDispatch> items = Create(u"Brenmoor.ZORCollection");
        ASSERT_TRUE(items);
        const Outcome init = Call(items.Get(), u"Init", {u"Shop", u"Basket/Items"});
        ASSERT_EQ(init.hr, S_OK) << Platform::WideToUtf8(init.description);
        ASSERT_EQ(Call(items.Get(), u"Load", {u"[@BasketID=1]", false}).Text(), u"-1");
        for (const Case& c : cases) {
            const Outcome item = Get(items.Get(), u"Item", {c.item});
            ASSERT_TRUE(item.Object()) << Platform::WideToUtf8(item.description);
            EXPECT_EQ(GetItemCost(item.Object().Get()), Currency::FromDouble(c.cost))
                << Platform::WideToUtf8(c.item);
        }
        CoUninitialize();
    }).join();
}

}  // namespace
}  // namespace Brenmoor::Grocery
