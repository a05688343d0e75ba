// Script pages served over HTTP: wrk on a page that builds a 100-row table from a
// script array, through the web server component and its page engine, against the
// same output as a static file written by the same server's callback and served by
// nginx, all in the same run. Prints requests per second and the ratios (target: the
// page within 3x of the server's static file).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Text.h"
#include "Platform/Web/Server/WebServer.h"
#include "bench/Platform/PageFigures.h"
#include "bench/WebPeers.h"

using namespace Brenmoor::Platform;
namespace fs = std::filesystem;

namespace {

using Brenmoor::Bench::kTablePage;

struct Site {
    Web::CServer* server = nullptr;
    fs::path root;
    std::string staticBody;
};

BSTR Wide(const std::string& text) { return SysAllocString(Utf8ToWide(text).c_str()); }

// ".asp" pages run in the engine; "/static.html" is the page's output as a file.
void Callback(IDispatch* request, IDispatch* response, void* parameter) {
    auto* site = static_cast<Site*>(parameter);
    auto* in = dynamic_cast<Web::CRequest*>(request);
    auto* out = dynamic_cast<Web::CResponse*>(response);
    const std::string page = in->Data().page.substr(0, in->Data().page.find('?'));
    if (page == "/static.html") {
        std::ifstream file(site->root / "static.html", std::ios::binary);
        const std::string body{std::istreambuf_iterator<char>(file), {}};
        out->WriteMemBytes(reinterpret_cast<const BYTE*>(body.data()),
                           static_cast<LONG>(body.size()));
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
        return;
    }
    BSTR path = Wide((site->root / page.substr(1)).string());
    site->server->ExecuteASPPage_FromFile(path, request, response);
    SysFreeString(path);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int port = argc > 2 ? std::atoi(argv[2]) : 42700;
    Brenmoor::Testing::TempDir dir;
    Site site;
    site.root = dir.path();
    fs::create_directories(site.root / "shop");
    std::ofstream(site.root / "shop" / "table.asp") << kTablePage;

    site.server = new Web::CServer;
    site.server->AddRef();
    site.server->put_Port(port);
    BSTR root = Wide(site.root.string());
    site.server->put_DefaultDirectory(root);
    SysFreeString(root);
    site.server->SetCallback(Callback, &site);
    BOOL started = FALSE;
    site.server->StartServer(&started);
    if (!started) {
        std::fprintf(stderr, "the server did not start on port %d\n", port);
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    double page = 0, host = 0, nginx = 0;
    Brenmoor::Bench::WhileServing([&] {
        // The page's output becomes the static file; wrk keeps the first session.
        const std::string cookie =
            Brenmoor::Bench::FirstVisit(base + "/shop/table.asp", dir.path() / "static.html");
        page = Brenmoor::Bench::Wrk(base + "/shop/table.asp", 8, seconds, cookie).requestsPerSecond;
        host = Brenmoor::Bench::Wrk(base + "/static.html", 8, seconds).requestsPerSecond;
        const Brenmoor::Bench::Nginx peer(dir.path(), port + 1, dir.path() / "nginx");
        nginx = Brenmoor::Bench::Wrk(
                    "http://127.0.0.1:" + std::to_string(port + 1) + "/static.html", 8, seconds)
                    .requestsPerSecond;
    });
    BOOL stopped = FALSE;
    site.server->StopServer(&stopped);
    site.server->Release();

    std::printf("page (100-row table)       %10.0f requests/s\n", page);
    std::printf("static file, this server   %10.0f requests/s\n", host);
    std::printf("static file, nginx         %10.0f requests/s\n", nginx);
    if (page > 0) {
        std::printf("this server's static / page: %.2fx (target <= 3x)\n", host / page);
        std::printf("nginx static / page:         %.2fx\n", nginx / page);
    }
    return page > 0 && host > 0 ? 0 : 1;
}
