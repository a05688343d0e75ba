// The control's small members: settings, the local data check, the software update
// test and closing the runtime host.
#include "FileRegManager/Errors.h"
#include "Platform/Files/Path.h"
#include "SyncControl/QueriesTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using MembersTest = QueriesFixture;

TEST_F(MembersTest, SettingsReadAndWriteTheApplicationAndProductValues) {
    Ready();
    EXPECT_EQ(Result(u"GetSetting", {Value(u"Missing"), Value(LONG{5})}), "5");
    ASSERT_EQ(Call(u"SetSetting", {Value(u"Colour"), Value(u"green")}), S_OK);
    EXPECT_EQ(Result(u"GetSetting", {Value(u"Colour")}), "green");
    Value none;
    ASSERT_EQ(Call(u"SetM5Setting", {Value(u"PollCount"), Value(LONG{42})}, &none), S_OK);
    EXPECT_TRUE(none.IsEmpty());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor Solutions\\Marlo5", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(
        RegQueryValueExA(key, "PollCount", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(Result(u"GetM5Setting", {Value(u"PollCount")}), "42");
    const std::string log = LogText();
    for (const char* line :
         {"GetSetting: Reading Application Setting", "GetSetting: Application Setting Missing = 5",
          "SetSetting: Application Setting Colour set to value green",
          "SetM5Setting: M5 Setting PollCount set to value 42",
          "GetM5Setting: M5 Setting PollCount = 42"})
        EXPECT_TRUE(Has(log, line)) << line;
}

// A setting that is not written (no key for the application, a name the registry
// refuses) is an error for the page, not a success that wrote nothing.
TEST_F(MembersTest, ASettingThatIsNotWrittenIsRaised) {
    struct Case {
        const char16_t* application;
        const char16_t* name;
    } const cases[] = {{u"nosuchapp", u"Colour"}, {u"shop", u"Col\tour"}};
    Ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.application) + " " + U8(c.name));
        ASSERT_EQ(Call(u"Init", {Value(c.application)}), S_OK);
        std::optional<Platform::Basic::Error> raised;
        loop_.Run([&] {
            try {
                control_->Behaviour().SetSetting(c.name, u"green");
            } catch (const Platform::Basic::Error& e) {
                raised = e;
            }
        });
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->Number(), FileRegManager::kRegistryWriteError);
        EXPECT_NE(U8(raised->Description()).find(U8(c.name)), std::string::npos)
            << U8(raised->Description());
        EXPECT_NE(Call(u"SetSetting", {Value(c.name), Value(u"green")}), S_OK);
        EXPECT_EQ(Result(u"GetSetting", {Value(c.name), Value(u"none")}), "none");
    }
    EXPECT_FALSE(Has(LogText(), "set to value green"));
}

TEST_F(MembersTest, LocalDataIsCheckedOnACopyThatIsSwappedBack) {
    Ready();
    const auto original = TreeContents(master_);
    EXPECT_EQ(Result(u"HasLocalData",
                     {Value(u"CustomerPostcodeStore"), Value(u"[@CustomerID=999]"), Value(false)}),
              "False");
    EXPECT_EQ(Posted(), (std::vector<UINT>{0x600, 0x601}));
    EXPECT_EQ(
        Result(u"HasLocalData", {Value(u"Customer"), Value(u"[@CustomerID=1]"), Value(false)}),
        "True");
    EXPECT_EQ(TreeContents(master_), original);
    EXPECT_FALSE(fs::exists(sync_));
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
    fs::path marker = sync_ / "run-marker";
    std::ofstream(marker) << "the run's";
    EXPECT_EQ(
        Result(u"HasLocalData", {Value(u"Customer"), Value(u"[@CustomerID=1]"), Value(false)}),
        "False");
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(Has(LogText(), "A synchronisation is running"));
    ASSERT_EQ(Call(u"CancelSyncronisation"), S_OK);
    EXPECT_TRUE(recorder_->WaitFor("Cancel"));
}

// The checksum object's row count is read, so a checksum without one is an Error; the
// count itself is compared with nothing.
TEST_F(MembersTest, ChecksumWithoutARowCountIsAnError) {
    Create();
    EXPECT_EQ(Result(u"CheckChecksum", {Value(u"Store"), Value(u"Customer"), Value(u"")}), "False");
    EXPECT_EQ(recorder_->Events(),
              std::vector<std::string>{
                  ErrorEvent(kInvalidServerResponse, "CheckChecksum", "Control not initialised.")});
    Destroy();
    recorder_ = ComPtr<EventRecorder>(new EventRecorder());
    Ready();
    EXPECT_EQ(Result(u"CheckChecksum", {Value(u"Store"), Value(u"Customer"), Value(u"")}), "False");
    const auto events = recorder_->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("Error(", 0), 0u) << events[0];
    EXPECT_TRUE(Has(LogText(), "TidewellControl.CheckChecksum"));
}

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
    const RuntimeHostDelivery recorder = SetRuntimeHostDelivery({});  // no host window
    EXPECT_EQ(Result(u"CloseZORRuntime"), "False");
    SetRuntimeHostDelivery(recorder);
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
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GoOffline always"), calls.end());
    const std::string log = LogText();
    for (const char* line :
         {"Connect: Connection result True", "IsModemOnline: IsModemOnline Check value True",
          "Disconnect: Disconnect completed with value True"})
        EXPECT_TRUE(Has(log, line)) << line;
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
