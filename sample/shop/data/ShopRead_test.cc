// The sample shop read through the data access server's object composer and the table
// store plug-in, the way the business objects read it: the object paths the grocery
// rules build reach the rows they expect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Text/Text.h"
#include "sample/shop/data/ShopData.h"

namespace Brenmoor::SampleShop {
namespace {

namespace fs = std::filesystem;

// The table store fixture with the sample shop's models and containers in place of the
// data access tests' own.
class ShopRead : public Strata::Testing::TabulaTest {
protected:
    void SetUp() override {
        for (const char* container : {"shop", "shop_Sync"}) {
            fs::copy(data_, env_ / container, fs::copy_options::recursive);
        }
        TabulaTest::SetUp();
    }
    std::string RegistryText() const override {
        const std::string models =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\";
        // Each model names its repository file itself: one path is read once per process.
        return "REGEDIT4\n\n" + models +
               "Shop]\n\"RepositoryPath\"=\"" SHOP_DATA "/shop.xml\"\n\n" + models +
               "Client_Revision_Schema]\n\"RepositoryPath\"=\"" SHOP_DATA "/sync.xml\"\n\n" +
               "[HKEY_CLASSES_ROOT\\Brenmoor.ZOREvent\\CLSID]\n" +
               "@=\"{FC4E04C4-B3FB-11D4-B8C9-00D0590676E7}\"\n\n" +
               Strata::Testing::PluginKey("Tabula", TABULA_PLUGIN) +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n" +
               "\"shop\"=\"" + (env_ / "shop").string() + "\"\n" + "\"shop_Sync\"=\"" +
               (env_ / "shop_Sync").string() + "\"\n";
    }

    // How many object elements of `object` the read of `path` gives.
    static size_t Count(const char16_t* path, std::u16string_view object) {
        const std::u16string xml = Strata::Testing::ReadObjects(path);
        const std::u16string open = u"<" + std::u16string(object) + u" ";
        size_t count = 0;
        for (size_t at = 0; (at = xml.find(open, at)) != std::u16string::npos; ++at) ++count;
        return count;
    }

    // The table files the containers start from.
    fs::path data_ = fs::path(SHOP_DATA) / "shop";
};

struct Case {
    const char16_t* path;
    const char16_t* object;
    size_t rows;
};

void ExpectRows(const std::vector<Case>& cases,
                size_t (*count)(const char16_t*, std::u16string_view)) {
    for (const Case& c : cases) {
        const std::string name(c.path, c.path + std::char_traits<char16_t>::length(c.path));
        size_t rows = 0;
        const Strata::Testing::Thrown thrown =
            Strata::Testing::Catch([&] { rows = count(c.path, c.object); });
        EXPECT_EQ(thrown.number, 0) << name << ": " << Platform::WideToUtf8(thrown.description);
        EXPECT_EQ(rows, c.rows) << name;
    }
}

TEST_F(ShopRead, ThePathsOfTheRulesReachTheirRows) {
    ExpectRows(
        {
            {u"Shop/Customer[@LoginID='bob']/CustomerByLoginID", u"Customer", 1},
            {u"Shop/Customer[@LoginID='nobody']/CustomerByLoginID", u"Customer", 0},
            {u"Shop/PostcodeZone[@Postcode='AB12']", u"PostcodeZone", 1},
            {u"Shop/PostcodeZone[@Postcode='AB12 ']", u"PostcodeZone", 0},
            {u"Shop/PostcodeZone[@Postcode='AB12 3CD']", u"PostcodeZone", 0},
            {u"Shop/Store/Units", u"Unit", 4},
            {u"Shop/Basket[@BasketID=1]/Items", u"BasketItem", 4},
            {u"Shop/Parameter[@Name='FAVOURITE_THRESHOLD']", u"Parameter", 1},
            {u"Client_Revision_Schema/PostcodeZone[@Postcode='CD3 4EF']", u"PostcodeZone", 1},
        },
        &Count);
}

// The benchmark data: the sample rows and a real shop's scale beside them, every customer
// with a basket whose promotions name its items.
class BenchRead : public ShopRead {
protected:
    void SetUp() override {
        WriteShopData(SHOP_DATA, (env_ / "bench").string(), 1);
        data_ = env_ / "bench" / "shop";
        ShopRead::SetUp();
    }
};

TEST_F(BenchRead, HoldsAShopsScaleBesideTheSampleRows) {
    ExpectRows(
        {
            {u"Shop/Store/Products", u"Product", 2004},
            {u"Shop/Customer[@LoginID='bob']/CustomerByLoginID", u"Customer", 1},
            {u"Shop/Customer[@LoginID='shopper50']/CustomerByLoginID", u"Customer", 1},
            {u"Shop/Customer[@LoginID='shopper51']/CustomerByLoginID", u"Customer", 0},
            {u"Shop/Basket[@BasketID=1050]/Items", u"BasketItem", 20},
            {u"Shop/Basket[@BasketID=1050]/Promos", u"Promo", 4},
            {u"Shop/Basket[@BasketID=1001]/Promos[@ItemNo=4]", u"Promo", 1},
            {u"Shop/Promo[@PromoID=1200]/Promosets", u"PromoSetDefinition", 1},
        },
        &Count);
}

}  // namespace
}  // namespace Brenmoor::SampleShop
