// The control's small members: settings, the local data check, the software update
// test and closing the runtime host.
#include "FileRegManager/Errors.h"
#include "Platform/Files/Path.h"
#include "SyncControl/QueriesTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using MembersTest = QueriesFixture;

// Pages read every setting, write First_Run alone of the application's and none of the
// product's (the refusals' own cases are the browser tests').
TEST_F(MembersTest, SettingsReadBothKeysAndWriteTheApplicationsFirstRun) {
    Ready();
    // The fallback goes in as a number and comes back as text, because GetSetting converts
    // whatever the registry handler returns with CStr.
    EXPECT_EQ(Result(u"GetSetting", {Value(u"Missing"), Value(LONG{5})}), "5");
    ASSERT_EQ(Call(u"SetSetting", {Value(u"First_Run"), Value(u"True")}), S_OK);
    EXPECT_EQ(Result(u"GetSetting", {Value(u"First_Run")}), "True");
    EXPECT_EQ(Result(u"GetM5Setting", {Value(u"MSXML_ProgID"), Value(u"none")}), "none");
    Value none;
    EXPECT_NE(Call(u"SetM5Setting", {Value(u"PollCount"), Value(LONG{42})}, &none), S_OK);
    // Reading the name back with a fallback shows that the refused write left nothing behind: a
    // stored 42 would be returned instead of "none".
    EXPECT_EQ(Result(u"GetM5Setting", {Value(u"PollCount"), Value(u"none")}), "none");
    const std::string log = LogText();
    for (const char* line :
         {"GetSetting: Reading Application Setting", "GetSetting: Application Setting Missing = 5",
          "SetSetting: Changing Application Setting",
          "SetSetting: Application Setting First_Run set to value True",
          "GetM5Setting: M5 Setting MSXML_ProgID = none"})
        EXPECT_TRUE(Has(log, line)) << line;
    EXPECT_FALSE(Has(log, "Changing M5 Settings"));
}

// A setting that is not written (no key for the page's application, a key name the
// registry refuses) is an error for the page, not a success that wrote nothing.
TEST_F(MembersTest, ASettingThatIsNotWrittenIsRaised) {
    const char16_t* const applications[] = {u"nosuchapp", u"shop\\"};
    Ready();
    for (const char16_t* application : applications) {
        SCOPED_TRACE(U8(application));
        // The page and Init get the same name because SetSetting writes under pageApplication_
        // while GetSetting reads under application_; with two different names the read at the end
        // of the loop would prove nothing about the write.
        NamePage(application);
        ASSERT_EQ(Call(u"Init", {Value(application)}), S_OK);
        std::optional<Platform::Basic::Error> raised;
        // SetSetting is called directly on the control's loop to see the Error's own number and
        // description; the late-bound call further down only shows that the page gets a failure.
        // The exception is caught inside the lambda so that it does not leave the loop.
        loop_.Run([&] {
            try {
                control_->Behaviour().SetSetting(u"First_Run", u"True");
            } catch (const Platform::Basic::Error& e) {
                raised = e;
            }
        });
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->Number(), FileRegManager::kRegistryWriteError);
        EXPECT_NE(U8(raised->Description()).find("First_Run"), std::string::npos)
            << U8(raised->Description());
        EXPECT_NE(Call(u"SetSetting", {Value(u"First_Run"), Value(u"True")}), S_OK);
        EXPECT_EQ(Result(u"GetSetting", {Value(u"First_Run"), Value(u"none")}), "none");
    }
    // SetSetting logs this line after the registry call has returned, so a write that raises must
    // not leave it in the log.
    EXPECT_FALSE(Has(LogText(), "set to value True"));
}

TEST_F(MembersTest, LocalDataIsCheckedOnACopyThatIsSwappedBack) {
    Ready();
    const auto original = TreeContents(master_);
    EXPECT_EQ(Result(u"HasLocalData",
                     {Value(u"CustomerPostcodeStore"), Value(u"[@CustomerID=999]"), Value(false)}),
              "False");
    // The pause has to come before the resume, since the data folders are swapped between the two
    // messages. A load that finds nothing still goes through the whole swap, so customer 999 posts
    // both.
    EXPECT_EQ(Posted(), (std::vector<UINT>{0x600, 0x601}));
    EXPECT_EQ(
        Result(u"HasLocalData", {Value(u"Customer"), Value(u"[@CustomerID=1]"), Value(false)}),
        "True");
    EXPECT_EQ(TreeContents(master_), original);
    EXPECT_FALSE(fs::exists(sync_));
    // Finding no data is an ordinary False and raises no event to the page.
    EXPECT_TRUE(recorder_->Events().empty()) << ::testing::PrintToString(recorder_->Events());
}

// The check's own copy would replace the run's sync copy, and the swap would put it in
// the master's place.
TEST_F(MembersTest, LocalDataIsNotCheckedWhileARunWorksOnTheCopy) {
    Ready();
    fake_->Script({});  // the download never completes
    AddAction(u"prices", Direction_In, u"Store/Products");
    ASSERT_EQ(Call(u"StartSyncronisation"), S_OK);
    ASSERT_TRUE(fs::exists(sync_));
    // The marker exists only in the run's copy. Had HasLocalData opened its own sync copy, the
    // folder would have been replaced and the marker lost.
    fs::path marker = sync_ / "run-marker";
    std::ofstream(marker) << "the run's";
    EXPECT_EQ(
        Result(u"HasLocalData", {Value(u"Customer"), Value(u"[@CustomerID=1]"), Value(false)}),
        "False");
    EXPECT_TRUE(fs::exists(marker));
    // The refusal is thrown before the pause is posted, and the error handler resumes the host
    // only when paused_ is set, so neither message goes out. The handler raises nothing further,
    // which is why the page sees False and the reason is found in the log.
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(Has(LogText(), "A synchronisation is running"));
    ASSERT_EQ(Call(u"CancelSyncronisation"), S_OK);
    EXPECT_TRUE(recorder_->WaitFor("Cancel"));
}

// The checksum object's row count is read, so a checksum without one is an Error; the
// count itself is compared with nothing.
TEST_F(MembersTest, ChecksumWithoutARowCountIsAnError) {
    // The control is created but not initialised, so CheckChecksum stops at its first test. The
    // event carries the number of kInvalidServerResponse with the text of error 1010, the pairing
    // pages expect.
    Create();
    EXPECT_EQ(Result(u"CheckChecksum", {Value(u"Store"), Value(u"Customer"), Value(u"")}), "False");
    EXPECT_EQ(recorder_->Events(),
              std::vector<std::string>{
                  ErrorEvent(kInvalidServerResponse, "CheckChecksum", "Control not initialised.")});
    Destroy();
    // A new recorder keeps the first control's event out of the count below, which expects exactly
    // one.
    recorder_ = ComPtr<EventRecorder>(new EventRecorder());
    Ready();
    EXPECT_EQ(Result(u"CheckChecksum", {Value(u"Store"), Value(u"Customer"), Value(u"")}), "False");
    const auto events = recorder_->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("Error(", 0), 0u) << events[0];
    EXPECT_TRUE(Has(LogText(), "TidewellControl.CheckChecksum"));
}

// Each case writes the folder as registry file text, so backslashes are escaped twice: the literal
// C:\\\\Shop is C:\\Shop in the file and C:\Shop as the setting. The kept column is the setting
// after the call, because HasSoftwareUpdate appends a missing final backslash to the stored value
// itself; the second case already ends in one and gains no other. With no folder set the answer is
// False although Update.exe exists, as the empty setting returns before any path is built.
TEST_F(MembersTest, SoftwareUpdateIsLookedForInTheInstallFoldersBin) {
    const fs::path shop = fs::path(Platform::DriveFolder(u'C')) / "Shop";
    fs::create_directories(shop / "bin");
    struct Case {
        const char* name;
        const char* folder;
        bool program;
        const char* result;
        std::u16string kept;
    } const cases[] = {
        {"program there", "C:\\\\Shop", true, "True", u"C:\\Shop\\"},
        {"no program", "C:\\\\Shop\\\\", false, "False", u"C:\\Shop\\"},
        {"no folder set", "", true, "False", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.program)
            std::ofstream(shop / "bin" / "Update.exe") << "update";
        else
            fs::remove(shop / "bin" / "Update.exe");
        Ready(std::string("\"Application_Install_Directory\"=\"") + c.folder + "\"\n");
        EXPECT_EQ(Result(u"HasSoftwareUpdate"), c.result);
        loop_.Run([&] {
            EXPECT_EQ(control_->Behaviour().CurrentSettings().Application_Install_Directory,
                      c.kept);
        });
        Destroy();
    }
}

TEST_F(MembersTest, CloseZORRuntimeAsksTheHostToEnd) {
    Ready();
    EXPECT_EQ(Result(u"CloseZORRuntime"), "True");
    EXPECT_EQ(Posted(), std::vector<UINT>{WM_DESTROY});
    // An empty delivery makes PostToRuntimeHost look for a real window, and finding none gives 0,
    // hence False. The delivery is a static shared by the process, so the recorder is put back
    // afterwards.
    const RuntimeHostDelivery recorder = SetRuntimeHostDelivery({});  // no host window
    EXPECT_EQ(Result(u"CloseZORRuntime"), "False");
    SetRuntimeHostDelivery(recorder);
    // WM_DESTROY has the value 2, which is the message number in this log line.
    EXPECT_TRUE(Has(LogText(), "PostZORRuntime: Message 2 Posted with return value 0"));
}

TEST_F(MembersTest, ConnectionMembersAskTheComponent) {
    Ready();
    EXPECT_EQ(Result(u"Connect"), "True");
    EXPECT_EQ(Result(u"IsModemOnline"), "False");
    fake_->modem = -7;  // any answer but 0 is a modem line
    EXPECT_EQ(Result(u"IsModemOnline"), "True");
    EXPECT_EQ(Result(u"Disconnect"), "True");
    const auto calls = fake_->Calls();
    // Disconnect passes VARIANT_TRUE to GoOffline, and the fake records that argument as "always".
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GoOffline always"), calls.end());
    const std::string log = LogText();
    for (const char* line :
         {"Connect: Connection result True", "IsModemOnline: IsModemOnline Check value True",
          "Disconnect: Disconnect completed with value True"})
        EXPECT_TRUE(Has(log, line)) << line;
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
