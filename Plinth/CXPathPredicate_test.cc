/*
 * Runs predicate texts through Load and compares the terms read back, the error texts, and the
 * state after a second Load. Read copies the terms into plain structs of standard strings, which
 * the defaulted equality compares field by field. The raw text is among the fields, so a case
 * fixes both the value as decoded and the value as written.
 */
#include "Plinth/CXPathPredicate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Text/Text.h"

namespace Brenmoor::CoreLibrary {
namespace {

struct Term {
    std::u16string attribute, op, value, raw;
    bool operator==(const Term&) const = default;
};
using Terms = std::vector<Term>;

// Rewinds first and leaves the cursor one past the last term.
Terms Read(CXPathPredicate& p) {
    Terms terms;
    for (bool more = p.MoveFirst(); more; more = p.MoveNext())
        terms.push_back({p.GetAttributeName().c_str(), p.GetOperator().c_str(),
                         p.GetValue().c_str(), p.GetRawValue().c_str()});
    return terms;
}

// In "[@a!=b<c]" the "!=" is tried before "<", so the rest, "b<c", is the value. In "[@a='x and
// y']" the " and " is inside quotes and does not split the term. The doubled quote in 'it''s'
// stays doubled in the value.
TEST(CXPathPredicate, Terms) {
    struct Case {
        const char16_t* text;
        Terms terms;
    } cases[] = {
        {u"[@a!='x' and @b>=2]", {{u"a", u"!=", u"x", u"'x'"}, {u"b", u">=", u"2", u"2"}}},
        {u"[@a='x y']", {{u"a", u"=", u"x y", u"'x y'"}}},
        {u"[contains(@name,'ab')]", {{u"name", u"contains", u"ab", u"'ab'"}}},
        {u"[contains( @name , \"a,b\" )]", {{u"name", u"contains", u"a,b", u"\"a,b\""}}},
        {u"[@a<=5]", {{u"a", u"<=", u"5", u"5"}}},
        {u"[@a='&lt;']", {{u"a", u"=", u"<", u"'&lt;'"}}},
        {u"[@a='it''s']", {{u"a", u"=", u"it''s", u"'it''s'"}}},
        {u"[@a='x and y']", {{u"a", u"=", u"x and y", u"'x and y'"}}},
        {u"[@a = 1][ @b<2 ]  [c>3]",
         {{u"a", u"=", u"1", u"1"}, {u"b", u"<", u"2", u"2"}, {u"c", u">", u"3", u"3"}}},
        {u"[@a!=b<c]", {{u"a", u"!=", u"b<c", u"b<c"}}},
        {u"[position()<=10]", {{u"position()", u"<=", u"10", u"10"}}},
        {u"[@das:state=5 and @x.y-z_1='']",
         {{u"das:state", u"=", u"5", u"5"}, {u"x.y-z_1", u"=", u"", u"''"}}},
        {u"[@caf\u00e9=1]", {{u"caf\u00e9", u"=", u"1", u"1"}}},
        {u"", {}},
        {u"   ", {}},
    };
    for (const Case& c : cases) {
        CXPathPredicate p;
        EXPECT_TRUE(p.Load(c.text)) << Platform::WideToUtf8(p.GetLastError().c_str());
        EXPECT_EQ(Read(p), c.terms);
    }
}

// In "[@a=1 AND @b=2]" the upper-case word does not split, so the value is "1 AND @b=2" and its
// blanks are refused. In "[@a)or(1=1]" the '(' has no ')' after it, so the term goes to the
// operators: "=" is found and the attribute is "a)or(1".
TEST(CXPathPredicate, Errors) {
    struct Case {
        const char16_t* text;
        const char16_t* error;
    } cases[] = {
        {u"[@a=x y]", u"Invalid Value"},
        {u"[@a=1 AND @b=2]", u"Invalid Value"},
        {u"[x][", u"Closing ']' missing"},
        {u"x", u"Invalid string"},
        {u"[a=1] x", u"Invalid string"},
        {u"[a[1]]", u"Nested '[' found"},
        {u"[@a]", u"No valid operator found"},
        {u"[contains(@a)]", u"No valid operator found"},
        {u"[ =1]", u"No Attribute Name"},
        {u"[@=1]", u"No Attribute Name"},
        {u"[@a b=1]", u"Attribute Name Contains White Space \"a b\""},
        {u"[@1a=1]", u"Attribute Name Is Not A Valid Name \"1a\""},
        {u"[@a;drop=1]", u"Attribute Name Is Not A Valid Name \"a;drop\""},
        {u"[@a)or(1=1]", u"Attribute Name Is Not A Valid Name \"a)or(1\""},
        // The first operator of the list that occurs is taken, not the leftmost, so the
        // leftmost operator ends up in the attribute, which is then no name.
        {u"[@a=b!=c]", u"Attribute Name Is Not A Valid Name \"a=b\""},
        {u"[@a=1 and @'b'=2]", u"Attribute Name Is Not A Valid Name \"'b'\""},
    };
    for (const Case& c : cases) {
        CXPathPredicate p;
        EXPECT_FALSE(p.Load(c.text)) << std::string(c.text, c.text + 4);
        EXPECT_EQ(std::u16string(p.GetLastError().c_str()), c.error);
    }
}

// The first text leaves two terms and the cursor on the second; after the second Load just the one
// new term is expected.
TEST(CXPathPredicate, LoadStartsAfresh) {
    CXPathPredicate p;
    ASSERT_TRUE(p.Load(u"[@a=1 and @b=2]"));
    ASSERT_TRUE(p.MoveNext());
    ASSERT_TRUE(p.Load(u"[@c=3]"));
    EXPECT_EQ(Read(p), (Terms{{u"c", u"=", u"3", u"3"}}));
    EXPECT_FALSE(p.MoveNext());
    EXPECT_EQ(p.GetAttributeName(), u"");
    EXPECT_EQ(p.GetValue(), u"");
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
