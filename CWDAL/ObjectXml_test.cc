// Object XML: the das:state codec and the text of every property type, which must read
// back through the document layer to the values written.
#include "CWDAL/ObjectXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWDAL/testdata/StrataTesting.h"
#include "MetaLibrary/DataType.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::Strata {
namespace {

using CoreLibrary::CVariant;
using MetaLibrary::CDataType;

TEST(DasState, LettersOfEveryValue) {
    // The array index is the state: 5 = 1 + 4 is stored and live, hence PPc; 3 = 1 + 2 is stored
    // and changed, hence PpC.
    const char16_t* letters[] = {u"ppc", u"Ppc", u"ppC", u"PpC", u"pPc", u"PPc", u"pPC", u"PPC"};
    for (LONG state = 0; state < 8; ++state) EXPECT_EQ(stateToLetters(state), letters[state]);
}

// Covers both readings and the border between them: 07 has two characters and is a number, 007 has
// three and is a code that matches nothing. The trailing blank in one case shows that codes are
// not trimmed.
TEST(DasState, TextsGiveTheirCommitType) {
    struct Case {
        const char16_t* text;
        LONG expected;  // a commit type, or the error number
    } cases[] = {
        {u"0", commitNone},
        {u"1", commitDelete},
        {u"2", commitNone},
        {u"3", commitDelete},
        {u"4", commitNone},
        {u"5", commitNone},
        {u"6", commitInsert},
        {u"7", commitUpdate},
        {u" 7", commitUpdate},
        {u"07", commitUpdate},
        // Three characters or more are a code, compared exactly.
        {u"PPC", commitUpdate},
        {u"pPC", commitInsert},
        {u"PpC", commitDelete},
        {u"Ppc", commitDelete},
        {u"ppc", commitNone},
        {u"PPc", commitNone},
        {u"PPC ", commitNone},
        {u"ppC", commitNone},
        {u"007", commitNone},
        // Shorter texts are numbers: no digits is 0.
        {u"x", commitNone},
        {u"", commitNone},
        {u"7x", commitUpdate},
        {u"8", 8976},
        {u"-1", 8976},
        {u"99", 8976},
    };
    for (const Case& c : cases) {
        // No commit type is 0, so a call that returned without a proper result would fail the
        // comparison below.
        LONG result = 0;
        const Testing::Thrown thrown = Testing::Catch([&] { result = CommitTypeOfState(c.text); });
        const std::string label(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // Commit types end at 5 and the error number is 8976, so the size of the value tells which
        // outcome is expected.
        if (c.expected > 10) {
            EXPECT_EQ(thrown.number, c.expected) << label;
            EXPECT_EQ(thrown.description, Testing::Message(u"Invalid value for das:state."))
                << label;
        } else {
            EXPECT_EQ(thrown.number, 0) << label;
            EXPECT_EQ(result, c.expected) << label;
        }
    }
}

// Runs stateToCommitType, where length plays no part: +6 after a blank has three characters and
// still inserts. Letter codes and numbers outside 0 to 7 give none, where CommitTypeOfState raises
// 8976 for the latter.
TEST(DasState, AFlatCollectionReadsOnlyNumbers) {
    struct Case {
        const char16_t* text;
        CommitType expected;
    } cases[] = {
        {u"6", commitInsert}, {u" +6", commitInsert}, {u"7", commitUpdate}, {u"7x", commitUpdate},
        {u"1", commitDelete}, {u"3", commitDelete},   {u"5", commitNone},   {u"0", commitNone},
        {u"PPC", commitNone}, {u"pPC", commitNone},   {u"", commitNone},    {u"8", commitNone},
        {u"-1", commitNone},  {u"99", commitNone},
    };
    for (const Case& c : cases) EXPECT_EQ(stateToCommitType(c.text), c.expected);
}

// One property of a test row; the type code serves to parse the written attribute back for
// comparison.
struct Value {
    const char16_t* name;
    LONG typeCode;  // the property's type code, by which the text reads back
    CVariant value;
};

// Makes a value from text by the conversion that also parses the attributes back in the test, so
// both sides of the comparison take the same form.
CVariant Typed(LONG code, const char16_t* text) {
    VARIANT v = CDataType::GetValueAsVariant(code, text);
    return CVariant(&v, false);
}

// An explicit VT_NULL. The rows pair it with a default CVariant, since both must leave their
// attribute out.
CVariant Null() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_NULL;
    return CVariant(&v, false);
}

// One object element with the values, written as a read writes it.
std::u16string Element(const std::vector<Value>& row) {
    CoreLibrary::CForwardOnlyString buffer;
    CForwardOnlyXML root;
    root.SetBuffer(&buffer);
    CForwardOnlyXML* element = InsertObjectNode(&root, u"Product", kStateRead);
    // The returned flag is ignored, because a null value rightly writes nothing; the callers
    // compare the whole text instead.
    for (const Value& v : row)
        AddPropertyAttribute(element, v.name, *static_cast<const VARIANT*>(v.value));
    // Closing the root also ends the Product element still open below it, so the buffer is
    // complete when it is read.
    root.CloseNode();
    return buffer.c_str();
}

TEST(ObjectElement, EveryTypeWritesItsTextAndReadsBack) {
    // byReference points at this variable, so it must stay in scope for as long as the row is
    // used.
    LONG shelf = -7;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_I4;
    byReference.plVal = &shelf;
    const std::vector<Value> row = {
        {u"ProductID", MetaLibrary::dtInteger, CVariant(static_cast<LONG>(-42), VT_I4)},
        {u"Code", MetaLibrary::dtGuid, Null()},
        {u"Title", MetaLibrary::dtString, CVariant(u"<Tea & 'Co' \"\u00e9\" \u2615>")},
        {u"Price", MetaLibrary::dtMoney, Typed(MetaLibrary::dtMoney, u"12.5")},
        {u"Weight", MetaLibrary::dtDouble, CVariant(0.1, VT_R8)},
        {u"Mass", MetaLibrary::dtDouble, CVariant(1e20, VT_R8)},
        {u"Rating", MetaLibrary::dtFloat, CVariant(0.5f)},
        {u"Shelf", MetaLibrary::dtShort, CVariant(static_cast<short>(-7), VT_I2)},
        {u"Bay", MetaLibrary::dtInteger, CVariant(&byReference)},
        {u"Aisle", MetaLibrary::dtByte, CVariant(static_cast<unsigned char>(200))},
        {u"InStock", MetaLibrary::dtBoolean, CVariant(true)},
        {u"Discontinued", MetaLibrary::dtBoolean, CVariant(false)},
        {u"Added", MetaLibrary::dtDate, Typed(MetaLibrary::dtDate, u"2024-02-29 10:11:12")},
        {u"Description", MetaLibrary::dtString, CVariant(u"line one\r\nline two\tend")},
        {u"Notes", MetaLibrary::dtString, CVariant()},
    };
    const std::u16string text = Element(row);
    // Attributes come in row order, without the null Code and Notes. CR, LF and tab are written as
    // character references because an XML parser turns the bare characters in an attribute value
    // into blanks.
    EXPECT_EQ(text,
              u"<Product xmlns:das=\"urn:1\" das:state=\"5\" ProductID=\"-42\" "
              u"Title=\"&lt;Tea &amp; &apos;Co&apos; &quot;&#233;&quot; \u2615&gt;\" "
              u"Price=\"12.5\" Weight=\"0.1\" Mass=\"1E+20\" Rating=\"0.5\" Shelf=\"-7\" "
              u"Bay=\"-7\" Aisle=\"200\" InStock=\"-1\" Discontinued=\"0\" "
              u"Added=\"2024-02-29 10:11:12\" "
              u"Description=\"line one&#13;&#10;line two&#9;end\"/>\r\n");

    Platform::XmlDocument document = Platform::XmlDocument::New();
    ASSERT_TRUE(document.loadXML(text));
    const Platform::XmlNode element = document.documentElement();
    EXPECT_EQ(element.getAttribute(u"das:state"), u"5");
    for (const Value& v : row) {
        const std::string label(v.name, v.name + std::char_traits<char16_t>::length(v.name));
        const auto attribute = element.getAttribute(v.name);
        // The reference flag is masked off, so the type beneath decides whether the attribute has
        // to be absent.
        const VARTYPE vt = v.value.Type() & ~VT_BYREF;
        if (vt == VT_EMPTY || vt == VT_NULL) {
            EXPECT_FALSE(attribute.has_value()) << label;
            continue;
        }
        ASSERT_TRUE(attribute.has_value()) << label;
        CVariant expected = v.value;
        // The text holds the number and not the reference, so Bay is compared with a plain VT_I4
        // of -7.
        if ((v.value.Type() & VT_BYREF) != 0) expected = CVariant(shelf, VT_I4);
        EXPECT_TRUE(Typed(v.typeCode, attribute->c_str()) == expected) << label;
    }
}

TEST(ObjectElement, AllNullRowKeepsOnlyTheNamespaceAndState) {
    EXPECT_EQ(Element({{u"Code", MetaLibrary::dtGuid, Null()},
                       {u"Notes", MetaLibrary::dtString, CVariant()}}),
              u"<Product xmlns:das=\"urn:1\" das:state=\"5\"/>\r\n");
}

}  // namespace
}  // namespace Brenmoor::Strata
