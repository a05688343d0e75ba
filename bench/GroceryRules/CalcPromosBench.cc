// CalcPromos on the real stack against the same data read by SQLite, in one run.
//
// A shop of the sample schema holds one basket of 200 items, each of a product of its own,
// and 100 promotion rows (50 promotions of two rows: quantity sets and cost sets in turn),
// written as table-store files. Ours: a basket business object loaded by key and priced by
// its schema method CalcPromos (PellamyGrocery over Lattice, Strata and the table store),
// and, apart, the data reads of such a run alone (the basket, its items and their products,
// promotions and whole-basket promotions, the customer and both coupon lists, and the
// promotions' set definitions).
// SQLite: the same reads as prepared queries on a file database (tables keyed by their
// ids, no further indexes, as our tables have none). Prints the medians, the data-access
// share of a CalcPromos run and the ratio of the reads to SQLite's; the target is the run
// within 5x of SQLite's reads.
//
// Usage: bench_GroceryRules
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GroceryRules/Common.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "bench/CWCache/BenchSupport.h"
#include "sample/shop/data/ShopData.h"

namespace {

using namespace Brenmoor::Bench;
namespace Basic = Brenmoor::Platform::Basic;
using Basic::Value;
using Brenmoor::Platform::ComPtr;

constexpr long kItems = 200;
constexpr long kPromotions = 50;  // two rows each

double Price(long item) { return 0.5 * static_cast<double>(1 + item % 10); }
double Quantity(long item) { return static_cast<double>(1 + item % 5); }
// A cost set's threshold: the cost of both its items, so that it applies once, from its
// second row (as each quantity set applies once, when the walk leaves it).
double Threshold(long promo) {
    return Price(2 * promo - 1) * Quantity(2 * promo - 1) + Price(2 * promo) * Quantity(2 * promo);
}

// The rows of the bench shop, in the sample's rows.xml form.
std::string BenchRows() {
    std::ostringstream rows;
    rows << "<rows>\n<Customer CustomerID=\"1\" LoginID=\"bench\" CustomerType=\"2\"/>\n"
         << "<Basket BasketID=\"1\" CustomerID=\"1\" StoreID=\"1\"/>\n";
    for (long item = 1; item <= kItems; ++item) {
        rows << "<Product ProductID=\"" << item << "\" Title=\"Product " << item << "\" Price=\""
             << Price(item) << "\" UnitID=\"1\" IsVisible=\"True\"/>\n";
        rows << "<BasketItem BasketID=\"1\" ItemNo=\"" << item << "\" ProductID=\"" << item
             << "\" IsAvailable=\"True\" ItemUnitID=\"1\" UnitID=\"1\" Price=\"" << Price(item)
             << "\" Quantity=\"" << Quantity(item) << "\"/>\n";
    }
    for (long promo = 1; promo <= kPromotions; ++promo) {
        std::ostringstream terms;
        if (promo % 2)
            terms << "Quantity=\"2\" Discount=\"0.5\" DiscountQuantity=\"1\"";
        else
            terms << "Discount=\"0.1\" CostThreshold=\"" << Threshold(promo) << "\"";
        for (long row = 0; row < 2; ++row)
            rows << "<Promo PromoRowID=\"" << 2 * promo - 1 + row << "\" BasketID=\"1\" PromoID=\""
                 << promo << "\" PromoSetID=\"1\" PromoType=\"1\" ItemNo=\"" << 2 * promo - 1 + row
                 << "\" " << terms.str() << "/>\n";
        rows << "<PromoSetDefinition PromoID=\"" << promo << "\" PromoSetID=\"1\"/>\n";
    }
    rows << "</rows>\n";
    return rows.str();
}

// The same rows as SQLite tables, with the columns the reads return.
void LoadSqlite(Database& db) {
    db.Exec("PRAGMA journal_mode=DELETE");
    db.Exec(
        "CREATE TABLE basket(BasketID INTEGER PRIMARY KEY, CustomerID, StoreID, PromoReduction, "
        "LoyaltyPoints, BasketTotal, IntroductionDate);"
        "CREATE TABLE item(BasketID, ItemNo, ProductID, CustomerID, IsAvailable, ItemUnitID, "
        "UnitID, Price, Quantity, PromoReduction, ItemCost, Note, HasOptions, "
        "PRIMARY KEY(BasketID, ItemNo));"
        "CREATE TABLE product(ProductID INTEGER PRIMARY KEY, Title, Price, UnitID, IsVisible);"
        "CREATE TABLE customer(CustomerID INTEGER PRIMARY KEY, LoginID, Password, IsAdmin, "
        "SessionGuid, LastLogin, GuestPostcode, CustomerType, CreationDate, LoyaltyPoints);"
        "CREATE TABLE promoset(PromoID, PromoSetID, PRIMARY KEY(PromoID, PromoSetID))");
    const char* promoColumns =
        "(PromoRowID INTEGER PRIMARY KEY, BasketID, CustomerID, PromoID, PromoSetID, PromoType, "
        "ItemNo, Quantity, MaxQuantity, CostThreshold, CostMultiplier, CostFrom, CostTo, "
        "Discount, Reduction, DiscountQuantity, LoyaltyPointsReward, LoyaltyClubOnly, "
        "IsOneTime, CouponPromoID, CouponID)";
    for (const char* table : {"promo", "wholepromo", "couponproduct", "couponbasket"})
        db.Exec((std::string("CREATE TABLE ") + table + promoColumns).c_str());
    db.Exec("BEGIN");
    db.Exec("INSERT INTO basket(BasketID, CustomerID, StoreID) VALUES (1, 1, 1)");
    db.Exec("INSERT INTO customer(CustomerID, LoginID, CustomerType) VALUES (1, 'bench', 2)");
    Statement item(db,
                   "INSERT INTO item(BasketID, ItemNo, ProductID, IsAvailable, ItemUnitID, "
                   "UnitID, Price, Quantity) VALUES (1, ?, ?, 1, 1, 1, ?, ?)");
    Statement product(db, "INSERT INTO product VALUES (?, 'Product', ?, 1, 1)");
    for (long n = 1; n <= kItems; ++n) {
        item.Bind(1, n).Bind(2, n).Bind(3, Price(n)).Bind(4, Quantity(n)).Run();
        product.Bind(1, n).Bind(2, Price(n)).Run();
    }
    Statement promo(db,
                    "INSERT INTO promo(PromoRowID, BasketID, PromoID, PromoSetID, PromoType, "
                    "ItemNo, Quantity, Discount, DiscountQuantity, CostThreshold) "
                    "VALUES (?, 1, ?, 1, 1, ?, ?, ?, ?, ?)");
    Statement set(db, "INSERT INTO promoset VALUES (?, 1)");
    for (long p = 1; p <= kPromotions; ++p) {
        for (long row = 0; row < 2; ++row) {
            promo.Bind(1, 2 * p - 1 + row).Bind(2, p).Bind(3, 2 * p - 1 + row);
            if (p % 2)
                promo.Bind(4, 2.0).Bind(5, 0.5).Bind(6, 1L).Bind(7, 0.0);
            else
                promo.Bind(4, 0.0).Bind(5, 0.1).Bind(6, 0L).Bind(7, Threshold(p));
            promo.Run();
        }
        set.Bind(1, p).Run();
    }
    db.Exec("COMMIT");
}

// The reads of a CalcPromos run as prepared queries.
struct Queries {
    explicit Queries(Database& db)
        : basket(db, "SELECT * FROM basket WHERE BasketID = ?"),
          customer(db, "SELECT * FROM customer WHERE CustomerID = ?"),
          items(db, "SELECT * FROM item WHERE BasketID = ? ORDER BY ItemNo"),
          products(db, "SELECT * FROM product WHERE ProductID BETWEEN ? AND ?"),
          whole(db, "SELECT * FROM wholepromo WHERE BasketID = ?"),
          couponsProduct(db, "SELECT * FROM couponproduct WHERE CustomerID = ?"),
          couponsBasket(db, "SELECT * FROM couponbasket WHERE CustomerID = ?"),
          promos(db, "SELECT * FROM promo WHERE BasketID = ? ORDER BY PromoRowID"),
          sets(db, "SELECT COUNT(*) FROM promoset WHERE PromoID = ?") {}
    Statement basket, customer, items, products, whole, couponsProduct, couponsBasket, promos, sets;
};

class CalcPromosBench {
public:
    explicit CalcPromosBench(const std::filesystem::path& folder)
        : m_db((folder / "shop.db").string()) {
        const std::filesystem::path sources = folder / "sources";
        std::filesystem::create_directories(sources);
        std::filesystem::copy_file(std::filesystem::path(SHOP_DATA) / "shop.xml",
                                   sources / "shop.xml");
        std::ofstream(sources / "rows.xml") << BenchRows();
        Brenmoor::SampleShop::WriteShopData(sources.string(), folder.string());
        Brenmoor::Platform::ImportRegistryText(
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n"
            "\"RepositoryPath\"=\"" +
            (sources / "shop.xml").string() +
            "\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\Tabula]\n"
            "\"PluginPath\"=\"" TABULA_PLUGIN
            "\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            (folder / "shop").string() + "\"\n");
        LoadSqlite(m_db);
        m_queries = std::make_unique<Queries>(m_db);
        CoInitialize(nullptr);
        std::string detail;
        for (const char* library : {STRATA_LIBRARY, LATTICE_LIBRARY, PELLAMY_GROCERY_LIBRARY})
            if (FAILED(Brenmoor::Platform::CallServerRegistration(library, false, &detail)))
                m_why = "servers not registered " + detail;
    }
    ~CalcPromosBench() { CoUninitialize(); }

    void Run() {
        PrintHeader(
            "CalcPromos, 200 items and 100 promotion rows, against SQLite reading the same");
        const Timings run = MeasurePair([&] { return Guard([&] { CalcPromos(); }); }, {},
                                        [&] { return SqliteReads(); });
        const Timings reads = MeasurePair([&] { return Guard([&] { OurReads(); }); }, {},
                                          [&] { return SqliteReads(); });
        PrintLine("CalcPromos (basket loaded by key)", run.ours, run.theirs, m_why, 5.0);
        PrintLine("  its data reads alone", reads.ours, reads.theirs, m_why);
        if (run.ours && reads.ours)
            std::printf("data-access share of a CalcPromos run: %.0f%%\n",
                        100.0 * *reads.ours / *run.ours);
    }

private:
    // Runs a side; false (with the error told once) when it raises.
    bool Guard(const std::function<void()>& side) {
        if (!m_why.empty()) return false;
        try {
            side();
            return true;
        } catch (const Basic::Error& error) {
            m_why = error.what();
            return false;
        }
    }

    static ComPtr<IDispatch> Basket() {
        ComPtr<IDispatch> basket = Basic::CreateObject(u"Brenmoor.ZORObject");
        Basic::Call(basket.Get(), u"Init", {Value(u"Shop"), Value(u"Basket")});
        Brenmoor::Grocery::Load(basket.Get(), u"Basket[@BasketID=1]");
        return basket;
    }

    void CalcPromos() {
        ComPtr<IDispatch> basket = Basket();
        const Value applied = Basic::Call(basket.Get(), u"CalcPromos", {Value(false)});
        if (Basic::CLng(Basic::Get(Basic::ObjectOf(applied), u"Count")) != kPromotions)
            Basic::Raise(Basic::kInvalidProcedureCall, u"bench",
                         u"not every promotion applied once");
    }

    // The reads of a CalcPromos run: each relationship read loads its rows.
    void OurReads() {
        ComPtr<IDispatch> basket = Basket();
        ComPtr<IDispatch> customer = Brenmoor::Grocery::NewObject(basket.Get(), u"Customer");
        Basic::Put(customer.Get(), u"CustomerID", Basic::Get(basket.Get(), u"CustomerID"));
        Brenmoor::Grocery::Load(customer.Get(), u"");
        long rows = 0;
        for (const char16_t* list : {u"Items", u"BasketPromos"})
            rows += Basic::Elements(Basic::ObjectOf(Basic::Get(basket.Get(), list))).size();
        for (const char16_t* list : {u"CouponsProduct", u"CouponsBasket"})
            rows += Basic::Elements(Basic::ObjectOf(Basic::Get(customer.Get(), list))).size();
        rows += Basic::Elements(Basic::ObjectOf(Basic::Get(basket.Get(), u"Promos"))).size();
        // The set definitions of the promotions' range, in one read as the rules make it.
        ComPtr<IDispatch> sets = Brenmoor::Grocery::NewCollection(basket.Get(), u"Promo/Promosets");
        Brenmoor::Grocery::Load(sets.Get(), u"Shop/Promo[@PromoID>=1 and @PromoID<=" +
                                                Basic::CStr(Value(static_cast<LONG>(kPromotions))) +
                                                u"]/Promosets");
        rows += Basic::CLng(Basic::Get(sets.Get(), u"Count"));
        // The items' products, in one read of their range as the rules make it.
        ComPtr<IDispatch> products =
            Brenmoor::Grocery::NewCollection(basket.Get(), u"Store/Products");
        Brenmoor::Grocery::Load(products.Get(), u"[@ProductID>=1 and @ProductID<=" +
                                                    Basic::CStr(Value(static_cast<LONG>(kItems))) +
                                                    u"]");
        rows += Basic::CLng(Basic::Get(products.Get(), u"Count"));
        if (rows != 2 * kItems + 3 * kPromotions)
            Basic::Raise(Basic::kInvalidProcedureCall, u"bench", u"rows missing");
    }

    bool SqliteReads() {
        Queries& q = *m_queries;
        double sink = 0;
        long rows = 0;
        const auto touch = [&](sqlite3_stmt* row) { TouchSqliteRow(row, sink); };
        rows += q.basket.Bind(1, 1L).Run(touch);
        rows += q.customer.Bind(1, 1L).Run(touch);
        rows += q.items.Bind(1, 1L).Run(touch);
        rows += q.products.Bind(1, 1L).Bind(2, kItems).Run(touch);
        rows += q.whole.Bind(1, 1L).Run(touch);
        rows += q.couponsProduct.Bind(1, 1L).Run(touch);
        rows += q.couponsBasket.Bind(1, 1L).Run(touch);
        std::vector<long> promotions;
        q.promos.Bind(1, 1L).Run([&](sqlite3_stmt* row) {
            TouchSqliteRow(row, sink);
            const long promo = static_cast<long>(sqlite3_column_int64(row, 3));
            if (promotions.empty() || promotions.back() != promo) promotions.push_back(promo);
        });
        for (long promo : promotions)
            q.sets.Bind(1, promo).Run([&](sqlite3_stmt* row) {
                rows += static_cast<long>(sqlite3_column_int64(row, 0));
            });
        return rows == 2 + 2 * kItems + kPromotions && sink != 0;
    }

    Database m_db;
    std::unique_ptr<Queries> m_queries;
    std::string m_why;
};

}  // namespace

int main() {
    Brenmoor::Testing::TestEnvironment env;
    CalcPromosBench(env.dir().path()).Run();
    return ExitCode();
}
