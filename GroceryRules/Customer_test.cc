/*
 * Calls the customer rules by name through IDispatch, as a script or schema method would, against
 * fake business objects held in memory. The fixture fills the fake data with rows keyed by the
 * exact object path a rule is expected to build, so a rule that builds a different path finds
 * nothing. Each test then checks three things where they matter: the returned value or raised
 * error, the log of loads, and the list of saved objects. Rule() turns a failed call into a thrown
 * Basic::Error but keeps the result first, so a test can see both.
 */
#include "GroceryRules/Customer.h"

#include <gtest/gtest.h>

#include <regex>

#include "GroceryRules/testdata/FakeBusinessObjects.h"
#include "Platform/Basic/Error.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Grocery {
namespace {

namespace Basic = Platform::Basic;
using Testing::Data;
using Testing::Row;
using Testing::Value;

// The whole text must match, not just a part: braces, upper-case hexadecimal and the 8-4-4-4-12
// grouping, which with four hyphens and two braces makes 38 characters. The text is narrowed first
// because std::regex works on char.
bool IsGuidText(const std::u16string& text) {
    static const std::regex form(
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    return std::regex_match(Platform::WideToUtf8(text), form);
}

class CustomerRules : public Testing::BusinessObjectsTest {
protected:
    void SetUp() override {
        BusinessObjectsTest::SetUp();
        ASSERT_EQ(CCustomer::Create(nullptr, IID_IDispatch, rules_.ReleaseAndGetVoidAddress()),
                  S_OK);
        // Gives the path under which Login looks up an id. It must agree character for character
        // with what the rule builds, or the row is not found.
        const auto login = [](const char16_t* id) {
            return u"Customer[@LoginID='" + std::u16string(id) + u"']/CustomerByLoginID";
        };
        Data().rows[login(u"alice")] = {Row({{u"CustomerID", Value(LONG{1})},
                                             {u"Password", Value(u"Basil-Leaf")},
                                             {u"IsAdmin", Value(true)}})};
        // bob has no IsAdmin and carol, below, no Password; both read as null, which the null
        // cases of the Login test depend on.
        Data().rows[login(u"bob")] = {
            Row({{u"CustomerID", Value(LONG{2})}, {u"Password", Value(u"Pa55word")}})};
        Data().rows[login(u"carol")] = {
            Row({{u"CustomerID", Value(LONG{3})}, {u"IsAdmin", Value(false)}})};
        // AB1 is a prefix of AB12 and both belong to store 1, but their zones differ (10 and 11),
        // so the zone returned shows which prefix matched.
        for (const auto& [postcode, store, zone] :
             {std::tuple{u"AB1", 1, 10}, {u"AB12", 1, 11}, {u"CD3 4EF", 2, 21}}) {
            Data().rows[u"PostcodeZone[@Postcode='" + std::u16string(postcode) + u"']"] = {
                Row({{u"StoreID", Value(LONG{store})}, {u"ZoneID", Value(LONG{zone})}})};
        }
        customer_ = Caller(u"Customer", Row({{u"CustomerID", Value(LONG{2})}}));
    }

    // Calls a member as the customer's schema method: the customer first.
    Value Rule(const char16_t* member, std::initializer_list<Value> args) {
        std::vector<Value> all{Value(customer_.Get())};
        all.insert(all.end(), args);
        std::vector<VARIANT> passed;
        for (const Value& v : all) passed.push_back(v.Variant());
        Value result;
        EXCEPINFO info{};
        const HRESULT hr =
            Platform::DispatchInvoke(rules_.Get(), member, DISPATCH_METHOD, passed.data(),
                                     static_cast<UINT>(passed.size()), result.Receive(), &info);
        // Kept before the failure check, since the throw below would otherwise lose the value a
        // failed call hands back.
        lastResult_ = result;
        if (FAILED(hr)) {
            // The error is built before the EXCEPINFO is cleared, because clearing releases the
            // source and description strings it reads.
            Basic::Error error = Basic::Error::FromCall(hr, &info);
            Platform::ClearExcepInfo(&info);
            throw error;
        }
        return result;
    }
    Value CustomerValue(const char16_t* name) { return Basic::Get(customer_.Get(), name); }
    // The paths loaded so far, in order, without the five characters of "Load "; other log lines
    // are passed over.
    std::vector<std::u16string> Loads() const {
        std::vector<std::u16string> loads;
        for (const std::u16string& line : Data().log)
            if (line.starts_with(u"Load ")) loads.push_back(line.substr(5));
        return loads;
    }

    Platform::ComPtr<IDispatch> rules_, customer_;
    Value lastResult_;
};

TEST_F(CustomerRules, Login) {
    struct Case {
        const char* name;
        const char16_t* id;
        const char16_t* password;
        bool admin, caseSensitive;
        LONG error;  // 0: logged in
    } const cases[] = {
        {"right password", u"alice", u"Basil-Leaf", false, true, 0},
        {"administrator", u"alice", u"Basil-Leaf", true, true, 0},
        {"other case, case-sensitive", u"alice", u"basil-leaf", false, true,
         Basic::ObjectError(1002)},
        {"other case, any case", u"alice", u"BASIL-LEAF", false, false, 0},
        {"wrong password", u"bob", u"Pa55wort", false, false, Basic::ObjectError(1002)},
        {"null IsAdmin is no administrator", u"bob", u"Pa55word", true, true,
         Basic::ObjectError(1006)},
        {"null IsAdmin, ordinary login", u"bob", u"Pa55word", false, true, 0},
        {"unknown login id", u"nobody", u"x", false, true, Basic::ObjectError(1001)},
        {"null password never matches exactly", u"carol", u"", false, true,
         Basic::ObjectError(1002)},
        {"null password without case", u"carol", u"", false, false, Basic::kInvalidUseOfNull},
    };
    for (const Case& c : cases) {
        // Log and saves are emptied for each case, so the count of saves below belongs to this
        // login alone.
        Data().log.clear();
        Data().saved.clear();
        LONG raised = 0;
        try {
            EXPECT_TRUE(Basic::CBool(Rule(u"Login", {Value(c.id), Value(c.password), Value(c.admin),
                                                     Value(c.caseSensitive)})));
        } catch (const Basic::Error& error) {
            raised = error.Number();
            EXPECT_FALSE(Basic::CBool(lastResult_)) << c.name;  // the failure value
            // An error the rule raises itself names the member as its source; the null password
            // compared without case fails as a run-time error and carries the component's name
            // instead.
            EXPECT_EQ(error.Source(), raised == Basic::kInvalidUseOfNull ? u"PellamyGrocery"
                                                                         : u"Customer::Login()");
        }
        EXPECT_EQ(raised, c.error) << c.name;
        // An assertion rather than an expectation, because front() below needs an element.
        ASSERT_EQ(Data().saved.size(), c.error ? 0u : 1u) << c.name;  // nothing saved on failure
        if (c.error) continue;
        const Testing::Properties& saved = Data().saved.front();
        EXPECT_TRUE(IsGuidText(Basic::CStr(saved.at(u"sessionguid")))) << c.name;
        EXPECT_EQ(saved.at(u"lastlogin").Type(), VT_DATE);
        // Matters for bob, whose IsAdmin starts null: an ordinary login saves a real value in its
        // place.
        EXPECT_FALSE(saved.at(u"isadmin").IsNull());
    }
}

TEST_F(CustomerRules, LoginErrorsReachTheCallerWithNumberSourceAndDescription) {
    try {
        Rule(u"Login", {Value(u"nobody"), Value(u"x"), Value(false), Value(true)});
        FAIL();
    } catch (const Basic::Error& error) {
        // 1001 is 0x3E9, added to the object error base 0x80040000.
        EXPECT_EQ(static_cast<DWORD>(error.Result()), 0x800403E9u);
        EXPECT_EQ(error.Source(), u"Customer::Login()");
        EXPECT_EQ(error.Description(), u"Customer Login ID does not exist");
    }
}

// A login id or postcode with an apostrophe builds no path: nothing is loaded.
TEST_F(CustomerRules, ApostrophesAreRefusedBeforeAnyLoad) {
    LONG raised = 0;
    try {
        // Put into the path unrefused, this id would close the quote early and select alice's row,
        // and her password is the one given. Error 1001 therefore shows that the id itself was
        // refused.
        Rule(u"Login",
             {Value(u"x' or @LoginID='alice"), Value(u"Basil-Leaf"), Value(false), Value(false)});
    } catch (const Basic::Error& error) {
        raised = error.Number();
    }
    EXPECT_EQ(raised, Basic::ObjectError(1001));
    EXPECT_EQ(Basic::CLng(Rule(u"LocateStore", {Value(u"AB12' or '1'='1")})), 0);
    EXPECT_EQ(Basic::CLng(Rule(u"LocateZone", {Value(u"AB1'2")})), 0);
    EXPECT_EQ(Basic::CLng(Rule(u"GuestLogin", {Value(u"AB12'")})), 0);
    EXPECT_TRUE(Loads().empty());
    EXPECT_TRUE(Data().saved.empty());
}

TEST_F(CustomerRules, LocateZoneTakesTheLongestListedPrefix) {
    // One character is dropped from the end at a time and nothing is trimmed, so "AB12 " with its
    // space is tried before "AB12" matches on the fifth load.
    EXPECT_EQ(Basic::CLng(Rule(u"LocateZone", {Value(u"AB12 3CD")})), 11);
    const std::vector<std::u16string> tried = {
        u"PostcodeZone[@Postcode='AB12 3CD']", u"PostcodeZone[@Postcode='AB12 3C']",
        u"PostcodeZone[@Postcode='AB12 3']", u"PostcodeZone[@Postcode='AB12 ']",
        u"PostcodeZone[@Postcode='AB12']"};
    EXPECT_EQ(Loads(), tried);
    // AB19 is not listed, but one step shorter is AB1, zone 10.
    EXPECT_EQ(Basic::CLng(Rule(u"LocateZone", {Value(u"AB19")})), 10);
    EXPECT_EQ(Basic::CLng(Rule(u"LocateZone", {Value(u"ZZ9 9ZZ")})), 0);
    Data().log.clear();
    EXPECT_EQ(Basic::CLng(Rule(u"LocateZone", {Value(u"")})), 0);
    EXPECT_TRUE(Loads().empty());
}

TEST_F(CustomerRules, LocateStoreNeedsTheWholePostcode) {
    // AB12 is listed, yet the store lookup does not shorten the postcode to reach it as the zone
    // lookup does.
    EXPECT_EQ(Basic::CLng(Rule(u"LocateStore", {Value(u"AB12 3CD")})), 0);
    EXPECT_EQ(Basic::CLng(Rule(u"LocateStore", {Value(u"CD3 4EF")})), 2);
    EXPECT_EQ(Basic::CLng(Rule(u"LocateStore", {Value(u"AB12")})), 1);
}

TEST_F(CustomerRules, GuestLoginWritesTheGuestOnlyWhenAStoreServesThePostcode) {
    EXPECT_EQ(Basic::CLng(Rule(u"GuestLogin", {Value(u"ZZ9 9ZZ")})), 0);
    EXPECT_TRUE(Data().saved.empty());
    EXPECT_TRUE(CustomerValue(u"GuestPostcode").IsNull());
    EXPECT_TRUE(CustomerValue(u"SessionGuid").IsNull());

    EXPECT_EQ(Basic::CLng(Rule(u"GuestLogin", {Value(u"CD3 4EF")})), 2);
    // The guest's fields, dates and session identifier all go out in a single save.
    ASSERT_EQ(Data().saved.size(), 1u);
    EXPECT_EQ(Basic::CStr(CustomerValue(u"GuestPostcode")), u"CD3 4EF");
    EXPECT_EQ(Basic::CLng(CustomerValue(u"CustomerType")), 0);
    EXPECT_EQ(CustomerValue(u"CreationDate").Type(), VT_DATE);
    EXPECT_EQ(CustomerValue(u"LastLogin").Type(), VT_DATE);
    EXPECT_TRUE(IsGuidText(Basic::CStr(CustomerValue(u"SessionGuid"))));
}

TEST_F(CustomerRules, ReturnBasketMakesANewUnsavedBasket) {
    const Value basket = Rule(u"ReturnBasket", {Value(LONG{1})});
    // The unchecked cast holds because the fake data model creates the basket; the pointer is
    // borrowed from the Value above, which must outlive it.
    auto* fake = static_cast<Testing::FakeBusinessObject*>(Basic::ObjectOf(basket));
    EXPECT_EQ(fake->Path(), u"Basket");
    // Customer 2 comes from the calling object, store 1 from the argument.
    EXPECT_EQ(Basic::CLng(Basic::Get(fake, u"CustomerID")), 2);
    EXPECT_EQ(Basic::CLng(Basic::Get(fake, u"StoreID")), 1);
    EXPECT_TRUE(Data().log.empty());
}

TEST_F(CustomerRules, SessionGuidsAreNewThirtyEightCharacterIdentifiers) {
    const std::u16string first = Basic::CStr(Rule(u"MakeNewSessionGuid", {}));
    EXPECT_EQ(first.size(), 38u);
    EXPECT_TRUE(IsGuidText(first));
    // Called directly because Rule() would pass the customer first, and GetGUID takes no
    // arguments.
    EXPECT_NE(first, Basic::CStr(Basic::Call(rules_.Get(), u"GetGUID")));
}

}  // namespace
}  // namespace Brenmoor::Grocery
