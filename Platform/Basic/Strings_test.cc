/*
 * Pins down the edges of the text functions: characters that must stay unchanged, and how matches
 * are found.
 */
#include "Platform/Basic/Strings.h"

#include <gtest/gtest.h>

namespace Brenmoor::Platform::Basic {
namespace {

TEST(BasicStrings, CaseChangesLettersOnly) {
    EXPECT_EQ(LCase(u"AND Wine 12 \u00C9\u00D7"), u"and wine 12 \u00E9\u00D7");
    EXPECT_EQ(UCase(u"and wine \u00E9\u00F7\u00FF"), u"AND WINE \u00C9\u00F7\u00FF");
}

TEST(BasicStrings, TrimRemovesSpacesOnly) {
    EXPECT_EQ(Trim(u"  red wine  "), u"red wine");
    EXPECT_EQ(Trim(u"\tx\t"), u"\tx\t");
    EXPECT_EQ(Trim(u"    "), u"");
}

TEST(BasicStrings, ReplaceChangesEveryOccurrenceLeftToRight) {
    EXPECT_EQ(Replace(u"12,34,,5", u",", u"\" OR \""), u"12\" OR \"34\" OR \"\" OR \"5");
    // The match at 0 resumes the search at 2, where the single remaining "a" is too short to
    // match.
    EXPECT_EQ(Replace(u"aaa", u"aa", u"b"), u"ba");
    EXPECT_EQ(Replace(u"And and", u"and", u"or"), u"And or");
    EXPECT_EQ(Replace(u"x", u"", u"y"), u"x");
}

}  // namespace
}  // namespace Brenmoor::Platform::Basic
