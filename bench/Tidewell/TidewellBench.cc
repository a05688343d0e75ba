// The synchronisation package and the worker's cancel, in one run.
//
// Package: Pack and Unpack of a 20 MiB text (10 Mi UTF-16 units of generated object
// XML) through CXMLPackage, against zlib's compress and uncompress alone on the same
// bytes (uncompress both into one reused block and into a new block per run, as a
// reader of a new package must); the best of several runs of each, and the ratios
// (target within 1.1x).
//
// Cancel: a request on the worker whose reply stalls halfway (the loopback test host's
// "stall" fault); the time from Cancel until the worker has ended (IsBusy 0), several
// times; median and worst (target under 200 ms).
//
// Usage: bench_Tidewell [runs]   (default 5)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Tidewell/CSynchronise.h"
#include "Tidewell/CXMLPackage.h"
#include "bench/Tidewell/Timing.h"

namespace {

using Brenmoor::Bench::Best;
using Brenmoor::Bench::Clock;
using Brenmoor::Bench::Ms;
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

void BenchPackage(int runs) {
    const std::u16string text = MakeText(std::size_t{10} << 20);
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    const uLong length = static_cast<uLong>(text.size() * 2);

    std::vector<Bytef> packed(compressBound(length));
    uLongf k = 0;
    const double zCompress = Best(runs, [&] {
        k = packed.size();
        compress(packed.data(), &k, bytes, length);
    });
    std::vector<Bytef> plain(length);
    const double zUncompress = Best(runs, [&] {
        uLongf n = length;
        uncompress(plain.data(), &n, packed.data(), k);
    });
    // The same into a new block each time, as a reader of a new package has to.
    const double zUncompressFresh = Best(runs, [&] {
        std::unique_ptr<Bytef[]> out(new Bytef[length]);
        uLongf n = length;
        uncompress(out.get(), &n, packed.data(), k);
    });

    CByteBufferPtr package;
    const double pack = Best(runs, [&] {
        CXMLPackage p;
        p.Pack(text, false);
        package = p.TakeBuffer();
    });
    const double unpack = Best(runs, [&] {
        CXMLPackage p;
        bool replace = false;
        if (FAILED(p.Unpack(package->Data(), package->Size(), &replace))) std::abort();
    });
    std::printf("package of %lu bytes (compressed to %lu)\n", length, k);
    std::printf("  Pack    %8.1f ms   zlib compress   %8.1f ms   ratio %.3fx\n", pack, zCompress,
                pack / zCompress);
    std::printf("  Unpack  %8.1f ms   zlib uncompress %8.1f ms   ratio %.3fx (target 1.1x)\n",
                unpack, zUncompress, unpack / zUncompress);
    std::printf(
        "  Unpack  %8.1f ms   zlib uncompress into a new block %8.1f ms   ratio %.3fx (target "
        "1.1x)\n",
        unpack, zUncompressFresh, unpack / zUncompressFresh);
}

void BenchCancel(int runs) {
    Brenmoor::Testing::TestHostProcess host;
    if (host.port() == 0) {
        std::printf("cancel: the loopback test host did not start\n");
        return;
    }
    CoInitialize(nullptr);
    const std::u16string base =
        Brenmoor::Platform::Utf8ToWide("http://127.0.0.1:" + std::to_string(host.port()) + "/");
    auto request = [&](ISynchronise* sync, const std::u16string& target, bool async) {
        VARIANT empty;
        VariantInit(&empty);
        BSTR get = SysAllocString(u"GET");
        BSTR url = SysAllocString((base + target).c_str());
        if (async) {
            sync->HTTPRequestAsync(get, VARIANT_FALSE, url, empty);
        } else {
            sync->HTTPRequest(get, VARIANT_FALSE, url, empty, nullptr);
        }
        SysFreeString(get);
        SysFreeString(url);
    };
    std::vector<double> latencies;
    for (int i = 0; i < runs; ++i) {
        Brenmoor::Platform::ComPtr<ISynchronise> sync(new Brenmoor::Tidewell::CSynchronise());
        request(sync.Get(), u"_host/fault?mode=stall", false);
        request(sync.Get(), u"sync/server.asp?command=RemoteLoad&object=Customer", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        sync->Cancel();
        LONG busy = 1;
        while (sync->get_IsBusy(&busy) == S_OK && busy != 0) std::this_thread::yield();
        latencies.push_back(Ms(Clock::now() - start));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("cancel in a stall: median %.1f ms, worst %.1f ms (target 200 ms: %.3fx)\n",
                latencies[latencies.size() / 2], latencies.back(), latencies.back() / 200.0);
    CoUninitialize();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Brenmoor::Testing::TestEnvironment env;
    BenchPackage(runs);
    BenchCancel(runs);
    return 0;
}
