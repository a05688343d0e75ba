/*
 * Runs the reader over a table of XML texts, each with a fresh reader that looks for Revision on
 * Favourite, and compares both the result and the output value.
 */
#include "Tidewell/CAttributeReader.h"

#include <gtest/gtest.h>

namespace Brenmoor::Tidewell {
namespace {

using CoreLibrary::CBstr;

TEST(CAttributeReader, TheFirstElementOfTheNameThatHasTheAttributeGivesIt) {
    struct Case {
        const char16_t* xml;
        bool found;
        const char16_t* value;
    } const cases[] = {
        {u"<Favourites><Favourite ID=\"1\"/><Favourite ID=\"2\" Revision=\"7\"/>"
         u"<Favourite Revision=\"8\"/></Favourites>",
         true, u"7"},
        {u"<favourite Revision=\"3\"/><Other Revision=\"4\"/>", false, u"unset"},  // case counts
        {u"<Favourite Revision=\"a&amp;b\"/>", true, u"a&b"},
        {u"", false, u"unset"},
        {nullptr, false, u"unset"},
    };
    for (const Case& c : cases) {
        // The preset text shows that a failed read leaves the output alone. In the first case 7
        // wins: the earlier element has no Revision, and the parse stops before 8.
        CBstr value(u"unset");
        EXPECT_EQ(CAttributeReader().read(c.xml, CBstr(u"Favourite"), CBstr(u"Revision"), value),
                  c.found);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
}  // namespace Brenmoor::Tidewell
