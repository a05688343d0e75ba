// Uploads in a run: the object's XML reaches the host, and each way the host can answer
// becomes the Message, Fail and Cancel events a page expects.
#include "SyncControl/QueriesTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

class UploadTest : public QueriesFixture {
protected:
    // Runs one upload of the sample Customer at `xpath`; the events once the run ended
    // (Done or Cancel) or failed to start.
    std::vector<std::string> Upload(const std::u16string& xpath, bool secure, const char* last) {
        Ready("\"HostPortSecure\"=\"1\"\n");  // nothing listens there
        EXPECT_EQ(Call(u"AddAction",
                       {Value(u"up"), Value(LONG{Direction_Out}), Value(u"Customer"), Value(xpath),
                        Value(false), Value(secure), Value(false), Value(u"")}),
                  S_OK);
        EXPECT_EQ(Call(u"StartSyncronisation"), S_OK);
        return EventsOnceOver(last);
    }
};

std::string Message(LONG status, LONG code, const std::string& text) {
    return "Message(up, " + std::to_string(status) + ", " + std::to_string(code) + ", " + text +
           ", 0, 0, 0)";
}

TEST_F(UploadTest, TheObjectsXmlReachesTheHostAndTheRunEnds) {
    const auto events = Upload(u"[@CustomerID=1]", false, "Done");
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0], Message(Busy, Sending, "Sending Request"));
    EXPECT_EQ(events[1], Message(Done, Sending, "Sending Request"));
    EXPECT_EQ(events[events.size() - 3], Message(Done, Receiving, "Receiving Response"));
    EXPECT_EQ(events[events.size() - 2], Message(Done, saving, "Upload complete"));
    EXPECT_EQ(events.back(), "Done");
    const std::string requests = Requests();
    const size_t post = requests.find(
        "POST /sync/server.asp?Command=remotesave&Model=Server&Object=Customer"
        "&XPath=[@CustomerID=1]&collection=0&deep=0 HTTP/1.1");
    ASSERT_NE(post, std::string::npos) << requests;
    EXPECT_NE(requests.find("Content-Type: text/xml; charset=utf-8", post), std::string::npos);
    EXPECT_NE(requests.find("LoginID=\"alice\"", post), std::string::npos) << requests;
    EXPECT_NE(LogText().find("SyncroniseNext: Uploading 'Customer'"), std::string::npos);
}

TEST_F(UploadTest, HostAnswersBecomeMessagesAndFailures) {
    struct Case {
        const char* name;
        const char16_t* xpath;
        bool secure;
        std::vector<std::string> ending;  // the last events of the run
    } const cases[] = {
        // A refusal is the page's to show; the run goes on.
        {"refused by the host",
         u"[@CustomerID=2]",
         false,
         {Message(failed, saving, "Basket 9 is locked"), "Done"}},
        {"no such path",
         u"[@CustomerID=3]",
         false,
         {Message(failed, Processing, "HTTP 404: Not Found"), "Fail", "Cancel"}},
        {"connection refused",
         u"[@CustomerID=1]",
         true,
         {Message(failed, Processing, "Error [12029] Upload failed"), "Fail", "Cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = Upload(c.xpath, c.secure, c.ending.back().c_str());
        ASSERT_GE(events.size(), c.ending.size());
        EXPECT_EQ(std::vector<std::string>(events.end() - c.ending.size(), events.end()), c.ending)
            << ::testing::PrintToString(events);
        EXPECT_FALSE(fs::exists(sync_));
        Destroy();
        recorder_ = ComPtr<EventRecorder>(new EventRecorder());
    }
    EXPECT_NE(LogText().find("TidewellControl.UpdateStatus: Failed to Upload data: Basket 9 is "
                             "locked"),
              std::string::npos);
}

// An object that does not load is not posted as an empty document: the action fails.
TEST_F(UploadTest, AnObjectThatDoesNotLoadFailsTheRunAndSendsNothing) {
    const auto original = TreeContents(master_);
    EXPECT_EQ(Upload(u"[@CustomerID=999]", false, "Fail"), std::vector<std::string>{"Fail"});
    EXPECT_EQ(Requests().find("remotesave"), std::string::npos);
    EXPECT_EQ(TreeContents(master_), original);
    EXPECT_FALSE(fs::exists(sync_));
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
