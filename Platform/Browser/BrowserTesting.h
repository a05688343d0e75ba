// Helpers for tests that drive a real headless browser (header only; tests only).
//
// BrowserTestEnvironment: the isolated environment of TestSupport.h plus a profile
// root of its own ($XDG_CACHE_HOME), forced headless (no display) and, in its
// destructor, a check that no browser started on that root is still running.
//
// PageBrowser: headless Chromium on one page of a free profile slot, driven over its
// debugging channel: navigate, evaluate an expression, wait for a condition to hold; killed
// with the object.
//
// StandInBrowser (StandInBrowser.h): a program that speaks the debugging protocol on the
// browser's pipe with answers a test scripts.
//
// PageServer: a loopback HTTP server (civetweb; the test links it) on a free port. It
// answers every GET with a small HTML page, cacheable for an hour, and counts the
// requests per path; a query "?cookie=name" sets that cookie with the request's
// folder as its path. Pages are http://127.0.0.1:<port>/<path>.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/Browser/StandInBrowser.h"

#if __has_include(<civetweb.h>)
#include <civetweb.h>
#endif

namespace Brenmoor::Testing {

class BrowserTestEnvironment : public TestEnvironment {
public:
    BrowserTestEnvironment() {
        std::filesystem::create_directories(*this / "cache");
        ::setenv("XDG_CACHE_HOME", (*this / "cache").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~BrowserTestEnvironment() {
        EXPECT_TRUE(NoProcessesMentioning(Platform::BrowserProfileRoot()))
            << "a browser outlived its test";
    }
};

class PageBrowser {
public:
    // Starts the browser, its calls waiting up to `patience`. Throws std::runtime_error
    // when it cannot be started.
    explicit PageBrowser(std::chrono::milliseconds patience = kPatience)
        : patience_(patience),
          slot_(Platform::ProfileSlot::AcquireFree()),
          browser_(
              std::make_unique<Platform::ChromiumProcess>(Platform::ChromiumOptions(slot_.Dir()))) {
        session_ = Client().Attach(browser_->FirstPage(patience_), patience_);
        Call("Page.enable");
        Call("Runtime.enable");
    }
    ~PageBrowser() {
        browser_->Kill();
        browser_->WaitExit(patience_);
    }

    Platform::DevToolsClient& Client() { return browser_->Client(); }
    const std::string& Session() const { return session_; }
    // A call of the debugging channel on the page.
    nlohmann::json Call(std::string_view method, nlohmann::json params = nlohmann::json::object()) {
        return Client().Call(method, std::move(params), session_, patience_);
    }

    // Opens `url`; false when its load did not end within the patience.
    bool Navigate(const std::string& url) {
        const auto mark = Client().EventMark();
        Call("Page.navigate", {{"url", url}});
        return Client().WaitForEvent("Page.loadEventFired", session_, mark, patience_).has_value();
    }
    // The value of `expression` in the page (a promise is awaited). Throws
    // std::runtime_error with the page's error text when it threw.
    nlohmann::json Evaluate(const std::string& expression,
                            Platform::DevToolsClient::Milliseconds timeout = kPatience) {
        const nlohmann::json reply = Client().Call(
            "Runtime.evaluate",
            {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session_,
            timeout);
        if (reply.contains("exceptionDetails"))
            throw std::runtime_error(expression + ": " + reply["exceptionDetails"].dump());
        return reply["result"].value("value", nlohmann::json());
    }
    // Polls `condition` (an expression) until it is true; false after `timeout`.
    bool WaitFor(const std::string& condition, std::chrono::milliseconds timeout = kPatience) {
        return WaitUntil([&] { return Evaluate("!!(" + condition + ")") == true; }, timeout);
    }

private:
    std::chrono::milliseconds patience_;
    Platform::ProfileSlot slot_;
    std::unique_ptr<Platform::ChromiumProcess> browser_;
    std::string session_;
};

#if __has_include(<civetweb.h>)
class PageServer {
public:
    PageServer() {
        mg_init_library(0);
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
        context_ = mg_start(nullptr, this, options);
        if (context_ == nullptr) std::abort();
        mg_set_request_handler(context_, "/", &PageServer::Handle, this);
        mg_server_port ports[1];
        if (mg_get_server_ports(context_, 1, ports) < 1) std::abort();
        port_ = ports[0].port;
    }
    ~PageServer() { mg_stop(context_); }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int Hits(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = hits_.find(path);
        return found == hits_.end() ? 0 : found->second;
    }

private:
    static int Handle(mg_connection* connection, void* self) {
        auto* server = static_cast<PageServer*>(self);
        const mg_request_info* request = mg_get_request_info(connection);
        std::string path = request->local_uri ? request->local_uri : "/";
        {
            std::lock_guard<std::mutex> lock(server->mutex_);
            ++server->hits_[path];
        }
        std::string cookie;
        if (request->query_string && std::string(request->query_string).rfind("cookie=", 0) == 0) {
            std::string folder = path.substr(0, path.rfind('/') + 1);
            cookie = "Set-Cookie: " + std::string(request->query_string + 7) +
                     "=1; Path=" + folder + "; Max-Age=3600\r\n";
        }
        const std::string body = "<html><body>page " + path + "</body></html>";
        mg_printf(connection,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: max-age=3600\r\n"
                  "%sContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
                  cookie.c_str(), body.size(), body.c_str());
        return 200;
    }

    mg_context* context_ = nullptr;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, int> hits_;
};
#endif

}  // namespace Brenmoor::Testing
