// The fixture of tests that drive the browser window component on real headless browsers
// (header only): COM on the test's thread, the event log writing to the scratch folder's
// "log", the built component (ZORBROWSER_LIBRARY, defined by the test's build) and the
// browser class registered in the scratch registry.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "EventLog/EventLogTestSupport.h"
#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Browser/WebBrowser.h"
#include "Platform/Com/ComObject.h"

namespace Brenmoor::ZORBrowser {

class BrowserComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        std::filesystem::create_directories(env_ / "log");
        EventLog::Testing::SetSettings(EventLog::Testing::FileLogging(env_ / "log"));
        EventLog::Testing::RegisterComponent();
        std::string detail;
        ASSERT_EQ(Platform::CallServerRegistration(ZORBROWSER_LIBRARY, false, &detail), S_OK)
            << detail;
        ASSERT_EQ(Platform::RegisterWebBrowserClass(), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    Brenmoor::Testing::BrowserTestEnvironment env_;
};

}  // namespace Brenmoor::ZORBrowser
