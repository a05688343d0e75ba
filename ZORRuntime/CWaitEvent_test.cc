/*
 * Checks both reset modes and the behaviour of an event whose creation failed, using real kernel
 * events.
 */
#include "ZORRuntime/CWaitEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Brenmoor::ZORRuntime::CWaitEvent;

TEST(CWaitEvent, ManualAndAutomaticReset) {
    CWaitEvent manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0)) << "a manual-reset event stays signalled";
    EXPECT_TRUE(manual.Reset());
    EXPECT_FALSE(manual.Wait(10));

    CWaitEvent automatic(false, false);
    EXPECT_FALSE(automatic.Wait(0));
    // The signal may come before or after the wait begins; either order passes, because the event
    // stays signalled until a wait takes it.
    std::thread setter([&] { automatic.Set(); });
    EXPECT_TRUE(automatic.Wait(5000));
    // Joined before the event leaves scope, as the thread holds a reference to it.
    setter.join();
    EXPECT_FALSE(automatic.Wait(0)) << "an automatic-reset event lets one wait through";
}

TEST(CWaitEvent, AnEventThatCouldNotBeMadeFailsEveryCall) {
    // A name longer than MAX_PATH cannot be created.
    std::u16string tooLong(300, u'x');
    CWaitEvent broken(true, true, tooLong.c_str());
    EXPECT_EQ(broken.GetHandle(), nullptr);
    EXPECT_FALSE(broken.Wait(0));
    EXPECT_FALSE(broken.Set());
    EXPECT_FALSE(broken.Reset());
}

}  // namespace
