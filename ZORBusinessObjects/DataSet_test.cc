// CDataSet: the das:state bits through property changes, deletion marks and the tidying
// after a save, and the quoting of key values in object paths.
#include <gtest/gtest.h>

#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/CDataSet.h"
#include "ZORBusinessObjects/testdata/LatticeTesting.h"

namespace Brenmoor::Lattice {
namespace {

using Strata::Testing::Catch;
using Strata::Testing::FixtureObject;
using Testing::CVariant;

// GoogleTest builds a new fixture for each test, so no state carries over between tests. Within
// one test the cases share data_, and each Load gives it a new document.
class DataSetTest : public Testing::LatticeTest {
protected:
    // A data set over the text's root element.
    void Load(const std::u16string& xml) {
        // The ASSERT macros need a function that returns void, which is why Load reports nothing
        // to its caller.
        ASSERT_EQ(data_.Init(u"Shop", u"Order", u"Shop/Order"), S_OK);
        ASSERT_EQ(data_.LoadXML(xml), S_OK);
    }
    std::u16string State(const XmlNode& element) {
        // The marker keeps a missing attribute apart from one that is there but empty.
        return element.getAttribute(u"das:state").value_or(u"<none>");
    }
    CDataSet data_;
};

// The table treats the state as three bits. Bit 1 means stored, and a change sets bit 2, so 5
// becomes 7. A deletion clears bit 4 only where bit 1 is set: 7 becomes 3, while 6, never stored,
// stays 6.
TEST_F(DataSetTest, StateBitsFollowChangesDeletionsAndSaves) {
    const MetaLibrary::CMetaProperty& note = *FixtureObject(u"Shop", u"Order").getProperty(u"Note");
    struct Case {
        const char16_t* before;
        const char16_t* changed;
        const char16_t* deleted;
        bool stored;
        const char16_t* normalised;  // null: removed by the tidying after a save
    } cases[] = {
        {u"4", u"6", u"4", false, u"5"},    {u"5", u"7", u"1", true, u"5"},
        {u"6", u"6", u"6", false, u"5"},    {u"7", u"7", u"3", true, u"5"},
        {u"1", u"3", u"1", true, nullptr},  {u"3", u"3", u"3", true, nullptr},
        {u"0", u"2", u"0", false, nullptr},
    };
    for (const Case& c : cases) {
        const std::u16string xml =
            u"<Order xmlns:das=\"urn:1\" das:state=\"" + std::u16string(c.before) + u"\"/>";
        Load(xml);
        CVariant text(u"n");
        ASSERT_EQ(data_.SetProperty(note, *static_cast<const VARIANT*>(text)), S_OK);
        EXPECT_EQ(State(data_.Element()), c.changed) << Platform::WideToUtf8(c.before);

        Load(xml);
        // Starts as the opposite of the expected answer, so the check below fails if the call
        // leaves the flag unwritten.
        bool stored = !c.stored;
        ASSERT_TRUE(SUCCEEDED(CDataSet::SetDALStateDeleted(data_.Element(), &stored)));
        EXPECT_EQ(State(data_.Element()), c.deleted) << Platform::WideToUtf8(c.before);
        EXPECT_EQ(stored, c.stored);

        // Tidying: as the child of a root, removed below 4, otherwise 5.
        Load(u"<Orders xmlns:das=\"urn:1\" das:state=\"4\">" + xml.substr(0, xml.size() - 2) +
             u"/></Orders>");
        // The text loaded above cuts the closing "/>" off the case's element and puts it back
        // before the end tag, which makes the element the root's only child. The handle is a named
        // local because tidying can empty the handle it is given.
        XmlNode root = data_.Element();
        CDataSet::NormaliseNode(root);
        const XmlNode child = data_.Element().firstChild();
        if (c.normalised == nullptr) {
            EXPECT_FALSE(child) << Platform::WideToUtf8(c.before);
        } else {
            EXPECT_EQ(State(child), c.normalised);
        }
        // The root went in as 4 and comes out as 5 in every case, also when its child was removed.
        EXPECT_EQ(State(data_.Element()), u"5");
    }
}

// Lines goes from 5 to 1 and the first OrderLine from 7 to 3, but the second, at 6, was never
// stored and keeps its state. The comment and the text between them must come through unchanged.
TEST_F(DataSetTest, DeletionMarksStoredDescendantsAndPassesOtherNodesBy) {
    Load(
        u"<Order xmlns:das=\"urn:1\" das:state=\"5\"><!-- a note -->text"
        u"<Lines das:state=\"5\"><OrderLine das:state=\"7\"/><OrderLine das:state=\"6\"/>"
        u"</Lines></Order>");
    bool stored = false;
    ASSERT_EQ(CDataSet::SetDALStateDeleted(data_.Element(), &stored), S_OK);
    EXPECT_TRUE(stored);
    EXPECT_EQ(data_.Element().xml(),
              u"<Order xmlns:das=\"urn:1\" das:state=\"1\"><!-- a note -->text"
              u"<Lines das:state=\"1\"><OrderLine das:state=\"3\"/><OrderLine das:state=\"6\"/>"
              u"</Lines></Order>");
    // The element itself goes after a save, even without a parent.
    XmlNode element = data_.Element();
    // The mark left the root at 1, which is below 4, so it is removed. With no parent to take it
    // from, the emptied handle is what shows the removal.
    CDataSet::NormaliseNode(element);
    EXPECT_FALSE(element);
}

// An element without das:state is an error, not a state of 0, and each of the two marking calls
// raises its own number.
TEST_F(DataSetTest, AMissingStateFailsToMark) {
    Load(u"<Order Note=\"n\"/>");
    EXPECT_EQ(Catch([&] { CDataSet::SetDALStateChanged(data_.Element()); }).number, 13059);
    bool stored = false;
    EXPECT_EQ(Catch([&] { CDataSet::SetDALStateDeleted(data_.Element(), &stored); }).number, 13058);
}

// The ampersand has to be escaped before the other characters. If it came later, the "&lt;" made
// from "<" would turn into "&amp;lt;".
TEST_F(DataSetTest, KeyValuesAreQuotedForObjectPaths) {
    struct Case {
        const char16_t* value;
        const char16_t* quoted;
    } cases[] = {
        {u"abc", u"'abc'"},
        {u"a&b", u"'a&amp;b'"},
        {u"O'Neil", u"'O&apos;Neil'"},
        {u"<\">", u"'&lt;&quot;&gt;'"},
        // A value that looks like an entity is still the literal text.
        {u"x&lt;y", u"'x&amp;lt;y'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(CDataSet::EncodeXPath(c.value).c_str()), c.quoted);
}

}  // namespace
}  // namespace Brenmoor::Lattice
