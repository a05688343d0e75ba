// A page's synchronisation end to end, as far as the host's process goes: the control
// with the real component, the loopback test host, the data access server and business
// objects storing into the sync copy of the sample shop's table files, and the swap that
// brings the new data into the master.
#include "SyncControl/PageRunTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using RealRunTest = SyncCopyTest;

TEST_F(RealRunTest, AReplacementRaisesItsMessagesInOrderThenDoneAndTheMasterHoldsIt) {
    ASSERT_EQ(CountElements(Stored(u"Client/Store/Products"), u"Product"), 4);
    const std::vector<std::string> events = RunControl([](SyncControl::Control& c) {
        c.AddAction(CW_Action{u"catalogue", Direction_InReplace, u"Store/Products", u"", false,
                              false, true, u""});
        c.StartSyncronisation();
        return "Done";
    });
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "Done");
    // Only Message events come before Done, the last of them the save, done.
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].rfind("Message(catalogue, ", 0), 0u) << events[i];
    EXPECT_NE(events[events.size() - 2].find(", 0, 4, "), std::string::npos)
        << events[events.size() - 2];

    const std::u16string products = Stored(u"Client/Store/Products");
    EXPECT_EQ(CountElements(products, u"Product"), 2) << U8(products);
    EXPECT_TRUE(Tidewell::Testing::Contains(products, u"Price=\"4.5\"")) << U8(products);
    EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
