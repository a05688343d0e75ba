// The cache server against memcached, both over a Unix-domain socket on this machine,
// in the same run: latency (p50, p99) and throughput of set and get for values of
// 1 KiB and 64 KiB, with 1 and with 8 clients at once (each client a thread with a
// connection of its own, the same number on both sides), and the cold start of the
// server. Each line prints the ratios (ours / memcached) beside the targets: set p50
// at most 1.5x, set and get throughput at least 0.8x.
//
//   bench_ZORMemory [memcached program]     (default /usr/bin/memcached)
//
// Runs in a scratch folder of its own (registry, runtime folder), registers the
// built server there, starts memcached (its default four threads) on a socket in
// that folder and stops both at the end. Every set stores a new key, so nothing is
// evicted: the cache server has 384 MiB, memcached 2 GiB (its slabs need the room).
// The cache server's store is a fixed pool that the server backs with memory in its
// first moments, memcached takes memory as it fills; the figures are taken once the
// server's pool is backed (waited for, at most 20 s).
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/LocalServer.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "ZORMemory/CacheProxy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMostClients = 8;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench_ZORMemory: %s\n", what.c_str());
    std::exit(1);
}

struct Figures {
    double p50us = 0, p99us = 0, opsPerSecond = 0;
};

// Runs op(client, i) for i in [0, count) on `clients` threads started together; the
// latencies of every call and the throughput of all of them.
Figures Measure(int clients, int count, const std::function<void(int, int)>& op) {
    std::vector<std::vector<double>> us(static_cast<size_t>(clients),
                                        std::vector<double>(static_cast<size_t>(count)));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < count; ++i) {
                auto t = Clock::now();
                op(c, i);
                us[c][i] = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
            }
        });
    }
    while (ready < clients) std::this_thread::yield();
    auto start = Clock::now();
    go = true;
    for (std::thread& thread : threads) thread.join();
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& one : us) all.insert(all.end(), one.begin(), one.end());
    std::sort(all.begin(), all.end());
    return {all[all.size() / 2], all[all.size() * 99 / 100], all.size() / total};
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

// memcached on a socket of its own, for as long as the object lives.
class MemcachedProcess {
public:
    MemcachedProcess(const std::string& program, const std::string& socketPath) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // memcached refuses to run as root unless told which user to be.
            const char* user = ::geteuid() == 0 ? "root" : nullptr;
            ::execl(program.c_str(), program.c_str(), "-s", socketPath.c_str(), "-m", "2048",
                    user ? "-u" : nullptr, user, nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            int fd = Connect(socketPath);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Die("memcached did not answer at " + socketPath);
    }
    ~MemcachedProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// One connection speaking memcached's text protocol, one request at a time; like the
// cache server's client it sends a value from where it lies and keeps its buffer.
class MemcachedClient {
public:
    explicit MemcachedClient(const std::string& socketPath) : fd_(Connect(socketPath)) {
        if (fd_ < 0) Die("cannot connect to memcached");
        reply_.reserve(128 * 1024);
    }
    ~MemcachedClient() { ::close(fd_); }
    void Set(const std::string& key, const std::string& value) {
        std::string head = "set " + key + " 0 0 " + std::to_string(value.size()) + "\r\n";
        iovec pieces[] = {{head.data(), head.size()},
                          {const_cast<char*>(value.data()), value.size()},
                          {const_cast<char*>("\r\n"), 2}};
        Send(pieces, 3);
        if (ReadUntil("\r\n") != "STORED\r\n") Die("memcached set failed");
    }
    size_t Get(const std::string& key) {
        std::string request = "get " + key + "\r\n";
        iovec piece{request.data(), request.size()};
        Send(&piece, 1);
        return ReadUntil("END\r\n").size();
    }

private:
    void Send(iovec* pieces, int count) {
        size_t size = 0;
        for (int i = 0; i < count; ++i) size += pieces[i].iov_len;
        if (::writev(fd_, pieces, count) != static_cast<ssize_t>(size))
            Die("memcached send failed");
    }
    const std::string& ReadUntil(const std::string& end) {
        reply_.clear();
        char buffer[65536];
        while (reply_.size() < end.size() ||
               reply_.compare(reply_.size() - end.size(), end.size(), end) != 0) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) Die("memcached closed the connection");
            reply_.append(buffer, static_cast<size_t>(n));
        }
        return reply_;
    }
    int fd_;
    std::string reply_;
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
    pid_t pid =
        fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? cred.pid : 0;
    if (fd >= 0) ::close(fd);
    return pid;
}

// The server's resident memory in MiB (0 when unknown).
long ResidentMiB(pid_t pid) {
    FILE* statm = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    long pages = 0, resident = 0;
    if (statm && std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    if (statm) std::fclose(statm);
    return resident * ::sysconf(_SC_PAGESIZE) / (1 << 20);
}

void Print(const char* what, size_t bytes, int clients, const Figures& ours, const Figures& peer) {
    const double p50 = ours.p50us / peer.p50us, ops = ours.opsPerSecond / peer.opsPerSecond;
    const bool isSet = std::strcmp(what, "set") == 0;
    std::printf(
        "%-3s %5zu B %d client%s  ours p50 %7.1f us p99 %8.1f us %7.0f ops/s | "
        "memcached p50 %7.1f us p99 %8.1f us %7.0f ops/s | p50 x%.2f%s ops x%.2f (>= 0.8 %s)\n",
        what, bytes, clients, clients == 1 ? " " : "s", ours.p50us, ours.p99us, ours.opsPerSecond,
        peer.p50us, peer.p99us, peer.opsPerSecond, p50,
        isSet ? (p50 <= 1.5 ? " (<= 1.5 ok)" : " (<= 1.5 MISSED)") : "", ops,
        ops >= 0.8 ? "ok" : "MISSED");
}

// The set and get figures of one value size and client count, both sides.
void Compare(size_t bytes, int clients, std::vector<Brenmoor::Platform::ComPtr<ICache>>& caches,
             std::vector<std::unique_ptr<MemcachedClient>>& memcached) {
    const int count = bytes <= 1024 ? 5000 : 200;
    const std::string name = std::to_string(bytes) + "-" + std::to_string(clients) + "-";
    std::vector<std::vector<BSTR>> keys(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        for (int i = 0; i < count; ++i)
            keys[c].push_back(Bstr(
                u"/Shop/Item[@ID=" +
                Brenmoor::Platform::Utf8ToWide(name + std::to_string(c) + "-" + std::to_string(i)) +
                u"]"));
    }
    auto peerKey = [&](int c, int i) {
        return "k" + name + std::to_string(c) + "-" + std::to_string(i);
    };
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = Bstr(std::u16string(bytes / 2, u'v'));
    const std::string raw(bytes, 'v');

    Figures ourSet = Measure(clients, count, [&](int c, int i) {
        if (FAILED(caches[c]->Set(keys[c][i], value, 0, 0))) Die("Set failed");
    });
    Figures peerSet =
        Measure(clients, count, [&](int c, int i) { memcached[c]->Set(peerKey(c, i), raw); });
    Figures ourGet = Measure(clients, count, [&](int c, int i) {
        VARIANT out;
        VariantInit(&out);
        VARIANT_BOOL found = VARIANT_FALSE;
        if (FAILED(caches[c]->Get(keys[c][i], &out, &found)) || !found) Die("Get missed");
        VariantClear(&out);
    });
    Figures peerGet = Measure(clients, count, [&](int c, int i) {
        if (memcached[c]->Get(peerKey(c, i)) < bytes) Die("memcached missed");
    });
    Print("set", bytes, clients, ourSet, peerSet);
    Print("get", bytes, clients, ourGet, peerGet);
    VariantClear(&value);
    for (auto& one : keys) {
        for (BSTR key : one) SysFreeString(key);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string memcachedProgram = argc > 1 ? argv[1] : "/usr/bin/memcached";
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string scratch =
        (std::filesystem::temp_directory_path() / "bench-zormemory-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) Die("no scratch folder");
    for (const char* sub : {"registry", "run"})
        std::filesystem::create_directories(scratch + "/" + sub);
    ::setenv("BRENMOOR_REGISTRY", (scratch + "/registry").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch + "/run").c_str(), 1);
    Brenmoor::Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache]\n"
        "\"BufferSize\"=dword:18000000\n\"SlotCount\"=dword:00010000\n\"LockTimeout\"=dword:"
        "000003e8\n"
        "\"ExpireInterval\"=dword:00002710\n\"IdleTimeout\"=dword:00002710\n");
    if (std::system(("'" + std::string(ZORMEMORY_PROGRAM) + "' -RegServer").c_str()) != 0)
        Die("registration failed");

    CoInitialize(nullptr);
    Brenmoor::ZORMemory::RegisterCacheProxy();
    std::vector<Brenmoor::Platform::ComPtr<ICache>> caches(kMostClients);
    auto coldStart = Clock::now();
    if (FAILED(caches[0].CreateInstance(CLSID_Cache, CLSCTX_ALL))) Die("the server did not start");
    double coldMs = std::chrono::duration<double, std::milli>(Clock::now() - coldStart).count();
    auto warmStart = Clock::now();
    if (FAILED(caches[1].CreateInstance(CLSID_Cache, CLSCTX_ALL))) Die("no second client");
    double warmMs = std::chrono::duration<double, std::milli>(Clock::now() - warmStart).count();
    for (int c = 2; c < kMostClients; ++c) {
        if (FAILED(caches[c].CreateInstance(CLSID_Cache, CLSCTX_ALL))) Die("no client");
    }
    const std::string memcachedSocket = scratch + "/memcached.sock";
    MemcachedProcess memcachedProcess(memcachedProgram, memcachedSocket);
    std::vector<std::unique_ptr<MemcachedClient>> memcached;
    for (int c = 0; c < kMostClients; ++c)
        memcached.push_back(std::make_unique<MemcachedClient>(memcachedSocket));

    const pid_t server = ServerPid();
    auto settling = Clock::now();
    while (ResidentMiB(server) < 384 && Clock::now() - settling < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf(
        "cache server cold start (spawn + connect): %.2f ms; connect to a running one: "
        "%.3f ms; pool backed (%ld MiB resident) %.2f s after the start\n",
        coldMs, warmMs, ResidentMiB(server),
        std::chrono::duration<double>(Clock::now() - coldStart).count());
    for (size_t bytes : {size_t{1024}, size_t{65536}}) {
        for (int clients : {1, kMostClients}) Compare(bytes, clients, caches, memcached);
    }
    std::printf("(x: the cache server's figure divided by memcached's)\n");
    caches.clear();
    if (server > 0) ::kill(server, SIGTERM);
    CoUninitialize();
    std::error_code ignored;  // the server may still be removing its own files
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
