// Column types: values through write, file and read; comparisons and searches;
// text conversions and their errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CWCache/BitField.h"
#include "CWCache/CharField.h"
#include "CWCache/CounterField.h"
#include "CWCache/DateTimeField.h"
#include "CWCache/GuidFields.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/NumericFields.h"
#include "CWCache/TableFormat.h"
#include "CWCache/Testing.h"
#include "CWCache/VarTypeNames.h"
#include "CWCache/VariableFields.h"

namespace Brenmoor::CWCache {
namespace {

using ::testing::HasSubstr;

// Gives a null its own marker, so that the tests can tell it from an empty text.
std::string TextOf(const CVirtualField& field) {
    if (field.IsNull()) return "<null>";
    CSimpleString text;
    field.GetValue(text);
    return Text(text);
}

// Stores `values` in a one-column table, writes it, reads it back and
// returns each row's text form.
std::vector<std::string> RoundTrip(LONG code, bool nullable, LONG width,
                                   const std::vector<const char*>& values) {
    FieldList columns;
    CVirtualField* column = AddColumn(columns, "C", code, width, nullable);
    EXPECT_NE(column, nullptr);
    for (size_t row = 0; row < values.size(); ++row) {
        // A null pointer among the values makes the column null for that row.
        column->SetValue(values[row]);
        EXPECT_TRUE(column->Update(true, static_cast<LONG>(row), static_cast<LONG>(row + 1)))
            << column->GetErrorText();
    }
    CMemoryFile file;
    EXPECT_TRUE(
        WriteTableFile(file, columns, static_cast<LONG>(values.size()), CPropertyBag(), 4096));
    FieldList back;
    CPropertyBag properties;
    // The header comes first: it fills the column list, and its result is needed to read the data
    // and to know the number of rows.
    const TableHeader header = ReadTableHeader("T", file, back, properties);
    ReadTableData("T", file, back, header);
    std::vector<std::string> out;
    for (LONG row = 0; row < header.recordCount; ++row) {
        back[0]->Fetch(row);
        out.push_back(TextOf(*back[0]));
    }
    return out;
}

// The text forms of the largest float ("%.2f") and of the largest and the
// smallest double (16 significant digits, no exponent).
const std::string kFloatMax = "340282346638528859811704183484516925440.00";
// The largest double is about 1.797E308, a number of 309 digits: 16 significant ones followed by
// 293 zeros.
const std::string kDoubleMax = "1797693134862316" + std::string(293, '0');
// 2.225E-308 has its first significant digit in decimal place 308, so 307 zeros precede it. The
// text form writes no zero before the point.
const std::string kDoubleMinNormal = "." + std::string(307, '0') + "2225073858507201";
// By the same count 4.94E-324 starts at place 324, after 323 zeros.
const std::string kDoubleMinSubnormal = "." + std::string(323, '0') + "4940656458412465";

TEST(Columns, EveryTypeRoundTripsValuesNullsAndLimits) {
    using V = std::vector<const char*>;
    using S = std::vector<std::string>;
    // The cases hold pointers into this string, so it has to outlive them.
    const std::string longest(5000, 'x');
    struct Case {
        LONG code;
        bool nullable;
        LONG width;
        V in;
        S out;
    };
    // Several values come back changed by their type's rules. For code 5, 40000 is kept as 16 bits
    // and reads as 40000 - 65536 = -25536, and 65535 as -1. For code 6, -127 becomes 256 - 127 =
    // 129. Code 3 prints two decimals, so 1e-45 shows as 0.00, while 1e-400 is too small for a
    // double and is stored as 0. Code 1 cuts abcdefg to its width of 5, and code 16 drops outer
    // blanks and adds the braces.
    const Case cases[] = {
        {0, true, 0, {"", "a", longest.c_str(), nullptr}, {"", "a", longest, "<null>"}},
        {1, true, 5, {"abcdefg", "ab", "", nullptr}, {"abcde", "ab", "", "<null>"}},
        {1, false, 0, {"abc", ""}, {"", ""}},  // no bytes at all: a file may declare it
        {2,
         true,
         0,
         {"-2147483648", "2147483647", "0", nullptr},
         {"-2147483648", "2147483647", "0", "<null>"}},
        {2, false, 0, {"7"}, {"7"}},
        {3, true, 0, {"2.5", "-1", "", nullptr}, {"2.50", "-1.00", "0.00", "<null>"}},
        {3,
         false,
         0,
         {"3.40282347e38", "-3.40282347e38", "1e-45"},
         {kFloatMax, "-" + kFloatMax, "0.00"}},
        {4,
         true,
         0,
         {"0.1", "1E16", "-0.05", "0", nullptr},
         {".1", "10000000000000000", "-.05", "0", "<null>"}},
        {4,
         false,
         0,
         {"1.7976931348623157e308", "-1.7976931348623157e308", "2.2250738585072014e-308", "5e-324",
          "-4.9406564584124654e-324", "1e-400"},
         {kDoubleMax, "-" + kDoubleMax, kDoubleMinNormal, kDoubleMinSubnormal,
          "-" + kDoubleMinSubnormal, "0"}},
        {5,
         true,
         0,
         {"-32767", "32767", "40000", "65535", nullptr},
         {"-32767", "32767", "-25536", "-1", "<null>"}},
        {6, false, 0, {"255", "-1", "-127", "0"}, {"255", "255", "129", "0"}},
        {7, true, 0, {"", "caf\xE9", nullptr}, {"", "caf\xE9", "<null>"}},
        {8,
         true,
         0,
         {"12.3456", "-922337203685477.5808", "922337203685477.5807", nullptr},
         {"12.3456", "-922337203685477.5808", "922337203685477.5807", "<null>"}},
        {11, true, 0, {"2001-02-28 13:14:15", nullptr}, {"2001-02-28 13:14:15", "<null>"}},
        {13, true, 0, {"true", "0", nullptr}, {"-1", "0", "<null>"}},
        {15,
         true,
         0,
         {"{00112233-4455-6677-8899-aabbccddeeff}", nullptr},
         {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "<null>"}},
        {16,
         false,
         0,
         {" 00112233-4455-6677-8899-AABBCCDDEEFF "},
         {"{00112233-4455-6677-8899-AABBCCDDEEFF}"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundTrip(c.code, c.nullable, c.width, c.in), c.out) << "code " << c.code;
}

// Writes two rows of a byte array and a GUID, looks for the GUID's bytes in the file image and
// then reads the byte arrays back.
TEST(Columns, ByteArraysAndGuidsKeepTheirStoredLayout) {
    FieldList columns;
    CVirtualField* blob = AddColumn(columns, "B", 9, 0, false);
    CVirtualField* guid = AddColumn(columns, "G", 15, 0, false);
    blob->SetBytes("\x0A\xFF", 2);
    guid->SetValue("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    blob->Update(true, 0, 1);
    guid->Update(true, 0, 1);
    blob->SetBytes(nullptr, 0);  // a null byte array reads back empty
    guid->Update(true, 1, 2);
    blob->Update(true, 1, 2);
    CMemoryFile file;
    ASSERT_TRUE(WriteTableFile(file, columns, 2, CPropertyBag(), 0));
    LONG length = 0;
    file.GetLength(&length);
    const std::string image(reinterpret_cast<const char*>(file.GetData()),
                            static_cast<size_t>(length));
    // The first three GUID groups are stored with their low byte first, so 00112233 becomes 33 22
    // 11 00, and the last eight bytes keep their written order. The length 16 is given because the
    // bytes include a zero, at which a plain C string would end.
    EXPECT_NE(image.find(std::string(
                  "\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16)),
              std::string::npos);
    FieldList back;
    CPropertyBag properties;
    const TableHeader header = ReadTableHeader("T", file, back, properties);
    ReadTableData("T", file, back, header);
    back[0]->Fetch(0);
    EXPECT_EQ(TextOf(*back[0]), "0A,FF");
    back[0]->Fetch(1);
    EXPECT_EQ(TextOf(*back[0]), "");
}

// Replaces and deletes values in front of others and checks that the later rows can still be read
// at their new places.
TEST(Columns, VariableStorageMovesValuesInPlace) {
    CStringField text;
    text.SetSize(0);
    for (const char* value : {"ab", "", "xyz"}) {
        text.SetValue(value);
        text.Update(true, text.GetRecordCount(), text.GetRecordCount() + 1);
    }
    EXPECT_EQ(text.GetWidth(), 8);  // ab\0 \0 xyz\0
    text.SetValue("abcd");
    text.Update(false, 0, 3);
    // abcd with its terminator takes 5 bytes where ab took 3, so 8 grows to 10.
    EXPECT_EQ(text.GetWidth(), 10);
    text.Fetch(2);
    EXPECT_EQ(TextOf(text), "xyz");
    text.Delete(0, 3);
    text.Fetch(1);
    EXPECT_EQ(TextOf(text), "xyz");
    // Of the two rows left, the first goes and xyz becomes row 0. The row count is set separately
    // after a bulk delete.
    text.BulkDelete({0}, 2);
    text.SetRecordCount(1);
    text.Fetch(0);
    EXPECT_EQ(TextOf(text), "xyz");
}

// Edits that change the lengths of values, mixed with inserts, reads, searches and
// deletes (seeded), leave a column that reads as its values and writes the bytes of a
// column built from its final values alone.
template <typename Field>
void EditAtRandom(unsigned seed) {
    // The generator gives the same sequence for a seed, so a failure can be repeated from the seed
    // and step in its message.
    std::mt19937 random(seed);
    Field edited;
    edited.SetNullField(nullptr, true);
    edited.SetSize(3);  // lead bytes before the first value, as a declared width leaves
    std::vector<std::optional<std::string>> model;
    // One draw in ten is a null. Of the rest, one in twenty has 20000 to 24999 characters and the
    // others have 0 to 39. A text repeats a single letter, which the search step below relies on.
    const auto draw = [&]() -> std::optional<std::string> {
        if (random() % 10 == 0) return std::nullopt;
        // Now and then a large value, so that replaced values pile up past a layout.
        const size_t length = random() % 20 == 0 ? 20000 + random() % 5000 : random() % 40;
        return std::string(length, static_cast<char>('a' + random() % 26));
    };
    // count is the number of rows after the step: one more than before for an insert, unchanged
    // for a replacement.
    const auto store = [](CVirtualField& field, const std::optional<std::string>& value,
                          bool insert, LONG row, LONG count) {
        field.SetValue(value ? value->c_str() : nullptr);
        EXPECT_TRUE(field.Update(insert, row, count)) << field.GetErrorText();
    };
    const auto expected = [&](LONG row) { return model[row] ? *model[row] : "<null>"; };
    for (int step = 0; step < 3000; ++step) {
        const LONG count = static_cast<LONG>(model.size());
        // Row 0 stands in when the model is empty, where the remainder would divide by zero.
        const LONG row = count == 0 ? 0 : static_cast<LONG>(random() % count);
        // Below 20 rows the step is an insert, so the other branches have rows to work on.
        // Otherwise pick divides 100 into 10 parts insert, 60 replace, 15 read, 5 delete and 2
        // search; the last 8 do nothing.
        const unsigned pick = count < 20 ? 0 : random() % 100;
        if (pick < 10) {
            model.push_back(draw());
            store(edited, model.back(), true, count, count + 1);
        } else if (pick < 70) {
            model[row] = draw();
            store(edited, model[row], false, row, count);
        } else if (pick < 85) {
            edited.Fetch(row);
            ASSERT_EQ(TextOf(edited), expected(row)) << "seed " << seed << " step " << step;
        } else if (pick < 90) {
            // Delete gets the count before the removal, and the model drops the same row to stay
            // in step.
            edited.Delete(row, count);
            model.erase(model.begin() + row);
        } else if (pick < 92) {
            // Each text is one letter repeated, with no word break inside, so a search for a
            // single letter must find exactly the texts that begin with it. Nulls and empty texts
            // do not match.
            const char letter[2] = {static_cast<char>('a' + random() % 26), 0};
            edited.SetValue(letter);
            CSpanList spans;
            ASSERT_TRUE(edited.AddSpansLike(spans, 0, 0, count));
            std::vector<LONG> found, wanted;
            for (LONG p = spans.MoveFirst(); p != -1; p = spans.MoveNext()) found.push_back(p);
            for (LONG r = 0; r < count; ++r)
                if (model[r] && !model[r]->empty() && (*model[r])[0] == letter[0])
                    wanted.push_back(r);
            ASSERT_EQ(found, wanted) << "seed " << seed << " step " << step;
        }
    }
    // A second column with the same lead width gets the final values by inserts alone. It is the
    // reference for width and bytes: gaps or old values left by the edits would show as a
    // difference.
    Field built;
    built.SetNullField(nullptr, true);
    built.SetSize(3);
    for (LONG row = 0; row < static_cast<LONG>(model.size()); ++row) {
        edited.Fetch(row);
        ASSERT_EQ(TextOf(edited), expected(row)) << "seed " << seed << " row " << row;
        store(built, model[row], true, row, row + 1);
    }
    EXPECT_EQ(edited.GetWidth(), built.GetWidth());
    CMemoryFile ours, theirs;
    const LONG rows = static_cast<LONG>(model.size());
    ASSERT_TRUE(edited.WriteData(ours, rows));
    ASSERT_TRUE(built.WriteData(theirs, rows));
    LONG length = 0, builtLength = 0;
    ours.GetLength(&length);
    theirs.GetLength(&builtLength);
    // The lengths must agree before the comparison, which reads that many bytes from both files.
    ASSERT_EQ(length, builtLength);
    EXPECT_EQ(std::memcmp(ours.GetData(), theirs.GetData(), static_cast<size_t>(length)), 0);
}

TEST(Columns, VariableEditsLeaveTheBytesOfTheFinalValues) {
    for (unsigned seed : {1u, 2u, 3u}) {
        EditAtRandom<CStringField>(seed);
        EditAtRandom<CBSTRField>(seed);
    }
}

TEST(Columns, EmptyTextAndNullStayDistinctThroughVariants) {
    for (CVirtualField* field : std::vector<CVirtualField*>{new CStringField(), new CBSTRField()}) {
        std::unique_ptr<CVirtualField> owner(field);
        field->SetNullField(nullptr, true);
        VARIANT in;
        VariantInit(&in);
        in.vt = VT_BSTR;
        in.bstrVal = nullptr;  // automation's empty text
        ASSERT_TRUE(field->SetValue(in));
        EXPECT_FALSE(field->IsNull());
        VARIANT out;
        VariantInit(&out);
        ASSERT_TRUE(field->GetValue(&out));
        EXPECT_EQ(out.vt, VT_BSTR);
        // A null BSTR counts as empty text on the way in, but a real, zero-length string comes
        // out.
        EXPECT_NE(out.bstrVal, nullptr);
        EXPECT_EQ(SysStringLen(out.bstrVal), 0u);
        VariantClear(&out);
        std::unique_ptr<CVirtualField> copy(field->CreateInstance());
        // The copy does not accept nulls, so CopyValue succeeds only if the empty text is not
        // taken for one.
        copy->SetNullField(nullptr, false);
        EXPECT_TRUE(copy->CopyValue(*field));  // "" is not a null
        EXPECT_FALSE(copy->IsNull());
        in.vt = VT_NULL;
        ASSERT_TRUE(field->SetValue(in));
        EXPECT_TRUE(field->IsNull());
        field->GetValue(&out);
        EXPECT_EQ(out.vt, VT_NULL);
    }
}

// Each case feeds one text to a fresh column that allows no nulls and expects either the stored
// form or the exact error text.
TEST(Columns, TextConversionsAndTheirErrors) {
    struct Case {
        LONG code;
        const char* in;
        const char* stored;  // null: refused
        const char* error;
    };
    // The accepted ranges join the signed and the unsigned reading. A byte takes -127 to 255 and a
    // short -32767 to 65535, so -128, 256, -32768 and 65536 are refused. A whole number may be
    // followed by a blank and more text, as in 12 ab, but not directly by letters. An empty text
    // is 0 for code 2, whereas a single blank is an error. For code 13, 2 counts as true and yes
    // as false.
    const Case cases[] = {
        {6, "-1", "255", ""},
        {6, "256", nullptr, "(BYTE) Overflow Value(256)"},
        {6, "-128", nullptr, "(BYTE) Overflow Value(-128)"},
        {5, "-32768", nullptr, "(short) Overflow Value(-32768)"},
        {5, "65536", nullptr, "(short) Overflow Value(65536)"},
        {2, "2147483648", nullptr, "(long) Invalid Value('2147483648')"},
        {2, "-2147483649", nullptr, "(long) Invalid Value('-2147483649')"},
        {2, "12 ab", "12", ""},
        {2, "12ab", nullptr, "(long) Invalid Value('12ab')"},
        {2, "+", nullptr, "(long) Invalid Value('+')"},
        {2, "1.5", nullptr, "(long) Invalid Value('1.5')"},
        {2, " ", nullptr, "(long) Invalid Value(' ')"},
        {2, "99999999999", nullptr, "(long) Invalid Value('99999999999')"},
        {2, "", "0", ""},
        {3, "x", nullptr, "(R4) Invalid Value('x')"},
        {3, "1e39", nullptr, "(R4) Invalid Value('1e39')"},
        {3, "-3.5e38", nullptr, "(R4) Invalid Value('-3.5e38')"},
        {4, "1e309", nullptr, "(R8) Invalid Value('1e309')"},
        {4, "-1e309", nullptr, "(R8) Invalid Value('-1e309')"},
        {4, "1e-310x", nullptr, "(R8) Invalid Value('1e-310x')"},
        {8, "922337203685477.5808", nullptr, "(CY) Invalid Value('922337203685477.5808')"},
        {4, "2/3", nullptr, "(R8) Invalid Value('2/3')"},
        {4, " 2.5 ", "2.5", ""},
        {8, "abc", nullptr, "(CY) Invalid Value('abc')"},
        {11, "not a date", nullptr, "(DATE) Change Type Failed"},
        {15, "0011223-4455-6677-8899-AABBCCDDEEFF", nullptr,
         "(GUID) Invalid String('0011223-4455-6677-8899-AABBCCDDEEFF')"},
        {13, "yes", "0", ""},
        {13, "2", "-1", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CVirtualField> field(CreateField(c.code, false));
        const bool ok = field->SetValue(c.in);
        EXPECT_EQ(ok, c.stored != nullptr) << c.code << " " << c.in;
        if (ok)
            EXPECT_EQ(TextOf(*field), c.stored) << c.code << " " << c.in;
        else
            EXPECT_EQ(field->GetErrorText(), c.error) << c.code << " " << c.in;
    }
    CDoubleField shown;
    shown.SetValue(123.456);
    EXPECT_EQ(TextOf(shown), "123.456");
    shown.SetValue(1E20);
    EXPECT_EQ(TextOf(shown), "100000000000000000000");
    CFloatField wrongType;
    CDoubleField target;
    // Raw copies need matching types: a float column is no source for a double column, and the
    // error is left on the target.
    EXPECT_FALSE(target.CopyValueRaw(wrongType));
    EXPECT_EQ(target.GetErrorText(), "(double) not implemented");
    LONG number = 0;
    EXPECT_FALSE(wrongType.GetValue(&number));
    EXPECT_EQ(wrongType.GetErrorText(), "(long) not implemented");
    CLongField notNull;
    notNull.SetValue(static_cast<LONG>(5));
    EXPECT_FALSE(notNull.SetValue(static_cast<const char*>(nullptr)));
    VARIANT two;
    VariantInit(&two);
    two.vt = VT_I4;
    two.lVal = 2;
    CDateTimeFieldBase date;
    ASSERT_TRUE(date.SetValue(two));
    // A number is read as a DATE, which counts days from 1899-12-30, so 2 is 1900-01-01.
    EXPECT_EQ(TextOf(date), "1900-01-01");
    CGUIDFieldBase guid;
    EXPECT_FALSE(guid.SetValue(two));
    EXPECT_EQ(guid.GetErrorText(), "type mismatch");
}

// VARIANTs at the ends of each numeric type's range: each type's own VARIANT
// type stores every value it can hold (a VT_I2 of -32768 included), values
// reaching a byte or short column through a wider type keep their range rules.
TEST(Columns, VariantsAtTheEndsOfEachNumericRange) {
    // Builds a VARIANT of the given type and lets the caller's function fill the matching member.
    // The types used here own no memory, so nothing has to be cleared.
    const auto make = [](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        return v;
    };
    const auto i2 = [&](SHORT x) { return make(VT_I2, [&](VARIANT& v) { v.iVal = x; }); };
    const auto i4 = [&](LONG x) { return make(VT_I4, [&](VARIANT& v) { v.lVal = x; }); };
    const auto r4 = [&](float x) { return make(VT_R4, [&](VARIANT& v) { v.fltVal = x; }); };
    const auto r8 = [&](double x) { return make(VT_R8, [&](VARIANT& v) { v.dblVal = x; }); };
    const auto cy = [&](LONGLONG x) { return make(VT_CY, [&](VARIANT& v) { v.cyVal.int64 = x; }); };
    const auto ui1 = [&](BYTE x) { return make(VT_UI1, [&](VARIANT& v) { v.bVal = x; }); };
    struct Case {
        LONG code;
        VARIANT in;
        std::string stored;  // empty: refused with `error`
        const char* error;
    };
    // The same number can pass or fail by its VARIANT type: -32768 is stored from a VT_I2 but
    // refused from a VT_I4, while 65535 from a VT_I4 wraps to -1. Currency VARIANTs hold the value
    // times 10000, so 9223372036854775807 reads as 922337203685477.5807. The smallest integers are
    // written as a subtraction because the positive literal does not fit their type.
    const Case cases[] = {
        {5, i2(-32768), "-32768", ""},
        {5, i2(32767), "32767", ""},
        {5, i4(65535), "-1", ""},
        {5, i4(-32768), "", "(short) Overflow Value(-32768)"},
        {6, ui1(255), "255", ""},
        {6, i2(-1), "255", ""},
        {6, i4(256), "", "(BYTE) Overflow Value(256)"},
        {2, i4(-2147483647 - 1), "-2147483648", ""},
        {2, i4(2147483647), "2147483647", ""},
        {2, i2(-32768), "-32768", ""},
        {3, r4(3.40282347e38f), kFloatMax, ""},
        {3, r8(-3.4028234663852886e38), "-" + kFloatMax, ""},
        {4, r8(1.7976931348623157e308), kDoubleMax, ""},
        {4, r8(-1.7976931348623157e308), "-" + kDoubleMax, ""},
        {4, r8(4.9406564584124654e-324), kDoubleMinSubnormal, ""},
        {8, cy(9223372036854775807LL), "922337203685477.5807", ""},
        {8, cy(-9223372036854775807LL - 1), "-922337203685477.5808", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CVirtualField> field(CreateField(c.code, false));
        const bool ok = field->SetValue(c.in);
        EXPECT_EQ(ok, !c.stored.empty()) << c.code << " " << c.stored;
        if (ok)
            EXPECT_EQ(TextOf(*field), c.stored) << c.code;
        else
            EXPECT_EQ(field->GetErrorText(), c.error) << c.code;
    }
}

// Subnormal doubles are values: stored, read back bit for bit and compared.
TEST(Columns, SubnormalDoublesAreStoredAndCompared) {
    CDoubleField column;
    for (const char* value : {"5e-324", "1e-310", "0", "-1e-310"}) {
        ASSERT_TRUE(column.SetValue(value)) << value;
        // GetRecordCount is the next free row, so the values become rows 0 to 3 in this order.
        column.Update(true, column.GetRecordCount(), column.GetRecordCount() + 1);
    }
    column.Fetch(1);
    double stored = 0;
    column.GetValue(&stored);
    // An exact comparison: a flush of small values to zero would give 0 here.
    EXPECT_EQ(stored, 1e-310);
    CSpanList below;
    column.SetValue("1e-310");
    // Row 1 equals the limit and splits the result into row 0 and rows 2 to 3, three rows in two
    // spans.
    column.AddSpansLess(below, 0, 0, 4);
    ASSERT_EQ(below.GetSpanCount(), 2);  // 5e-324, then 0 and -1e-310
    EXPECT_EQ(below.GetSpans()[0].first, 0);
    EXPECT_EQ(below.GetSpans()[1].first, 2);
    EXPECT_EQ(below.GetTotal(), 3);
}

DATE DateOf(const char* text) {
    CDateTimeFieldBase field;
    EXPECT_TRUE(field.SetValue(text)) << text;
    DATE date = 0;
    field.GetDate(&date);
    return date;
}

TEST(Columns, DateAddUsesTheCalendar) {
    struct Case {
        const char* expression;
        const char* result;  // null: refused with `error`
        const char* error;
    };
    // Month steps keep the day where the target month has it and otherwise take its last day:
    // 2003-01-31 plus a month is 2003-02-28, and a quarter back from 2004-05-31 is 2004-02-29. The
    // part n means minutes, so -90 from midnight gives 22:30 the day before. Names are matched by
    // case: DD is an unknown part, and lower-case dateadd is not seen as a function but tried as a
    // date.
    const Case cases[] = {
        {"DATEADD(yy, 1, '2004-01-01')", "2005-01-01", ""},
        {"DATEADD(yyyy, 1, '2004-02-29')", "2005-02-28", ""},
        {"DATEADD(m, 1, '2003-01-31')", "2003-02-28", ""},
        {"DATEADD(mm, 1, '2004-01-31 10:00:00')", "2004-02-29 10:00:00", ""},
        {"DATEADD(q, -1, '2004-05-31')", "2004-02-29", ""},
        {"DATEADD(d, 1, '2001-02-28')", "2001-03-01", ""},
        {"DATEADD(d, -1, '2001-03-01')", "2001-02-28", ""},
        {"DATEADD(wk, 2, '2001-02-28')", "2001-03-14", ""},
        {"DATEADD(hh, 25, '2001-02-28')", "2001-03-01 01:00:00", ""},
        {"DATEADD(n, -90, '2001-03-01')", "2001-02-28 22:30:00", ""},
        {"DATEADD(dy, 1, '2001-02-28')", nullptr, "Date Part Day of year not supported."},
        {"DATEADD(DD, 1, '2001-02-28')", nullptr, "Unknown date part"},
        {"DATEADD(d, 1)", nullptr, "DATEADD function incorrect number of parameters"},
        {"DATEADD(d, x, '2001-02-28')", nullptr, "DATEADD function invalid number"},
        {"DATEADD(d, 1, 'never')", nullptr, "(DATE) Change Type Failed"},
        {"dateadd(d, 1, '2001-02-28')", nullptr, "(DATE) Change Type Failed"},
    };
    for (const Case& c : cases) {
        CDateTimeFieldBase field;
        const bool ok = field.SetValue(c.expression);
        EXPECT_EQ(ok, c.result != nullptr) << c.expression;
        DATE date = 0;
        field.GetDate(&date);
        if (ok)
            EXPECT_DOUBLE_EQ(date, DateOf(c.result)) << c.expression;
        else
            EXPECT_EQ(field.GetErrorText(), c.error) << c.expression;
    }
    // GETDATE() in every form is the current UTC time.
    const DATE before = CurrentDate();
    // An empty text means the current time as well, and a quoted GETDATE() works inside DATEADD.
    for (const char* now :
         {"", "getdate()", "DATEADD(d, 0, GETDATE())", "DATEADD(d, 0, 'GETDATE()')"}) {
        CDateTimeFieldBase field;
        ASSERT_TRUE(field.SetValue(now)) << now;
        DATE date = 0;
        field.GetDate(&date);
        // A DATE counts in days, so 2.0 / 86400 allows two seconds between taking the reference
        // time and the conversion.
        EXPECT_NEAR(date, before, 2.0 / 86400) << now;
    }
}

// Rows of a column and a search: which records match.
template <typename Field>
std::vector<LONG> Search(Field& field, const std::vector<const char*>& rows, const char* value,
                         bool (CVirtualField::*search)(CSpanList&, LONG, LONG, LONG)) {
    // Rows are stored from 0 on, so the field must be empty at the start; the tests use a new one
    // for each search.
    for (size_t row = 0; row < rows.size(); ++row) {
        field.SetValue(rows[row]);
        field.Update(true, static_cast<LONG>(row), static_cast<LONG>(row + 1));
    }
    // The searches compare with the column's current value, so it is set after the rows are
    // stored.
    field.SetValue(value);
    CSpanList spans;
    // The base 100 is added to the positions found and taken off again below, which shows that the
    // search honours it.
    EXPECT_TRUE((field.*search)(spans, 100, 0, static_cast<LONG>(rows.size())));
    std::vector<LONG> out;
    for (LONG p = spans.MoveFirst(); p != -1; p = spans.MoveNext()) out.push_back(p - 100);
    return out;
}

TEST(Columns, ComparisonSearchesFollowEachTypesOrder) {
    using R = std::vector<LONG>;
    using F = CVirtualField;
    CLongField longs1, longs2, longs3;
    EXPECT_EQ(
        Search(longs1, {"5", "2000000000", "-2000000000", "4", "5"}, "5", &F::AddSpansLessEqual),
        (R{0, 2, 3, 4}));
    EXPECT_EQ(Search(longs2, {"5", "2000000000", "-2000000000", "4", "5"}, "5", &F::AddSpansLess),
              (R{2, 3}));
    // The mask keeps the bits worth 4 and 8 on both sides before comparing. 5, 7 and 20 reduce to
    // 4 and match, while 8 stays 8 and 12 stays 12.
    longs3.SetSearchMask("12");
    EXPECT_EQ(Search(longs3, {"4", "5", "8", "7", "20", "12"}, "4", &F::AddSpansEqual),
              (R{0, 1, 3, 4}));

    FieldList nullableColumns;
    CVirtualField* nullable = AddColumn(nullableColumns, "N", 2, 0, true);
    EXPECT_EQ(Search(*nullable, {"3", nullptr, "1", nullptr}, "2", &F::AddSpansLess),
              (R{1, 2, 3}));  // nulls first

    CStringField strings1, strings2;
    strings1.SetNullField(nullptr, true);
    EXPECT_EQ(Search(strings1, {"Apple", "apple", "", nullptr, "b"}, "APPLE", &F::AddSpansEqual),
              (R{0, 1}));
    strings2.SetNullField(nullptr, true);
    EXPECT_EQ(Search(strings2, {"Apple", "", nullptr, ""}, "", &F::AddSpansEqual),
              (R{1, 3}));  // "" is not null

    CGUIDFieldBase guids;
    EXPECT_EQ(
        Search(guids,
               {"{00000002-0000-0000-0000-000000000000}", "{00000001-0000-0000-0000-000000000000}",
                "{00000003-0000-0000-0000-000000000000}"},
               "{00000002-0000-0000-0000-000000000000}", &F::AddSpansLess),
        (R{1}));  // GUIDs are ordered

    CCharField chars;
    chars.SetSize(5);
    EXPECT_EQ(Search(chars, {"AbC", "abc", "abcd"}, "ABC", &F::AddSpansEqual), (R{0, 1}));

    CBitField bits;
    EXPECT_EQ(Search(bits, {"1", "0", "1", "1", "0"}, "1", &F::AddSpansNotEqual), (R{1, 4}));

    CDateTimeFieldBase dates;
    EXPECT_EQ(Search(dates, {"2001-01-01", "2002-01-01", "2000-01-01"}, "2001-06-01",
                     &F::AddSpansGreater),
              (R{1}));

    CDoubleField zeros;
    EXPECT_EQ(Search(zeros, {"0", "-0", "1"}, "0", &F::AddSpansEqual), (R{0, 1}));  // by value
    zeros.SetValue(-0.0);
    EXPECT_EQ(zeros.Find(0, 3), 1);  // byte-wise: -0 is not +0
}

TEST(Columns, TextSearchesMatchWordsAndWordPrefixes) {
    using R = std::vector<LONG>;
    const std::vector<const char*> rows = {"foo bar", "foo-bar", "(bar)",    "Bar",
                                           "foobar",  "foo*bar", "barn bar", nullptr};
    CStringField like, word;
    like.SetNullField(nullptr, true);
    word.SetNullField(nullptr, true);
    // Row 4 fails because bar sits inside a word, and row 5 because * does not count as a word
    // break, unlike the blank, the hyphen and the bracket.
    EXPECT_EQ(Search(like, rows, "bar", &CVirtualField::AddSpansLike), (R{0, 1, 2, 3, 6}));
    // The word search is stricter: a hyphen or brackets beside bar, as in rows 1 and 2, no longer
    // match.
    EXPECT_EQ(Search(word, rows, "bar", &CVirtualField::AddSpansWord), (R{0, 3}));
    CBSTRField wide;
    wide.SetNullField(nullptr, true);
    EXPECT_EQ(Search(wide, rows, "bar", &CVirtualField::AddSpansLike), (R{0, 1, 2, 3, 6}));
}

// The LIKE search reads each record where it lies: the cases where that could
// part from the search of a lower-cased copy.
TEST(Columns, LikeSearchesFoldOnlyAsciiAndStopAtTheTextsEnd) {
    using R = std::vector<LONG>;
    // Slash, backslash, full stop and tab open a new word, but * does not. Row 7 has bar first
    // inside a word and then at the start of one, so the search must go on after the first find.
    const std::vector<const char*> rows = {"Bar",   "x/bar",    "x\\bar", "a.bar",
                                           "tab\tBAR", "x*bar", "foo ba", "xbar Bar",
                                           "",        nullptr, "ba",     "r"};
    const struct {
        const char* pattern;
        R matches;
    } cases[] = {
        {"bar", R{0, 1, 2, 3, 4, 7}},
        {"ba", R{0, 1, 2, 3, 4, 6, 7, 10}},  // a pattern at the text's end
        {"", R{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}},  // '%%': every text that is not null
    };
    for (const auto& c : cases) {
        CStringField narrow;
        narrow.SetNullField(nullptr, true);
        EXPECT_EQ(Search(narrow, rows, c.pattern, &CVirtualField::AddSpansLike), c.matches)
            << "'" << c.pattern << "'";
        CBSTRField wide;
        wide.SetNullField(nullptr, true);
        EXPECT_EQ(Search(wide, rows, c.pattern, &CVirtualField::AddSpansLike), c.matches)
            << "'" << c.pattern << "'";
    }

    // Code page bytes and UTF-16 units beyond ASCII are compared as they are:
    // no fold of E-acute, and U+0120 (low byte a space) is no word break.
    CStringField narrow;
    // The literals are split after the escape because c is a hex digit and would be read as part
    // of it.
    EXPECT_EQ(Search(narrow, {"\xC9" "clair", "\xE9" "clair"}, "\xE9" "clair",
                     &CVirtualField::AddSpansLike),
              (R{1}));
    CBSTRField wide;
    const std::u16string wideRows[] = {u"\u00C9clair", u"\u00E9clair", u"\u0120bar"};
    for (LONG row = 0; row < 3; ++row) {
        wide.SetValue(wideRows[row].c_str());
        wide.Update(true, row, row + 1);
    }
    for (const auto& [pattern, matches] :
         {std::pair<const char16_t*, R>{u"\u00E9clair", R{1}}, {u"bar", R{}}}) {
        wide.SetValue(pattern);
        CSpanList spans;
        ASSERT_TRUE(wide.AddSpansLike(spans, 0, 0, 3));
        R found;
        for (LONG p = spans.MoveFirst(); p != -1; p = spans.MoveNext()) found.push_back(p);
        EXPECT_EQ(found, matches);
    }
}

TEST(Columns, BitsPackLeastSignificantFirstAndReadAtAnyOffset) {
    FieldList columns;
    CVirtualField* bits = AddColumn(columns, "F", 13, 0, false);
    // Eight rows share a byte, the first in the lowest bit. Rows 0 to 7 give 1 + 4 + 8 = 13, or
    // 0D, and rows 8 to 13 give 1 + 4 + 8 + 32 = 45, or 2D.
    const int pattern[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1};
    for (LONG row = 0; row < 14; ++row) {
        bits->SetValue(pattern[row] != 0);
        bits->Update(true, row, row + 1);
    }
    EXPECT_EQ(bits->GetWidth(), 2);
    CMemoryFile file;
    ASSERT_TRUE(WriteTableFile(file, columns, 14, CPropertyBag(), 0));
    FieldList back;
    CPropertyBag properties;
    const TableHeader header = ReadTableHeader("T", file, back, properties);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetData()) + header.headerLength, 2),
              "\x0D\x2D");
    // Reads rows 3 to 7 of 14, starting in the middle of a byte; they become rows 0 to 4 of the
    // column.
    ASSERT_TRUE(back[0]->ReadField(file, 3, 5, 14));
    for (LONG i = 0; i < 5; ++i) {
        back[0]->Fetch(i);
        EXPECT_EQ(TextOf(*back[0]), pattern[3 + i] ? "-1" : "0") << i;
    }
    CSpanList spans;
    spans.Add(0, 3);
    spans.Add(10, 14);
    std::vector<SeekPair> seekList;
    // The spans end before their second number: rows 0 to 2 and 10 to 13, seven in all, are packed
    // together as rows 0 to 6.
    ASSERT_EQ(back[0]->ExtractField(spans, 14, file, seekList), 7);
    const int expected[] = {1, 0, 1, 1, 1, 0, 1};
    for (LONG i = 0; i < 7; ++i) {
        back[0]->Fetch(i);
        EXPECT_EQ(TextOf(*back[0]), expected[i] ? "-1" : "0") << i;
    }
}

TEST(Columns, CountersNumberRowsAndGuardTheirIdentity) {
    CCounterField id;
    // A 0 asks for the next number. After 1, 2, 7 it becomes 8; 5 is unused and stays; the second
    // 7 is taken already and becomes 9.
    for (LONG value : {1, 2, 7, 0, 5, 7}) {
        id.SetValue(value);
        id.Update(true, id.GetRecordCount(), id.GetRecordCount() + 1);
    }
    std::vector<LONG> numbers;
    for (LONG row = 0; row < id.GetRecordCount(); ++row) {
        id.Fetch(row);
        LONG value = 0;
        id.GetValue(&value);
        numbers.push_back(value);
    }
    EXPECT_EQ(numbers, (std::vector<LONG>{1, 2, 7, 8, 5, 9}));
    id.SetValue(static_cast<LONG>(0));
    // Rows 6 and 7 are numbered in one call and get 10 and 11.
    id.Update(true, 6, 8);  // two rows at once
    id.Fetch(7);
    LONG last = 0;
    id.GetValue(&last);
    EXPECT_EQ(last, 11);
    id.SetValue(static_cast<LONG>(3));
    // A stored counter cannot be changed: row 0 holds 1, and storing 3 there throws.
    EXPECT_THAT(Testing::ThrownMessage([&] { id.Update(false, 0, 8); }),
                HasSubstr("Counter Field Update Value Mismatch"));
    // Fetching row 0 brings back its own number, and storing that unchanged is allowed.
    id.Fetch(0);
    EXPECT_TRUE(id.Update(false, 0, 8));
    EXPECT_TRUE(id.IsIdentity());
}

TEST(Columns, SupportRoutines) {
    // Names are matched by case, and one that is not known gives VT_BSTR.
    EXPECT_EQ(VarTypeFromName("VT_I4"), VT_I4);
    EXPECT_EQ(VarTypeFromName("vt_i4"), VT_BSTR);
    EXPECT_EQ(VarTypeFromName("VT_UINT"), VT_BSTR);
    EXPECT_EQ(VarTypeName(15), nullptr);
    EXPECT_STREQ(VarTypeName(VT_DATE), "VT_DATE");
    // Leading blanks and a sign are allowed, and text after a blank is ignored; a sign or blanks
    // without a digit are not a number.
    for (const char* yes : {"  +12", "-7", "12 abc", "42"})
        EXPECT_TRUE(IsIntegerText(yes, static_cast<int>(std::strlen(yes)))) << yes;
    for (const char* no : {"1.5", "4x", "+", "", "   "})
        EXPECT_FALSE(IsIntegerText(no, static_cast<int>(std::strlen(no)))) << no;
    EXPECT_TRUE(IsIntegerText(u" 12", 3));
    CLongField field;
    EXPECT_EQ(field.Find(0, 0), -1);
    CSpanList spans;
    EXPECT_TRUE(field.AddSpansEqual(spans, 0, 5, 5));  // an empty range adds nothing
    EXPECT_EQ(spans.GetSpanCount(), 0);
}

}  // namespace
}  // namespace Brenmoor::CWCache
