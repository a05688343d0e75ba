// The control's registration, safety answers, queue and Init.
#include "SyncControl/ControlTesting.h"
#include "SyncControl/ObjectSafety.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using ControlTest = ControlFixture;

// The fixture's SetUp has already registered the libraries, so this test only reads the results:
// the ProgID lookup, the type library key, and a creation through COM instead of the fixture's
// NewControl.
TEST_F(ControlTest, RegisteredUnderItsProgIdWithTypeLibraryOneOne) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kTidewellControlProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TidewellControl);
    HKEY key = nullptr;
    EXPECT_EQ(
        RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\{B4AE4BD4-28E9-4B67-8176-4136014D39EF}\\1.1", 0,
                      KEY_READ, &key),
        ERROR_SUCCESS);
    RegCloseKey(key);
    // The object is created, used and released inside one task, because the loop thread is the one
    // that called CoInitialize and that pumps the messages the control depends on.
    loop_.Run([&] {
        ComPtr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__TidewellControl,
                                   object.ReleaseAndGetVoidAddress()),
                  S_OK);
        // ActionCount hands out the index of the last action as a SHORT, so an empty queue reads
        // -1, not 0, and arrives as VT_I2.
        Value count = Platform::Basic::Call(object.Get(), u"ActionCount");
        EXPECT_EQ(count.Type(), VT_I2);
        EXPECT_EQ(Platform::Basic::CLng(count), -1);
    });
}

TEST(ObjectSafetyTest, AnswersItsTable) {
    const IID persistStream = {0x00000109, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    struct Case {
        const char* name;
        IID riid;
        HRESULT get;
        DWORD enabled;
        DWORD setMask, setEnabled;
        HRESULT set;
    };
    // Bit 1 covers calls and bit 2 covers data. For IDispatch only bit 1 may be set: mask 1 with
    // value 1 gives S_OK, while mask 3 with value 3 also asks for bit 2 and the whole request gets
    // E_FAIL. Persistence is the mirror image with bit 2.
    const Case cases[] = {
        {"dispatch", IID_IDispatch, S_OK, 1, 1, 1, S_OK},
        {"dispatch asked for data", IID_IDispatch, S_OK, 1, 3, 3, E_FAIL},
        {"persistence", persistStream, S_OK, 2, 2, 2, S_OK},
        {"persistence asked for calls", persistStream, S_OK, 2, 1, 1, E_FAIL},
        {"other", IID_IConnectionPoint, E_NOINTERFACE, 0, 1, 1, E_NOINTERFACE},
        {"none named", GUID_NULL, S_OK, 0, 0, 0, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is a value no row expects, so a call that returned S_OK without writing `enabled`
        // would fail the comparison below.
        DWORD supported = 0, enabled = 99;
        EXPECT_EQ(GetSafetyOptions(c.riid, &supported, &enabled), c.get);
        // The supported mask is filled in on every row, even where the interface itself is
        // answered with E_NOINTERFACE.
        EXPECT_EQ(supported, 3u);
        if (c.get == S_OK) {
            EXPECT_EQ(enabled, c.enabled);
        }
        EXPECT_EQ(SetSafetyOptions(c.riid, c.setMask, c.setEnabled), c.set);
    }
}

TEST_F(ControlTest, CreationLogsLabelsAndClicks) {
    Create();
    loop_.Run([&] {
        EXPECT_EQ(control_->Behaviour().Caption(), u"TidewellControl V1.1");
        control_->Click();
        control_->DblClick();
    });
    EXPECT_EQ(recorder_->Events(), (std::vector<std::string>{"Click", "DblClick"}));
    // The termination line is written by the control's destructor, so the control has to go before
    // the log is read.
    Destroy();
    const std::string log = LogText();
    const size_t made = log.find("UserControl_Initialize: TidewellControl.ocx Initialized");
    EXPECT_NE(made, std::string::npos) << log;
    // The search starts at the creation line, so a termination line counts only if it follows it.
    EXPECT_NE(log.find("UserControl_Terminate: TidewellControl.ocx Terminated", made),
              std::string::npos);
}

TEST_F(ControlTest, QueueCountsAndClears) {
    Create();
    Value count;
    ASSERT_EQ(Call(u"ActionCount", {}, &count), S_OK);
    EXPECT_EQ(Platform::Basic::CLng(count), -1);
    AddAction(u"a", Direction_In, u"Store");
    AddAction(u"b", Direction_InReplace, u"Store");
    AddAction(u"c", 7, u"Store");  // the direction is not checked here
    ASSERT_EQ(Call(u"ActionCount", {}, &count), S_OK);
    // Three additions move the last index from -1 to 0, 1 and 2; the result is one less than the
    // number of actions.
    EXPECT_EQ(Platform::Basic::CLng(count), 2);
    ASSERT_EQ(Call(u"ClearActions"), S_OK);
    ASSERT_EQ(Call(u"ActionCount", {}, &count), S_OK);
    EXPECT_EQ(Platform::Basic::CLng(count), -1);
    const std::string log = LogText();
    EXPECT_NE(log.find("AddAction: Adding b Action"), std::string::npos);
    EXPECT_NE(log.find("TidewellControl.AddAction: b Action Added"), std::string::npos);
    EXPECT_NE(log.find("ClearActions: Actions cleared"), std::string::npos);
}

// Calls the dispatch table refuses reach the script as errors and queue nothing.
TEST_F(ControlTest, BadCallsChangeNothing) {
    Create();
    struct Case {
        const char* name;
        const char16_t* member;
        std::vector<Value> args;
        HRESULT hr;
    };
    const Case cases[] = {
        {"unknown member", u"SyncEverything", {}, DISP_E_UNKNOWNNAME},
        {"direction not a number",
         u"AddAction",
         {Value(u"a"), Value(u"down"), Value(u"Store")},
         DISP_E_TYPEMISMATCH},
        {"required argument missing",
         u"AddAction",
         {Value(u"a"), Value(LONG{0})},
         DISP_E_BADPARAMCOUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.member, c.args), c.hr);
    }
    // Still -1, so no refused call got as far as adding an action.
    Value count;
    ASSERT_EQ(Call(u"ActionCount", {}, &count), S_OK);
    EXPECT_EQ(Platform::Basic::CLng(count), -1);
}

// Without the synchronisation component the control still comes up, says why in the
// log, and its members fail loudly instead of pretending.
TEST_F(ControlTest, MissingComponentIsLoggedAtCreation) {
    std::string detail;
    // The flag true unregisters, where SetUp passes false. Index 1 relies on the order of the
    // names in BRENMOOR_CONTROL_LIBRARIES. Nothing is restored here because SetUp registers the
    // whole list again for each test.
    ASSERT_EQ(Platform::CallServerRegistration(ControlLibraries()[1], true, &detail), S_OK)
        << detail;
    Create();
    EXPECT_NE(LogText().find("UserControl_Initialize: Failed to initialize TidewellControl.ocx: "
                             "Error["),
              std::string::npos)
        << LogText();
    // The failure reaches the caller as an HRESULT here, unlike a bad setting, where Init returns
    // S_OK and raises an Error event.
    EXPECT_EQ(Call(u"Init", {Value(u"shop")}), DISP_E_EXCEPTION);
    EXPECT_FALSE(Initialised());
}

TEST_F(ControlTest, InitReadsSettingsAndRaisesFirstRun) {
    // These lines land in the application's key after the defaults Configure writes, so host, port
    // and poll interval keep the fixture's values.
    Configure(
        "\"HostPortSecure\"=\"40443\"\n\"First_Run\"=\"True\"\n"
        "\"Client_Revision_Schema\"=\"Client\"\n");
    Create();
    ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
    EXPECT_TRUE(Initialised());
    EXPECT_EQ(recorder_->Events(), std::vector<std::string>{"FirstRun"});
    loop_.Run([&] {
        const Settings& s = control_->Behaviour().CurrentSettings();
        EXPECT_EQ(s.HostServer, u"127.0.0.1");
        EXPECT_EQ(s.Port(false), host_.port());
        EXPECT_EQ(s.Port(true), 40443);  // above 32767: a port takes the whole 1-65535
        EXPECT_EQ(s.Client_Revision_Schema, u"Client");
        EXPECT_EQ(s.Update_Poll_Interval, 20);
        // The test writes no value of this name, so this is what the settings hold without one.
        EXPECT_EQ(s.MSXML_ProgID, u"MSXML2.DOMDocument.3.0");
    });
    // A second Init finds the data pair registered: an Error event, settings kept.
    ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
    const auto events = recorder_->Events();
    // Two events in all: the second Init added its error but no second FirstRun.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("Error(457, ", 0), 0u) << events[1];
    EXPECT_TRUE(Initialised());
}

TEST_F(ControlTest, BadSettingsFailInitWithErrorAndLeaveItUninitialised) {
    // Each row replaces or adds one value, so it alone makes Init fail. Ports are tried on both
    // sides of 1-65535 (0 and 70000), and the interval is refused at 0 as well as at 40000.
    const char* const cases[] = {
        "\"HostPort\"=\"eighty\"\n",
        "\"HostPort\"=\"70000\"\n",
        "\"HostPort\"=\"0\"\n",
        "\"HostPortSecure\"=\"-1\"\n",
        "\"Update_Poll_Interval\"=\"40000\"\n",
        "\"Update_Poll_Interval\"=\"0\"\n",
        "\"First_Run\"=\"maybe\"\n",
    };
    for (const char* values : cases) {
        SCOPED_TRACE(values);
        // Configure deletes the application's key before writing it, so the previous row's bad
        // value does not carry over.
        Configure(values);
        Create();
        // Init traps the error and still returns S_OK; the failure shows only in Initialised and
        // in the event.
        ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
        EXPECT_FALSE(Initialised());
        const auto events = recorder_->Events();
        ASSERT_FALSE(events.empty());
        // The recorder outlives each control and gathers the events of all rows, so the newest one
        // is at the back.
        EXPECT_EQ(events.back().rfind("Error(", 0), 0u) << events.back();
        EXPECT_NE(events.back().find("TidewellControl.Init"), std::string::npos);
        Destroy();
    }
}

// Each trapped error used to leave its frame open; after 200 the control failed every
// traced member with "Stack Overflow".
TEST_F(ControlTest, TrappedErrorsDoNotWearOutTheCallStack) {
    Configure("\"HostPort\"=\"70000\"\n");
    Create();
    // One control takes all 205 calls, five more than the 200 open frames that would fill its call
    // stack, so frames left open would show in the last events.
    for (int i = 0; i < 205; ++i) ASSERT_EQ(Call(u"Init", {Value(u"shop")}), S_OK);
    const auto events = recorder_->Events();
    ASSERT_EQ(events.size(), 205u);
    EXPECT_EQ(events.back().find("Stack Overflow"), std::string::npos) << events.back();
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
