// The run loop on the control's thread: queued downloads polled into Message events,
// the swap and Done, failures, cancellation, against scripted progress (a fake
// component) and the real component with the loopback test host.
#include "Platform/Windows/Window.h"
#include "SyncControl/ControlTesting.h"
#include "SyncControl/FakeSynchronise.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using F = Tidewell::CProgressMessage;
using Step = FakeSynchronise::Step;

bool Has(const std::vector<std::string>& events, const std::string& name) {
    return std::find(events.begin(), events.end(), name) != events.end();
}

class RunLoopTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        original_ = TreeContents(master_);
        ASSERT_FALSE(original_.empty());
    }
    void StartWith(std::vector<std::pair<std::u16string, LONG>> actions) {
        Create();
        ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
        ASSERT_TRUE(Initialised()) << ::testing::PrintToString(recorder_->Events());
        for (const auto& [id, direction] : actions) AddAction(id, direction, u"Store/Products");
        ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
    }
    void ExpectMasterUnchangedAndNoCopy() {
        EXPECT_EQ(TreeContents(master_), original_);
        EXPECT_FALSE(fs::exists(sync_));
    }

    std::vector<std::pair<std::string, std::string>> original_;
};

// The component stood in for by a fake while the test lives.
class ScriptedRunLoopTest : public RunLoopTest {
protected:
    void SetUp() override {
        RunLoopTest::SetUp();
        fake_ = ComPtr<FakeSynchronise>(new FakeSynchronise());
        cookie_ = RegisterFakeSynchronise(fake_.Get());
        ASSERT_NE(cookie_, 0u);
    }
    void TearDown() override {
        RunLoopTest::TearDown();
        CoRevokeClassObject(cookie_);
    }

    ComPtr<FakeSynchronise> fake_;
    DWORD cookie_ = 0;
};

TEST_F(RunLoopTest, EmptyQueueCopiesSwapsCleansAndRaisesDoneEveryStart) {
    StartWith({});
    EXPECT_EQ(EventsOnceOver("Done"), std::vector<std::string>{"Done"});
    EXPECT_EQ(Posted(), (std::vector<UINT>{0x600, 0x601}));
    ExpectMasterUnchangedAndNoCopy();
    const std::string log = LogText();
    for (const char* line :
         {"StartSyncronisation: Revision Sync Opened", "PostZORRuntime: Called With MessageID 1536",
          "PostZORRuntime: Message 1537 Posted with return value 1",
          "FinishSyncronisation: Revision Sync Closed",
          "FinishSyncronisation: Browser clean successfull",
          "FinishSyncronisation: Syncronisation session closed successfully"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
    EXPECT_EQ(EventsOnceOver("Done").size(), 2u);
}

// Without a recorder the control finds the host by its window class (any letter case)
// and the pause reaches it before the swap, the resume after.
TEST_F(RunLoopTest, PauseAndResumeReachTheHostWindow) {
    SetRuntimeHostDelivery(nullptr);
    static std::vector<UINT>* received = nullptr;
    std::vector<UINT> messages;
    received = &messages;
    HWND window = nullptr;
    loop_.Run([&] {
        WNDCLASSW windowClass{};
        windowClass.lpszClassName = u"ZORRUNTIME";
        windowClass.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
            if (message >= 0x600) {
                received->push_back(message);
                return 1;
            }
            return DefWindowProcW(hwnd, message, w, l);
        };
        ASSERT_NE(RegisterClassW(&windowClass), 0);
        window =
            CreateWindowW(u"ZORRUNTIME", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    });
    StartWith({});
    EXPECT_EQ(EventsOnceOver("Done"), std::vector<std::string>{"Done"});
    // Both were posted before Done; the loop hands them to the window one at a time, and
    // a task run on its thread may come between the two.
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
        size_t count = 0;
        loop_.Run([&] { count = messages.size(); });
        return count >= 2;
    }));
    loop_.Run([&] {
        EXPECT_EQ(messages, (std::vector<UINT>{0x600, 0x601}));
        DestroyWindow(window);
        UnregisterClassW(u"ZORRUNTIME", nullptr);
    });
    EXPECT_NE(LogText().find("PostZORRuntime: Message 1536 Posted with return value 1"),
              std::string::npos);
    EXPECT_NE(LogText().find("PostZORRuntime: Message 1537 Posted with return value 1"),
              std::string::npos);
}

// The real component finds the host offline (nothing answers its probe): the run
// fails, the sync copy goes, the master stays.
TEST_F(RunLoopTest, DownloadThatCannotStartFailsTheRunAndDeletesTheCopy) {
    Configure("\"HostServer\"=\"127.0.0.1:1\"\n");
    StartWith({{u"prices", Direction_In}});
    const auto events = EventsOnceOver("Fail");
    EXPECT_EQ(events, std::vector<std::string>{"Fail"});
    ExpectMasterUnchangedAndNoCopy();
    EXPECT_NE(LogText().find("Failed to connect to server."), std::string::npos);
}

TEST_F(ScriptedRunLoopTest, DownloadsRaiseMessagesInOrderThenDone) {
    std::vector<Step> script = FakeSynchronise::Download();
    script.insert(script.begin() + 1, [](Tidewell::CProgress&) {});  // nothing new: no event
    for (Step& step : FakeSynchronise::Download()) script.push_back(std::move(step));
    fake_->Script(std::move(script));
    StartWith({{u"prices", Direction_In}, {u"stores", Direction_InReplace}});
    const auto events = EventsOnceOver("Done");
    std::vector<std::string> expected;
    for (const char* id : {"prices", "stores"}) {
        for (const auto& [code, text] :
             {std::pair{2, "Receiving"}, {3, "Processing"}, {5, "Checking"}, {4, "Saving"}}) {
            const std::string common = std::string("Message(") + id + ", ";
            const std::string rest = ", " + std::to_string(code) + ", " + text + ", ";
            expected.push_back(common + "1" + rest + "50, 0, 0)");
            expected.push_back(common + "0" + rest + "100, 0, 0)");
        }
    }
    expected.push_back("Done");
    EXPECT_EQ(events, expected);
    const auto calls = fake_->Calls();
    EXPECT_TRUE(Has(calls, "SyncFromServer Store/Products"));
    EXPECT_TRUE(Has(calls, "ReplaceFromServer Store/Products"));
    EXPECT_TRUE(Has(calls, "HostPort " + std::to_string(host_.port())));
    EXPECT_EQ(Posted(), (std::vector<UINT>{0x600, 0x601}));
    ExpectMasterUnchangedAndNoCopy();

    // The queue is not rewound: a second start finds it run and finishes at once.
    ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
    EXPECT_EQ(EventsOnceOver("Done").size(), expected.size() + 1);
    EXPECT_EQ(fake_->Calls().size(), calls.size() + 2);  // host server and application only
}

// A failed message stops the run even when the action looks complete: the next poll
// cancels, so Done never follows Fail.
TEST_F(ScriptedRunLoopTest, FailedMessageRaisesFailThenCancelAndNeverDone) {
    fake_->Script({[](Tidewell::CProgress& p) {
        const std::pair<LONG, LONG> messages[] = {{2, 0}, {3, 2}, {5, 0}, {4, 0}};
        for (const auto& [code, status] : messages) {
            p.Add(code, u"step");
            p.SetLast(F::kStatus, status);
            if (status != 2) continue;
            p.SetLast(F::kErrorCode, 12029);
            // The package's message, then the failure's root and its trace.
            p.AppendLastErrorDescription(
                u"Compressed Checksum Mismatch\r\nCompressed Checksum Mismatch\r\n"
                u"<Error class = \"XError\" >\r\nCompressed Checksum Mismatch\r\n</Error>");
        }
    }});
    StartWith({{u"prices", Direction_In}});
    const auto events = EventsOnceOver("Cancel");
    ASSERT_EQ(events.size(), 6u) << ::testing::PrintToString(events);
    // The failed step's text says why.
    EXPECT_EQ(events[1], "Message(prices, 2, 3, step: Compressed Checksum Mismatch, 0, 0, 0)");
    EXPECT_EQ(events[2], "Fail");
    EXPECT_EQ(events[5], "Cancel");
    EXPECT_FALSE(Has(events, "Done"));
    EXPECT_TRUE(Has(fake_->Calls(), "Cancel"));
    EXPECT_TRUE(Posted().empty());
    ExpectMasterUnchangedAndNoCopy();
    EXPECT_NE(LogText().find("Syncronisation of package 'step' failed. Error[12029]: "),
              std::string::npos);
}

// The operation may go on writing into the sync copy for a while after the cancel: the
// copy is deleted only once it has ended.
TEST_F(ScriptedRunLoopTest, CancelMidDownloadRaisesCancel) {
    fake_->Script({[](Tidewell::CProgress& p) { p.Add(2, u"Receiving"); }});
    fake_->busyAfterCancel = 3;
    int writes = 0;
    fake_->whileCancelling = [&] {
        EXPECT_TRUE(fs::exists(sync_)) << "the copy went while the operation was writing";
        ++writes;
    };
    StartWith({{u"prices", Direction_In}});
    ASSERT_TRUE(recorder_->WaitFor("Message"));
    ASSERT_EQ(Call(u"CancelSyncronisation"), S_OK);
    const auto events = EventsOnceOver("Cancel");
    EXPECT_EQ(events,
              (std::vector<std::string>{"Message(prices, 1, 2, Receiving, 0, 0, 0)", "Cancel"}));
    EXPECT_EQ(writes, 3);
    ExpectMasterUnchangedAndNoCopy();
}

// A page that leaves mid-run releases its control: the run ends as a cancel would, once
// the operation has stopped writing, and the shop keeps its data.
TEST_F(ScriptedRunLoopTest, ReleasedMidRunRollsBack) {
    fake_->Script({[](Tidewell::CProgress& p) { p.Add(2, u"Receiving"); }});
    fake_->busyAfterCancel = 2;
    StartWith({{u"prices", Direction_In}});
    ASSERT_TRUE(recorder_->WaitFor("Message"));
    ASSERT_TRUE(fs::exists(sync_));
    Destroy();
    ExpectMasterUnchangedAndNoCopy();
    EXPECT_NE(LogText().find("Syncronisation stopped: the control was released"),
              std::string::npos);
}

// A media action has a folder pair of its own, opened with the action and swapped in
// (with the host paused) as soon as it is complete; the data folder follows at the end.
TEST_F(ScriptedRunLoopTest, MediaActionSwapsItsFolderWhenComplete) {
    const fs::path media = env_ / "shop" / "Repository";
    const fs::path mediaCopy = env_ / "shop" / "Repository_Sync";
    fs::create_directories(media);
    std::ofstream(media / "logo.gif") << "GIF89a";
    Configure("\"Repository_Path\"=\"" + RegText(media.string()) +
              "\"\n\"Media_Repository_Path\"=\"" + RegText(mediaCopy.string()) + "\"\n");
    fake_->Script(FakeSynchronise::Download());
    Create();
    ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
    AddAction(u"pictures", Direction_In, u"MediaRepository/Revisions");
    ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
    EXPECT_EQ(EventsOnceOver("Done").back(), "Done");
    EXPECT_TRUE(Has(fake_->Calls(), "SyncFromServer MediaRepository/Revisions"));
    EXPECT_EQ(Posted(), (std::vector<UINT>{0x600, 0x601, 0x600, 0x601}));
    EXPECT_EQ(TreeContents(media),
              (std::vector<std::pair<std::string, std::string>>{{"logo.gif", "GIF89a"}}));
    EXPECT_FALSE(fs::exists(mediaCopy));
    ExpectMasterUnchangedAndNoCopy();
}

// A media pair whose sync copy names a folder the synchronisation did not make (a user's
// folder): the media action fails the run before anything is transferred, the
// cancellation deletes the data's sync copy and leaves that folder whole.
TEST_F(ScriptedRunLoopTest, AMediaActionOverAFolderItDidNotMakeFailsAndLeavesItWhole) {
    const fs::path media = env_ / "shop" / "Repository";
    const fs::path documents = env_ / "shop" / "Documents";
    fs::create_directories(media);
    fs::create_directories(documents);
    std::ofstream(media / "logo.gif") << "GIF89a";
    std::ofstream(documents / "letter.txt") << "Dear Nell";
    Configure("\"Repository_Path\"=\"" + RegText(media.string()) +
              "\"\n\"Media_Repository_Path\"=\"" + RegText(documents.string()) + "\"\n");
    fake_->Script(FakeSynchronise::Download());
    Create();
    ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
    AddAction(u"pictures", Direction_In, u"MediaRepository/Revisions");
    ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
    const auto events = EventsOnceOver("Fail");
    EXPECT_FALSE(Has(events, "Done"));
    EXPECT_FALSE(Has(fake_->Calls(), "SyncFromServer MediaRepository/Revisions"));
    EXPECT_EQ(TreeContents(documents),
              (std::vector<std::pair<std::string, std::string>>{{"letter.txt", "Dear Nell"}}));
    EXPECT_NE(LogText().find("[" + documents.string() + "] was not made by the synchronisation"),
              std::string::npos);
    ExpectMasterUnchangedAndNoCopy();
}

// A cancel requested while nothing ran used to cancel the next run at its first poll.
TEST_F(ScriptedRunLoopTest, StartDropsACancelLeftFromBefore) {
    fake_->Script(FakeSynchronise::Download());
    Create();
    ASSERT_EQ(Call(u"CancelSyncronisation"), S_OK);
    ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
    AddAction(u"prices", Direction_In, u"Store/Products");
    ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
    const auto events = EventsOnceOver("Done");
    EXPECT_FALSE(Has(events, "Cancel"));
}

// Errors of the poll itself: the run stops with Fail; the sync copy stays until the
// next run opens a fresh one.
TEST_F(ScriptedRunLoopTest, PollErrorsFailTheRun) {
    struct Case {
        const char* name;
        std::u16string object, checksum;
        std::vector<Step> script;
        const char* logged;
    };
    std::vector<Step> five = {[](Tidewell::CProgress& p) {
        for (LONG code : {2, 3, 5, 4, 4}) p.Add(code, u"step");
    }};
    const Case cases[] = {
        {"a fifth message has no slot", u"Store/Products", u"", five, "Subscript out of range"},
        {"a checksum needs a parent object", u"Store", u"Sum", FakeSynchronise::Download(),
         "Invalid procedure call"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_->Script(c.script);
        Create();
        ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
        AddAction(u"prices", Direction_In, c.object, c.checksum);
        ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
        const auto events = EventsOnceOver("Fail");
        EXPECT_FALSE(Has(events, "Done"));
        EXPECT_FALSE(Has(events, "Cancel"));
        EXPECT_NE(LogText().find(c.logged), std::string::npos);
        Destroy();
        recorder_ = ComPtr<EventRecorder>(new EventRecorder());
    }
}

TEST_F(ScriptedRunLoopTest, ActionsThatCannotStartFailTheRun) {
    struct Case {
        const char* name;
        bool online;
        LONG direction;
        const char* logged;
    };
    const Case cases[] = {
        {"offline", false, Direction_In, "Failed to connect to server."},
        {"unknown direction", true, 7, "unknown direction 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_->online = c.online;
        StartWith({{u"prices", c.direction}});
        EXPECT_EQ(EventsOnceOver("Fail"), std::vector<std::string>{"Fail"});
        ExpectMasterUnchangedAndNoCopy();
        EXPECT_NE(LogText().find(c.logged), std::string::npos);
        Destroy();
        recorder_ = ComPtr<EventRecorder>(new EventRecorder());
    }
}

// The swap fails after the host was paused: the host is resumed before the page hears
// of the error, and the master keeps its data.
TEST_F(RunLoopTest, ErrorAfterThePauseResumesBeforeError) {
    size_t eventsAtResume = 99;
    onPost_ = [&](UINT message) {
        if (message == kPauseMessage) fs::remove_all(sync_);
        if (message == kResumeMessage) eventsAtResume = recorder_->Events().size();
    };
    StartWith({});
    const auto events = EventsOnceOver("Error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("Error("), std::string::npos);
    EXPECT_EQ(eventsAtResume, 0u);
    EXPECT_EQ(Posted(), (std::vector<UINT>{0x600, 0x601}));
    EXPECT_EQ(TreeContents(master_), original_);
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
