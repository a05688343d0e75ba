/*
 * Checks the command line rules as plain text in, text out: which dash or slash starts a switch,
 * how much of the line belongs to it, and how arguments are joined before that.
 */
#include "ZORRuntime/CommandLine.h"

#include <gtest/gtest.h>

namespace Brenmoor::ZORRuntime {
namespace {

TEST(CommandLineTest, ApplicationNameFollowsTheFirstVdirSwitch) {
    const struct {
        const char16_t* line;
        const char16_t* name;
    } cases[] = {
        {u"/vdir:shop", u"shop"},
        {u"-VDir:shop", u"shop"},
        {u"/vdir:shop -x", u"shop -x"},  // the rest of the line, blanks and all
        {u"/a /vdir:b", u"b"},
        {u"/vdir:my \"big\" shop", u"my \"big\" shop"},
        {u"/vdir:a /vdir:b", u"a /vdir:b"},  // the first one wins
        {u"--vdir:shop", u"shop"},           // the position after the second dash
        {u"vdir:shop", u""},                 // no dash or slash before it
        {u"/vdirshop", u""},
        {u"/vdir", u""},
        {u"/vdir:", u""},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplicationName(c.line), c.name);
    // A name of 5000 characters must come back whole, so a fixed-size buffer in the lookup would
    // fail here.
    const std::u16string longName(5000, u'n');
    EXPECT_EQ(ApplicationName(u"/vdir:" + longName), longName);
}

TEST(CommandLineTest, ArgumentsAreJoinedByBlanksAndSwitchesMustEndTheLine) {
    // The two UTF-8 bytes at the end must become one UTF-16 unit, and the program's name must not
    // show up.
    const char* argv[] = {"ZORLauncher", "/vdir:shop", "-x", "caf\xC3\xA9"};
    EXPECT_EQ(JoinArguments(4, argv), u"/vdir:shop -x caf\u00E9");
    EXPECT_EQ(JoinArguments(1, argv), u"");
    EXPECT_TRUE(HasFinalSwitch(u"-regserver", u"RegServer"));
    EXPECT_TRUE(HasFinalSwitch(u"/x /UnregServer", u"UnregServer"));
    EXPECT_FALSE(HasFinalSwitch(u"/RegServer /x", u"RegServer"));
    EXPECT_FALSE(HasFinalSwitch(u"RegServer", u"RegServer"));
    // "RegServer" does not match inside the longer word because no dash or slash stands directly
    // before it.
    EXPECT_FALSE(HasFinalSwitch(u"/UnregServer", u"RegServer"));
}

}  // namespace
}  // namespace Brenmoor::ZORRuntime
