/*
 * Checks the parent chain and the renaming stack of CActivity, then the file-wide frame that comes
 * with including cwtry. The first two tests build their frames on the stack, parents before
 * children, so that a child is destroyed while its parent still exists.
 */
#include "Plinth/CActivity.h"

#include <gtest/gtest.h>

#include <string>

#include "Plinth/cwtry"

namespace Brenmoor::CoreLibrary {
namespace {

TEST(CActivity, DepthFollowsTheParentChain) {
    CActivity root("CCache::Get()");
    CActivity child("main", &root);
    CActivity grandchild("inner", &child);
    EXPECT_EQ(root.Depth(), 0u);
    EXPECT_EQ(child.Depth(), 1u);
    EXPECT_EQ(grandchild.Depth(), 2u);
    EXPECT_EQ(grandchild.Parent(), &child);
    EXPECT_EQ(root.Parent(), nullptr);
    EXPECT_EQ(root.Action(), nullptr);
}

TEST(CActivity, PushAndPopRenameTheFrame) {
    CActivity frame("original");
    frame.SetAction("step");
    frame.PushActivity("first");
    EXPECT_EQ(frame.Action(), nullptr);  // a push clears the action
    frame.PushActivity("second");
    EXPECT_STREQ(frame.Name(), "second");
    frame.PopActivity();
    EXPECT_STREQ(frame.Name(), "first");
    frame.PopActivity();
    EXPECT_STREQ(frame.Name(), "original");
    EXPECT_EQ(frame.Action(), nullptr);  // a pop does not bring it back
    // One pop more than there were pushes: with no name saved, the frame must keep the one it has.
    frame.PopActivity();
    EXPECT_STREQ(frame.Name(), "original");
}

TEST(CActivity, EachSourceFileHasARootFrameNamedAfterTheHeader) {
    EXPECT_EQ(g_FileActivity.Parent(), nullptr);
    EXPECT_EQ(g_FileActivity.Depth(), 0u);
    // Never the path of the machine that built it.
    EXPECT_STREQ(g_FileActivity.Name(), "Plinth/cwtry");
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
