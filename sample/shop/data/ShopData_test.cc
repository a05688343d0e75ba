/*
 * Writes the shop's data afresh into a scratch folder and compares it byte for byte with the kept
 * files, then loads both kept schema files and looks up in their models the names the rules depend
 * on. The first test relies on the two helpers, one giving a folder's sorted file names and the
 * other a file's bytes. The second is driven by tables of object and member names, which one
 * lambda checks against a model. The tests share no state and can run in either order.
 */
#include "sample/shop/data/ShopData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MetaLibrary/MetaMethod.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/Schema.h"
#include "Platform/Base/TestSupport.h"

namespace Brenmoor::SampleShop {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, so the comparison is of the real bytes. A file that
// cannot be opened gives an empty string rather than a failure, which is why the lists of names
// are compared before the contents.
std::string Contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A directory iterator gives its entries in no set order, so the names are sorted to make two
// folders comparable. Only the last part of each path is kept, since the parent folders differ. A
// folder that does not exist throws.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The kept table files and sync.xml must be what the kept sources give: after a change to
// shop.xml or rows.xml, run ShopData with the source folder as both arguments.
TEST(ShopData, KeptFilesAreWhatTheSourcesGive) {
    Testing::TempDir scratch;
    // The scale is left at its default of 0, so no benchmark rows get into the comparison.
    WriteShopData(SHOP_DATA, scratch.path().string());
    const fs::path kept = fs::path(SHOP_DATA) / "shop";
    // Comparing the whole lists catches a table missing on either side, where the loop below would
    // see only the kept ones. ASSERT ends the test here, so the loop runs only over names both
    // folders have.
    ASSERT_EQ(Names(scratch.path() / "shop"), Names(kept));
    for (const std::string& name : Names(kept)) {
        EXPECT_EQ(Contents(scratch.path() / "shop" / name), Contents(kept / name)) << name;
    }
    // The schema lies beside the shop folder, not in it, so the loop has not covered it.
    EXPECT_EQ(Contents(scratch.path() / "sync.xml"), Contents(fs::path(SHOP_DATA) / "sync.xml"));
}

// Every name the grocery rules and the synchronisation control use, in both models, but
// the rules' order change lists: the synchronisation's model leaves them out.
TEST(ShopData, BothModelsDeclareEveryNameTheRulesUse) {
    // Inside this test the struct hides the helper function of the same name.
    struct Names {
        const char16_t* object;
        std::vector<const char16_t*> members;  // properties, relationships and methods
    } const uses[] = {
        {u"Customer", {u"CustomerByLoginID", u"Password",           u"IsAdmin",
                       u"SessionGuid",       u"LastLogin",          u"GuestPostcode",
                       u"CustomerType",      u"CreationDate",       u"CustomerID",
                       u"LoyaltyPoints",     u"CouponsProduct",     u"CouponsBasket",
                       u"Coupons",           u"Favourites",         u"Login",
                       u"GuestLogin",        u"MakeNewSessionGuid", u"ReturnBasket",
                       u"LocateStore",       u"LocateZone"}},
        {u"PostcodeZone", {u"Postcode", u"StoreID", u"ZoneID"}},
        {u"CustomerPostcodeStore", {u"CustomerID", u"StoreID", u"ZoneID", u"Postcode"}},
        {u"Store", {u"Units", u"FormatDynamicClause", u"FormatSearchClause"}},
        {u"Unit", {u"UnitID", u"ConvertRate"}},
        {u"Basket",
         {u"CustomerID", u"StoreID", u"Items", u"Promos", u"BasketPromos", u"PromoReduction",
          u"LoyaltyPoints", u"BasketTotal", u"IntroductionDate", u"CalcPromos",
          u"GetBasketItemsCost", u"BasketToOrder", u"BasketToOrderAt", u"GetBasketFigures"}},
        {u"BasketItem",
         {u"IsAvailable", u"ItemUnitID", u"UnitID", u"Price", u"Quantity", u"PromoReduction",
          u"ItemCost", u"ItemNo", u"ProductID", u"Note", u"HasOptions", u"OptionValues",
          u"CustomerID"}},
        {u"BasketItemOption", {u"ProductOptionID", u"OptionValue"}},
        {u"Promo",
         {u"ItemNo", u"PromoSetID", u"PromoID", u"PromoType", u"Quantity", u"MaxQuantity",
          u"CostThreshold", u"CostMultiplier", u"CostFrom", u"CostTo", u"Discount", u"Reduction",
          u"DiscountQuantity", u"LoyaltyPointsReward", u"IsOneTime", u"CouponPromoID", u"CouponID",
          u"LoyaltyClubOnly", u"Promosets"}},
        {u"Coupon", {u"CustomerID", u"PromoID", u"CouponID"}},
        {u"UsedOneTimePromo", {u"PromoID", u"CustomerID"}},
        {u"Order",
         {u"OrderID", u"Items", u"DeliveryID", u"OrderDate", u"PromoReduction", u"LoyaltyPoints",
          u"TotalItemCost", u"OrderCost", u"TotalItems", u"IntroductionDate", u"Status",
          u"CustomerID", u"Deliveries", u"CancelOrder", u"GetOrderFigures"}},
        {u"OrderItem",
         {u"OrderID", u"ProductID", u"Quantity", u"UnitID", u"ItemCost", u"ItemNo", u"Note",
          u"PromoReduction", u"OptionValues"}},
        {u"OrderDelivery", {u"DeliveryID", u"Items"}},
        {u"Delivery", {u"DeliveryID", u"SlotCount", u"Cost"}},
        {u"Parameter", {u"Name", u"ParameterValue"}},
        {u"Favourite",
         {u"ProductID", u"CustomerID", u"TotalQtyBought", u"NumberOfOrders", u"FirstPurchaseDate",
          u"LastPurchaseDate", u"IsVisible", u"IsVisable"}},
    };
    // The rules' order change lists are the shop's own, never synchronised.
    const Names lists[] = {{u"Order", {u"Changes"}},
                           {u"OrderChange",
                            {u"OrderID", u"ChangeNo", u"Kind", u"CustomerID", u"TargetID",
                             u"Amount", u"Quantity", u"ValueBefore", u"ChangeDate"}},
                           {u"DeliveryPlaces", {u"DeliveryID", u"SlotCount", u"ChangesMade"}}};
    // Both files go into one schema object, and each model is then fetched from it by name. The
    // empty u"" after the macro makes the joined literal a char16_t one.
    MetaLibrary::CSchema schema;
    schema.Load(u"", SHOP_DATA u"", u"shop.xml");
    schema.Load(u"", SHOP_DATA u"/sync.xml", u"");
    // A failed ASSERT returns from the lambda only, so the caller goes on to the next object.
    // Members use EXPECT, so one run reports each one missing from an object.
    const auto declares = [](const MetaLibrary::CMetaModel& model, const Names& use) {
        const MetaLibrary::CMetaObject* object = model.getObject(use.object);
        ASSERT_NE(object, nullptr);
        for (const char16_t* member : use.members) {
            // An id of 0 means the object has no such member. The message gives the object's name,
            // narrowed one character at a time, which suits its plain ASCII letters.
            EXPECT_NE(object->getDispID(member), 0) << std::string(
                use.object, use.object + std::char_traits<char16_t>::length(use.object));
        }
    };
    for (const char16_t* modelName : {u"Shop", u"Client_Revision_Schema"}) {
        const MetaLibrary::CMetaModel* model = schema.getModel(modelName);
        ASSERT_NE(model, nullptr);
        for (const Names& use : uses) declares(*model, use);
    }
    // The loop above has already asserted that this model exists, so it is used here without
    // another check.
    for (const Names& use : lists) declares(*schema.getModel(u"Shop"), use);
    const MetaLibrary::CMetaModel* sync = schema.getModel(u"Client_Revision_Schema");
    EXPECT_EQ(sync->getObject(u"OrderChange"), nullptr);
    EXPECT_EQ(sync->getObject(u"DeliveryPlaces"), nullptr);
    // Order itself is in both models, so here it is the member that must be absent, shown by the
    // id 0.
    EXPECT_EQ(sync->getObject(u"Order")->getDispID(u"Changes"), 0);
}

}  // namespace
}  // namespace Brenmoor::SampleShop
