// Sorting a result text by an order-by list: typed keys of every data type, nulls,
// directions, position windows, the order-by errors, reader errors, and large inputs
// that are already sorted, reversed or all equal.
#include "CWDAL/CXMLSort.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CWDAL/CSAXSort.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Text/Text.h"
#include "Plinth/CForwardOnlyString.h"

namespace Brenmoor::Strata {
namespace {

using CoreLibrary::CForwardOnlyString;
using Testing::Catch;
using Testing::FixtureObject;
using Testing::Message;

// One attribute of a row; a null value leaves the attribute out.
using Attribute = std::pair<const char16_t*, const char16_t*>;
using Row = std::vector<Attribute>;

// A result as Select writes it: the root "Products" around one Product element per row,
// numbered 1, 2, ... in ProductID.
std::u16string Result(const std::vector<Row>& rows) {
    CForwardOnlyString buffer(65536);
    CForwardOnlyXML top;
    top.SetBuffer(&buffer);
    CForwardOnlyXML* root = InsertObjectNode(&top, u"Products", kStateRead);
    for (size_t i = 0; i < rows.size(); ++i) {
        CForwardOnlyXML* element = InsertObjectNode(root, u"Product", kStateRead);
        element->AddAttribute(u"ProductID", Platform::Utf8ToWide(std::to_string(i + 1)).c_str());
        for (const auto& [name, value] : rows[i])
            if (value != nullptr) element->AddAttribute(name, value);
    }
    root->CloseNode();
    return buffer.c_str();
}

// Rows that each hold one value of `property`.
std::vector<Row> Column(const char16_t* property, const std::vector<const char16_t*>& values) {
    std::vector<Row> rows;
    for (const char16_t* value : values) rows.push_back({{property, value}});
    return rows;
}

struct Sorted {
    bool ok = false;
    std::u16string text;   // the new root with the chosen elements
    std::u16string error;  // the last error when not ok
};

Sorted Sort(const std::u16string& xml, const char16_t* orderBy,
            const CPositionList& positions = {}) {
    CForwardOnlyString buffer(65536);
    CForwardOnlyXML top;
    top.SetBuffer(&buffer);
    CForwardOnlyXML* root = InsertObjectNode(&top, u"Products", kStateRead);
    CXMLSort sort;
    Sorted result;
    result.ok =
        sort.sort(xml.c_str(), FixtureObject(u"Shop", u"Product"), orderBy, positions, root);
    root->CloseNode();
    result.text = buffer.c_str();
    result.error = sort.GetLastError().c_str();
    return result;
}

// The ProductIDs of a text, in order.
std::vector<int> Ids(const std::u16string& text) {
    std::vector<int> ids;
    const std::u16string mark = u"ProductID=\"";
    for (size_t at = text.find(mark); at != std::u16string::npos; at = text.find(mark, at + 1))
        ids.push_back(std::stoi(Platform::WideToUtf8(text.substr(at + mark.size(), 8))));
    return ids;
}

std::vector<int> SortedIds(const std::vector<Row>& rows, const char16_t* orderBy,
                           const CPositionList& positions = {}) {
    const Sorted sorted = Sort(Result(rows), orderBy, positions);
    EXPECT_TRUE(sorted.ok) << Platform::WideToUtf8(sorted.error);
    return Ids(sorted.text);
}

class XMLSortTest : public Testing::SchemaTest {};

// Each data type orders by value, not by text; a value that does not convert to its
// type, and a missing attribute, sort as null: first, in document order.
TEST_F(XMLSortTest, KeysOrderByTheirTypes) {
    struct Case {
        const char16_t* property;
        std::vector<const char16_t*> values;
        std::vector<int> ascending;
    } cases[] = {
        {u"Stock", {u"10", u"9", u"-5", nullptr, u"abc", u"9"}, {4, 5, 3, 2, 6, 1}},
        {u"Shelf", {u"300", u"40000", u"-2"}, {2, 3, 1}},
        {u"Aisle", {u"200", u"7", u"256"}, {3, 2, 1}},
        {u"Price", {u"10.5", u"9.75", u"10.0001", u"-0.5"}, {4, 2, 3, 1}},
        {u"Weight", {u"1E+3", u"999.5", u"-1E-3", u"2"}, {3, 4, 2, 1}},
        {u"Rating", {u"0.25", u"0.125"}, {2, 1}},
        {u"InStock", {u"-1", u"0", u"True", u"false"}, {2, 4, 1, 3}},
        {u"Added",
         {u"2024-01-02 00:00:00", u"2023-12-31 23:59:59", u"2024-01-01", u"not a date"},
         {4, 2, 3, 1}},
        // Texts: A-Z folded, compared decoded ("é" is written "&#233;"), equal ones in
        // document order; an empty text is a value, after nulls.
        {u"Title", {u"b", u"B", u"a"}, {3, 1, 2}},
        {u"Title", {u"f", u"\u00e9", u"E"}, {3, 1, 2}},
        {u"Title", {u"b", nullptr, u""}, {2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(c.property));
        EXPECT_EQ(SortedIds(Column(c.property, c.values), c.property), c.ascending);
    }
}

TEST_F(XMLSortTest, DirectionsAndSeveralColumns) {
    const std::vector<Row> stock = Column(u"Stock", {u"10", u"9", u"-5", nullptr, u"abc", u"9"});
    // Descending puts nulls last; equal keys stay in document order either way.
    EXPECT_EQ(SortedIds(stock, u"Stock DESC"), (std::vector<int>{1, 2, 6, 3, 4, 5}));
    EXPECT_EQ(SortedIds(stock, u" stock\tasc "), (std::vector<int>{4, 5, 3, 2, 6, 1}));
    const std::vector<Row> rows = {{{u"Price", u"5"}, {u"Title", u"b"}},
                                   {{u"Price", u"7"}, {u"Title", u"a"}},
                                   {{u"Price", u"5"}, {u"Title", u"A"}},
                                   {{u"Price", u"5"}, {u"Title", u"c"}}};
    EXPECT_EQ(SortedIds(rows, u"Price desc, Title"), (std::vector<int>{2, 3, 1, 4}));
    EXPECT_EQ(SortedIds(rows, u"Price,"), (std::vector<int>{1, 3, 4, 2}));
    // No order at all keeps document order (so paging alone never scrambles it).
    EXPECT_EQ(SortedIds(rows, u""), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(XMLSortTest, PositionsCountInSortedOrder) {
    std::vector<std::u16string> prices;
    for (int i = 0; i < 50; ++i) prices.push_back(Platform::Utf8ToWide(std::to_string(50 - i)));
    std::vector<Row> rows;
    for (const std::u16string& price : prices) rows.push_back({{u"Price", price.c_str()}});
    auto ids = [](int from, int to) {
        std::vector<int> result;
        for (int id = from; id >= to; --id) result.push_back(id);
        return result;
    };
    EXPECT_EQ(SortedIds(rows, u"Price", {{u"<=", u"10"}}), ids(50, 41));
    EXPECT_EQ(SortedIds(rows, u"Price", {{u">=", u"11"}, {u"<=", u"20"}}), ids(40, 31));
    const Sorted none = Sort(Result(rows), u"Price", {{u">", u"100"}});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.text, u"<Products xmlns:das=\"urn:1\" das:state=\"5\"/>\r\n");
}

// The chosen elements are copied as they stand, children included, back to back.
TEST_F(XMLSortTest, CopiesElementTextsUnchanged) {
    const std::u16string first = u"<Product ProductID=\"1\" Title=\"b &amp; c\"/>";
    const std::u16string second =
        u"<Product ProductID=\"2\" Title=\"a\">\r\n  <Lines>\r\n   <Line No=\"1\"/>\r\n"
        u"  </Lines>\r\n </Product>";
    const std::u16string xml = u"<Products>\r\n " + first + u"\r\n " + second + u"\r\n</Products>";
    const Sorted sorted = Sort(xml, u"Title");
    ASSERT_TRUE(sorted.ok);
    EXPECT_EQ(sorted.text, u"<Products xmlns:das=\"urn:1\" das:state=\"5\">\r\n" + second + first +
                               u"</Products>\r\n");
}

TEST_F(XMLSortTest, RefusedOrderByAndTextsExplainWhy) {
    const std::u16string xml = Result(Column(u"Price", {u"1", u"2"}));
    struct Case {
        std::u16string xml;
        const char16_t* orderBy;
        const char16_t* error;
    } cases[] = {
        {xml, u"Price DOWN", u"Unknown operator(Price DOWN)"},
        {xml, u"Price desc extra", u"Unknown operator(Price desc extra)"},
        {xml, u"Colour", u"Unknown property(Colour) of object(Product)"},
        {xml, u"Price,,Title", u"Unknown property() of object(Product)"},
        {xml, u"'Price,Title'", u"Unknown property('Price,Title') of object(Product)"},
        {u"<Products><Product ProductID=\"1\"", u"Price", u"Missing end tag"},
        {u"<Products><Product ProductID=\"1\"></Products>", u"Price", u"Missing end tag"},
        {u"<Products><Product ProductID=\"1\"><Kin><Product/></Kin></Product></Products>", u"",
         u"Matching element multiple depths not supported"},
    };
    for (const Case& c : cases) {
        const Sorted sorted = Sort(c.xml, c.orderBy);
        EXPECT_FALSE(sorted.ok) << Platform::WideToUtf8(c.orderBy);
        EXPECT_EQ(sorted.error, c.error);
    }
}

TEST_F(XMLSortTest, KeyOfATypeWithoutConversionIsError8973WhenNotEmpty) {
    auto sortBy = [](const std::u16string& xml) {
        CForwardOnlyString buffer;
        CForwardOnlyXML root;
        root.SetBuffer(&buffer);
        CSAXSort sort;
        sort.AddColumn(u"Thing", VT_DISPATCH, CSAXSort::ascending);
        return sort.sort(xml.c_str(), u"Item", {}, &root);
    };
    const auto thrown = Catch([&] { sortBy(u"<R><Item Thing=\"x\"/></R>"); });
    EXPECT_EQ(thrown.number, 8973);
    EXPECT_EQ(thrown.description, Message(u"Unknown type"));
    EXPECT_TRUE(sortBy(u"<R><Item/><Item Thing=\"\"/></R>"));
}

// A window of positions that ends puts only its own places in order; what it chooses is
// what the whole sort gives there, ties in document order, under every kind of bound.
TEST_F(XMLSortTest, ABoundedWindowChoosesWhatTheWholeSortGivesThere) {
    constexpr int kElements = 1000;
    std::u16string xml = u"<Products>";
    for (int i = 1; i <= kElements; ++i) {
        // Few distinct keys, in scattered order: most elements tie with many others.
        xml += u"<Product ProductID=\"" + Platform::Utf8ToWide(std::to_string(i)) + u"\" Stock=\"" +
               Platform::Utf8ToWide(std::to_string(i * 7919 % 13)) + u"\"/>";
    }
    xml += u"</Products>";
    const std::vector<CPositionList> windows = {
        {{u"<", u"51"}},   {{u">=", u"51"}, {u"<", u"101"}},
        {{u"=", u"1"}},    {{u"<=", u"77"}, {u"!=", u"3"}},
        {{u"<", u"1"}},    {{u"<", u"-2147483648"}},
        {{u"<", u"5000"}}, {{u"==", u"1"}},
    };
    for (const char16_t* orderBy : {u"Stock", u"Stock desc", u"Stock desc, ProductID desc"}) {
        const std::vector<int> whole = Ids(Sort(xml, orderBy).text);
        ASSERT_EQ(whole.size(), static_cast<size_t>(kElements));
        for (const CPositionList& window : windows) {
            std::vector<int> expected;
            for (size_t p = 0; p < whole.size(); ++p)
                if (TestPositions(window, static_cast<LONG>(p + 1))) expected.push_back(whole[p]);
            EXPECT_EQ(Ids(Sort(xml, orderBy, window).text), expected)
                << Platform::WideToUtf8(orderBy) << " window of " << window.size();
        }
    }
}

// Inputs that drive a last-element-pivot quicksort n levels deep and n^2 / 2 comparisons.
TEST_F(XMLSortTest, LargeSortedReversedAndEqualInputsKeepTheirOrder) {
    constexpr int kElements = 200000;
    auto xmlOf = [](auto keyOf) {
        std::u16string xml = u"<Products>";
        for (int i = 1; i <= kElements; ++i) {
            xml += u"<Product ProductID=\"" + Platform::Utf8ToWide(std::to_string(i)) +
                   u"\" Stock=\"" + Platform::Utf8ToWide(std::to_string(keyOf(i))) + u"\"/>";
        }
        return xml + u"</Products>";
    };
    std::vector<int> forwards(kElements), backwards(kElements);
    for (int i = 0; i < kElements; ++i) forwards[i] = i + 1, backwards[i] = kElements - i;
    const std::u16string sorted = xmlOf([](int i) { return i; });
    const std::u16string reversed = xmlOf([](int i) { return -i; });
    const std::u16string equal = xmlOf([](int) { return 7; });
    EXPECT_EQ(Ids(Sort(sorted, u"Stock").text), forwards);
    EXPECT_EQ(Ids(Sort(sorted, u"Stock desc").text), backwards);
    EXPECT_EQ(Ids(Sort(reversed, u"Stock").text), backwards);
    EXPECT_EQ(Ids(Sort(equal, u"Stock").text), forwards);
    EXPECT_EQ(Ids(Sort(equal, u"Stock desc").text), forwards);
}

}  // namespace
}  // namespace Brenmoor::Strata
