// ShopData <sources> <output>: writes the sample shop's table files and sync.xml (ShopData.h).
// Run with the source folder as both arguments after changing shop.xml or rows.xml.
#include <cstdio>
#include <stdexcept>

#include "sample/shop/data/ShopData.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ShopData <sources> <output>\n");
        return 2;
    }
    try {
        Brenmoor::SampleShop::WriteShopData(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ShopData: %s\n", e.what());
        return 1;
    }
    return 0;
}
