/*
 * Checks splitting through a helper that reads a whole object back by its public getters, then the
 * lookup and the refused change. The second test also pins the error's text, with the activities
 * that were open at the throw.
 */
#include "Plinth/CCSVString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {
namespace {

std::vector<std::u16string> Fields(const CCSVString& csv) {
    std::vector<std::u16string> fields;
    for (int i = 0; i < csv.GetFieldCount(); ++i) fields.emplace_back(csv.GetFieldValue(i));
    return fields;
}

TEST(CCSVString, Splitting) {
    using V = std::vector<std::u16string>;
    EXPECT_EQ(Fields(CCSVString(u"a,b")), (V{u"a", u"b"}));
    EXPECT_EQ(Fields(CCSVString(u"a,,b,")), (V{u"a", u"b"}));
    EXPECT_EQ(Fields(CCSVString(u",a,b")), (V{u",a,b"}));
    // Quotes do not protect a comma and spaces stay, so this line is cut inside 'b,c' and gives
    // three fields.
    EXPECT_EQ(Fields(CCSVString(u" a , 'b,c'")), (V{u" a ", u" 'b", u"c'"}));
    EXPECT_EQ(Fields(CCSVString(u"")), V{});
    EXPECT_EQ(Fields(CCSVString(nullptr)), V{});
    CCSVString csv(u"x");
    csv.Set(u"p,q");
    EXPECT_EQ(Fields(csv), (V{u"p", u"q"}));
    EXPECT_EQ(csv.GetFieldValue(2), nullptr);
    EXPECT_EQ(csv.GetFieldValue(-1), nullptr);
}

TEST(CCSVString, FindAndTheUnsupportedChange) {
    CCSVString csv(u"abc,b");
    // A substring is enough and the lowest index wins: "b" lies inside "abc", so the answer is 0
    // although field 1 equals it.
    EXPECT_EQ(csv.FindFieldValue(u"b"), 0);
    EXPECT_EQ(csv.FindFieldValue(u"B"), -1);
    EXPECT_EQ(csv.FindFieldValue(nullptr), -1);
    try {
        csv.SetFieldValue(0, CBstr(u"x"));
        FAIL();
    } catch (const XAbcBase& e) {
        EXPECT_EQ(e.GetRootErrorNumber(), 777);
        std::u16string description = e.GetSingleStringDescription().c_str();
        // The match stops before the line number, so moving the throw does not break the test.
        EXPECT_NE(description.find(u"CCSVString::SetFieldValue error not supported at line "),
                  std::u16string::npos);
        EXPECT_NE(
            description.find(u"<Activity name=\"CCSVString::SetFieldValue\" action=\"\" />\r\n"
                             u"<Activity name=\"start\" action=\"\" />\r\n</Error>"),
            std::u16string::npos);
    }
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
