// regsvr [-u] [-s] <library>
//
// Registers an in-process server library by calling its DllRegisterServer, or
// unregisters it (-u) through DllUnregisterServer. -s prints nothing on success.
// Exit status: 0 done, 1 usage, 3 the library cannot be loaded, 4 it lacks the
// entry point, 5 the entry point failed.

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Com/ComObject.h"
#include "Platform/Text/Text.h"

using namespace Brenmoor::Platform;

namespace {

int Usage() {
    std::fputs("usage: regsvr [-u] [-s] <library>\n", stderr);
    return 1;
}

int ExitCode(HRESULT hr) {
    if (SUCCEEDED(hr)) return 0;
    if (hr == HRESULT_MOD_NOT_FOUND || hr == CO_E_ERRORINDLL) return 3;
    if (hr == TYPE_E_ELEMENTNOTFOUND) return 4;
    return 5;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    bool silent = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "-s") == 0) {
            silent = true;
        } else if (argv[i][0] == '-' || library) {
            return Usage();
        } else {
            library = argv[i];
        }
    }
    if (!library) return Usage();

    CoInitialize(nullptr);  // a server's registration may create objects
    std::string detail;
    HRESULT hr = CallServerRegistration(library, unregister, &detail);
    CoUninitialize();
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    if (SUCCEEDED(hr)) {
        if (!silent) std::printf("%s in %s succeeded.\n", entry, library);
    } else {
        std::string message = WideToUtf8(ComErrorMessage(hr));
        if (detail.empty()) detail = std::string(entry) + " in " + library + " failed";
        std::fprintf(stderr, "regsvr: %s (0x%08X: %s)\n", detail.c_str(), static_cast<unsigned>(hr),
                     message.c_str());
    }
    return ExitCode(hr);
}
