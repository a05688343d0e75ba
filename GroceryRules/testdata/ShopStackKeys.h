// The registry keys of the shop's stack, free of the test framework so that benchmarks set
// up the same stack as the tests (header only; the including target defines SHOP_DATA and
// TABULA_PLUGIN).
#pragma once

#include <filesystem>
#include <string>

namespace Brenmoor::Grocery::Testing {

// The registry keys of the shop's stack over the table files in `shop` (a copy of the
// sample shop's): its model, the event class, the table store and the data folder.
inline std::string ShopStackKeys(const std::filesystem::path& shop) {
    return "REGEDIT4\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n"
           "\"RepositoryPath\"=\"" SHOP_DATA
           "/shop.xml\"\n\n"
           "[HKEY_CLASSES_ROOT\\Brenmoor.ZOREvent\\CLSID]\n"
           "@=\"{FC4E04C4-B3FB-11D4-B8C9-00D0590676E7}\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\Tabula]\n"
           "\"PluginPath\"=\"" TABULA_PLUGIN
           "\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
           "\"shop\"=\"" +
           shop.string() + "\"\n";
}

}  // namespace Brenmoor::Grocery::Testing
