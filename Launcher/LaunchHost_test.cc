// The customer's shortcut end to end: the launcher starts the runtime host, which serves
// the application's start page to a headless browser window; the destroy message from
// another process ends it all, leaving no browser behind.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "Platform/Windows/Window.h"
#include "ZORRuntime/RuntimeHostTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

HWND WaitForHost() {
    HWND hwnd = nullptr;
    Brenmoor::Testing::WaitUntil([&] { return (hwnd = FindWindowW(u"ZORRuntime", nullptr)); });
    return hwnd;
}

TEST(LaunchHostTest, TheShortcutOpensTheStartPageAndTheDestroyMessageEndsEverything) {
    Brenmoor::Testing::BrowserTestEnvironment environment;
    for (const char* library : {WEBSERVER_LIBRARY, ZORBROWSER_LIBRARY, ZOREVENTLOG_LIBRARY}) {
        std::string detail;
        ASSERT_EQ(Brenmoor::Platform::CallServerRegistration(library, false, &detail), S_OK)
            << detail;
    }
    const std::uint16_t port = Brenmoor::Testing::WebServer::FreePort();
    const fs::path install =
        Brenmoor::Testing::ImportShopSettings(environment / "drives", port,
                                              "\"HTTPServer_Start_Url\"=\"default.htm\"\n"
                                              "\"Application_Install_Directory\"=\"C:\\\\Shop\"\n");
    fs::create_directories(install / "Marlo5");
    fs::create_symlink(ZORRUNTIME_PROGRAM, install / "Marlo5/ZORRuntime");
    std::ofstream(install / "default.htm") << "<p>shop</p>";

    ASSERT_EQ(Brenmoor::Testing::RunProgram(ZORLAUNCHER_PROGRAM, {"/vdir:shop"}), 0);
    HWND host = WaitForHost();
    ASSERT_NE(host, nullptr);
    const std::string profiles = Brenmoor::Platform::BrowserProfileRoot();
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil(
        [&] { return Brenmoor::Testing::ProcessesMentioning(profiles) > 0; }));
    const std::string reply = Brenmoor::Testing::WebServer::Get(port, "/shop/default.htm");
    EXPECT_EQ(Brenmoor::Testing::WebServer::BodyOf(reply), "<p>shop</p>") << reply;

    ASSERT_TRUE(PostMessageW(host, WM_DESTROY, 0, 0));
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil(
        [] { return FindWindowW(u"ZORRuntime", nullptr) == nullptr; }));
    EXPECT_TRUE(fs::is_empty(environment / "drives/c/Temp"));
    // The environment checks, as it goes, that no browser outlived the host.
}

}  // namespace
