// The bridge against a stand-in component registered in this process: what each form
// sends, and the fallbacks when the component is missing or fails.
#include "Plinth/CCWEventLogBridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {
namespace {

// One call of Add as the component received it. The defaulted comparison covers all seven values,
// so a test checks a whole call at once.
struct Event {
    std::u16string user, computer;
    LONG type, category, event;
    std::u16string source, description;
    bool operator==(const Event&) const = default;
};

std::vector<Event> g_events;
HRESULT g_addResult = S_OK;
std::vector<std::string> g_systemLog;

// A null BSTR stands for an empty string, so both compare equal here. The length is taken from the
// BSTR itself, not from a terminator.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

// The stand-in answers Add by name on its automation interface, as the component does.
class FakeEvent final : public Platform::DispatchObject<FakeEvent> {
public:
    // The types follow the order in which the bridge fills its arguments, and CallAdd reads them
    // by the same indexes; a change to one needs the others changed too.
    static const Platform::DispatchTable<FakeEvent>& Table() {
        static const Platform::DispatchTable<FakeEvent> table{
            {u"Add",
             1,
             DISPATCH_METHOD,
             {VT_BSTR, VT_BSTR, VT_I4, VT_I4, VT_I4, VT_BSTR, VT_BSTR},
             &FakeEvent::CallAdd},
        };
        return table;
    }
    // The call is recorded before the result is returned, so it can be seen even when g_addResult
    // is a failure.
    HRESULT CallAdd(Platform::DispatchCall& call) {
        g_events.push_back({Text(call.Bstr(0)), Text(call.Bstr(1)), call.Long(2), call.Long(3),
                            call.Long(4), Text(call.Bstr(5)), Text(call.Bstr(6))});
        return g_addResult;
    }
};

// The class the stand-in is registered under.
constexpr CLSID kFakeEventClass = {
    0xFC4E04C4, 0xB3FB, 0x11D4, {0xB8, 0xC9, 0x00, 0xD0, 0x59, 0x06, 0x76, 0xE7}};

class BridgeTest : public ::testing::Test {
protected:
    // The sink is in place before anything can log, so fallback entries land in g_systemLog. The
    // component model is started here because a bridge creates its component on the calling
    // thread.
    void SetUp() override {
        g_events.clear();
        g_systemLog.clear();
        g_addResult = S_OK;
        previousSink_ = Platform::SetSystemLogSink(
            [](int, const std::string& message) { g_systemLog.push_back(message); });
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    // Undoes SetUp in reverse: the class object is revoked while the component model is still
    // running, and the earlier sink comes back last.
    void TearDown() override {
        if (cookie_ != 0) CoRevokeClassObject(cookie_);
        CoUninitialize();
        Platform::SetSystemLogSink(previousSink_);
    }
    // Makes "Brenmoor.ZOREvent" name the stand-in.
    void RegisterFake() {
        // Creation takes two steps: this entry leads from the ProgID to a class id, and the
        // registration below supplies the factory for that id. The id in the text must therefore
        // equal kFakeEventClass.
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Brenmoor.ZOREvent\\CLSID]\n"
            "@=\"{FC4E04C4-B3FB-11D4-B8C9-00D0590676E7}\"\n");
        Platform::ComPtr<IClassFactory> factory;
        ASSERT_EQ(Platform::ClassFactory<FakeEvent>::Get(IID_IClassFactory,
                                                         factory.ReleaseAndGetVoidAddress()),
                  S_OK);
        // Multiple use lets one registration serve repeated creations, which the one-shot forms
        // need since each makes a bridge, and so a component, of its own.
        ASSERT_EQ(CoRegisterClassObject(kFakeEventClass, factory.Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }

    Testing::TestEnvironment env_;
    Platform::SystemLogSink previousSink_ = nullptr;
    DWORD cookie_ = 0;
};

// The name the bridge is expected to send: up to 30 characters fit its 31-byte buffer with the
// terminator, and a longer name is expected as empty.
std::u16string UserName() {
    WCHAR name[64] = {};
    DWORD size = 64;
    GetUserNameW(name, &size);
    return std::u16string(name).size() < 31 ? name : u"";
}

// Asks with ample room, so a name longer than 15 characters is expected whole, not cut.
std::u16string ComputerName() {
    WCHAR name[300] = {};
    DWORD size = 300;
    GetComputerNameW(name, &size);
    return name;
}

TEST_F(BridgeTest, EachFormSendsItsTypeCategoryAndEvent) {
    RegisterFake();
    CCWEventLogBridge bridge;
    ASSERT_TRUE(bridge.Initialise());
    using B = const CCWEventLogBridge&;
    // The numbers within a call differ where the form lets the caller choose them, and source and
    // description differ too, so swapped arguments show up. The static forms ignore the bridge
    // they are handed.
    struct Case {
        const char* form;
        void (*log)(B);
        LONG type, category, event;
    } cases[] = {
        {"AddInformationEvent", [](B b) { b.AddInformationEvent(3, 4, u"s", u"d"); }, 0, 3, 4},
        {"AddWarningEvent", [](B b) { b.AddWarningEvent(3, 4, u"s", u"d"); }, 1, 3, 4},
        {"AddErrorEvent", [](B b) { b.AddErrorEvent(3, 4, u"s", u"d"); }, 2, 3, 4},
        {"AddAssertionEvent", [](B b) { b.AddAssertionEvent(u"s", u"d"); }, 1, 1, 0},
        {"AddEvent", [](B b) { b.AddEvent(7, 8, 9, u"s", u"d"); }, 7, 8, 9},
        {"Information", [](B b) { b.Information(u"d", u"s", 7); }, 0, 0, 7},
        {"Warning", [](B b) { b.Warning(u"d", u"s", 7); }, 1, 0, 7},
        {"Error", [](B b) { b.Error(u"d", u"s", 7); }, 2, 0, 7},
        {"Assertion", [](B b) { b.Assertion(u"d", u"s", 7); }, 1, 1, 7},
        {"_Information", [](B) { CCWEventLogBridge::_Information(u"d", u"s", 5); }, 0, 0, 5},
        {"_Warning", [](B) { CCWEventLogBridge::_Warning(u"d", u"s", 5); }, 1, 0, 5},
        {"_Error", [](B) { CCWEventLogBridge::_Error(u"d", u"s", 5); }, 2, 0, 5},
        {"_Assertion", [](B) { CCWEventLogBridge::_Assertion(u"d", u"s", 5); }, 1, 1, 5},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count of one below proves that this form alone sent
        // exactly one event.
        g_events.clear();
        c.log(bridge);
        const Event expected{UserName(), ComputerName(), c.type, c.category, c.event, u"s", u"d"};
        ASSERT_EQ(g_events.size(), 1u) << c.form;
        EXPECT_TRUE(g_events[0] == expected) << c.form;
    }
    EXPECT_TRUE(g_systemLog.empty());
}

TEST_F(BridgeTest, AddSendsItsArgumentsAsTheyStand) {
    RegisterFake();
    CCWEventLogBridge bridge(CCWEventLogBridge::eSecondConstructor);
    // Add looks up no names, so the made-up ones must arrive unchanged. The null source becomes a
    // null BSTR, which Text turns into the expected empty string.
    bridge.Add(u"u", u"a-computer-name-longer-than-fifteen", 2, 1, -3, nullptr, u"d");
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_TRUE(g_events[0] ==
                (Event{u"u", u"a-computer-name-longer-than-fifteen", 2, 1, -3, u"", u"d"}));
}

TEST_F(BridgeTest, FailingComponentIsReported) {
    RegisterFake();
    // Creation still succeeds; only the call fails. Add reports that itself and does not throw, so
    // the guards around it add no second entry.
    g_addResult = E_FAIL;
    CCWEventLogBridge::_Warning(u"d", nullptr, 0);
    EXPECT_EQ(g_systemLog,
              std::vector<std::string>{"Brenmoor Marlo.EventlogBridge: "
                                       "CCWEventLogBridge::Add generated an exception"});
}

// RegisterFake is not called, so the component cannot be created. The second constructor ignores
// that, while Initialise writes an entry.
TEST_F(BridgeTest, MissingComponent) {
    CCWEventLogBridge::_Warning(u"dropped", u"s", 1);  // silently
    CCWEventLogBridge quiet(CCWEventLogBridge::eSecondConstructor);
    quiet.Error(u"dropped", u"s", 1);
    EXPECT_TRUE(g_systemLog.empty());

    CCWEventLogBridge bridge;
    EXPECT_FALSE(bridge.Initialise());
    // With no component Add returns at once, so the single entry expected below comes from
    // Initialise alone.
    bridge.Warning(u"dropped", u"s", 1);
    EXPECT_EQ(g_systemLog,
              std::vector<std::string>{"Brenmoor Marlo.EventlogBridge: BOOL "
                                       "CCWEventLogBridge::Initialise failed to create event log "
                                       "COM object."});
}

TEST_F(BridgeTest, ReportErrorLogsThroughTheBridge) {
    RegisterFake();
    XError(770, u"x").ReportError();
    ASSERT_EQ(g_events.size(), 1u);
    // The error arrives as type 2 with category and event 0; its number 770 appears neither as the
    // event number nor in the text.
    EXPECT_TRUE(g_events[0] == (Event{UserName(), ComputerName(), 2, 0, 0, u"XAbcBase",
                                      u"<Error class = \"XError\" >\r\nx\r\n</Error>"}));
    EXPECT_TRUE(g_systemLog.empty());
}

TEST_F(BridgeTest, ReportErrorWithoutTheComponentFallsBack) {
    XError(770, u"x").ReportError();
    // The order matters: first the bridge's own entry, then the complaint of ReportError, and last
    // the error text itself, which is thus kept although no event was sent.
    EXPECT_EQ(g_systemLog,
              (std::vector<std::string>{
                  "Brenmoor Marlo.EventlogBridge: BOOL CCWEventLogBridge::Initialise failed to "
                  "create event log COM object.",
                  "Brenmoor Marlo.XAbcBase: XAbcBase::ReportError failed to initialise the "
                  "CWEventLogBridge.",
                  "Brenmoor Marlo.XAbcBase: <Error class = \"XError\" >\r\nx\r\n</Error>"}));
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
