// The core library's bridge and error reports against the real component.
#include <gtest/gtest.h>

#include "EventLog/CCsvLineBuilder.h"
#include "EventLog/EventLogTestSupport.h"
#include "Platform/Text/Text.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/cwtry"

namespace Brenmoor::EventLog {
namespace {

using CoreLibrary::CActivity;
using CoreLibrary::CCWEventLogBridge;
using Testing::AfterTime;
using Testing::FileLogging;
using Testing::LogLines;
using Testing::SetSettings;

// Each test gets its own environment, with file logging directed to a folder inside it. The member
// order matters: logs_ is computed from env_, so env_ has to be declared first.
class EventLogBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        SetSettings(FileLogging(logs_));
        std::filesystem::create_directories(logs_);
    }
    void TearDown() override { CoUninitialize(); }

    Brenmoor::Testing::TestEnvironment env_;
    std::filesystem::path logs_ = env_ / "logs";
};

// The names as the bridge sends them: the user's when it fits 30 characters, the
// computer's whole.
std::string Names() {
    char user[64] = {};
    DWORD userSize = sizeof user;
    GetUserNameA(user, &userSize);
    char computer[300] = {};
    DWORD computerSize = sizeof computer;
    GetComputerNameA(computer, &computerSize);
    // The limit counts characters without the terminator: a name of 30 is kept, while one of 31
    // leaves nothing before the comma.
    std::string userField = std::string(user).size() < 31 ? CsvTextField(user) : "";
    return userField + "," + CsvTextField(computer);
}

TEST_F(EventLogBridgeTest, WarningLandsInTheDaysFile) {
    Testing::RegisterComponent();
    CCWEventLogBridge::_Warning(u"low disk", u"Strata", 7);
    std::vector<std::string> lines = LogLines(logs_);
    ASSERT_EQ(lines.size(), 1u);
    // The numbers are type 1 (warning), category 0 (message) and event 7. The source precedes the
    // description here, although _Warning takes them the other way round.
    EXPECT_EQ(AfterTime(lines[0]), "1,0,7,\"Strata\",\"low disk\"," + Names());
}

// Throws inside a named activity and lets the boundary macro turn the exception into the returned
// hr. The action set just before the throw is what the test later looks for in the description.
HRESULT FailingMethod() {
    CActivity activity("CThing::Do()");
    CActivity main("main", &activity);
    HRESULT hr = S_OK;
    try {
        main.SetAction("Read header");
        throw CoreLibrary::XError(770, u"Header <bad>");
    }
    CW_CATCH_BOUNDARY(main, hr)
    return hr;
}

TEST_F(EventLogBridgeTest, ErrorAtAMethodBoundaryIsOneEventLine) {
    Testing::RegisterComponent();
    // 770 is 0x302, which appears in the low word of 0x80040302.
    EXPECT_EQ(FailingMethod(), static_cast<HRESULT>(0x80040302));
    std::vector<std::string> lines = LogLines(logs_);
    ASSERT_EQ(lines.size(), 1u);
    std::u16string source, description;
    // The expected line is built from the error text the caller receives, so the test also proves
    // that the log and the caller get the same description.
    ASSERT_TRUE(Platform::TakeErrorText(&source, &description));
    EXPECT_NE(description.find(u"<Activity name=\"main\" action=\"Read header\" />"),
              std::u16string::npos);
    EXPECT_EQ(
        AfterTime(lines[0]),
        "2,0,0,\"XAbcBase\"," + CsvTextField(Platform::WideToNarrow(description)) + "," + Names());
}

TEST_F(EventLogBridgeTest, MissingComponentDropsOneShotEvents) {
    // RegisterComponent is deliberately not called in this test. The capture starts before the
    // warning, so a report made during the call would be seen.
    Testing::CapturedSystemLog log;
    CCWEventLogBridge::_Warning(u"low disk", u"Strata", 7);
    EXPECT_TRUE(LogLines(logs_).empty());
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace Brenmoor::EventLog
