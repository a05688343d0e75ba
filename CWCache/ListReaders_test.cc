/*
 * Checks the CSV reader and the parenthesised value list on literal texts, comparing everything
 * they yield with the expected strings. ReadAll and Items each drain a fresh reader into standard
 * containers, so table-driven cases can compare whole results at once. Reader positions and copies
 * into fixed buffers are checked directly on the objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWCache/CsvList.h"
#include "CWCache/ValueList.h"

namespace Brenmoor::CWCache {
namespace {

using Lines = std::vector<std::vector<std::string>>;

// The reader stands on its first line once constructed, so the columns are read before NextLine is
// first called; a while loop would lose that line.
Lines ReadAll(const char* text) {
    Lines out;
    CCsvList reader(text, -1);
    do {
        std::vector<std::string> line;
        CSimpleString field;
        // GetField's false ends the line. A null c_str() becomes "", since a std::string must not
        // be built from null.
        for (int i = 0; reader.GetField(i, field); ++i) line.push_back(field.c_str() ? field.c_str() : "");
        out.push_back(line);
    } while (reader.NextLine());
    return out;
}

TEST(CsvList, SplitsLinesAndColumns) {
    struct Case {
        const char* text;
        Lines lines;
    };
    const Case cases[] = {
        {"a,,b", {{"a", "", "b"}}},
        {"a,b,", {{"a", "b"}}},
        {"a,b, ", {{"a", "b"}}},
        {"'x,y',z", {{"'x,y'", "z"}}},
        {"'a\\'b,c',d", {{"'a\\'b,c'", "d"}}},   // backslash escapes inside quotes
        {"'open,x", {{"'open,x"}}},              // an unclosed quote runs to the line end
        {" a , b", {{" a ", " b"}}},             // nothing trimmed
        {"a\r\nb\n\rc\r\rd\n\ne", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
        {"a\r\n\r\nb", {{"a"}, {"a"}, {"b"}}},   // an empty line keeps the previous columns
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.text), c.lines) << c.text;
}

TEST(CsvList, ReportsThePositionAfterEachLineEnd) {
    const char* text = "3,2\r\nx\r\n.\r\nDATA";
    CCsvList reader(text, -1);
    // The first line is already consumed: "3,2" and its CR LF take offsets 0 to 4, so the next
    // line starts at 5.
    EXPECT_EQ(reader.CurrentPosition(), 5);
    reader.NextLine();
    reader.NextLine();
    // Two more lines, "x" and ".", take three bytes each with their line ends: 5 + 3 + 3 = 11.
    EXPECT_EQ(reader.CurrentPosition(), 11);
    EXPECT_EQ(std::string(text + reader.CurrentPosition()), "DATA");
}

std::vector<std::string> Items(const char* text, int* end = nullptr) {
    CValueList list;
    const int stop = list.Parse(text, -1);
    if (end != nullptr) *end = stop;
    std::vector<std::string> out;
    CSimpleString item;
    for (int i = 0; i < list.GetCount(); ++i) {
        list.GetItem(i, item);
        out.push_back(item.c_str() ? item.c_str() : "");
    }
    return out;
}

TEST(ValueList, ReadsOneParenthesisedList) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"('a', 'b')", {"a", " 'b'"}},           // only an item that starts with its quote is unquoted
        {"x = (1,'a b',3)", {"1", "a b", "3"}},
        {"(1, 'a b')", {"1", " 'a b'"}},  // blanks are kept, so the quotes stay
        {"('a)', \"b,c\")", {"a)", " \"b,c\""}},  // ")" and "," inside quotes
        {"(1, 2", {"1", " 2"}},                 // no ")": ends at the end of the text
        {"()", {}},
        {"no list", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Items(c.text), c.items) << c.text;
    int end = 0;
    Items("(1) tail", &end);
    // Parse returns the offset just past the ")", which is at 2.
    EXPECT_EQ(end, 3);
}

TEST(ValueList, CopiesItemsIntoBoundedBuffers) {
    CValueList list;
    list.Parse("(hello)");
    int used = 0;
    // A null buffer only asks for the size: five letters and the terminator.
    ASSERT_TRUE(list.GetItem(0, nullptr, 0, &used));
    EXPECT_EQ(used, 6);
    char small[4];
    // A short buffer still succeeds: three letters and the terminator fill its four bytes.
    ASSERT_TRUE(list.GetItem(0, small, sizeof small, &used));
    EXPECT_STREQ(small, "hel");
    EXPECT_FALSE(list.GetItem(1, small, sizeof small, &used));
}

}  // namespace
}  // namespace Brenmoor::CWCache
