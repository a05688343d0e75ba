// The cache server against memcached, both over a Unix-domain socket on this machine,
// in the same run: latency (p50, p99) and throughput of set and get for values of
// 1 KiB and 64 KiB, and the cold start of the server.
//
//   bench_ZORMemory [memcached program]     (default /usr/bin/memcached)
//
// Runs in a scratch folder of its own (registry, runtime folder), registers the
// built server there, starts memcached on a socket in that folder and stops both at
// the end. The cache server gets 64 MiB, memcached 128 MiB (its slabs need the room),
// both enough that nothing is evicted.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/LocalServer.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Platform/Com/Variant.h"
#include "ZORMemory/CacheProxy.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_ZORMemory: %s\n", what.c_str());
    std::exit(1);
}

struct Figures {
    double p50us = 0, p99us = 0, opsPerSecond = 0;
};

// Runs op(i) for i in [0, count) and summarises the latencies.
Figures Measure(int count, const std::function<void(int)>& op) {
    std::vector<double> us(static_cast<size_t>(count));
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto t = Clock::now();
        op(i);
        us[static_cast<size_t>(i)] = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
    }
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], count / total};
}

int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// memcached's text protocol, one request at a time.
class Memcached {
public:
    Memcached(const std::string& program, const std::string& socketPath) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // memcached refuses to run as root unless told which user to be.
            if (::geteuid() == 0)
                ::execl(program.c_str(), program.c_str(), "-s", socketPath.c_str(), "-m", "128",
                        "-t", "1", "-u", "root", nullptr);
            ::execl(program.c_str(), program.c_str(), "-s", socketPath.c_str(), "-m", "128", "-t",
                    "1", nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 500 && fd_ < 0; ++i) {
            fd_ = Connect(socketPath);
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd_ < 0) Die("memcached did not answer at " + socketPath);
    }
    ~Memcached() {
        ::close(fd_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    void Set(const std::string& key, const std::string& value) {
        std::string request = "set " + key + " 0 0 " + std::to_string(value.size()) + "\r\n" + value + "\r\n";
        Send(request);
        if (ReadUntil("\r\n") != "STORED\r\n") Die("memcached set failed");
    }
    size_t Get(const std::string& key) {
        Send("get " + key + "\r\n");
        std::string reply = ReadUntil("END\r\n");
        return reply.size();
    }

private:
    void Send(const std::string& data) {
        if (::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size()))
            Die("memcached send failed");
    }
    std::string ReadUntil(const std::string& end) {
        std::string reply;
        char buffer[65536];
        while (reply.size() < end.size() || reply.compare(reply.size() - end.size(), end.size(), end) != 0) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) Die("memcached closed the connection");
            reply.append(buffer, static_cast<size_t>(n));
        }
        return reply;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
};

BSTR Bstr(const std::u16string& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

pid_t ServerPid() {
    std::string path;
    if (FAILED(Brenmoor::Platform::LocalServerEndpoint(CLSID_Cache, &path))) return 0;
    int fd = Connect(path);
    ucred cred{};
    socklen_t length = sizeof cred;
    pid_t pid = fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? cred.pid : 0;
    if (fd >= 0) ::close(fd);
    return pid;
}

void Print(const char* what, size_t bytes, const Figures& ours, const Figures& peer) {
    std::printf("%-4s %6zu B  p50 %8.1f us (x%5.2f)  p99 %8.1f us (x%5.2f)  %9.0f ops/s (x%5.2f)\n",
                what, bytes, ours.p50us, ours.p50us / peer.p50us, ours.p99us, ours.p99us / peer.p99us,
                ours.opsPerSecond, ours.opsPerSecond / peer.opsPerSecond);
    std::printf("     memcached   p50 %8.1f us          p99 %8.1f us          %9.0f ops/s\n",
                peer.p50us, peer.p99us, peer.opsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string memcachedProgram = argc > 1 ? argv[1] : "/usr/bin/memcached";
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string scratch = (std::filesystem::temp_directory_path() / "bench-zormemory-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) Die("no scratch folder");
    for (const char* sub : {"registry", "run"}) std::filesystem::create_directories(scratch + "/" + sub);
    ::setenv("BRENMOOR_REGISTRY", (scratch + "/registry").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch + "/run").c_str(), 1);
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache]\n"
        "\"BufferSize\"=dword:04000000\n\"SlotCount\"=dword:00004000\n\"LockTimeout\"=dword:000003e8\n"
        "\"ExpireInterval\"=dword:00002710\n\"IdleTimeout\"=dword:00002710\n");
    if (std::system(("'" + std::string(ZORMEMORY_PROGRAM) + "' -RegServer").c_str()) != 0)
        Die("registration failed");

    CoInitialize(nullptr);
    Brenmoor::ZORMemory::RegisterCacheProxy();
    Brenmoor::Platform::ComPtr<ICache> cache;
    auto coldStart = Clock::now();
    if (FAILED(cache.CreateInstance(CLSID_Cache, CLSCTX_ALL))) Die("the server did not start");
    double coldMs = std::chrono::duration<double, std::milli>(Clock::now() - coldStart).count();
    auto warmStart = Clock::now();
    {
        Brenmoor::Platform::ComPtr<ICache> second;
        second.CreateInstance(CLSID_Cache, CLSCTX_ALL);
    }
    double warmMs = std::chrono::duration<double, std::milli>(Clock::now() - warmStart).count();
    Memcached memcached(memcachedProgram, scratch + "/memcached.sock");

    std::printf("cache server cold start (spawn + connect): %.2f ms; connect to a running one: %.3f ms\n",
                coldMs, warmMs);
    for (size_t bytes : {size_t{1024}, size_t{65536}}) {
        const int count = bytes == 1024 ? 2000 : 200;
        const std::u16string text(bytes / 2, u'v');
        const std::string raw(bytes, 'v');
        std::vector<BSTR> keys;
        for (int i = 0; i < count; ++i)
            keys.push_back(Bstr(u"/Shop/Item[@ID=" + Brenmoor::Platform::Utf8ToWide(std::to_string(bytes) + "-" + std::to_string(i)) + u"]"));
        VARIANT value;
        value.vt = VT_BSTR;
        value.bstrVal = Bstr(text);
        Figures ourSet = Measure(count, [&](int i) {
            if (FAILED(cache->Set(keys[static_cast<size_t>(i)], value, 0, 0))) Die("Set failed");
        });
        Figures ourGet = Measure(count, [&](int i) {
            VARIANT out;
            VariantInit(&out);
            VARIANT_BOOL found = VARIANT_FALSE;
            if (FAILED(cache->Get(keys[static_cast<size_t>(i)], &out, &found)) || !found) Die("Get missed");
            VariantClear(&out);
        });
        Figures mcSet = Measure(count, [&](int i) {
            memcached.Set("k" + std::to_string(bytes) + "-" + std::to_string(i), raw);
        });
        Figures mcGet = Measure(count, [&](int i) {
            if (memcached.Get("k" + std::to_string(bytes) + "-" + std::to_string(i)) < bytes) Die("memcached missed");
        });
        Print("set", bytes, ourSet, mcSet);
        Print("get", bytes, ourGet, mcGet);
        VariantClear(&value);
        for (BSTR key : keys) SysFreeString(key);
    }
    std::printf("(x: the cache server's figure divided by memcached's)\n");
    pid_t server = ServerPid();
    cache = nullptr;
    if (server > 0) ::kill(server, SIGTERM);
    CoUninitialize();
    std::filesystem::remove_all(scratch);
    return 0;
}
