// Tests and benchmarks only: the host's settings for an application "shop" whose pages lie
// in C:\Shop (created here), with the temp folder C:\Temp and the first port to try.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Platform/Registry/Registry.h"

namespace Brenmoor::Testing {

// Imports the settings; `shopValues` are further value lines of the shop's key and
// `more` further keys. Returns the native folder of C:\Shop.
inline std::filesystem::path ImportShopSettings(const std::filesystem::path& drives,
                                                std::uint16_t port,
                                                const std::string& shopValues = "",
                                                const std::string& more = "") {
    std::filesystem::create_directories(drives / "c/Temp");
    std::filesystem::create_directories(drives / "c/Shop");
    char hexPort[16];
    std::snprintf(hexPort, sizeof hexPort, "%08x", port);
    const std::string applications =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications";
    Platform::ImportRegistryText(
        "REGEDIT4\n\n" + applications + "]\n\"HTTPServer_Port\"=dword:" + hexPort +
        "\n\"HTTPServer_Temp_Directory\"=\"C:\\\\Temp\"\n\n" + applications +
        "\\shop]\n\"HTTPServer_Virtual_Directory\"=\"C:\\\\Shop\"\n" + shopValues + "\n" + more);
    return drives / "c/Shop";
}

}  // namespace Brenmoor::Testing
