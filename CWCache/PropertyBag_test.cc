#include "CWCache/PropertyBag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "CWCache/CsvList.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/Testing.h"
#include "Platform/Com/TestVariant.h"

namespace Brenmoor::CWCache {
namespace {

using Brenmoor::Testing::Var;
using ::testing::HasSubstr;

VARIANT I4(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

std::string Written(const CPropertyBag& bag) {
    CMemoryFile file;
    EXPECT_TRUE(bag.Write(file));
    LONG size = 0;
    file.GetLength(&size);
    return std::string(reinterpret_cast<const char*>(file.GetData()), static_cast<size_t>(size));
}

// Reads header property lines back the way the table reader does.
void ReadBack(const std::string& lines, CPropertyBag& bag) {
    CCsvList reader(lines.c_str(), static_cast<int>(lines.size()));
    do {
        CSimpleString name, value, type;
        reader.GetField(0, name);
        reader.GetField(1, value);
        const bool typed = reader.GetField(2, type);
        bag.ReadLine(name, value, typed ? type.c_str() : nullptr);
    } while (reader.NextLine());
}

TEST(PropertyBag, SetReplaceRemoveKeepOrderAndCase) {
    CPropertyBag bag;
    VARIANT seven = I4(7), eight = I4(8), empty, null;
    VariantInit(&empty);
    VariantInit(&null);
    null.vt = VT_NULL;
    bag.Set("Rev", &seven, true);
    bag.Set("rev", &seven, false);  // names differ by case
    bag.Set("Other", &seven, true);
    bag.Set("Rev", &eight, true);   // replaced in place
    bag.Set("Missing", &null, true);
    ASSERT_TRUE(bag.First());
    EXPECT_STREQ(bag.GetName(), "Rev");
    EXPECT_STREQ(bag.GetValueText(), "8");
    ASSERT_TRUE(bag.Next());
    EXPECT_STREQ(bag.GetName(), "rev");
    ASSERT_TRUE(bag.Next());
    EXPECT_FALSE(bag.Next());
    bag.Set("rev", &empty, true);
    CSimpleString text;
    EXPECT_FALSE(bag.GetText("rev", text));
    VARIANT out = I4(1);
    EXPECT_FALSE(bag.Get("Missing", &out));
    EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST(PropertyBag, WritesHeaderLinesAndReadsThemBack) {
    CPropertyBag bag;
    VARIANT seven = I4(7);
    Var name(u"Shop"), blank(u""), hidden(u"x");
    bag.Set("Rev", &seven, true);
    bag.Set("Name", &name.v, true);
    bag.Set("Blank", &blank.v, true);
    bag.Set("RowsAffected", &hidden.v, false);
    const std::string lines = Written(bag);
    EXPECT_EQ(lines, "Rev,7,VT_I4\r\nName,Shop\r\nBlank,,VT_BSTR\r\n");

    CPropertyBag back;
    ReadBack(lines, back);
    VARIANT value;
    VariantInit(&value);
    ASSERT_TRUE(back.Get("Rev", &value));
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 7);
    CSimpleString text;
    ASSERT_TRUE(back.GetText("Blank", text));
    EXPECT_EQ(text.GetLength(), 0);  // the empty text survives, not the name
    ASSERT_TRUE(back.GetText("Name", text));
    EXPECT_STREQ(text.c_str(), "Shop");
}

TEST(PropertyBag, RefusesValuesThatWouldBreakTheHeaderLine) {
    for (const char16_t* bad : {u"a\r\n.\r\nb", u"a,b", u"line\nbreak"}) {
        CPropertyBag bag;
        Var value(bad);
        EXPECT_THAT(Testing::ThrownMessage([&] { bag.Set("P", &value.v, true); }), HasSubstr("cannot be stored"));
        CSimpleString text;
        EXPECT_FALSE(bag.GetText("P", text));  // nothing was stored
    }
    CPropertyBag bag;
    VARIANT seven = I4(7);
    EXPECT_THAT(Testing::ThrownMessage([&] { bag.Set("a,b", &seven, true); }), HasSubstr("cannot be stored"));
    EXPECT_THAT(Testing::ThrownMessage([&] { bag.Set("", &seven, true); }), HasSubstr("cannot be stored"));
    Var quoted(u"'a,b'");
    bag.Set("Quoted", &quoted.v, true);  // a closed quote keeps its comma in one column
    Var apostrophe(u"it's");
    bag.Set("Apostrophe", &apostrophe.v, true);  // runs to the line end: reads back the same
    Var transient(u"a\r\nb");
    bag.Set("Transient", &transient.v, false);  // never written, so never refused
}

TEST(PropertyBag, AValueThatDoesNotConvertToItsTypeFailsTheRead) {
    CPropertyBag bag;
    EXPECT_THAT(Testing::ThrownMessage([&] { bag.ReadLine("Rev", "seven", "VT_I4"); }), HasSubstr("Rev"));
    // A lone column with an open quote (its value is its name) would be written
    // back as a line that reads otherwise: refused as read, not after a commit.
    EXPECT_THAT(Testing::ThrownMessage([&] { bag.ReadLine("\"P,,VT_I4", "\"P,,VT_I4", nullptr); }),
                HasSubstr("cannot be stored"));
    bag.ReadLine("Rev", "7", "VT_UNKNOWN_NAME");  // an unknown type name reads as text
    VARIANT value;
    VariantInit(&value);
    ASSERT_TRUE(bag.Get("Rev", &value));
    EXPECT_EQ(value.vt, VT_BSTR);
    VariantClear(&value);
}

}  // namespace
}  // namespace Brenmoor::CWCache
