// Fuzz target: the host's include copies (ZORRuntime/CWebServer.h: HandleInclude, run by
// a script page's request) over the page engine's includes.
//
// The input's first byte picks where the page lies (the "shop" application, a folder of
// it, or the root application); the rest is the page. The host serves it as a request
// would. The applications hold includes that include each other; beside them lie files
// of 16 MB that no include may reach (the page's answer would grow by that much).
// Checked: the request ends with an answer or the host's own error; nothing outside the
// applications reaches the page.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Text/Text.h"
#include "Platform/Web/Server/WebServer.h"
#include "Plinth/XAbcBase.h"
#include "ZORRuntime/CWebServer.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::Platform::ComPtr;
using Brenmoor::Platform::Web::CRequest;
using Brenmoor::Platform::Web::CResponse;
using Brenmoor::ZORRuntime::CWebServer;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kOutsideBytes = 16u << 20;

CBstr B(const fs::path& path) {
    return CBstr(Brenmoor::Platform::Utf8ToWide(path.string()).c_str());
}

void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

struct Scratch {
    Brenmoor::Testing::TestEnvironment env;
    fs::path shop = env / "apps" / "shop";
    fs::path root = env / "apps" / "root";
    CWebServer server;
    DWORD cookie = 0;

    Scratch() {
        CoInitialize(nullptr);
        ComPtr<IClassFactory> factory;
        Brenmoor::Platform::ClassFactory<Brenmoor::Platform::Web::CServer>::Get(
            IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
        CoRegisterClassObject(CLSID_WebServer, factory.Get(), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie);
        for (const fs::path& outside : {env / "apps" / "secret.inc", env / "secret.inc"}) {
            Put(outside, "");
            fs::resize_file(outside, kOutsideBytes);
        }
        Put(shop / "parts" / "one.inc", "one<!-- #include file=\"two.inc\" -->");
        Put(shop / "parts" / "two.inc",
            "two<!-- #include file=\"one.inc\" -->"
            "<!-- #include file=\"deeper/d.inc\" -->");
        Put(shop / "parts" / "deeper" / "d.inc", "d<!-- #include file=\"../../top.inc\" -->");
        Put(shop / "top.inc", "top<% var top = 1; %>");
        Put(root / "root.inc", "root<!-- #include file=\"shop.inc\" -->");
        FUZZ_CHECK(server.Init(B(env / "temp"), B(root), CBstr(), false), "the host starts");
        server.AddVirtualDirectory(u"shop", B(shop), u"default.asp", false);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: the server must not outlive the platform's own statics at exit.
    static Scratch& scratch = *new Scratch;
    if (size == 0) return 0;
    static const struct {
        const char* request;
        const char* file;  // below the applications' folder
    } kPlaces[] = {{"/shop/a.asp", "shop/a.asp"},
                   {"/shop/parts/deeper/b.asp", "shop/parts/deeper/b.asp"},
                   {"/r.asp", "root/r.asp"}};
    const auto& place = kPlaces[data[0] % std::size(kPlaces)];
    Put(scratch.env / "apps" / place.file,
        std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    Brenmoor::Platform::Web::RequestData request;
    request.method = "GET";
    request.clientAddress = "127.0.0.1";
    request.page = place.request;
    const ComPtr<CRequest> in(new CRequest);
    in->Set(request);
    const ComPtr<CResponse> out(new CResponse);
    try {
        CWebServer::Callback(static_cast<IDispatch*>(in.Get()), static_cast<IDispatch*>(out.Get()),
                             &scratch.server);
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
    }
    FUZZ_CHECK(out->Body().size() < kOutsideBytes, "nothing outside the applications is included");
    return 0;
}
