// Tests and benchmarks only: the registry keys of the table store container "shop" at a
// scratch folder, with the store's plug-in and the event class the data access server
// reports through (header only, no test framework; the including target defines
// TABULA_PLUGIN).
#pragma once

#include <filesystem>
#include <string>

namespace Brenmoor::Strata::Testing {

inline std::string ShopStoreKeys(const std::filesystem::path& shop) {
    return "[HKEY_CLASSES_ROOT\\Brenmoor.ZOREvent\\CLSID]\n"
           "@=\"{FC4E04C4-B3FB-11D4-B8C9-00D0590676E7}\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\Tabula]\n"
           "\"PluginPath\"=\"" TABULA_PLUGIN
           "\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
           "\"shop\"=\"" +
           shop.string() + "\"\n";
}

}  // namespace Brenmoor::Strata::Testing
