// Fuzz target: the page path the web server component hands a script page
// (Platform/Web/Server/WebServer.h: ExecuteASPPage_FromFile over the request as sent).
//
// The input is the request's page, path and query, as a client sent it. A fixed page
// writes the path it was given (SCRIPT_NAME, PATH_INFO, URL). Checked: the page runs;
// each variable is the path before the query, each %XX escape decoded once (a
// malformed one kept as written), as valid UTF-8 (each undecodable byte U+FFFD).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Script/ScriptText.h"
#include "Platform/Text/Text.h"
#include "Platform/Web/Server/WebServer.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Platform;
using Brenmoor::Platform::Web::CRequest;
using Brenmoor::Platform::Web::CResponse;
using Brenmoor::Platform::Web::CServer;

namespace {

struct Scratch {
    Brenmoor::Testing::TestEnvironment env;
    std::filesystem::path root = env / "tree";
    std::filesystem::path page = root / "app" / "path.asp";
    OwnedBstr pagePath{Utf8ToWide(page.string())};
    ComPtr<CServer> server{new CServer};
    Scratch() {
        CoInitialize(nullptr);
        std::filesystem::create_directories(page.parent_path());
        std::ofstream(page) << "<%= Request.ServerVariables('SCRIPT_NAME') %>|"
                               "<%= Request.ServerVariables('PATH_INFO') %>|"
                               "<%= Request.ServerVariables('URL') %><% Session.Abandon(); %>";
        server->put_DefaultDirectory(OwnedBstr(Utf8ToWide(root.string())).Get());
    }
};

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Decoded(const std::string& page) {
    const std::string raw = page.substr(0, page.find('?'));
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && Hex(raw[i + 1]) >= 0 && Hex(raw[i + 2]) >= 0) {
            out += static_cast<char>(Hex(raw[i + 1]) * 16 + Hex(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: the server must not outlive the platform's own statics at exit.
    static Scratch& scratch = *new Scratch;
    Brenmoor::Platform::Web::RequestData request;
    request.method = "GET";
    request.page = Brenmoor::Fuzz::Bytes(data, size);
    const ComPtr<CRequest> in(new CRequest);
    in->Set(request);
    const ComPtr<CResponse> out(new CResponse);
    FUZZ_CHECK(scratch.server->ExecuteASPPage_FromFile(scratch.pagePath.Get(), in.Get(),
                                                       out.Get()) == S_OK,
               "the page runs");
    FUZZ_CHECK(out->Code() == 200, "the page runs whatever the path");
    const std::string seen = UntrustedToScript(Decoded(request.page));
    FUZZ_CHECK(out->Body() == seen + "|" + seen + "|" + seen,
               "the page sees its path decoded once");
    return 0;
}
