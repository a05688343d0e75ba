// The registry keys of the shop's stack, free of the test framework so that benchmarks set
// up the same stack as the tests (header only; the including target defines SHOP_DATA and
// TABULA_PLUGIN).
#pragma once

#include <filesystem>
#include <string>

#include "CWDAL/testdata/StoreKeys.h"

namespace Brenmoor::Lattice::Testing {

// The registry keys of the shop's stack over the table files in `shop` (a copy of the
// sample shop's): its model, the event class, the table store and the data folder.
inline std::string ShopStackKeys(const std::filesystem::path& shop) {
    return "REGEDIT4\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n"
           "\"RepositoryPath\"=\"" SHOP_DATA "/shop.xml\"\n\n" +
           Strata::Testing::ShopStoreKeys(shop);
}

}  // namespace Brenmoor::Lattice::Testing
