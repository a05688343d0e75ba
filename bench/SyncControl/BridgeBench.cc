// A member of the synchronisation control called by a page over the host's bridge
// (POST /.control/<id>/call of ActionCount: the JSON read, the member called on the
// host's main thread, the reply written) against a static file of the same size class
// fetched from the same host's web server, in one run, over one kept-alive connection
// by the same libcurl client, the two taking turns. Prints the median and the 90th
// percentile of each and the ratio of the medians (target: the call within 2x).
//
// Usage: bench_SyncControl_Bridge [rounds]   (default 2000)
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Kernel/Message.h"
#include "ZORRuntime/CHttpPort.h"
#include "ZORRuntime/CWebServer.h"
#include "bench/HostServer.h"
#include "bench/WebPeers.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

size_t Keep(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One client connection to the host, kept alive across requests; the bridge's token
// cookie, once a page set it, goes back with every request (libcurl's cookie engine).
class Client {
public:
    explicit Client(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {
        curl_ = curl_easy_init();
        curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Keep);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
        const std::string origin = "Origin: " + base_;
        callHeaders_ = curl_slist_append(nullptr, origin.c_str());
        callHeaders_ = curl_slist_append(callHeaders_, "X-Control-Call: 1");
        callHeaders_ = curl_slist_append(callHeaders_, "Content-Type: application/json");
        callHeaders_ = curl_slist_append(callHeaders_, "Expect:");
    }
    ~Client() {
        curl_slist_free_all(callHeaders_);
        curl_easy_cleanup(curl_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // True when the request was answered 200; its body is then body().
    bool Get(const std::string& path) {
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        return Perform(path);
    }
    bool Post(const std::string& path, const std::string& json) {
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, callHeaders_);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, json.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
        return Perform(path);
    }
    const std::string& body() const { return body_; }

private:
    bool Perform(const std::string& path) {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, (base_ + path).c_str());
        long status = 0;
        return curl_easy_perform(curl_) == CURLE_OK &&
               curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }

    const std::string base_;
    CURL* curl_ = nullptr;
    curl_slist* callHeaders_ = nullptr;
    std::string body_;
};

double Percentile(std::vector<double> ms, double at) {
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<size_t>(at * static_cast<double>(ms.size() - 1))];
}

// Times `rounds` calls and as many static fetches, taking turns; false on the first
// request that failed (reported).
bool Measure(int port, int rounds, std::vector<double>& calls, std::vector<double>& fetches) {
    Client client(port);
    if (!client.Get("/shop/reply.htm")) {
        std::fprintf(stderr, "the static file was not served\n");
        return false;
    }
    const std::string reply = client.body();
    if (!client.Post("/.control/new", "{}") || client.body().find("\"id\"") == std::string::npos) {
        std::fprintf(stderr, "no control was made: %s\n", client.body().c_str());
        return false;
    }
    const std::string body = client.body();
    const size_t quote = body.find('"', body.find(':'));
    const std::string id = body.substr(quote + 1, body.find('"', quote + 1) - quote - 1);
    const std::string call = "/.control/" + id + "/call";
    const std::string member = R"({"member": "ActionCount", "args": []})";
    if (!client.Post(call, member) || client.body().find("\"value\":-1") == std::string::npos) {
        std::fprintf(stderr, "the member call failed: %s\n", client.body().c_str());
        return false;
    }
    std::printf("the call's reply: %zu bytes, the static file: %zu bytes\n", client.body().size(),
                reply.size());
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!client.Post(call, member)) return false;
        calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        if (!client.Get("/shop/reply.htm")) return false;
        fetches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return client.Post("/.control/" + id + "/release", "{}");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    Brenmoor::Testing::TestEnvironment env;
    const fs::path folder = env / "shop";
    fs::create_directories(folder);
    // About the size of a call's reply, so that both carry the same bytes.
    std::ofstream(folder / "reply.htm") << R"({"byref":[],"error":null,"events":[],"value":0})";

    CoInitialize(nullptr);
    std::stringstream libraries(BRIDGE_LIBRARIES);
    for (std::string library; std::getline(libraries, library, '|');) {
        std::string detail;
        if (Brenmoor::Platform::CallServerRegistration(library, false, &detail) != S_OK) {
            std::fprintf(stderr, "%s did not register: %s\n", library.c_str(), detail.c_str());
            return 1;
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<double> calls, fetches;
    bool ok = false;
    {
        Brenmoor::ZORRuntime::CWebServer server;
        Brenmoor::ZORRuntime::CHttpPort search;
        WORD port = 42860;
        if (!Brenmoor::Bench::AddShop(server, env.dir().path(), folder) ||
            !server.StartOnFreePort(search, port, 200)) {
            std::fprintf(stderr, "the host's web server did not start\n");
            return 1;
        }
        // The client runs on a thread of its own while this (main) thread serves the
        // host's requests and runs the control's calls, as the host does.
        Brenmoor::Bench::WhileServing([&] { ok = Measure(port, rounds, calls, fetches); });
        server.Uninit();
    }
    curl_global_cleanup();
    CoUninitialize();
    if (!ok) return 1;
    const double call = Percentile(calls, 0.5), fetch = Percentile(fetches, 0.5);
    std::printf("%d rounds, one kept-alive connection     median   p90 (ms)\n", rounds);
    std::printf("  member call over the bridge        %8.3f %8.3f\n", call, Percentile(calls, 0.9));
    std::printf("  static file from the same host     %8.3f %8.3f\n", fetch,
                Percentile(fetches, 0.9));
    std::printf("  ratio (call / static) %.2fx (target 2x)\n", call / fetch);
    return 0;
}
