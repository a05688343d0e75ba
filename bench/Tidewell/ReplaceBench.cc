// Replacing the catalogue from the host, end to end, against its floor in the same run.
//
// ReplaceFromServer of a collection of 1,000 and of 10,000 products (Store/Products of the
// flows' local model over a copy of the sample shop's tables), served by the loopback
// test host as a package: the transfer, the unpack, the old rows turned into deletions,
// the new ones into insertions, and their one save into the table store file. The store holds
// the same catalogue before each timed run, so every run deletes and inserts N rows.
//
// Peer: the same package's zlib uncompress plus the XML parse of its text alone (the
// work no replacement can avoid). Printed: the median of several runs of each after a
// cold one (bench/Timing.h), the ratio (target within 3x), and the growth from 1k to 10k
// products (target: linear, about 10x).
// A replacement, uncompress or parse that fails ends the run with exit status 1.
//
// Usage: bench_Tidewell_replace [runs [products...]]   (default 3 runs of 1000 and 10000)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Registry/Registry.h"
#include "Platform/TestHost/TestHostProcess.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Tidewell/CSynchronise.h"
#include "Tidewell/CXMLPackage.h"
#include "Tidewell/testdata/FlowsSetup.h"
#include "bench/Timing.h"

namespace {

namespace fs = std::filesystem;
using Brenmoor::Bench::Clock;
using Brenmoor::Bench::MedianOfRuns;
using Brenmoor::Platform::OwnedBstr;
using Brenmoor::Tidewell::CSynchronise;

std::string Model(int n) { return "Catalogue" + std::to_string(n); }

// A replacement that takes longer is reported as not finished (the run then stops).
constexpr auto kLimit = std::chrono::seconds(120);

// One replacement, waited for; false when it failed or did not finish within the limit.
bool Replace(CSynchronise& sync, int n) {
    OwnedBstr client(u"Client"), server(Brenmoor::Platform::Utf8ToWide(Model(n))),
        object(u"Store/Products"), xpath;
    if (FAILED(sync.ReplaceFromServer(client.Get(), server.Get(), object.Get(), VARIANT_TRUE,
                                      xpath.Get(), VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE)))
        return false;
    const auto deadline = Clock::now() + kLimit;
    LONG busy = 1;
    for (sync.get_IsBusy(&busy); busy != 0; sync.get_IsBusy(&busy)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    LONG code = 0;
    sync.get_ErrorCode(&code);
    sync.ProgressReset();
    return code == 0;
}

// The floor: uncompress the package's payload and parse its text; empty when either failed.
std::optional<double> Floor(int runs, const fs::path& fixture) {
    std::ifstream in(fixture, std::ios::binary);
    const std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::u16string text = Brenmoor::Platform::Utf8ToWide(utf8);
    Brenmoor::Tidewell::CXMLPackage package;
    package.Pack(text, false);
    Brenmoor::Tidewell::CByteBufferPtr bytes = package.TakeBuffer();
    const Bytef* stream = bytes->Data() + Brenmoor::Tidewell::kPackageHeaderSize;
    const uLong k = static_cast<uLong>(bytes->Size() - Brenmoor::Tidewell::kPackageHeaderSize);
    return MedianOfRuns(runs, [&] {
        std::u16string plain(text.size(), u'\0');
        uLongf n = static_cast<uLongf>(plain.size() * sizeof(char16_t));
        if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &n, stream, k) != Z_OK) return false;
        Brenmoor::Platform::XmlDocument document = Brenmoor::Platform::XmlDocument::New();
        return document.loadXML(plain);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Brenmoor::Testing::TestEnvironment env;
    fs::copy(fs::path(SHOP_DATA) / "shop", env / "shop", fs::copy_options::recursive);
    Brenmoor::Platform::ImportRegistryText(
        Brenmoor::Tidewell::Testing::FlowRegistryText(env / "shop", env / "revisions"));
    for (const char* library : {STRATA_LIBRARY, LATTICE_LIBRARY}) {
        if (Brenmoor::Testing::RunProgram(REGSVR, {"-s", library}) != 0) {
            std::fprintf(stderr, "cannot register %s\n", library);
            return 1;
        }
    }
    const fs::path fixtures = env / "fixtures";
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {1000, 10000};
    for (int n : sizes)
        Brenmoor::Tidewell::Testing::WriteCatalogueReply(fixtures, Model(n), 1, n, "5");
    Brenmoor::Testing::TestHostProcess host(false, fixtures.string());
    if (host.port() == 0) {
        std::fprintf(stderr, "the test host did not start\n");
        return 1;
    }
    CoInitialize(nullptr);
    std::vector<double> perProduct(sizes.size());
    bool measured = true;
    {
        Brenmoor::Platform::ComPtr<CSynchronise> sync(new CSynchronise());
        OwnedBstr server(u"127.0.0.1"), application(u"sync/server.asp");
        sync->put_HostServer(server.Get());
        sync->put_HostApplication(application.Get());
        sync->put_HostPort(host.port());
        std::printf("%-8s %12s %14s %8s %-8s %14s\n", "products", "replace ms", "zlib+parse ms",
                    "ratio", "target", "us per product");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int n = sizes[i];
            std::optional<double> replace;
            if (Replace(*sync, n))  // the store now holds the catalogue
                replace = MedianOfRuns(runs, [&] { return Replace(*sync, n); });
            if (!replace) {
                std::printf("%-8d did not finish within %lld s (or failed)\n", n,
                            static_cast<long long>(kLimit.count()));
                std::fflush(stdout);
                std::_Exit(1);  // the worker may still be saving
            }
            const std::optional<double> floor = Floor(runs, fixtures / (Model(n) + ".xml"));
            measured = floor.has_value();
            if (!measured) {
                std::printf("%-8d n/a: the package's uncompress or parse failed\n", n);
                break;
            }
            perProduct[i] = *replace * 1000 / n;
            std::printf("%-8d %12.1f %14.2f %7.1fx %-8s %14.1f\n", n, *replace, *floor,
                        *replace / *floor, "<= 3x", perProduct[i]);
            std::fflush(stdout);
        }
    }
    std::fflush(stdout);
    if (!measured) {
        CoUninitialize();
        return 1;
    }
    const double scale = static_cast<double>(sizes.back()) / sizes.front();
    std::printf("growth %d -> %d products: %.1fx the time for %.0fx the products (linear: %.0fx)\n",
                sizes.front(), sizes.back(), perProduct.back() * scale / perProduct.front(), scale,
                scale);
    CoUninitialize();
    return 0;
}
