/*
 * Checks the split into steps, the error texts with the number of steps kept, and the cursor at
 * both ends. Read turns a location into a list of name and predicate pairs, so a case compares all
 * its steps at once. The tables use a fresh location per case, since Load adds to what is already
 * held.
 */
#include "Plinth/CXPathLocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brenmoor::CoreLibrary {
namespace {

using Steps = std::vector<std::pair<std::u16string, std::u16string>>;

// Starts with MoveFirst, so the result does not depend on where the cursor stood; it leaves the
// cursor past the last step.
Steps Read(CXPathLocation& location) {
    Steps steps;
    for (bool more = location.MoveFirst(); more; more = location.MoveNext())
        steps.emplace_back(location.GetObjectName().c_str(), location.GetPredicates().c_str());
    return steps;
}

TEST(CXPathLocation, Steps) {
    struct Case {
        const char16_t* path;
        Steps steps;
    } cases[] = {
        {u"Customer[@ID='5']/Order", {{u"Customer", u"[@ID='5']"}, {u"Order", u""}}},
        {u"/a//b/", {{u"a", u""}, {u"b", u""}}},
        {u" M / O [@a='x/y' ] ", {{u"M", u""}, {u"O", u"[@a='x/y' ]"}}},
        {u"a['x|y']", {{u"a", u"['x|y']"}}},
        {u"a[@p=1/b]", {{u"a", u"[@p=1"}, {u"b]", u""}}},  // a '/' in brackets splits
        {u"", {}},
        {u"//", {}},
    };
    for (const Case& c : cases) {
        CXPathLocation location;
        EXPECT_TRUE(location.Load(c.path));
        EXPECT_EQ(Read(location), c.steps);
        EXPECT_EQ(location.size(), c.steps.size());
    }
    CXPathLocation none;
    EXPECT_TRUE(none.Load(nullptr));
    EXPECT_EQ(none.size(), 0u);
}

// For "a/ /b" the step "a" is stored first, then the piece " " trims to an empty name and ends the
// load, so one step is kept and "b" is not reached. A '|' is looked for before any step is added,
// so those cases keep none.
TEST(CXPathLocation, Errors) {
    struct Case {
        const char16_t* path;
        const char16_t* error;
        unsigned int stepsKept;
    } cases[] = {
        {u"a|b",
         u"Compounds XPath statements not supported, or '|' character found outside "
         u"string literal at offset 1",
         0},
        {u"|a",
         u"Compounds XPath statements not supported, or '|' character found outside "
         u"string literal at offset 0",
         0},
        {u"a/[@x=1]", u"No object name given", 1},
        {u"a/ /b", u"No object name given", 1},
    };
    for (const Case& c : cases) {
        CXPathLocation location;
        EXPECT_FALSE(location.Load(c.path));
        EXPECT_EQ(std::u16string(location.GetLastError().c_str()), c.error);
        EXPECT_EQ(location.size(), c.stepsKept);
    }
}

TEST(CXPathLocation, SecondLoadAppendsAndTheCursorIsUnsigned) {
    CXPathLocation location;
    ASSERT_TRUE(location.Load(u"a/b"));
    ASSERT_TRUE(location.Load(u"c"));
    EXPECT_EQ(Read(location), (Steps{{u"a", u""}, {u"b", u""}, {u"c", u""}}));

    // Three steps are held, so the cursor goes to 2 here and MoveNext takes it to 3, the end.
    EXPECT_TRUE(location.MoveLast());
    EXPECT_EQ(location.GetObjectName(), u"c");
    EXPECT_FALSE(location.MoveNext());
    EXPECT_EQ(location.GetObjectName(), u"");
    EXPECT_TRUE(location.MoveFirst());
    EXPECT_FALSE(location.MovePrev());  // before the first step is the end too
    EXPECT_TRUE(location.IsEOF());
    EXPECT_EQ(location.GetPredicates(), u"");

    CXPathLocation empty;
    EXPECT_FALSE(empty.MoveLast());
    EXPECT_FALSE(empty.MoveFirst());
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
