// Object paths resolved against the fixture schema: normalised paths, key maps, errors.
#include "CWDAL/CXPathProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWDAL/testdata/RecordingPlugin.h"
#include "CWDAL/testdata/StrataTesting.h"

namespace Brenmoor::Strata {
namespace {

using Testing::Catch;
using Testing::Message;

// One key entry as the tests write it: attribute, operator, value type and text, flags.
struct Key {
    // Lower case in the expected rows, while attribute keeps the schema's spelling or, for a name
    // that is no property, the one in the path.
    std::u16string name;  // the map's key
    std::u16string attribute, op;
    // Compared along with the text, so a 5 held as text does not pass for a 5 held as a number.
    VARTYPE vt;
    std::u16string value;
    bool isNull, fromRelationship;
    bool operator==(const Key&) const = default;
};

// Lets a failed comparison print its entries readably; gtest finds the operator because it sits in
// the namespace of Key.
std::ostream& operator<<(std::ostream& out, const Key& k) {
    // Cuts each UTF-16 unit to one char, which is exact for ASCII only. Just the printed message
    // depends on it; the comparison uses the full strings.
    auto narrow = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };
    return out << narrow(k.name) << ":{" << narrow(k.attribute) << " " << narrow(k.op) << " vt"
               << k.vt << " " << narrow(k.value) << (k.isNull ? " null" : "")
               << (k.fromRelationship ? " rel" : "") << "}";
}

// Flattens the map in its own order: by name, and entries of one name in the order they were
// added. Expected lists have to be written in that order, not in the order of the path's terms.
std::vector<Key> Keys(const CKeyMap& keys) {
    std::vector<Key> result;
    for (const auto& [name, e] : keys) {
        // Points into the entry, which stays alive because the map outlives the loop.
        const VARIANT* v = e.value;
        result.push_back({name.c_str(), e.attribute.c_str(), e.op.c_str(), v->vt,
                          Testing::LoggedValue(v), e.isNull, e.fromRelationship});
    }
    return result;
}

// Holds one processor for tests that load a single path. Tests that run a table make a new
// processor for each row, since keys and the last relationship would carry over from one Load to
// the next.
class PathTest : public Testing::SchemaTest {
protected:
    // Loads path with keys; positionApart as given.
    void Load(const char16_t* path, bool positionApart = false) {
        processor_.Load(path, schemas_, true, positionApart);
    }
    MetaLibrary::CSchemaSingleton schemas_;
    CXPathProcessor processor_;
};

// The object and root columns differ on purpose: shop/customer/orders/LINES ends at the object
// OrderLine but has the root name Lines, because the root is the relationship and the object is
// where it leads.
TEST_F(PathTest, StepsResolveIgnoringCaseAndSlashes) {
    struct Case {
        const char16_t* path;
        const char16_t *normalised, *object, *root, *query;
    } cases[] = {
        {u"Shop/Customer", u"Shop/Customer", u"Customer", u"", u"default"},
        {u"/Shop/Customer", u"Shop/Customer", u"Customer", u"", u"default"},
        {u"//Shop//Customer/", u"Shop/Customer", u"Customer", u"", u"default"},
        {u"/shop/customer[@customerid=5]", u"Shop/Customer[@CustomerID=5]", u"Customer", u"",
         u"default"},
        {u"shop/customer/orders/LINES", u"Shop/Customer/Orders/Lines", u"OrderLine", u"Lines", u""},
        // Order -> Customer -> Orders is a cycle; a path may walk it.
        {u"Shop/Order/Customer/Orders", u"Shop/Order/Customer/Orders", u"Order", u"Orders", u""},
        {u"quirks/oddity", u"Quirks/Oddity", u"Oddity", u"", u"default"},
        {u"shop/customer[contains(@name, 'x')]", u"Shop/Customer[contains(@Name,'x')]", u"Customer",
         u"", u"default"},
    };
    for (const Case& c : cases) {
        CXPathProcessor processor;
        processor.Load(c.path, schemas_, true, false);
        EXPECT_EQ(processor.GetNormalisedPath(), c.normalised);
        // The normalised path is a path of its own (messages, the cache key).
        CXPathProcessor again;
        // A second pass must change nothing. For contains(@name, 'x') the first pass fixes the
        // spelling and drops the blank after the comma, and the second has to read that form and
        // give it back.
        again.Load(processor.GetNormalisedPath().c_str(), schemas_, true, false);
        EXPECT_EQ(again.GetNormalisedPath(), c.normalised);
        EXPECT_EQ(processor.GetObjectName(), c.object);
        EXPECT_EQ(processor.GetRootName(), c.root);
        EXPECT_EQ(processor.GetQueryName(), c.query);
        EXPECT_EQ(processor.GetModel()->getName(), processor.GetModelName());
        // An empty root in the table stands for a path without a relationship step, and just there
        // the pointer must be null.
        EXPECT_EQ(processor.GetRelationship() == nullptr, *c.root == 0);
    }
}

// The type follows the property, not the way the value is written: ProductID=12 and productid='12'
// both give a VT_I4 of 12. InStock=true is logged as -1, the number VARIANT_TRUE has.
TEST_F(PathTest, PredicateValuesTakeThePropertysType) {
    struct Case {
        const char16_t* predicate;
        Key key;
    } cases[] = {
        {u"[@ProductID=12]", {u"productid", u"ProductID", u"=", VT_I4, u"12", false, false}},
        {u"[@productid='12']", {u"productid", u"ProductID", u"=", VT_I4, u"12", false, false}},
        {u"[@Stock=-3]", {u"stock", u"Stock", u"=", VT_I4, u"-3", false, false}},
        {u"[@Price=1.5]", {u"price", u"Price", u"=", VT_CY, u"1.5", false, false}},
        {u"[@Price>='1.5']", {u"price", u"Price", u">=", VT_CY, u"1.5", false, false}},
        {u"[@Weight!=2.25]", {u"weight", u"Weight", u"!=", VT_R8, u"2.25", false, false}},
        {u"[@Rating<0.5]", {u"rating", u"Rating", u"<", VT_R4, u"0.5", false, false}},
        {u"[@Shelf=7]", {u"shelf", u"Shelf", u"=", VT_I2, u"7", false, false}},
        {u"[@Aisle=9]", {u"aisle", u"Aisle", u"=", VT_UI1, u"9", false, false}},
        {u"[@InStock=true]", {u"instock", u"InStock", u"=", VT_BOOL, u"-1", false, false}},
        {u"[@Added='2024-02-29 10:11:12']",
         {u"added", u"Added", u"=", VT_DATE, u"2024-02-29 10:11:12", false, false}},
        {u"[contains(@Title, 'tea')]",
         {u"title", u"Title", u"contains", VT_BSTR, u"tea", false, false}},
        // Values are data: brackets, " and ", quotes and entities stay inside the value.
        {u"[@Title='a]b']", {u"title", u"Title", u"=", VT_BSTR, u"a]b", false, false}},
        {u"[@Title='x and @Stock=1']",
         {u"title", u"Title", u"=", VT_BSTR, u"x and @Stock=1", false, false}},
        {u"[@Title=\"it's\"]", {u"title", u"Title", u"=", VT_BSTR, u"it's", false, false}},
        {u"[@Title='O&apos;Brien &amp; &lt;co&gt;']",
         {u"title", u"Title", u"=", VT_BSTR, u"O'Brien & <co>", false, false}},
        // Not a property: the attribute as written, the value as text.
        {u"[@Colour=5]", {u"colour", u"Colour", u"=", VT_BSTR, u"5", false, false}},
        // The word null in any case and the empty text are null; the value is the
        // conversion's. Quoted, null is a text like any other.
        {u"[@Description=null]",
         {u"description", u"Description", u"=", VT_EMPTY, u"<empty>", true, false}},
        {u"[@Description=NULL]",
         {u"description", u"Description", u"=", VT_EMPTY, u"<empty>", true, false}},
        {u"[@Description='']", {u"description", u"Description", u"=", VT_BSTR, u"", true, false}},
        {u"[@Stock='']", {u"stock", u"Stock", u"=", VT_I4, u"0", true, false}},
        {u"[@Description='null']",
         {u"description", u"Description", u"=", VT_BSTR, u"null", false, false}},
        {u"[contains(@Title,'NULL')]",
         {u"title", u"Title", u"contains", VT_BSTR, u"NULL", false, false}},
        {u"[@Title!=\"Null\"]", {u"title", u"Title", u"!=", VT_BSTR, u"Null", false, false}},
    };
    for (const Case& c : cases) {
        CXPathProcessor processor;
        // The joined string is a temporary that lives until the end of the full expression, so the
        // pointer stays good throughout Load.
        processor.Load((std::u16string(u"Shop/Product") + c.predicate).c_str(), schemas_, true,
                       false);
        // Compares the whole map with a list of one, so a stray extra entry fails the case as
        // surely as a wrong value does.
        EXPECT_EQ(Keys(processor.GetKeys()), std::vector<Key>{c.key})
            << std::string(c.predicate, c.predicate + 1);
    }
}

// The path and the key map treat a repeated term differently: the path must show what was asked,
// while the map needs each condition once.
TEST_F(PathTest, TermsRespeltInOrderAndDuplicatesDroppedFromTheKeys) {
    Load(u"Shop/Product[@price>1][@PRICE<5][@Stock=1 and @stock=1][@Title='a' and @ProductID=2]");
    // Terms joined by "and" come out in brackets of their own, and Stock=1 appears twice because
    // the text is not checked for duplicates.
    EXPECT_EQ(processor_.GetNormalisedPath(),
              u"Shop/Product[@Price>1][@Price<5][@Stock=1][@Stock=1][@Title='a'][@ProductID=2]");
    // Six terms leave five entries. The two prices differ in operator and both stay, the second
    // Stock=1 goes, and productid moves ahead of stock because the list is in name order.
    EXPECT_EQ(Keys(processor_.GetKeys()),
              (std::vector<Key>{{u"price", u"Price", u">", VT_CY, u"1", false, false},
                                {u"price", u"Price", u"<", VT_CY, u"5", false, false},
                                {u"productid", u"ProductID", u"=", VT_I4, u"2", false, false},
                                {u"stock", u"Stock", u"=", VT_I4, u"1", false, false},
                                {u"title", u"Title", u"=", VT_BSTR, u"a", false, false}}));
}

// Follows one key through the steps. In the last row CustomerID=5 is mapped by Orders and then
// left alone by Lines, whose key is OrderID; OrderID=9 begins as a plain predicate and gets its
// mark when Lines maps it. The row with @CustomerID>7 shows that a mapped entry keeps the mark
// after a predicate has filled it.
TEST_F(PathTest, RelationshipKeysMoveToTheChildsNames) {
    struct Case {
        const char16_t* path;
        std::vector<Key> keys;
    } cases[] = {
        {u"/Shop/Customer[@CustomerID=5]/Orders",
         {{u"customerid", u"CustomerID", u"=", VT_I4, u"5", false, true}}},
        {u"/Shop/Customer/Orders",
         {{u"customerid", u"CustomerID", u"", VT_EMPTY, u"<empty>", true, true}}},
        // The step's own predicate fills the mapped key.
        {u"/Shop/Customer/Orders[@CustomerID>7]",
         {{u"customerid", u"CustomerID", u">", VT_I4, u"7", false, true}}},
        // Keys that are no parent key stay as they were.
        {u"/Shop/Customer[@Name='Ann']/Orders",
         {{u"customerid", u"CustomerID", u"", VT_EMPTY, u"<empty>", true, true},
          {u"name", u"Name", u"=", VT_BSTR, u"Ann", false, false}}},
        {u"Shop/Customer[@CustomerID=5]/Orders[@OrderID=9]/Lines",
         {{u"customerid", u"CustomerID", u"=", VT_I4, u"5", false, true},
          {u"orderid", u"OrderID", u"=", VT_I4, u"9", false, true}}},
    };
    for (const Case& c : cases) {
        CXPathProcessor processor;
        processor.Load(c.path, schemas_, true, false);
        EXPECT_EQ(Keys(processor.GetKeys()), c.keys);
    }
}

// The predicate must still show in the path although no entry is made for it, since the text is
// built before the key map is considered.
TEST_F(PathTest, WithoutKeysOnlyThePathAndElementsAreMade) {
    processor_.Load(u"Shop/Customer[@CustomerID=5]/Orders", schemas_, false, false);
    EXPECT_EQ(processor_.GetNormalisedPath(), u"Shop/Customer[@CustomerID=5]/Orders");
    // Empty in spite of the relationship step too: MapRelKeys, which would add an entry for
    // CustomerID, is skipped in this mode.
    EXPECT_TRUE(processor_.GetKeys().empty());
    EXPECT_EQ(processor_.GetRelationship()->getName(), u"Orders");
}

TEST_F(PathTest, PositionTermsSetApartStillEnterTheKeys) {
    Load(u"Shop/Customer[position()<=10][@Name='x'][position()>2]", true);
    EXPECT_EQ(processor_.GetNormalisedPath(), u"Shop/Customer[@Name='x']");
    // The bounds 10 and 2 are VT_BSTR because position() is no property and so has no number type
    // to convert to. Both stay, in the order written, as their operators differ.
    EXPECT_EQ(
        Keys(processor_.GetKeys()),
        (std::vector<Key>{{u"name", u"Name", u"=", VT_BSTR, u"x", false, false},
                          {u"position()", u"position()", u"<=", VT_BSTR, u"10", false, false},
                          {u"position()", u"position()", u">", VT_BSTR, u"2", false, false}}));

    // The same kind of term with the switch off: it remains in the path, written with an @ that
    // the input did not have.
    CXPathProcessor kept;
    kept.Load(u"Shop/Customer[position()<=10]", schemas_, true, false);
    EXPECT_EQ(kept.GetNormalisedPath(), u"Shop/Customer[@position()<=10]");
}

// Paths share a normalised path (the cache key) exactly when they name the same elements
// with the same terms in the same order.
TEST_F(PathTest, NormalisedPathsAreEqualExactlyForTheSameQuery) {
    struct Case {
        const char16_t *a, *b;
        bool same;
    } cases[] = {
        {u"Shop/Customer[@CustomerID=5]", u"/SHOP/customer[@customerid=5]", true},
        {u"Shop/Customer[@Name='x'][@Email='y']", u"shop/customer[@name='x' and @email='y']", true},
        {u"Shop/Customer/Orders[@OrderID=1]", u"//shop/CUSTOMER/orders[@orderid=1]", true},
        {u"Shop/Customer[@Name='x'][@Email='y']", u"Shop/Customer[@Email='y'][@Name='x']", false},
        {u"Shop/Customer[@CustomerID=5]", u"Shop/Customer[@CustomerID='5']", false},
        {u"Shop/Customer[@CustomerID=5]", u"Shop/Customer[@CustomerID=05]", false},
        {u"Shop/Customer[@Colour=1]", u"Shop/Customer[@colour=1]", false},
        {u"Shop/Customer[@Name='x']", u"Shop/Customer[@Name=\"x\"]", false},
    };
    for (const Case& c : cases) {
        CXPathProcessor a, b;
        a.Load(c.a, schemas_, true, false);
        b.Load(c.b, schemas_, true, false);
        // Compares the outcome with the expected flag, so a pair that wrongly shares a path fails
        // just like one that wrongly differs.
        EXPECT_EQ(a.GetNormalisedPath() == b.GetNormalisedPath(), c.same)
            << std::string(c.a, c.a + 1);
    }
}

TEST_F(PathTest, ErrorsCarryThePartsTexts) {
    struct Case {
        const char16_t* path;
        // 0 is no error number here; it marks the rows where either parser may be the one to
        // refuse.
        LONG number;
        std::u16string text;  // the whole root description, or its start when prefix
        // For messages that end in a parser's own wording, which the table does not pin down.
        bool prefix;
    } cases[] = {
        {u"/Shop", 8960, Message(u"XPath must contain atleast 2 elements (/Shop)"), false},
        {u"", 8960, Message(u"XPath must contain atleast 2 elements ()"), false},
        {u"Shop/Customer|Shop/Order", 8960,
         u"Failed to parse XPath (Shop/Customer|Shop/Order) error: ", true},
        {u"Nowhere/Customer", 8960, Message(u"Model Not Found (Nowhere)"), false},
        {u"shop/Nobody", 8960, Message(u"Object [Nobody] Not Found in Model [shop]"), false},
        {u"Shop/Customer/Friends", 8965,
         Message(u"Relationship (Friends) not found while parsing XPath. Model (Shop) Parent "
                 u"object (Customer), XPath is (Shop/Customer/Friends)"),
         false},
        {u"Shop/Customer[@Name='x]", 0, u"", false},
        {u"Shop/Customer[@Name='x'", 0, u"", false},
        {u"Shop/Customer[Name]", 8974, u"Predicates not parsable because(", true},
        {u"Shop/Customer[Position()<3]", 8974,
         Message(u"Predicates not parsable because(unknown function Position()). Predicates "
                 u"were ([Position()<3])"),
         false},
        // Conversion failures are the schema library's.
        {u"Shop/Product[@Price='abc']", 4867, u"", true},
        {u"Shop/Product[@Added='yesterday']", 4867, u"", true},
    };
    for (const Case& c : cases) {
        CXPathProcessor processor;
        const Testing::Thrown thrown =
            Catch([&] { processor.Load(c.path, schemas_, true, false); });
        // The pointer range needs an explicit end, so the length is counted up to the terminating
        // zero.
        const std::string label(c.path, c.path + std::char_traits<char16_t>::length(c.path));
        if (c.number == 0) {
            // Unbalanced quotes and brackets are refused, as a path or a predicate error.
            EXPECT_TRUE(thrown.number == 8960 || thrown.number == 8974) << label;
            // Leaves before the exact checks below, which would compare the thrown number with the
            // marker 0.
            continue;
        }
        EXPECT_EQ(thrown.number, c.number) << label;
        // With prefix set, only as many characters as text holds are compared, so a row with an
        // empty text checks just the number. That suits the conversion failures, whose wording is
        // not set by the processor.
        if (c.prefix)
            EXPECT_EQ(thrown.description.substr(0, c.text.size()), c.text) << label;
        else
            EXPECT_EQ(thrown.description, c.text) << label;
    }
}

}  // namespace
}  // namespace Brenmoor::Strata
