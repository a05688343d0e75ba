// The cleaner on real headless browsers: a profile whose browser runs in this process,
// the same profile idle (its files), and a profile held elsewhere.

#include "BrowserCleaner/CClean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "Platform/Browser/BrowserTesting.h"
#include "Platform/Browser/DiskCache.h"
#include "Platform/Browser/WebBrowserTesting.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::BrowserCleaner {
namespace {

using nlohmann::json;
using Platform::ComPtr;

class CleanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        std::string detail;
        ASSERT_EQ(Platform::CallServerRegistration(ZORBROWSERCLEANIE_LIBRARY, false, &detail), S_OK)
            << detail;
        ASSERT_EQ(Platform::RegisterWebBrowserClass(), S_OK);
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(kCleanProgId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClean,
                                   clean_.ReleaseAndGetVoidAddress()),
                  S_OK);
    }
    void TearDown() override {
        browser_.Reset();
        clean_.Reset();
        CoUninitialize();
    }

    // A browser of this process on the first free profile, showing the shop's page.
    void StartBrowser() {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(kWebBrowserProgId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IWebBrowser2,
                                   browser_.ReleaseAndGetVoidAddress()),
                  S_OK);
        ASSERT_EQ(browser_->get_HWND(&window_), S_OK);
        Load("/shop/page.html");
    }
    void Load(const std::string& path) {
        BSTR url = SysAllocString(Platform::Utf8ToWide(server_.Url(path)).c_str());
        const HRESULT hr = browser_->Navigate(url, nullptr, nullptr, nullptr, nullptr);
        SysFreeString(url);
        std::u16string source, why;
        if (FAILED(hr)) Platform::TakeErrorText(&source, &why);
        ASSERT_EQ(hr, S_OK) << Platform::WideToUtf8(why);
        READYSTATE state;
        ASSERT_TRUE(Testing::PumpUntil([&] {
            browser_->get_ReadyState(&state);
            return state == READYSTATE_COMPLETE;
        }));
    }
    // Fetches a resource from the page (the cache answers while it holds it).
    void Fetch(const std::string& path) {
        json reply = Platform::CallBrowserWindow(
            window_, "Runtime.evaluate",
            {{"expression", "fetch('" + path + "').then(r => r.text())"}, {"awaitPromise", true}},
            true);
        ASSERT_FALSE(reply.contains("exceptionDetails")) << reply.dump();
    }
    std::set<std::string> CookieNames() {
        json reply =
            Platform::CallBrowserWindow(window_, "Storage.getCookies", json::object(), false);
        std::set<std::string> names;
        for (const json& cookie : reply["cookies"]) names.insert(cookie["name"]);
        return names;
    }
    HRESULT TempFiles(const char16_t* url) {
        BSTR text = SysAllocString(url);
        HRESULT hr = clean_->TempFiles(text);
        SysFreeString(text);
        return hr;
    }
    HRESULT Cookies(const char16_t* url) {
        BSTR text = SysAllocString(url);
        HRESULT hr = clean_->Cookies(text);
        SysFreeString(text);
        return hr;
    }
    // Two cookies on two paths and two cached resources, one of each under /shop/ and
    // /other/, in the cache's files.
    void Prime() {
        Load("/shop/page.html?cookie=s");
        Load("/other/page.html?cookie=o");
        Load("/shop/page.html");
        for (const char* path : {"/shop/res", "/other/res"}) {
            Fetch(path);
            Fetch(path);
            ASSERT_EQ(server_.Hits(path), 1) << path << ": the second fetch comes from the cache";
            ASSERT_TRUE(Testing::PumpUntil([&] { return Cached(path); }, std::chrono::minutes(2)))
                << path << " never reached the cache's files";
        }
        ASSERT_EQ(CookieNames(), (std::set<std::string>{"s", "o"}));
    }
    // Whether a profile's cache files hold the server's `path`.
    bool Cached(const std::string& path) {
        for (int slot : Platform::ExistingProfileSlots()) {
            for (const std::string& url : Platform::CachedUrls(Platform::ProfileSlotDir(slot)))
                if (url == server_.Url(path)) return true;
        }
        return false;
    }
    // Fetches both resources again: how many more times each reached the server.
    std::pair<int, int> Refetched() {
        const int shop = server_.Hits("/shop/res"), other = server_.Hits("/other/res");
        Fetch("/shop/res");
        Fetch("/other/res");
        return {server_.Hits("/shop/res") - shop, server_.Hits("/other/res") - other};
    }

    Testing::BrowserTestEnvironment env_;
    Testing::PageServer server_;
    ComPtr<IClean> clean_;
    ComPtr<IWebBrowser2> browser_;
    LONG_PTR window_ = 0;
};

// The cache's entries of one URL go (the text found in any case), the others stay; an
// empty text empties the cache.
TEST_F(CleanTest, SweepsARunningBrowser) {
    StartBrowser();
    Prime();
    EXPECT_EQ(TempFiles(u"SHOP"), S_OK);
    EXPECT_EQ(Refetched(), std::make_pair(1, 0)) << "only the shop's entry was deleted";
    EXPECT_EQ(TempFiles(u""), S_OK);
    EXPECT_EQ(Refetched(), std::make_pair(1, 1)) << "the cache was emptied";
    EXPECT_EQ(CookieNames(), (std::set<std::string>{"s", "o"})) << "cookies are kept";
    EXPECT_EQ(Cookies(u"shop"), S_OK);
    EXPECT_EQ(CookieNames(), (std::set<std::string>{"o"}));
    EXPECT_EQ(Cookies(u""), S_OK);
    EXPECT_TRUE(CookieNames().empty());
}

// The browser quit: the same sweeps work on the profile's files, as the next browser on
// that profile shows.
TEST_F(CleanTest, SweepsAnIdleProfileInItsFiles) {
    StartBrowser();
    Prime();
    ASSERT_EQ(browser_->Quit(), S_OK);
    browser_.Reset();
    EXPECT_EQ(TempFiles(u"Shop"), S_OK);
    EXPECT_EQ(Cookies(u"shop"), S_OK);

    StartBrowser();
    EXPECT_EQ(CookieNames(), (std::set<std::string>{"o"}));
    EXPECT_EQ(Refetched(), std::make_pair(1, 0)) << "only the shop's entry was deleted";
    ASSERT_EQ(browser_->Quit(), S_OK);
    browser_.Reset();
    EXPECT_EQ(TempFiles(u""), S_OK);

    StartBrowser();
    EXPECT_EQ(Refetched(), std::make_pair(1, 1)) << "the cache was emptied";
}

// A profile whose lock someone else holds cannot be swept: S_FALSE; the others still are.
TEST_F(CleanTest, AnUnreachableProfileMakesTheSweepIncomplete) {
    Platform::ProfileSlot held = Platform::ProfileSlot::AcquireFree();
    EXPECT_EQ(TempFiles(u""), S_FALSE);
    EXPECT_EQ(Cookies(u""), S_FALSE);
    held = Platform::ProfileSlot();
    EXPECT_EQ(TempFiles(u""), S_OK);
    EXPECT_EQ(Cookies(u""), S_OK);
}

}  // namespace
}  // namespace Brenmoor::BrowserCleaner
