// Support of the benchmarks that serve through the runtime host's web server: the
// application "shop" on a folder, the server's temp and root folders in a scratch folder.
#pragma once

#include <cstdio>
#include <filesystem>

#include "Platform/Text/Text.h"
#include "ZORRuntime/CWebServer.h"

namespace Brenmoor::Bench {

inline CoreLibrary::CBstr Bstr(const std::filesystem::path& path) {
    return CoreLibrary::CBstr(Platform::Utf8ToWide(path.string()).c_str());
}

// Readies `server` with the application "shop" on `folder`; false when it cannot.
inline bool AddShop(ZORRuntime::CWebServer& server, const std::filesystem::path& scratch,
                    const std::filesystem::path& folder) {
    return server.Init(Bstr(scratch / "temp"), Bstr(scratch / "root"), u"", false) &&
           server.AddVirtualDirectory(u"shop", Bstr(folder), u"", false);
}

// AddShop, then starts the server on `port`; false, said on standard error, when either fails.
inline bool StartShop(ZORRuntime::CWebServer& server, const std::filesystem::path& scratch,
                      const std::filesystem::path& folder, int port) {
    if (AddShop(server, scratch, folder) && server.Start(static_cast<WORD>(port))) return true;
    std::fprintf(stderr, "the host's web server did not start on port %d\n", port);
    return false;
}

}  // namespace Brenmoor::Bench
