// The synchronisation package and the worker's cancel, in one run.
//
// Package: Pack and Unpack of a 20 MiB text (10 Mi UTF-16 units of generated object
// XML) through CXMLPackage, against zlib's compress and uncompress alone on the same
// bytes (uncompress both into one reused block and into a new block per run, as a
// reader of a new package must); the median of several runs of each after a cold one
// (bench/Timing.h), and the ratios (target within 1.1x).
//
// Cancel: a request on the worker whose reply stalls halfway (the loopback test host's
// "stall" fault); the time from Cancel until the worker has ended (IsBusy 0), several
// times; median and worst (target under 200 ms).
//
// A part that cannot measure (zlib or the package fails, the host does not start, a
// request fails) says so and the program exits with status 1.
//
// Usage: bench_Tidewell [runs]   (default 5)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Tidewell/CSynchronise.h"
#include "Tidewell/CXMLPackage.h"
#include "bench/Timing.h"

namespace {

using Brenmoor::Bench::Clock;
using Brenmoor::Bench::MedianOfRuns;
using Brenmoor::Bench::MillisecondsSince;
using Brenmoor::Tidewell::CByteBufferPtr;
using Brenmoor::Tidewell::CXMLPackage;

// Object XML of that many UTF-16 units: records with varying keys, names and prices.
std::u16string MakeText(std::size_t units) {
    std::string xml = "<Items xmlns:das=\"urn:1\" das:state=\"0\">";
    for (unsigned n = 0; xml.size() < units; ++n) {
        xml += "<Item das:state=\"0\" ItemID=\"" + std::to_string(n) + "\" Name=\"Product " +
               std::to_string(n * 7919 % 100003) + "\" Price=\"" + std::to_string(n % 997) + "." +
               std::to_string(n % 100) + "\" Aisle=\"" + std::to_string(n % 31) + "\"/>";
    }
    xml.resize(units);
    return Brenmoor::Platform::NarrowToWide(xml);
}

// False, the failing step told, when zlib or the package failed.
bool BenchPackage(int runs) {
    const std::u16string text = MakeText(std::size_t{10} << 20);
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    const uLong length = static_cast<uLong>(text.size() * 2);

    std::vector<Bytef> packed(compressBound(length));
    uLongf k = 0;
    const std::optional<double> zCompress = MedianOfRuns(runs, [&] {
        k = packed.size();
        return compress(packed.data(), &k, bytes, length) == Z_OK;
    });
    std::vector<Bytef> plain(length);
    const std::optional<double> zUncompress = MedianOfRuns(runs, [&] {
        uLongf n = length;
        return uncompress(plain.data(), &n, packed.data(), k) == Z_OK && n == length;
    });
    // The same into a new block each time, as a reader of a new package has to.
    const std::optional<double> zUncompressFresh = MedianOfRuns(runs, [&] {
        std::unique_ptr<Bytef[]> out(new Bytef[length]);
        uLongf n = length;
        return uncompress(out.get(), &n, packed.data(), k) == Z_OK && n == length;
    });
    if (!zCompress || !zUncompress || !zUncompressFresh) {
        std::printf("package: n/a (zlib failed)\n");
        return false;
    }

    CByteBufferPtr package;
    const std::optional<double> pack = MedianOfRuns(runs, [&] {
        CXMLPackage p;
        p.Pack(text, false);
        package = p.TakeBuffer();
        return package != nullptr;
    });
    if (!pack) {
        std::printf("package: n/a (Pack failed)\n");
        return false;
    }
    const std::optional<double> unpack = MedianOfRuns(runs, [&] {
        CXMLPackage p;
        bool replace = false;
        return SUCCEEDED(p.Unpack(package->Data(), package->Size(), &replace));
    });
    if (!unpack) {
        std::printf("package: n/a (Unpack failed)\n");
        return false;
    }
    std::printf("package of %lu bytes (compressed to %lu)\n", length, k);
    std::printf("  Pack    %8.1f ms   zlib compress   %8.1f ms   ratio %.3fx\n", *pack, *zCompress,
                *pack / *zCompress);
    std::printf("  Unpack  %8.1f ms   zlib uncompress %8.1f ms   ratio %.3fx (target 1.1x)\n",
                *unpack, *zUncompress, *unpack / *zUncompress);
    std::printf(
        "  Unpack  %8.1f ms   zlib uncompress into a new block %8.1f ms   ratio %.3fx (target "
        "1.1x)\n",
        *unpack, *zUncompressFresh, *unpack / *zUncompressFresh);
    return true;
}

// False, the failing step told, when the host did not start or a request failed.
bool BenchCancel(int runs) {
    Brenmoor::Testing::TestHostProcess host;
    if (host.port() == 0) {
        std::printf("cancel: n/a (the loopback test host did not start)\n");
        return false;
    }
    CoInitialize(nullptr);
    const std::u16string base =
        Brenmoor::Platform::Utf8ToWide("http://127.0.0.1:" + std::to_string(host.port()) + "/");
    auto request = [&](ISynchronise* sync, const std::u16string& target, bool async) {
        VARIANT empty;
        VariantInit(&empty);
        BSTR get = SysAllocString(u"GET");
        BSTR url = SysAllocString((base + target).c_str());
        const HRESULT hr = async ? sync->HTTPRequestAsync(get, VARIANT_FALSE, url, empty)
                                 : sync->HTTPRequest(get, VARIANT_FALSE, url, empty, nullptr);
        SysFreeString(get);
        SysFreeString(url);
        return SUCCEEDED(hr);
    };
    std::vector<double> latencies;
    bool measured = true;
    for (int i = 0; i < runs && measured; ++i) {
        Brenmoor::Platform::ComPtr<ISynchronise> sync(new Brenmoor::Tidewell::CSynchronise());
        measured = request(sync.Get(), u"_host/fault?mode=stall", false) &&
                   request(sync.Get(), u"sync/server.asp?command=RemoteLoad&object=Customer", true);
        if (!measured) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        sync->Cancel();
        LONG busy = 1;
        HRESULT hr;
        while ((hr = sync->get_IsBusy(&busy)) == S_OK && busy != 0) std::this_thread::yield();
        latencies.push_back(MillisecondsSince(start));
        measured = hr == S_OK;
    }
    CoUninitialize();
    if (!measured) {
        std::printf("cancel: n/a (a request or IsBusy failed)\n");
        return false;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("cancel in a stall: median %.1f ms, worst %.1f ms (target 200 ms: %.3fx)\n",
                latencies[latencies.size() / 2], latencies.back(), latencies.back() / 200.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Brenmoor::Testing::TestEnvironment env;
    const bool package = BenchPackage(runs);
    const bool cancel = BenchCancel(runs);
    return package && cancel ? 0 : 1;
}
