// ShopData [--bench [scale]] <sources> <output>: writes the sample shop's table files and
// sync.xml (ShopData.h). Run with the source folder as both arguments after changing
// shop.xml or rows.xml. With --bench, the output (a folder of the build, never the sources)
// holds the benchmark data as well, `scale` times a real shop's (1 when not given).
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Platform/Base/Log.h"
#include "sample/shop/data/ShopData.h"

int main(int argc, char** argv) {
    int first = 1, scale = 0;
    if (argc > 1 && std::string(argv[1]) == "--bench") {
        first = 2;
        scale = 1;
        if (argc == 5) {
            scale = std::atoi(argv[2]);
            first = 3;
        }
    }
    if (argc - first != 2 || scale < 0 || (first == 3 && scale < 1)) {
        Brenmoor::Platform::WriteStandardError(
            "usage: ShopData [--bench [scale]] <sources> <output>");
        return 2;
    }
    try {
        Brenmoor::SampleShop::WriteShopData(argv[first], argv[first + 1], scale);
    } catch (const std::exception& e) {
        Brenmoor::Platform::WriteStandardError(std::string("ShopData: ") + e.what());
        return 1;
    }
    return 0;
}
