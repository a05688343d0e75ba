// Test helpers for the host's web server: a CWebServer on a thread of its own running
// a message loop (the host's main thread), the built server component and event log
// registered in the test's registry, and applications in a folder, a compound file and
// a container volume.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "EventLog/EventLogTestSupport.h"
#include "FileLibrary/FileLibraryTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Text/Text.h"
#include "Platform/Web/Server/WebServerTesting.h"
#include "ZORRuntime/CWebServer.h"

namespace Brenmoor::ZORRuntime::Testing {

namespace fs = std::filesystem;
using CoreLibrary::CBstr;
using namespace Brenmoor::Testing::WebServer;

inline CBstr B(const std::string& utf8) { return CBstr(Platform::Utf8ToWide(utf8).c_str()); }

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        fs::create_directories(env_ / "log");
        EventLog::Testing::SetSettings(EventLog::Testing::FileLogging(env_ / "log"));
        EventLog::Testing::RegisterComponent();
        std::string detail;
        ASSERT_EQ(Platform::CallServerRegistration(WEBSERVER_LIBRARY, false, &detail), S_OK)
            << detail;
        fs::create_directories(folder_);
        FileLibrary::Testing::MakeCompound(compound_.string());
        FileLibrary::Testing::MakeContainer(container_.string(), 0x80000);
    }
    void TearDown() override { CoUninitialize(); }

    // Writes a file of an application: "shop/..." in the folder, "comp/..." in the
    // compound file, "vol/..." in the container, anything else in the root folder.
    void Put(const std::string& path, const std::string& bytes) {
        const std::size_t slash = path.find('/');
        const std::string app = path.substr(0, slash);
        std::string rest = path.substr(slash + 1);
        std::replace(rest.begin(), rest.end(), '/', '\\');
        if (app == "comp" || app == "vol") {
            const fs::path& location = app == "comp" ? compound_ : container_;
            ASSERT_TRUE(FileLibrary::Testing::WriteWhole(location.string(),
                                                         Platform::Utf8ToWide(rest), bytes))
                << path;
            return;
        }
        const fs::path file =
            (app == "shop" ? folder_ : root_) / (app == "shop" ? path.substr(slash + 1) : path);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

    // The three applications with start pages, one without, and the root application.
    void Register(CWebServer& server, const std::string& rootStart = "") {
        ASSERT_TRUE(
            server.Init(B((env_ / "temp").string()), B(root_.string()), B(rootStart), true));
        server.AddVirtualDirectory(u"shop", B(folder_.string()), u"default.asp", true);
        server.AddVirtualDirectory(u"comp", B(compound_.string()), u"page.asp", false);
        server.AddVirtualDirectory(u"vol", B(container_.string()), u"page.asp", false);
        server.AddVirtualDirectory(u"quiet", B(folder_.string()), u"", false);
    }

    // Runs a CWebServer on its own thread with a message loop: `setup` there, then Start
    // on a free port, then `client` here; then the loop ends and the server is released.
    void Serve(const std::function<void(CWebServer&)>& setup,
               const std::function<void(std::uint16_t)>& client) {
        std::promise<std::uint16_t> ready;
        std::thread owner([&] {
            CoInitialize(nullptr);
            {
                CWebServer server;
                server_ = &server;
                owner_ = GetCurrentThreadId();
                MSG msg;
                PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
                setup(server);
                const std::uint16_t port = FreePort();
                ready.set_value(server.Start(port) ? port : 0);
                while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                    outerDispatch_ = msg.message;
                    DispatchMessage(&msg);
                    outerDispatch_ = 0;
                }
                server.Uninit();
                server_ = nullptr;
            }
            CoUninitialize();
        });
        const std::uint16_t port = ready.get_future().get();
        EXPECT_NE(port, 0) << "the server did not start";
        if (port != 0) client(port);
        PostThreadMessage(owner_, WM_QUIT, 0, 0);
        owner.join();
    }

    // Runs `task` on the server's thread (between requests).
    void OnServer(const std::function<void()>& task) {
        ASSERT_TRUE(Platform::RunOnThread(owner_, task));
    }

    // Waits (bounded) until a request is inside the server; a quit posted before that
    // would end the outer loop instead. A request that waits runs the thread's messages in
    // a loop of its own: a tick of a timer of that thread that the outer loop is not the
    // one dispatching tells.
    bool WaitInsideARequest() {
        nestedTicks_ = 0;
        UINT_PTR timer = 0;
        OnServer([&] { timer = SetTimer(nullptr, 0, 10, &CountNestedTick); });
        const bool inside = Brenmoor::Testing::WaitUntil([] { return nestedTicks_ > 0; });
        OnServer([&] { KillTimer(nullptr, timer); });
        return inside;
    }

    // Every file under `folder` (relative names).
    static std::set<std::string> FilesUnder(const fs::path& folder) {
        std::set<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(entry.path(), folder).string());
        return names;
    }

    bool LogHas(const std::string& text) {
        for (const std::string& line : EventLog::Testing::LogLines(env_ / "log"))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    Brenmoor::Testing::TestEnvironment env_;
    fs::path root_ = env_ / "apps" / "root";
    fs::path folder_ = env_ / "apps" / "shop";
    fs::path compound_ = env_ / "apps" / "comp.stg";
    fs::path container_ = env_ / "apps" / "vol.trn";
    CWebServer* server_ = nullptr;
    DWORD owner_ = 0;
    // The message the server thread's outer loop dispatches (0 while it waits for one);
    // that thread's only.
    static inline UINT outerDispatch_ = 0;
    static inline std::atomic<int> nestedTicks_{0};
    static void CountNestedTick(HWND, UINT, UINT_PTR, DWORD) {
        if (outerDispatch_ != WM_TIMER) ++nestedTicks_;
    }
};

}  // namespace Brenmoor::ZORRuntime::Testing
