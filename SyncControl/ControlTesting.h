// Tests only: the control driven in-process on a thread that runs a message loop, as
// the runtime host's main thread does, over the registered helper components, with a
// scratch registry naming a master data folder (the sample shop's table files) and its
// sync copy, the events a page would get recorded in order, and the messages to the
// runtime host's window recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileRegManager/Testing.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Net/XmlHttp.h"
#include "Platform/Registry/Registry.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "SyncControl/CTidewellControl.h"
#include "SyncControl/HostWindow.h"

namespace Brenmoor::SyncControl::Testing {

namespace fs = std::filesystem;
using Platform::ComPtr;
using Platform::Basic::Value;

using FileRegManager::Testing::RegText;
using FileRegManager::Testing::TreeContents;
using FileRegManager::Testing::U8;

// A thread with a message queue running its loop until it is destroyed.
class LoopThread {
public:
    LoopThread() {
        thread_ = std::thread([this] {
            CoInitialize(nullptr);
            MSG msg;
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            started_.set_value(GetCurrentThreadId());
            while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
            CoUninitialize();
        });
        id_ = started_.get_future().get();
    }
    ~LoopThread() {
        PostThreadMessage(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    // Runs `task` on the loop's thread and waits for it.
    void Run(std::function<void()> task) { ASSERT_TRUE(Platform::RunOnThread(id_, task)); }

private:
    std::promise<DWORD> started_;
    std::thread thread_;
    DWORD id_ = 0;
};

// The events of one control in the order raised, as "Name(arg, arg...)".
class EventRecorder final : public Platform::ComObject<EventRecorder, IDispatch> {
public:
    void* QueryOtherInterface(REFIID riid) {
        return riid == DIID___TidewellControl ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        static const char* const kNames[] = {"",     "DblClick", "Click",    "Message",  "Error",
                                             "Done", "Cancel",   "FirstRun", "Checksum", "Fail"};
        std::string text = id >= 1 && id <= 9 ? kNames[id] : "?";
        if (params->cArgs > 0) {
            text += "(";
            for (UINT i = params->cArgs; i-- > 0;) {  // arguments arrive last first
                text += U8(Platform::Basic::CStr(Value::Copy(params->rgvarg[i])));
                if (i > 0) text += ", ";
            }
            text += ")";
        }
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(text);
        if (onEvent_) onEvent_(text);
        changed_.notify_all();
        return S_OK;
    }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    // Waits until an event starting with `prefix` was raised; false after the patience.
    bool WaitFor(const std::string& prefix) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, Brenmoor::Testing::kPatience, [&] {
            for (const auto& e : events_)
                if (e.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    // Runs on the control's thread at each event (under the recorder's lock).
    void OnEvent(std::function<void(const std::string&)> action) {
        std::lock_guard<std::mutex> hold(lock_);
        onEvent_ = std::move(action);
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::function<void(const std::string&)> onEvent_;
};

// A new control with `recorder` connected to its events. On the control's thread.
inline ComPtr<CTidewellControl> NewControl(EventRecorder* recorder) {
    ComPtr<CTidewellControl> control(new CTidewellControl());
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(control->FindConnectionPoint(DIID___TidewellControl, point.ReleaseAndGetAddressOf()),
              S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(recorder), &cookie), S_OK);
    return control;
}

// The component libraries the control uses, and its own, as built.
inline std::vector<std::string> ControlLibraries() {
    std::vector<std::string> out;
    std::stringstream all(BRENMOOR_CONTROL_LIBRARIES);
    for (std::string one; std::getline(all, one, '|');) out.push_back(one);
    return out;
}

class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(host_.port(), 0);
        for (const std::string& library : ControlLibraries()) {
            std::string detail;
            ASSERT_EQ(Platform::CallServerRegistration(library, false, &detail), S_OK) << detail;
        }
        ASSERT_EQ(Platform::RegisterXmlHttpClass(), S_OK);
        master_ = env_ / "shop" / "Data";
        sync_ = env_ / "shop" / "Data_Sync";
        fs::create_directories(env_ / "shop" / "logs");
        fs::copy(fs::path(SHOP_TABLES), master_, fs::copy_options::recursive);
        Configure("");
        previous_ = SetRuntimeHostDelivery([this](UINT message) {
            std::lock_guard<std::mutex> hold(lock_);
            posted_.push_back(message);
            if (onPost_) onPost_(message);
            return LONG{1};
        });
        recorder_ = ComPtr<EventRecorder>(new EventRecorder());
    }
    void TearDown() override {
        if (control_) Destroy();
        SetRuntimeHostDelivery(previous_);
    }

    // The application "shop" afresh: host on the test host, data pair, log folder, then
    // `appValues` (which may replace those).
    void Configure(const std::string& appValues) {
        FileRegManager::Testing::ImportRegistry(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
            "\"EventLogPath\"=\"" +
            RegText((env_ / "shop" / "logs").string()) +
            "\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            RegText(master_.string()) +
            "\"\n"
            "\"shop_Sync\"=\"" +
            RegText(sync_.string()) +
            "\"\n"
            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\shop]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\shop]\n"
            "\"HostServer\"=\"127.0.0.1\"\n"
            "\"HostPort\"=\"" +
            std::to_string(host_.port()) +
            "\"\n"
            "\"Update_Poll_Interval\"=\"20\"\n" +
            appValues);
    }

    // A new control on the loop thread with the recorder connected.
    void Create() {
        loop_.Run([&] { control_ = NewControl(recorder_.Get()); });
    }
    void Destroy() {
        loop_.Run([&] { control_ = nullptr; });
    }
    // Names the application of the control's page, as the host does for a page of it.
    void NamePage(const std::u16string& application) {
        HRESULT hr = E_FAIL;
        loop_.Run([&] {
            ComPtr<ITidewellControlPage> page;
            hr =
                control_->QueryInterface(IID_ITidewellControlPage, page.ReleaseAndGetVoidAddress());
            if (SUCCEEDED(hr))
                hr = page->SetPageApplication(Platform::OwnedBstr(application).Get());
        });
        ASSERT_EQ(hr, S_OK);
    }
    // Calls a member by name on the loop thread; its HRESULT.
    HRESULT Call(const char16_t* name, std::vector<Value> args = {}, Value* result = nullptr) {
        HRESULT hr = E_FAIL;
        loop_.Run([&] {
            std::vector<VARIANT> raw;
            for (const Value& a : args) raw.push_back(a.Variant());
            EXCEPINFO info{};
            Value out;
            hr = Platform::DispatchInvoke(static_cast<IDispatch*>(control_.Get()), name,
                                          DISPATCH_METHOD | DISPATCH_PROPERTYGET, raw.data(),
                                          static_cast<UINT>(raw.size()), out.Receive(), &info);
            Platform::ClearExcepInfo(&info);
            if (result) *result = out;
        });
        return hr;
    }
    void AddAction(const std::u16string& id, LONG direction, const std::u16string& object,
                   const std::u16string& checksum = u"") {
        ASSERT_EQ(Call(u"AddAction", {Value(id), Value(direction), Value(object), Value(u""),
                                      Value(false), Value(false), Value(true), Value(checksum)}),
                  S_OK);
    }
    bool Initialised() {
        bool done = false;
        loop_.Run([&] { done = control_->Behaviour().Initialised(); });
        return done;
    }
    // Waits for an event starting with `name`, then for the run to be over (no poll due
    // or under way), after which nothing can follow; the events then.
    std::vector<std::string> EventsOnceOver(const std::string& name) {
        EXPECT_TRUE(recorder_->WaitFor(name)) << ::testing::PrintToString(recorder_->Events());
        EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
            bool running = true;
            loop_.Run([&] { running = control_->Behaviour().Running(); });
            return !running;
        })) << "the run goes on";
        return recorder_->Events();
    }
    std::vector<UINT> Posted() {
        std::lock_guard<std::mutex> hold(lock_);
        return posted_;
    }
    std::string LogText() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(env_ / "shop" / "logs")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    Brenmoor::Testing::BrowserTestEnvironment env_;
    Brenmoor::Testing::TestHostProcess host_;
    LoopThread loop_;
    ComPtr<EventRecorder> recorder_;
    ComPtr<CTidewellControl> control_;
    fs::path master_, sync_;
    std::mutex lock_;
    std::vector<UINT> posted_;
    std::function<void(UINT)> onPost_;
    RuntimeHostDelivery previous_;
};

}  // namespace Brenmoor::SyncControl::Testing
