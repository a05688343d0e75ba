// ShopData <sources> <output>: writes the sample shop's table files and sync.xml (ShopData.h).
// Run with the source folder as both arguments after changing shop.xml or rows.xml.
#include <stdexcept>
#include <string>

#include "Platform/Base/Log.h"
#include "sample/shop/data/ShopData.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        Brenmoor::Platform::WriteStandardError("usage: ShopData <sources> <output>");
        return 2;
    }
    try {
        Brenmoor::SampleShop::WriteShopData(argv[1], argv[2]);
    } catch (const std::exception& e) {
        Brenmoor::Platform::WriteStandardError(std::string("ShopData: ") + e.what());
        return 1;
    }
    return 0;
}
