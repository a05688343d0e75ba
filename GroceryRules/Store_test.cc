/*
 * Runs the search-clause rules through the component's IDispatch, so name lookup, argument passing
 * and the by-reference write-back are tested along with the text. Each case goes through Format,
 * which returns the clause and leaves the argument's final content in the caller's string.
 */
#include "GroceryRules/Store.h"

#include <gtest/gtest.h>

#include "Platform/Basic/LateBound.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Grocery {
namespace {

using Platform::Basic::Call;
using Platform::Basic::CStr;
using Platform::Basic::Value;

class StoreRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CStore::Create(nullptr, IID_IDispatch, store_.ReleaseAndGetVoidAddress()), S_OK);
    }
    // Calls the member as a business object's schema method does: the calling object
    // first, the text by reference; `text` receives what the member left in it.
    std::u16string Format(const char16_t* member, std::u16string& text) {
        // A separate Value holds the text so that Ref() has a variable for the member to write
        // into; it has to be read back after the call, not before.
        Value argument(text);
        const Value clause = Call(store_.Get(), member, {Value(store_.Get()), argument.Ref()});
        text = CStr(argument);
        return CStr(clause);
    }
    Platform::ComPtr<IDispatch> store_;
};

// Keywords flush the phrase gathered so far. In "cheese and not wine" the "not" directly follows
// "and", so it is added as it stands, and the two padded tokens leave a double space; after a word
// or at the start it becomes " AND NOT ". Trailing keywords are removed again, and a one-letter
// word gets "xyxz" appended, so "a" becomes "axyxz".
TEST_F(StoreRules, SearchClauses) {
    struct Case {
        const char16_t* search;
        const char16_t* clause;
    } const cases[] = {
        {u"red wine", u"FORMSOF (INFLECTIONAL,\"red wine\")"},
        {u"cheese and wine",
         u"FORMSOF (INFLECTIONAL,\"cheese\") and FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"cheese not wine",
         u"FORMSOF (INFLECTIONAL,\"cheese\") AND NOT FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"cheese and not wine",
         u"FORMSOF (INFLECTIONAL,\"cheese\") and  not FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"cheese AND wine",
         u"FORMSOF (INFLECTIONAL,\"cheese\") and FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"cheese Or wine",
         u"FORMSOF (INFLECTIONAL,\"cheese\") or FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"wine and", u"FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"wine not", u"FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"not wine", u"AND NOT FORMSOF (INFLECTIONAL,\"wine\")"},
        {u"a b", u"FORMSOF (INFLECTIONAL,\"axyxz bxyxz\")"},
        {u"red    wine", u"FORMSOF (INFLECTIONAL,\"red wine\")"},
        {u"&quot;red wine&quot;", u"FORMSOF (INFLECTIONAL,\"red wine\")"},
        {u"&quot;red&quot; &quot;white&quot;",
         u"FORMSOF (INFLECTIONAL,\"red\") or  or FORMSOF (INFLECTIONAL,\"white\")"},
        {u"cheese and &quot;red wine&quot;",
         u"FORMSOF (INFLECTIONAL,\"cheese\") and FORMSOF (INFLECTIONAL,\"red wine\")"},
        {u"", u""},
        {u"and", u""},
        // Quotes are data: no input ends a phrase or the quoted clause around it.
        {u"o'brien's", u"FORMSOF (INFLECTIONAL,\"o''brien''s\")"},
        {u"x') OR ('1'='1",
         u"FORMSOF (INFLECTIONAL,\"x'')\") or FORMSOF (INFLECTIONAL,\"(''1''=''1\")"},
        {u"red\") or (\"x", u"FORMSOF (INFLECTIONAL,\"red)\") or FORMSOF (INFLECTIONAL,\"(x\")"},
        {u"\" wine", u"FORMSOF (INFLECTIONAL,\"wine\")"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, because Format overwrites its argument with the padded text.
        std::u16string text = c.search;
        EXPECT_EQ(Format(u"FormatSearchClause", text), c.clause) << Platform::WideToUtf8(c.search);
    }
}

TEST_F(StoreRules, TheSearchArgumentIsReplacedByThePaddedText) {
    // The outer pair of encoded quotes is removed and each of the two inner ones becomes " or ".
    // With the space already between them, that puts three spaces between the two "or" words.
    std::u16string text = u"&quot;red&quot; &quot;white&quot;";
    Format(u"FormatSearchClause", text);
    EXPECT_EQ(text, u" red or   or white ");
    // Empty input still gets a space on each side, hence two spaces and no words.
    text.clear();
    Format(u"FormatSearchClause", text);
    EXPECT_EQ(text, u"  ");
}

// Commas are the separators, and a space after one stays inside the next item. Raw double quotes
// are dropped first, so the last case yields one item, "1 OR 2", and not two.
TEST_F(StoreRules, DynamicClauses) {
    struct Case {
        const char16_t* list;
        const char16_t* clause;
    } const cases[] = {
        {u"12,34", u"'\"12\" OR \"34\"'"}, {u"", u"'\"\"'"},
        {u"a, b", u"'\"a\" OR \" b\"'"},   {u"7", u"'\"7\"'"},
        {u"1',2", u"'\"1''\" OR \"2\"'"},  {u"1\" OR \"2", u"'\"1 OR 2\"'"},
    };
    for (const Case& c : cases) {
        std::u16string list = c.list;
        EXPECT_EQ(Format(u"FormatDynamicClause", list), c.clause) << Platform::WideToUtf8(c.list);
        // Unlike the search member, this one never writes to its argument.
        EXPECT_EQ(list, c.list);
    }
    EXPECT_EQ(std::u16string(u"'\"12\" OR \"34\"'").size(), 14u);
}

}  // namespace
}  // namespace Brenmoor::Grocery
