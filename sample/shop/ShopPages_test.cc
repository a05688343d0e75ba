// The sample shop's pages as the host serves them, over real civetweb and a scratch copy
// of the sample data, with the data access server, the table store, the business
// objects and the grocery rules registered in the test's registry.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "GroceryRules/testdata/FaultAtAChange.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystem.h"
#include "sample/shop/ShopPagesTesting.h"
#include "sample/shop/data/ShopData.h"

namespace Brenmoor::ZORRuntime {
namespace {

using namespace Testing;

// The figures of one basket where the shopper meets them: the basket page's total, the
// checkout's items and total for a slot, and the order placed in that slot (items and
// total to pay). Each is empty when the page does not show it.
struct Figures {
    std::string basket, items, slotTotal, ordered, toPay;
    bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
    return out << "basket " << f.basket << ", checkout " << f.items << " / " << f.slotTotal
               << ", order " << f.ordered << " / " << f.toPay;
}

// Every figure the shopper meets, where she meets it: the basket page's items, offers and
// total; the checkout's items and the total for slot 1; the confirmation's items, delivery
// and total; the total Orders lists (as order 26), and the cost stored with the order
// (`stored`, read apart). Each is empty when the page does not show it.
struct Shown {
    std::string lines, offers, total;      // the basket page
    std::string items, slotTotal;          // the checkout
    std::string ordered, delivery, toPay;  // the confirmation
    std::string listed, stored;            // Orders, and the order as stored
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "basket " << s.lines << " - " << s.offers << " = " << s.total << "; checkout "
               << s.items << ", slot " << s.slotTotal << "; confirmed " << s.ordered << " + "
               << s.delivery << " = " << s.toPay << "; listed " << s.listed << ", stored "
               << s.stored;
}

class ShopPagesTest : public ShopPagesBase {
protected:
    // Every figure of the signed-in shopper's basket where she meets it, her order placed
    // in `slot` as the checkout page offers it; all but what is stored.
    static Shown ShownOf(Browser& b, const std::string& slot) {
        Shown s;
        const std::string basket = b.Get("basket.asp");
        s.lines = Between(basket, "Items: <span class=\"lines\">", "<");
        s.offers = Between(basket, "<span class=\"basketoffers\">", "<");
        s.total = Between(basket, "Total: <span class=\"total\">", "<");
        const std::string checkout = b.Get("checkout.asp");
        s.items = Between(checkout, "<span class=\"items\">", "<");
        s.slotTotal = Between(checkout, "name=\"total" + slot + "\" value=\"", "\"");
        const std::string placed = b.PlaceOrder(slot);
        EXPECT_NE(placed.find("is placed"), std::string::npos) << placed;
        s.ordered = Between(placed, "<tr><td>Items</td><td class=\"money\">", "<");
        s.delivery = Between(placed, "<tr><td>Delivery</td><td class=\"money\">", "<");
        s.toPay = Between(placed, "<td>Total to pay</td><td class=\"money total\">", "<");
        const std::string orders = b.Get("orders.asp");
        s.listed = Between(orders, "<td>26</td><td>placed</td><td class=\"money\">", "<");
        for (const std::string* page : {&basket, &checkout, &placed, &orders})
            EXPECT_FALSE(Has(*page, "-0.00")) << *page;
        return s;
    }
    static Figures FiguresOf(Browser& b, const std::string& slot) {
        const Shown s = ShownOf(b, slot);
        return {s.total, s.items, s.slotTotal, s.ordered, s.toPay};
    }

    // The sample's data afresh, the shopper signed in (`login`, as the sign-in form sends
    // it) and her `steps` taken (page and form; an empty form: a GET), then `visit`.
    using Steps = std::vector<std::pair<const char*, const char*>>;
    void AfterSteps(const char* login, const Steps& steps,
                    const std::function<void(Browser&)>& visit) {
        fs::remove_all(data_);
        fs::copy(fs::path(SHOP_DATA) / "shop", data_, fs::copy_options::recursive);
        Shop([&](Browser& b) {
            EXPECT_TRUE(Has(b.Post("login.asp", login), "Welcome")) << login;
            for (const auto& [page, form] : steps) *form ? b.Post(page, form) : b.Get(page);
            visit(b);
        });
    }
};

// At a real shop's scale (the 4 sample products and 2,000 generated ones, numbered from
// 1001 but stored a kind at a time: 1001, 1009, 1017...) the catalogue shows 50 places at a
// time in the store's order, and a search 50 of the products it finds (by number: "fin"
// finds the 250 Finest ones, 1003, 1011...).
TEST_F(ShopPagesTest, TheCatalogueAndASearchShowFiftyProductsAPage) {
    fs::remove_all(data_);
    SampleShop::WriteShopData(SHOP_DATA, (env_ / "bench").string(), 1);
    fs::copy(env_ / "bench" / "shop", data_, fs::copy_options::recursive);
    Shop([&](Browser& b) {
        const struct {
            std::string page, first, last, after;
            long listed;
            bool previous, next;
        } cases[] = {
            {"default.asp", "Semi-skimmed milk 2 pints", "(1361)", "(1369)", 50, false, true},
            {"default.asp?page=2", "(1369)", "(1761)", "(1769)", 50, true, true},
            {"default.asp?page=41", "(2976)", "(3000)", "Next page", 4, true, false},
            {"default.asp?page=x", "Semi-skimmed milk 2 pints", "(1361)", "(1369)", 50, false,
             true},
            {"search.asp?q=fin", "(1003)", "(1395)", "(1403)", 50, false, true},
            {"search.asp?q=FIN&page=2", "(1403)", "(1795)", "(1803)", 50, true, true},
            {"search.asp?q=fin&page=5", "(2603)", "(2995)", "Next page", 50, true, false},
        };
        for (const auto& c : cases) {
            const std::string body = b.Get(c.page);
            const std::size_t first = body.find(c.first), last = body.find(c.last + "</a>");
            EXPECT_NE(last, std::string::npos) << c.page << body;
            EXPECT_LT(first, last) << c.page << body;
            EXPECT_FALSE(Has(body, c.after)) << c.page << body;
            EXPECT_EQ(Has(body, ">Previous page</a>"), c.previous) << c.page << body;
            EXPECT_EQ(Has(body, ">Next page</a>"), c.next) << c.page << body;
            const std::regex product("<li><a href=\"product\\.asp");
            const auto listed = std::distance(
                std::sregex_iterator(body.begin(), body.end(), product), std::sregex_iterator());
            EXPECT_EQ(listed, c.listed) << c.page;
        }
        EXPECT_FALSE(Has(b.Get("default.asp?page=2"), "Semi-skimmed milk")) << "page 1's only";
        EXPECT_TRUE(Has(b.Get("search.asp?q=fin&page=2"),
                        "<a href=\"search.asp?q=fin&amp;page=1\">Previous page</a> <a "
                        "href=\"search.asp?q=fin&amp;page=3\">Next page</a>"));
    });
}

// The search finds a product when a word of its title starts with each word the search
// takes (any letter case, any length, in any order) and with none it leaves out, hidden
// products never. What the shopper types is only text: quotes, brackets, '%' and '_' match
// themselves, and a control character is a space the page says it left out.
TEST_F(ShopPagesTest, TheSearchFindsTitlesThatHoldEachOfItsWords) {
    const fs::path sources = env_ / "sources";
    fs::create_directories(sources);
    fs::copy(fs::path(SHOP_DATA) / "shop.xml", sources);
    std::string rows;
    ASSERT_EQ(0, Platform::ReadWholeFile((fs::path(SHOP_DATA) / "rows.xml").string(), &rows));
    const std::string extra =
        "<Product ProductID=\"5\" Title=\"Buttermilk\" Price=\"1\" UnitID=\"1\" "
        "IsVisible=\"True\"/>"
        "<Product ProductID=\"6\" Title=\"50% cocoa MILK chocolate\" Price=\"2\" UnitID=\"1\" "
        "IsVisible=\"True\"/>"
        "<Product ProductID=\"7\" Title=\"Fish_fingers (frozen)\" Price=\"3\" UnitID=\"1\" "
        "IsVisible=\"True\"/>"
        "<Product ProductID=\"8\" Title=\"O&apos;Brien&apos;s [oat] biscuits &amp; jam\" "
        "Price=\"4\" UnitID=\"1\" IsVisible=\"True\"/>"
        "<Product ProductID=\"9\" Title=\"Goat milk\" Price=\"5\" UnitID=\"1\" "
        "IsVisible=\"False\"/>\n";
    rows.insert(rows.find("<Product ProductID=\"1\""), extra);
    std::ofstream(sources / "rows.xml") << rows;
    fs::remove_all(data_);
    SampleShop::WriteShopData(sources.string(), (env_ / "written").string());
    fs::copy(env_ / "written" / "shop", data_, fs::copy_options::recursive);
    const auto encoded = [](const std::string& text) {
        std::string query;
        for (const unsigned char c : text) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            query += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : escape;
        }
        return query;
    };
    Shop([&](Browser& b) {
        const struct {
            std::string search, found;  // the numbers of the products listed, in order
            bool cleaned = false;       // said to have left control characters out
        } cases[] = {
            {"milk", "1 6"},
            {"semi-skimmed milk 2 pints", "1"},
            {"milk 2", "1"},
            {"2 MILK", "1"},
            {"m", "1 2 4 6"},
            {"&", "8"},
            {"milk not 2", "6"},
            {std::string("milk\0", 5), "1 6", true},
            {"cocoa\tmilk\r\n", "6", true},
            {"MiLk", "1 6"},
            {"ilk", ""},
            {"milk not chocolate", "1"},
            {"chocolate or wine", "3 6"},
            {"milk and cocoa or water", "4 6"},
            {"not milk and wine", "3"},
            {"50%", "6"},
            {"%%", ""},
            {"fish_", "7"},
            {"fish_fingers", "7"},
            {"fishxfingers", ""},
            {"(frozen)", "7"},
            {"o'brien's", "8"},
            {"[oat] biscuits", "8"},
            {"biscuits &amp; jam", ""},  // typed entities are text
            {"x')][contains(@Title,'milk", ""},
            {"milk' or contains(@Title,'wine", ""},
        };
        for (const auto& c : cases) {
            const std::string body = b.Get("search.asp?q=" + encoded(c.search));
            std::string found;
            static const std::regex kLink("<li><a href=\"product\\.asp\\?id=(\\d+)\">");
            for (std::sregex_iterator m(body.begin(), body.end(), kLink), end; m != end; ++m)
                found += (found.empty() ? "" : " ") + (*m)[1].str();
            EXPECT_EQ(found, c.found) << c.search << "\n" << body;
            EXPECT_EQ(Has(body,
                          "Tabs, line breaks and other control characters were left out "
                          "of your search."),
                      c.cleaned)
                << c.search << "\n"
                << body;
        }
    });
}

// The word null is a word to find like any other: no title of the catalogue holds it. It
// was taken for no value, so each spelling listed the whole catalogue and "null wine" the
// wine.
TEST_F(ShopPagesTest, SearchingTheWordNullListsNothingInsteadOfTheWholeCatalogue) {
    Shop([&](Browser& b) {
        for (const char* search : {"null", "NULL", "Null", "%20null%20", "null%20wine"}) {
            const std::string body = b.Get(std::string("search.asp?q=") + search);
            EXPECT_TRUE(Has(body, "No products match")) << search << "\n" << body;
            EXPECT_FALSE(Has(body, "<li><a href=\"product.asp")) << search << "\n" << body;
        }
    });
}

// nell's basket holds milk on a 3-for-2 multi-buy over items 1 and 2 (7 units: 2 free,
// taken off item 1). More milk goes onto her first milk line, so the offer counts it.
TEST_F(ShopPagesTest, ACustomerShopsChecksOutAndCancels) {
    Shop([&](Browser& b) {
        std::string body = b.Get("default.asp");
        EXPECT_TRUE(Has(body, "Semi-skimmed milk 2 pints")) << body;
        EXPECT_TRUE(Has(body, "<a href=\"sync.asp\">Synchronise</a>")) << body;
        body = b.Get("search.asp?q=milk");
        EXPECT_TRUE(Has(body, "Semi-skimmed milk 2 pints</a> 1.25")) << body;
        EXPECT_TRUE(Has(body, "<input name=\"q\" type=\"search\" value=\"milk\">")) << body;
        EXPECT_TRUE(Has(body, "Please sign in to add products to your basket.")) << body;
        EXPECT_FALSE(Has(body, "name=\"add\"")) << "a guest gets no add button\n" << body;
        EXPECT_FALSE(Has(body, "Mature cheddar")) << body;
        body = b.Get("product.asp?id=2");
        EXPECT_TRUE(Has(body, "Price: 4.00 per kg")) << body;
        EXPECT_TRUE(Has(body, "Please sign in to add products to your basket.")) << body;

        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        EXPECT_TRUE(Has(b.Get("default.asp"), "Semi-skimmed milk 2 pints: buy 3, get 1 free"));
        body = b.Get("search.asp?q=milk");
        EXPECT_TRUE(Has(body,
                        "<form action=\"basket.asp\" method=\"post\"><input type=\"hidden\" "
                        "name=\"add\" value=\"1\">"))
            << body;
        EXPECT_TRUE(Has(body, "aria-label=\"Add Semi-skimmed milk 2 pints to the basket\""))
            << body;
        b.Post("basket.asp", "add=1&qty=2");  // onto item 1: 9 units on the multi-buy, 3 free
        body = b.Post("basket.asp", "add=2&qty=3");
        EXPECT_TRUE(Has(body, "<td class=\"money\">4.00 per kg</td>")) << body;
        EXPECT_TRUE(Has(body,
                        "value=\"6\" aria-label=\"Quantity of Semi-skimmed milk 2 pints in "
                        "each\"> each"))
            << body;
        EXPECT_TRUE(Has(body, "<td>buy 3, get 1 free (3.75 off)</td>")) << body;
        EXPECT_TRUE(Has(body, "Discount: <span class=\"discount\">3.75</span> (already taken off"))
            << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">19.50</span>")) << body;
        EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"remove\" value=\"3\">")) << body;
        EXPECT_TRUE(Has(body, "aria-label=\"Remove Mature cheddar\"")) << body;
        body = b.Post("basket.asp", "item=3&qty=0");  // 0 removes the line
        EXPECT_TRUE(Has(body, "Mature cheddar removed from your basket.")) << body;
        EXPECT_FALSE(Has(body, "aria-label=\"Remove Mature cheddar\"")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">7.50</span>")) << body;
        body = b.Post("basket.asp", "remove=2");  // its promotion row goes with it
        EXPECT_TRUE(Has(body, "Discount: <span class=\"discount\">2.50</span>")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">5.00</span>")) << body;

        body = b.Get("checkout.asp");
        EXPECT_TRUE(Has(body,
                        "<tr><td>Semi-skimmed milk 2 pints</td><td>6 each</td><td "
                        "class=\"money\">5.00</td></tr>"))
            << body;
        EXPECT_TRUE(Has(body, "<span class=\"items\">5.00</span>")) << body;
        EXPECT_TRUE(Has(body, "2026-12-20 10:00, delivery 4.95, 8 places left: total 9.95"))
            << body;
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "your order 26 is placed, for delivery on 2026-12-20 10:00")) << body;
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">9.95</td>")) << body;
        body = b.Get("orders.asp");
        EXPECT_TRUE(Has(body, "<td>26</td><td>placed</td><td class=\"money\">9.95</td>")) << body;
        EXPECT_TRUE(Has(body, "<td>2026-12-20 10:00</td>")) << body;
        EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"cancel\" value=\"26\">")) << body;
        EXPECT_TRUE(Has(b.Get("basket.asp"), "Total: <span class=\"total\">0.00</span>"));
        body = b.Post("checkout.asp", "go=1&slot=1");
        EXPECT_TRUE(Has(body, "Your basket is empty.")) << body;
        EXPECT_FALSE(Has(body, "Place order")) << body;
        body = b.Post("orders.asp", "cancel=26");
        EXPECT_TRUE(Has(body, "<td>26</td><td>cancelled</td>")) << body;
        EXPECT_FALSE(Has(body, "value=\"26\"")) << body;

        // The basket checked out costs again: the milk offer went with the milk.
        body = b.Post("basket.asp", "add=3&qty=4");
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">26.00</span>")) << body;
        EXPECT_FALSE(Has(b.Get("default.asp"), "buy 3")) << "no offer lands on the wine";
        // The place the order took in its slot is given back.
        EXPECT_TRUE(Has(b.Get("checkout.asp"), "8 places left"));
        EXPECT_TRUE(Has(b.PlaceOrder("1"), "your order 27 is placed"));
    });
}

// A checkout cut short once its changes were written down (the host killed, the disk
// full) leaves a "waiting" order beside a full basket. The customer's next change to her
// basket, or her next checkout, finishes it first: the basket is ordered once and emptied,
// what she adds then stays for her next order, and the page makes no second order. A
// view of her basket finishes it before it reads the lines it shows.
TEST_F(ShopPagesTest, ACheckoutCutShortIsFinishedBeforeTheBasketChanges) {
    // What such a checkout leaves: the order with the basket's items, not yet placed, and
    // its list of changes (the status, a place in slot 1, 30 points, the basket's lines
    // removed).
    std::ofstream(folder_ / "cutshort.asp") << R"(<!-- #include file="shop.inc" -->
<% var basket = Basket();
var order = NewObject('Order');
order.CustomerID = basket.CustomerID; order.DeliveryID = 1; order.OrderDate = new Date();
order.Status = 1; order.LoyaltyPoints = 30; order.Save();
var held = NewObject('OrderDelivery'); held.OrderID = order.OrderID; held.DeliveryID = 1;
held.Save();
var items = order.Items;
Each(basket.Items, function (item) {
    var copy = items.AddNew();
    copy.OrderID = order.OrderID; copy.ItemNo = item.ItemNo; copy.ProductID = item.ProductID;
    copy.Quantity = item.Quantity;
});
order.Save();
var list = order.Changes, number = 0;
function Change(kind, values) {
    var change = list.AddNew();
    change.OrderID = order.OrderID; change.ChangeNo = ++number; change.Kind = kind;
    for (var name in values) if (values[name] !== null) change[name] = values[name];
}
Change('Status', {Amount: 2});
Change('Places', {TargetID: 1, Amount: -1});
Change('Points', {CustomerID: basket.CustomerID, Amount: 30, ValueBefore:
                  Stored('Customer', 'Customer[@CustomerID=' + basket.CustomerID + ']').LoyaltyPoints});
Each(basket.Items, function (item) {
    Change('BasketLine', {TargetID: item.ProductID, Amount: item.ItemNo});
});
Change('Basket', {CustomerID: basket.CustomerID, TargetID: basket.StoreID,
                  ChangeDate: basket.IntroductionDate});
list.Save(); %><%= order.OrderID %>)";
    std::ofstream(folder_ / "rawline.asp") << R"(<!-- #include file="shop.inc" -->
<% var basket = Basket(), items = basket.Items, item = items.AddNew();
item.BasketID = basket.BasketID; item.ItemNo = 99; item.ProductID = 2;
item.CustomerID = basket.CustomerID; item.IsAvailable = true; item.UnitID = 2;
item.ItemUnitID = 2; item.Price = 4; item.Quantity = 1; items.Save(); %>)";
    std::ofstream(folder_ / "held.asp") << R"(<!-- #include file="shop.inc" -->
<%= Stored('Customer', 'Customer[@CustomerID=' + Session.customerId + ']').LoyaltyPoints %> points, <%= Stored('Delivery', 'Delivery[@DeliveryID=1]').SlotCount %> places)";
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        const std::string before = b.Get("held.asp");
        // The page's output after its include's blank lines: the order's number.
        const auto cutShort = [&] {
            const std::string page = b.Get("cutshort.asp");
            return page.substr(page.find_first_not_of('\n'));
        };
        const std::string first = cutShort();
        std::string body = b.Post("basket.asp", "add=2&qty=1");
        EXPECT_FALSE(Has(body, "Semi-skimmed milk")) << body;
        EXPECT_TRUE(Has(body, "aria-label=\"Remove Mature cheddar\"")) << body;
        body = b.Get("orders.asp");
        EXPECT_TRUE(Has(body, "<td>" + first + "</td><td>placed</td>")) << body;

        // The checkout page costs the basket before anything else, which finishes the
        // order: there is nothing left to order.
        const std::string second = cutShort();
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "Your basket is empty.")) << body;
        EXPECT_TRUE(Has(b.Get("basket.asp"), "Total: <span class=\"total\">0.00</span>"));
        body = b.Get("orders.asp");
        EXPECT_FALSE(Has(body, "waiting")) << body;
        EXPECT_TRUE(Has(body, "<td>" + second + "</td><td>placed</td>")) << body;
        EXPECT_TRUE(Has(before, "\n0 points, 8 places")) << before;
        body = b.Get("held.asp");
        EXPECT_TRUE(Has(body, "\n60 points, 6 places")) << body;

        // A line stored without a rules call (as another caller than these pages may store
        // one) beside a checkout of milk cut short: the checkout page's costing finishes
        // that checkout first, so the page shows, and the order then placed holds, the
        // cheddar alone (the figures shown are those placed, not the milk's of a basket
        // read before the finish).
        b.Post("basket.asp", "add=1&qty=1");
        cutShort();
        b.Get("rawline.asp");
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "<tr><td>Items</td><td class=\"money\">4.00</td></tr>")) << body;

        // A view of the basket finishes such a checkout too, and shows what it leaves: not
        // the lines it has just ordered.
        b.Post("basket.asp", "add=1&qty=2");
        cutShort();
        body = b.Get("basket.asp");
        EXPECT_FALSE(Has(body, "Semi-skimmed milk")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">0.00</span>")) << body;
    });
}

// A checkout killed before its list of changes is written down never places its order,
// and leaves none that Orders lists: killed as the page holds the order's slot (before
// the rules fill the order), or as the rules write the list (the order filled). The
// shopper's retry places the one order, which alone takes a place in the slot. (An order
// of nothing, or of the basket's items, was once listed as waiting beside it.)
TEST_F(ShopPagesTest, ACheckoutKilledBeforeItsListLeavesNoOrderWaiting) {
    std::ofstream(folder_ / "places.asp") << "<!-- #include file=\"shop.inc\" -->\n<%= "
                                             "Stored('Delivery', 'Delivery[@DeliveryID=1]')"
                                             ".SlotCount %> places";
    for (const char* killedAt : {"tblOrderDelivery", "tblOrderChange"}) {
        fs::remove_all(data_);
        fs::copy(fs::path(SHOP_DATA) / "shop", data_, fs::copy_options::recursive);
        Brenmoor::Testing::Pipe<std::uint16_t> ports;
        Brenmoor::Testing::Pipe<> done;
        const pid_t host = Brenmoor::Testing::Spawn([&] {
            Grocery::Testing::FaultAtAChange disk{std::string(killedAt)};
            Platform::ScopedFileSystem use(&disk);
            Serve([&](CWebServer& server) { Register(server); },
                  [&](std::uint16_t port) {
                      ports.Send(port);
                      done.Receive(Brenmoor::Testing::kPatienceMs);
                  });
            return 0;
        });
        const std::uint16_t port = ports.Receive(Brenmoor::Testing::kPatienceMs);
        ASSERT_NE(port, 0) << killedAt;
        Browser killed(port);
        EXPECT_TRUE(Has(killed.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        killed.Unanswered("checkout.asp", killed.CheckoutForm("1"));
        done.Send('d');
        EXPECT_EQ(Brenmoor::Testing::WaitChild(host), Brenmoor::Testing::kSignalled) << killedAt;

        Shop([&](Browser& b) {
            EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
            std::string body = b.Get("orders.asp");
            EXPECT_FALSE(Has(body, "<td>26</td>")) << killedAt << "\n" << body;
            body = b.PlaceOrder("1");
            EXPECT_TRUE(Has(body, "your order 27 is placed")) << killedAt << "\n" << body;
            body = b.Get("orders.asp");
            EXPECT_TRUE(Has(body, "<td>27</td><td>placed</td>")) << killedAt << "\n" << body;
            EXPECT_FALSE(Has(body, "<td>26</td>")) << killedAt << "\n" << body;
            EXPECT_TRUE(Has(b.Get("places.asp"), "\n7 places")) << killedAt;
        });
    }
}

// More of a product joins only a line that is still available and at the price the
// catalogue gives the product now; otherwise it goes onto a new line at that price. bob's
// wine line is no longer available: 2 more wine make a line of their own, which his order
// holds. Once milk costs 1.15 (as after a synchronisation), nell's milk lines at 1.25 keep
// their price and 2 more milk make a line at 1.15.
TEST_F(ShopPagesTest, AnAddJoinsOnlyALineAvailableAtTheCataloguesPrice) {
    std::ofstream(folder_ / "reprice.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var p = Product(1); p.Price = 1.15; "
           "p.Save(); %>";
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=bob&password=Pa55word"), "Welcome, bob"));
        std::string body = b.Post("basket.asp", "add=3&qty=2");
        EXPECT_TRUE(Has(
            body, "<td>Red wine (no longer available: it will not be ordered)</td>\n<td>1</td>"))
            << body;
        EXPECT_TRUE(Has(body,
                        "<input type=\"hidden\" name=\"item\" value=\"5\"><input "
                        "name=\"qty\" inputmode=\"numeric\" value=\"2\""))
            << body;
        EXPECT_TRUE(Has(body, "<td class=\"money\">13.00</td>")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">18.75</span>")) << body;
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">23.70</td>")) << body;

        Browser nell(port_);
        nell.Get("reprice.asp");
        EXPECT_TRUE(Has(nell.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        body = nell.Post("basket.asp", "add=1&qty=2");
        EXPECT_TRUE(Has(body,
                        "name=\"item\" value=\"1\"><input name=\"qty\" "
                        "inputmode=\"numeric\" value=\"4\""))
            << body;
        EXPECT_TRUE(Has(body,
                        "name=\"item\" value=\"3\"><input name=\"qty\" "
                        "inputmode=\"numeric\" value=\"2\""))
            << body;
        EXPECT_TRUE(Has(body, "<td class=\"money\">1.15 each</td>")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">8.55</span>")) << body;
    });
}

// A synchronisation may hide a product (IsVisible False) or withdraw it from the
// catalogue. bob adds 2 wine; then the wine is hidden and the cheddar withdrawn. The
// wine's page says it is not available and offers no add, an add of it is refused, and
// his basket shows both lines as not available, costing nothing: the withdrawn one by
// what it was, never by a number. They can be removed, not changed. His water, priced per
// case (a unit of rate 0), cannot be ordered either (once given away at 0.00). His order
// holds only the milk (3.75, 8.70 with the delivery).
TEST_F(ShopPagesTest, LinesOfProductsHiddenOrWithdrawnAreNotOrdered) {
    std::ofstream(folder_ / "withdraw.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var p = Product(3); p.IsVisible = false; "
           "p.Save(); Product(2).Delete(); %>";
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=bob&password=Pa55word"), "Welcome, bob"));
        EXPECT_TRUE(Has(b.Post("basket.asp", "add=3&qty=2"), "Total: <span class=\"total\">18.75"));
        b.Get("withdraw.asp");

        std::string body = b.Get("product.asp?id=3");
        EXPECT_TRUE(Has(body, "This product is not available at the moment")) << body;
        EXPECT_FALSE(Has(body, "name=\"add\"")) << body;
        body = b.Post("basket.asp", "add=3&qty=1");
        EXPECT_TRUE(Has(body, "Red wine is not available: it cannot be added to your basket."))
            << body;
        EXPECT_TRUE(Has(b.Post("basket.asp", "add=2&qty=1"), "There is no such product."));

        body = b.Get("basket.asp");
        for (const char* line :
             {"<tr class=\"unavailable\"><td>A product no longer sold (no longer available: it "
              "will not be ordered)</td>",
              "<tr class=\"unavailable\"><td>Red wine (no longer available: it will not be "
              "ordered)</td>\n<td>2</td>",
              "<tr class=\"unavailable\"><td>Mineral water (not sold in this unit: it will not "
              "be ordered)</td>\n<td>2</td>",
              "<input type=\"hidden\" name=\"remove\" value=\"5\">"})
            EXPECT_TRUE(Has(body, line)) << line << "\n" << body;
        for (const char* change : {"name=\"item\" value=\"2\"", "name=\"item\" value=\"3\"",
                                   "name=\"item\" value=\"5\"", "Change the quantity of Red"})
            EXPECT_FALSE(Has(body, change)) << change << "\n" << body;
        for (const char* form : {"item=5&qty=1", "item=3&qty=1", "item=2&qty=100"}) {
            EXPECT_TRUE(Has(b.Post("basket.asp", form),
                            "cannot be ordered: you can only remove it from your basket."))
                << form;
        }
        EXPECT_EQ(b.Get("basket.asp"), body);
        EXPECT_FALSE(Has(body, "Product 2")) << body;
        EXPECT_FALSE(Has(body, "<td class=\"money\">13.00</td>")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">3.75</span>")) << body;
        body = b.Get("checkout.asp");
        EXPECT_TRUE(Has(body, "<span class=\"items\">3.75</span>")) << body;
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">8.70</td>")) << body;
        std::ofstream(folder_ / "ordered.asp")
            << "<!-- #include file=\"shop.inc\" -->\n<% Each(Rows('Order/Items', "
               "'[@OrderID=26]'), function (i) { Response.Write(i.ProductID + ' '); }); %>.";
        EXPECT_TRUE(Has(b.Get("ordered.asp"), "\n1 .")) << "the milk only";
    });
}

// The rules mark bob's new wine line, whose product was hidden since, as not available
// (IsAvailable null) and save it as the first page that costs his basket (his basket, or
// the checkout, which has the rules cost a copy of it) asks them: a page that reads the
// stored lines afterwards finds it null, as it finds his old wine line.
TEST_F(ShopPagesTest, ALineMarkedNotAvailableIsStoredSo) {
    std::ofstream(folder_ / "hide.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var p = Product(3); p.IsVisible = false; "
           "p.Save(); %>";
    std::ofstream(folder_ / "lines.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% Each(Rows('Basket/Items', '[@BasketID=' + "
           "Session.basketId + ']'), function (i) { Response.Write(i.ItemNo + ':' + "
           "i.IsAvailable + ' '); }); %>";
    for (const char* page : {"basket.asp", "checkout.asp"}) {
        AfterSteps("user=bob&password=Pa55word", {{"basket.asp", "add=3&qty=2"}}, [&](Browser& b) {
            EXPECT_TRUE(Has(b.Get("lines.asp"), "\n1:true 2:true 3:true 4:null 5:true "));
            b.Get("hide.asp");
            b.Get(page);
            const std::string lines = b.Get("lines.asp");
            EXPECT_TRUE(Has(lines, "\n1:true 2:true 3:true 4:null 5:null ")) << page << lines;
        });
    }
}

// bob keeps his water, priced per case (a unit of rate 0, which cannot be converted), and
// his wine, which is no longer available; then his wine alone. Either way the checkout
// says there is nothing to order and offers no slot, and a Place order sent anyway (a
// page left open) places nothing and takes no place. (The water was once ordered alone,
// at 0.00 with the delivery's 4.95, and took a place.)
TEST_F(ShopPagesTest, ABasketWithNothingAvailableOrdersNothing) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=bob&password=Pa55word"), "Welcome, bob"));
        for (const char* item : {"1", "2"}) b.Post("basket.asp", std::string("remove=") + item);
        for (const char* removed : {"", "3"}) {
            if (*removed) b.Post("basket.asp", std::string("remove=") + removed);
            for (const std::string& body :
                 {b.Get("checkout.asp"), b.Post("checkout.asp", "go=1&slot=1&total1=4.95")}) {
                EXPECT_TRUE(Has(body, "Your basket has nothing that can be ordered.")) << body;
                EXPECT_TRUE(Has(body, "Red wine (no longer available: it will not be ordered)"))
                    << body;
                EXPECT_FALSE(Has(body, "name=\"slot\"")) << body;
                EXPECT_FALSE(Has(body, "Place order")) << body;
            }
        }
        EXPECT_FALSE(Has(b.Get("orders.asp"), "<td>26</td>"));
        b.Post("basket.asp", "add=1&qty=1");
        EXPECT_TRUE(Has(b.Get("checkout.asp"), "8 places left: total 6.20"));
    });
}

// The total the shopper saw for a slot comes with the form. A promotion that arrives
// between (nell's basket gets 0.50 off a basket of 5.00 or more, as a synchronisation in
// another tab brings it) makes the order cost 10.70, not the 11.20 shown: nothing is
// placed, the page shows the new figures and asks again, and the next Place order goes
// through at the figure shown.
TEST_F(ShopPagesTest, AnOrderIsPlacedOnlyAtTheTotalTheShopperSaw) {
    std::ofstream(folder_ / "promotion.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var rows = Rows('Basket/BasketPromos', "
           "'[@BasketID=' + Session.basketId + ']'); var p = rows.AddNew(); p.BasketID = "
           "Session.basketId; p.PromoID = 50; p.PromoSetID = 1; p.PromoType = 101; p.Reduction = "
           "0.5; p.CostThreshold = 5; rows.Save(); %>";
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        std::string body = b.Get("checkout.asp");
        EXPECT_TRUE(Has(body, "8 places left: total 11.20")) << body;
        EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"total1\" value=\"11.20\">")) << body;
        b.Get("promotion.asp");
        body = b.Post("checkout.asp", "go=1&slot=1&total1=11.20");
        EXPECT_TRUE(Has(body, "The total has changed since you saw it")) << body;
        EXPECT_TRUE(Has(body, "8 places left: total 10.70")) << body;
        EXPECT_FALSE(Has(b.Get("orders.asp"), "<td>26</td>"));
        for (const char* form :
             {"go=1&slot=1", "go=1&slot=1&total1=10.7", "go=1&slot=1&total20=10.70"}) {
            EXPECT_TRUE(Has(b.Post("checkout.asp", form), "The total has changed")) << form;
        }
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">10.70</td>")) << body;
    });
}

// What a synchronisation and the chain's offers may change under a basket, as pages of
// the test: `offer.asp?off=R[&each=S][&from=T]` gives the session's basket a whole-basket
// offer of R off (each full S, or from a basket of T), `offer.asp?share=F` one of the
// fraction F of the basket off; `catalogue.asp?hide=P&withdraw=P&milk=PRICE` hides a
// product, withdraws one, reprices the milk.
void WriteSyncPages(const fs::path& folder) {
    std::ofstream(folder / "offer.asp") << R"(<!-- #include file="shop.inc" -->
<% var rows = Rows('Basket/BasketPromos', '[@BasketID=' + Session.basketId + ']');
var p = rows.AddNew(); p.BasketID = Session.basketId; p.PromoID = 50; p.PromoSetID = 1;
p.PromoType = 101;
if (Param('off')) p.Reduction = Number(Param('off'));
if (Param('share')) p.Discount = Number(Param('share'));
if (Param('each')) p.CostMultiplier = Number(Param('each'));
if (Param('from')) p.CostThreshold = Number(Param('from'));
rows.Save(); %>)";
    std::ofstream(folder / "catalogue.asp") << R"(<!-- #include file="shop.inc" -->
<% if (Param('hide')) { var p = Product(Param('hide')); p.IsVisible = false; p.Save(); }
if (Param('withdraw')) Product(Param('withdraw')).Delete();
if (Param('milk')) { var m = Product(1); m.Price = Number(Param('milk')); m.Save(); } %>)";
}

// The shopper pays what her checkout showed, and that is her basket's total with the
// delivery: a synchronisation that hides or withdraws products of her basket leaves the
// basket page, the checkout and the order costing the same lines. dora's basket (wine
// 30.00 and 9 milk at 1.25) with 2.00 off each full 10.00 and her own 2.00 off, her wine
// hidden: 11.25 - 2.00 - 1.80. nell's wine 6.50, cheddar 4.00 and milk 1.15 with 0.50 off
// from 5.00, the wine hidden and the cheddar withdrawn: her milk alone, below the offer's
// threshold. (The checkout once costed the basket as stored, the lines hidden still
// counting toward the offers: it showed 6.40 and 5.60 and placed orders of 12.40 and
// 6.10.) bob's basket as stored, his water in a unit that does not convert, and fern's
// with her coupons cost alike everywhere too.
TEST_F(ShopPagesTest, TheOrderCostsWhatTheCheckoutShowed) {
    WriteSyncPages(folder_);
    const struct {
        const char* name;
        const char* login;
        Steps steps;
        Figures figures;
    } cases[] = {
        {"dora, her wine hidden",
         "user=dora&password=Thyme",
         {{"offer.asp?off=2&each=10", ""},
          {"basket.asp", "add=1&qty=9"},
          {"catalogue.asp?hide=3", ""}},
         {"7.45", "7.45", "12.40", "7.45", "12.40"}},
        {"nell, her wine hidden and her cheddar withdrawn",
         "user=nell&password=Sorrel",
         {{"basket.asp", "remove=1"},
          {"basket.asp", "remove=2"},
          {"catalogue.asp?milk=1.15", ""},
          {"basket.asp", "add=3&qty=1"},
          {"basket.asp", "add=2&qty=1"},
          {"basket.asp", "add=1&qty=1"},
          {"offer.asp?off=0.5&from=5", ""},
          {"catalogue.asp?hide=3&withdraw=2", ""}},
         {"1.15", "1.15", "6.10", "1.15", "6.10"}},
        {"bob", "user=bob&password=Pa55word", {}, {"5.75", "5.75", "10.70", "5.75", "10.70"}},
        {"fern", "user=fern&password=Fennel", {}, {"1.50", "1.50", "6.45", "1.50", "6.45"}},
    };
    for (const auto& c : cases) {
        AfterSteps(c.login, c.steps,
                   [&](Browser& b) { EXPECT_EQ(FiguresOf(b, "1"), c.figures) << c.name; });
    }
}

// A synchronisation that hides a product while the checkout page places the order, after
// the page has checked the total the shopper saw (here the catalogue's table is swapped for
// one with bob's cheddar hidden as the page saves the order's slot, just before the rules'
// checkout), has the rules refuse the hidden line: nothing is placed at the 10.70 shown,
// the page shows the new figures (the cheddar no longer available, 8.70), and the next
// Place order is placed at those, the milk alone. (The rules ordered the lines as the page
// had judged them a moment before: the cheddar went into an order of 10.70.)
TEST_F(ShopPagesTest, AProductHiddenAsTheOrderIsPlacedIsNotOrdered) {
    WriteSyncPages(folder_);
    std::ofstream(folder_ / "show.asp") << "<!-- #include file=\"shop.inc\" -->\n<% var p = "
                                           "Product(2); p.IsVisible = true; p.Save(); %>";
    std::ofstream(folder_ / "ordered.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% Each(Rows('Order/Items', "
           "'[@OrderID=27]'), function (i) { Response.Write(i.ProductID + ' '); }); %>.";
    const fs::path hidden = env_ / "tblProduct.hidden";
    Grocery::Testing::FaultAtAChange disk("tblOrderDelivery",
                                          [&] { fs::rename(hidden, data_ / "tblProduct"); });
    Platform::ScopedFileSystem use(&disk);
    Shop([&](Browser& b) {
        b.Get("catalogue.asp?hide=2");
        fs::copy_file(data_ / "tblProduct", hidden);
        b.Get("show.asp");
        EXPECT_TRUE(Has(b.Post("login.asp", "user=bob&password=Pa55word"), "Welcome, bob"));
        const std::string form = b.CheckoutForm("1");
        EXPECT_TRUE(Has(form, "&total1=10.70")) << form;
        std::string body = b.Post("checkout.asp", form);
        EXPECT_TRUE(Has(body, "The total has changed since you saw it")) << body;
        EXPECT_TRUE(Has(body, "Mature cheddar (no longer available: it will not be ordered)"))
            << body;
        EXPECT_TRUE(Has(body, "8 places left: total 8.70")) << body;
        EXPECT_FALSE(fs::exists(hidden)) << "the catalogue was not swapped";
        EXPECT_FALSE(Has(b.Get("orders.asp"), "<td>placed</td>"));
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "your order 27 is placed")) << body;
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">8.70</td>")) << body;
        EXPECT_TRUE(Has(b.Get("ordered.asp"), "\n1 .")) << "the milk only";
    });
}

// The rules round every amount of money they make to the cent as they make it, a half cent
// away from zero, and the pages show those amounts as they are: on every page items and
// delivery add up to the total, and the order is stored at the total shown. bob's 333 g
// of cheddar at 4.00 per kg cost 1.33 (the order was stored at 10.032); nell's 5.00 of milk
// with 12.5% off make an offer of 0.625, taken off as 0.63 (the basket page showed 4.38,
// the checkout 9.32 for the slot, the order was stored at 9.325); bob's offers of as much
// as his items leave 0.00, never "-0.00" (the checkout's own sum of 3.85 off, 3.75 and 0.10).
TEST_F(ShopPagesTest, EveryPageShowsTheRulesFiguresToTheCent) {
    WriteSyncPages(folder_);
    std::ofstream(folder_ / "stored.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<%= Stored('Order', 'Order[@OrderID=26]')"
           ".OrderCost %>";
    const struct {
        const char* name;
        const char* login;
        Steps steps;
        Shown shown;
    } cases[] = {
        {"bob, 333 g of cheddar",
         "user=bob&password=Pa55word",
         {{"basket.asp", "item=2&qty=333"}},
         {"5.08", "", "5.08", "5.08", "10.03", "5.08", "4.95", "10.03", "10.03", "10.03"}},
        {"nell, 12.5% off 5.00",
         "user=nell&password=Sorrel",
         {{"basket.asp", "item=2&qty=2"}, {"offer.asp?share=0.125", ""}},
         {"5.00", "-0.63", "4.37", "4.37", "9.32", "4.37", "4.95", "9.32", "9.32", "9.32"}},
        {"bob, offers of as much as his items",
         "user=bob&password=Pa55word",
         {{"basket.asp", "item=2&qty=25"}, {"offer.asp?off=5", ""}},
         {"3.85", "-3.85", "0.00", "0.00", "4.95", "0.00", "4.95", "4.95", "4.95", "4.95"}},
    };
    for (const auto& c : cases) {
        AfterSteps(c.login, c.steps, [&](Browser& b) {
            Shown s = ShownOf(b, "1");
            const std::string stored = b.Get("stored.asp");
            s.stored = stored.substr(stored.find_first_not_of('\n'));
            EXPECT_EQ(s, c.shown) << c.name;
        });
    }
}

// An order stored before the rules kept money in cents (alice's order 21 at 10.032, items
// 5.082 and 0.125 off, as bob's 333 g of cheddar once was) is shown by the rules' one
// rounding: listed at 10.03, confirmed as items 5.08 and delivery 4.95, 0.13 off. (Orders and
// the confirmation showed 10.032, 5.082 and 0.125.)
TEST_F(ShopPagesTest, AnOrderStoredInFractionsOfACentIsShownToTheCent) {
    std::ofstream(folder_ / "legacy.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var o = Stored('Order', "
           "'Order[@OrderID=21]'); o.TotalItemCost = 5.082; o.OrderCost = 10.032; "
           "o.PromoReduction = 0.125; o.Save(); %>";
    Shop([&](Browser& b) {
        b.Get("legacy.asp");
        EXPECT_TRUE(Has(b.Post("login.asp", "user=alice&password=Basil-Leaf"), "Welcome, alice"));
        std::string body = b.Get("orders.asp");
        EXPECT_TRUE(Has(body, "<td>21</td><td>placed</td><td class=\"money\">10.03</td>")) << body;
        body = b.Get("checkout.asp?order=21");
        for (const char* shown : {"<tr><td>Items</td><td class=\"money\">5.08</td>",
                                  "<tr><td>Delivery</td><td class=\"money\">4.95</td>",
                                  "<td>Total to pay</td><td class=\"money total\">10.03</td>",
                                  "Discounts of 0.13 are taken off"})
            EXPECT_TRUE(Has(body, shown)) << shown << "\n" << body;
    });
}

// A synchronisation that changes a unit under the running host (here a page standing in
// for it: grams, unit 3, get the rate 0) changes what the rules cost and order at once,
// as the pages show it: bob's 500 g of cheddar can no longer be ordered, his checkout
// shows 3.75 and his order is placed at 8.70 with the delivery. (The rules kept the units
// they had read first on the host's thread and still ordered the cheddar at 2.00: every
// Place order was refused as "The total has changed".)
TEST_F(ShopPagesTest, AUnitChangedUnderARunningHostIsOrderedAsShown) {
    std::ofstream(folder_ / "grams.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var u = Stored('Unit', "
           "'Unit[@UnitID=3]'); u.ConvertRate = 0; u.Save(); %>";
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=bob&password=Pa55word"), "Welcome, bob"));
        EXPECT_TRUE(Has(b.Get("checkout.asp"), "<span class=\"items\">5.75</span>"));
        b.Get("grams.asp");
        std::string body = b.Get("basket.asp");
        EXPECT_TRUE(Has(body, "Mature cheddar (not sold in this unit: it will not be ordered)"))
            << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">3.75</span>")) << body;
        body = b.Get("checkout.asp");
        EXPECT_TRUE(Has(body, "<span class=\"items\">3.75</span>")) << body;
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "your order 26 is placed")) << body;
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">8.70</td>")) << body;
    });
}

// A basket's offers take its total down to nothing at the most, never below: dora's own
// 2.00 off, her wine removed, leaves a basket of nothing at 0.00, and with one milk
// (1.25) takes 1.25 off it, on the basket page, at the checkout and in her order (slot
// 20, delivery 3.50). (Totals of -2.00, then -0.75 and an order of 2.75 before.)
TEST_F(ShopPagesTest, OffersNeverTakeABasketBelowNothing) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=dora&password=Thyme"), "Welcome, dora"));
        std::string body = b.Post("basket.asp", "remove=1");
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">0.00</span>")) << body;
        body = b.Post("basket.asp", "add=1&qty=1");
        EXPECT_TRUE(Has(body, "Basket offers: <span class=\"basketoffers\">-1.25</span>")) << body;
        EXPECT_EQ(FiguresOf(b, "20"), (Figures{"0.00", "0.00", "3.50", "0.00", "3.50"}));
    });
}

// Every form that changes something is answered by a redirect (the test's browser
// asserts 303 for each post) to the page that shows the result, which says once what was
// done: showing that page again, as a reload or Back does, repeats nothing.
TEST_F(ShopPagesTest, AFormLeadsToAPageThatSaysOnceWhatItDid) {
    Shop([&](Browser& b) {
        const struct {
            std::string page, form, to, says;
        } cases[] = {
            {"login.asp", "user=nell&password=Sorrel", "login.asp", "Welcome, nell"},
            {"basket.asp", "add=3&qty=2", "basket.asp", "2 Red wine added to your basket."},
            {"basket.asp", "item=1&qty=5", "basket.asp",
             "Semi-skimmed milk 2 pints: 5 in your basket now."},
            {"basket.asp", "remove=2", "basket.asp",
             "Semi-skimmed milk 2 pints removed from your basket."},
            {"basket.asp", "add=9&qty=1", "basket.asp", "There is no such product."},
            {"checkout.asp", "go=1", "checkout.asp", "Please choose a delivery slot."},
            {"orders.asp", "cancel=21", "orders.asp", "There is no such order."},
            {"logout.asp", "", "logout.asp?out=1", "You are signed out."},
        };
        for (const auto& c : cases) {
            const std::string to = b.Sent(c.page, c.form);
            EXPECT_EQ(to, c.to) << c.page << " " << c.form;
            const std::string shown = b.Get(to), again = b.Get(to);
            EXPECT_TRUE(Has(shown, c.says)) << c.form << "\n" << shown;
            if (c.says.rfind("Welcome", 0) == 0 || c.to != c.page) continue;
            EXPECT_FALSE(Has(again, c.says)) << c.form << "\n" << again;
        }
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        std::string body = b.Get("basket.asp");
        EXPECT_TRUE(Has(body,
                        "name=\"item\" value=\"3\"><input name=\"qty\" "
                        "inputmode=\"numeric\" value=\"2\""))
            << "the wine added once\n"
            << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">18.00</span>")) << body;
        const std::string to = b.Sent("checkout.asp", b.CheckoutForm("1"));
        EXPECT_EQ(to, "checkout.asp?order=26");
        EXPECT_EQ(b.Get(to), b.Get(to));
        EXPECT_TRUE(Has(b.Get(to), "your order 26 is placed")) << b.Get(to);
        body = b.Get("orders.asp");
        EXPECT_TRUE(Has(body, "<td>26</td><td>placed</td><td class=\"money\">22.95</td>")) << body;
        EXPECT_FALSE(Has(body, "<td>27</td>")) << body;
        EXPECT_EQ(b.Sent("orders.asp", "cancel=26"), "orders.asp");
        EXPECT_TRUE(Has(b.Get("orders.asp"), "Order 26 is cancelled.")) << b.Get("orders.asp");
    });
}

// A line holds at most 99 of a product counted each, and 25 kg of one sold by weight (bob's
// cheddar line counts 500 g). A quantity is a whole number up to that limit, and what would
// take a line past it is refused whole; each refusal says the limit in the line's unit.
TEST_F(ShopPagesTest, ABasketLineHoldsAtMostItsUnitsLimit) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=bob&password=Pa55word"), "Welcome, bob"));
        const std::string basket = b.Get("basket.asp");
        const char* kEach = "Please give the quantity as a whole number from 1 to 99.";
        const char* kGrams =
            "Please give the quantity as a whole number from 0 to 25000 g (0 removes the item).";
        for (const auto& [form, says] : std::vector<std::pair<std::string, std::string>>{
                 {"add=1&qty=97",
                  "A basket line holds at most 99 of a product: you have 3 Semi-skimmed milk 2 "
                  "pints already."},
                 {"add=3&qty=100", kEach},
                 {"add=3&qty=0", kEach},
                 {"add=3&qty=-2", kEach},
                 {"add=3&qty=two", kEach},
                 {"add=3&qty=1.5", kEach},
                 {"add=3&qty=1e2", kEach},
                 {"add=3&qty=9999999999", kEach},
                 {"add=2&qty=26", "Please give the quantity as a whole number from 1 to 25 kg."},
                 {"item=1&qty=100",
                  "Please give the quantity as a whole number from 0 to 99 (0 removes the item)."},
                 {"item=1&qty=x",
                  "Please give the quantity as a whole number from 0 to 99 (0 removes the item)."},
                 {"item=2&qty=25001", kGrams},
                 {"item=2&qty=-1", kGrams},
             }) {
            const std::string body = b.Post("basket.asp", form);
            EXPECT_TRUE(Has(body, says)) << form << "\n" << body;
        }
        EXPECT_EQ(b.Get("basket.asp"), basket);
        EXPECT_TRUE(Has(b.Post("basket.asp", "add=1&qty=96"), "value=\"99\""));
        std::string body = b.Post("basket.asp", "item=2&qty=400");
        EXPECT_TRUE(Has(body, "Mature cheddar: 400 g in your basket now.")) << body;
        EXPECT_TRUE(Has(body, "value=\"400\" aria-label=\"Quantity of Mature cheddar in g\""))
            << body;
        body = b.Post("basket.asp", "add=2&qty=25");
        EXPECT_TRUE(Has(body, "25 kg Mature cheddar added to your basket.")) << body;
        EXPECT_TRUE(Has(b.Post("basket.asp", "item=2&qty=25000"), "25000 g in your basket now."));
    });
}

// What the pages say in passing: a price per unit, a list asked for a page past its end,
// and the sign-in page of a customer already signed in (no sign-in, no "New here?").
TEST_F(ShopPagesTest, PricesPagesAndTheSignInPageReadRight) {
    Shop([&](Browser& b) {
        const struct {
            std::string page, shows, hides;
        } cases[] = {
            {"product.asp?id=1", "Price: 1.25 each", "per each"},
            {"product.asp?id=2", "Price: 4.00 per kg", "not available"},
            {"default.asp?page=9",
             "This list has no page 9. <a href=\"default.asp?page=1\">First page</a>",
             "Previous page"},
            {"search.asp?q=milk&page=3",
             "This list has no page 3. <a href=\"search.asp?q=milk&amp;page=1\">First page</a>",
             "Previous page"},
            {"login.asp", "<h1>Sign in</h1>", "Welcome"},
        };
        for (const auto& c : cases) {
            const std::string body = b.Get(c.page);
            EXPECT_TRUE(Has(body, c.shows)) << c.page << "\n" << body;
            EXPECT_FALSE(Has(body, c.hides)) << c.page << "\n" << body;
        }
        b.Post("login.asp", "user=nell&password=Sorrel");
        const std::string body = b.Get("login.asp");
        EXPECT_TRUE(Has(body, "<h1>Welcome</h1>")) << body;
        for (const char* offer : {">Sign in<", "New here?", "name=\"user\"", "name=\"postcode\""})
            EXPECT_FALSE(Has(body, offer)) << offer << "\n" << body;
    });
}

// A basket left with a promotion row that names no item of it (by an earlier checkout)
// mends itself: a new item takes a number past the row's, and the row goes.
TEST_F(ShopPagesTest, ABasketWithAStalePromotionRowMendsItself) {
    std::ofstream(folder_ / "stale.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var p = NewObject('Promo');\n"
           "p.BasketID = Session.basketId; p.PromoID = 99; p.PromoSetID = 1; p.PromoType = 1;\n"
           "p.ItemNo = 9; p.Quantity = 3; p.Discount = 1; p.DiscountQuantity = 1; p.Save(); %>";
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        b.Get("stale.asp");
        std::string body = b.Post("basket.asp", "add=3&qty=1");
        EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"remove\" value=\"10\">")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">12.75</span>")) << body;
        b.Get("stale.asp");
        body = b.Get("default.asp");
        EXPECT_FALSE(Has(body, "Your basket: buy 3")) << body;
        body = b.Get("basket.asp");
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">12.75</span>")) << body;
        EXPECT_TRUE(Has(b.PlaceOrder("1"), "your order 26 is placed"));
    });
}

// A rule's failure shows the shopper a short message and a way back, never its details.
TEST_F(ShopPagesTest, AFailureShowsAShortMessage) {
    std::ofstream(folder_ / "failing.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% Guarded(function () { Head('Cancel');\n"
           "NewObject('Order').CancelOrder(999, 4); }); %>";
    Shop([&](Browser& b) {
        const std::string body = b.Get("failing.asp");
        EXPECT_TRUE(Has(body, "Something went wrong on our side.")) << body;
        EXPECT_TRUE(Has(body, "<a href=\"default.asp\">Back to the shop</a>")) << body;
        for (const char* detail : {"Cancel</h1>", "Order", "failing.asp", "0x"})
            EXPECT_FALSE(Has(body.substr(body.find("<h1>")), detail)) << detail << "\n" << body;
    });
}

// An apostrophe in a login name reaches the rules as text, not as part of the path.
TEST_F(ShopPagesTest, ANameWithAnApostropheSignsIn) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=o%27brien%27+or+%27x&password=Kale"),
                        "The login name or password is wrong."));
        std::string body = b.Post("login.asp", "user=o%27brien&password=Kale");
        EXPECT_TRUE(Has(body, "Welcome, o&#39;brien") || Has(body, "Welcome, o'brien")) << body;
        // o'brien has no store yet: a page that says so leads to finding one, not to signing in.
        body = b.Get("product.asp?id=1");
        EXPECT_TRUE(Has(body,
                        "Please find your store by postcode before you shop. <a "
                        "href=\"login.asp\">Find your store</a>"))
            << body;
        EXPECT_FALSE(Has(body, ">Sign in</a>")) << body;
        body = b.Post("logout.asp", "");
        EXPECT_TRUE(Has(body, "You are signed out.")) << body;
        EXPECT_TRUE(Has(b.Get("basket.asp"), "Please sign in to use your basket."));
    });
}

// Store 1 has two slots, the second cheaper with fewer places (2 here): the customer may
// choose it, and only its places go down.
TEST_F(ShopPagesTest, CheckoutOffersEverySlotOfTheStore) {
    std::ofstream(folder_ / "twoplaces.asp")
        << "<!-- #include file=\"shop.inc\" -->\n<% var d = Stored('Delivery', "
           "'Delivery[@DeliveryID=20]'); d.SlotCount = 2; d.Save(); %>";
    Shop([&](Browser& b) {
        b.Get("twoplaces.asp");
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        std::string body = b.Get("checkout.asp");
        const std::size_t first = body.find("2026-12-20 10:00, delivery 4.95, 8 places left");
        const std::size_t second = body.find("2026-12-21 10:00, delivery 3.50, 2 places left");
        EXPECT_NE(first, std::string::npos) << body;
        EXPECT_NE(second, std::string::npos) << body;
        EXPECT_LT(first, second) << "the sooner slot comes first\n" << body;
        EXPECT_TRUE(Has(body, "<input type=\"radio\" name=\"slot\" value=\"20\">")) << body;

        EXPECT_TRUE(Has(b.PlaceOrder("20"), "your order 26 is placed"));
        b.Post("basket.asp", "add=1&qty=1");
        body = b.Get("checkout.asp");
        EXPECT_TRUE(Has(body, "delivery 4.95, 8 places left")) << body;
        EXPECT_TRUE(Has(body, "delivery 3.50, 1 place left")) << body;
        body = b.Get("orders.asp");
        EXPECT_TRUE(Has(body, "<td>26</td><td>placed</td>")) << body;
    });
}

// Orders lists every order of the signed-in customer, from earlier visits too, and no one
// else's: alice's placed order 21 can be cancelled, her delivered order 24 cannot.
TEST_F(ShopPagesTest, OrdersListsTheCustomersOrdersOfEveryVisit) {
    Shop([&](Browser& b) {
        b.Post("login.asp", "user=alice&password=Basil-Leaf");
        std::string body = b.Get("orders.asp");
        // Neither total is stored: 21's comes from its items (13.00 and 1.25) and its
        // slot's delivery (3.50); 24 has no items to count.
        EXPECT_TRUE(Has(body, "<td>21</td><td>placed</td><td class=\"money\">17.75</td>")) << body;
        EXPECT_TRUE(Has(body, "<td>24</td><td>delivered</td><td class=\"money\">not known</td>"))
            << body;
        EXPECT_LT(body.find("<td>24</td>"), body.find("<td>21</td>")) << "newest first\n" << body;
        EXPECT_TRUE(Has(body, "name=\"cancel\" value=\"21\"")) << body;
        EXPECT_FALSE(Has(body, "value=\"24\"")) << body;
        for (const char* other : {"<td>20</td>", "<td>22</td>", "<td>23</td>", "<td>25</td>"})
            EXPECT_FALSE(Has(body, other)) << other << "\n" << body;

        body = b.Post("orders.asp", "cancel=21");
        EXPECT_TRUE(Has(body, "<td>21</td><td>cancelled</td>")) << body;
        EXPECT_TRUE(
            Has(b.Post("orders.asp", "cancel=24"), "That order can no longer be cancelled."));
    });
}

// A checkout the rules refuse (here for want of the favourites' threshold, which only a
// checkout reads) says so and keeps the basket; the order record it leaves, marked failed,
// is not listed among the customer's orders.
TEST_F(ShopPagesTest, AFailedCheckoutIsNotListedAsAnOrder) {
    std::ofstream(folder_ / "nothreshold.asp")
        << "<!-- #include file=\"shop.inc\" -->\n"
           "<% Stored('Parameter', \"Parameter[@Name='FAVOURITE_THRESHOLD']\").Delete(); %>";
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        EXPECT_TRUE(Has(b.PlaceOrder("1"), "your order 26 is placed"));
        b.Post("basket.asp", "add=1&qty=1");
        b.Get("nothreshold.asp");
        std::string body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "Your order could not be placed; your basket is kept.")) << body;
        body = b.Get("orders.asp");
        EXPECT_TRUE(Has(body, "<td>26</td><td>placed</td>")) << body;
        EXPECT_FALSE(Has(body, "<td>27</td>")) << body;
        EXPECT_FALSE(Has(body, "failed")) << body;
    });
}

// The shop's script sources are not sent as files, and no other page may frame its pages.
TEST_F(ShopPagesTest, SourcesAreNotServedAndPagesNotFramed) {
    Shop([&](Browser& b) {
        b.Get("default.asp");  // shop.inc is named as an include
        for (const char* source : {"/shop/global.asa", "/shop/shop.inc", "/shop/Shop.Inc"}) {
            const std::string reply = Get(port_, source);
            EXPECT_EQ(StatusOf(reply), 404) << source << "\n" << reply;
            EXPECT_EQ(reply.find("Session_OnStart"), std::string::npos) << source;
            EXPECT_EQ(reply.find("function h("), std::string::npos) << source;
        }
        const std::string page = Get(port_, "/shop/default.asp");
        EXPECT_EQ(HeaderOf(page, "X-Frame-Options"), "DENY") << page;
        EXPECT_EQ(HeaderOf(page, "Content-Security-Policy"), "frame-ancestors 'none'") << page;
    });
}

// A change asked for in an address, as a link, a prefetch or another site's page would,
// changes nothing: the pages take changes from posted forms only.
TEST_F(ShopPagesTest, ChangesComeOnlyFromPostedForms) {
    Shop([&](Browser& b) {
        EXPECT_FALSE(Has(b.Get("login.asp?user=nell&password=Sorrel"), "Welcome, nell"));
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        const std::string basket = b.Get("basket.asp");
        for (const char* request : {"basket.asp?add=2&qty=3", "basket.asp?remove=1",
                                    "basket.asp?item=1&qty=9", "checkout.asp?go=1&slot=1"})
            b.Get(request);
        EXPECT_EQ(b.Get("basket.asp"), basket);
    });
}

// Signing in and signing out each give the visitor a new session id: an id held before
// (one that a page elsewhere planted in the browser, say) then finds a new visitor, not
// the customer.
TEST_F(ShopPagesTest, SigningInAndOutGiveTheVisitorANewSessionId) {
    Shop([&](Browser& b) {
        b.Get("login.asp");
        const std::string guest = b.SessionCookie();
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        const std::string customer = b.SessionCookie();
        EXPECT_NE(customer, guest);
        EXPECT_TRUE(Has(b.Get("basket.asp"), "Signed in as nell"));
        EXPECT_EQ(b.Sent("logout.asp", ""), "logout.asp?out=1");
        EXPECT_EQ(b.SessionCookie(), "") << "the cookie is dropped";
        EXPECT_TRUE(Has(b.Get("logout.asp?out=1"), "You are signed out."));
        for (const std::string& held : {guest, customer}) {
            Browser other(port_);
            other.SessionCookie() = held;
            EXPECT_TRUE(Has(other.Get("basket.asp"), "Please sign in to use your basket."));
        }
    });
}

// alice has no basket yet: she gets one in the store found for her postcode, found as a
// guest before signing in or once signed in. Her store, Riverside, has no delivery slots:
// the checkout says her order cannot be placed yet, and offers no slot to choose.
TEST_F(ShopPagesTest, ANewBasketIsInTheStoreFoundByPostcode) {
    Shop([&](Browser& b) {
        std::string body = b.Post("login.asp", "user=alice&password=Basil-Leaf");
        EXPECT_TRUE(Has(body, "Please find your store by postcode before you shop.")) << body;
        EXPECT_TRUE(Has(b.Post("login.asp", "postcode=CD3+4EF"), "Brenmoor Riverside delivers"));
        EXPECT_TRUE(Has(b.Post("login.asp", "user=alice&password=Basil-Leaf"), "Welcome, alice"));
        body = b.Post("basket.asp", "add=3&qty=2");
        EXPECT_TRUE(Has(body, "Red wine")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">13.00</span>")) << body;
        EXPECT_TRUE(Has(b.Post("checkout.asp", "go=1&slot=1"), "Please choose a delivery slot."));
        body = b.Get("checkout.asp");
        EXPECT_TRUE(Has(body,
                        "Brenmoor Riverside has no delivery slots open at the moment: your "
                        "order cannot be placed yet."))
            << body;
        EXPECT_FALSE(Has(body, "Delivery slot")) << body;
        EXPECT_FALSE(Has(body, "Place order")) << body;

        Browser obrien(port_);
        body = obrien.Post("login.asp", "user=o%27brien&password=Kale");
        EXPECT_TRUE(Has(body, "Please find your store by postcode before you shop.")) << body;
        body = obrien.Post("login.asp", "postcode=CD3+4EF");
        EXPECT_TRUE(Has(body, "Brenmoor Riverside delivers to CD3 4EF. Your basket is ready."))
            << body;
        EXPECT_FALSE(Has(body, "name=\"postcode\"")) << body;
        body = obrien.Post("basket.asp", "add=3&qty=1");
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">6.50</span>")) << body;
        obrien.Post("logout.asp", "");
        body = obrien.Post("login.asp", "user=o%27brien&password=Kale");
        EXPECT_TRUE(Has(body, "<a href=\"basket.asp\">Your basket</a>")) << "kept\n" << body;
    });
}

// fern's 2 milk at 2.00 carry her coupons: the product coupon takes 0.50 a unit off the
// item and 0.50 off the basket, the basket coupon 1.00 more.
TEST_F(ShopPagesTest, TheBasketCostsTheCustomersCoupons) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=fern&password=Fennel"), "Welcome, fern"));
        const std::string body = b.Get("basket.asp");
        EXPECT_TRUE(Has(body, "<td class=\"money\">3.00</td>")) << body;
        EXPECT_TRUE(Has(body, "<td>your coupon (1.00 off)</td>")) << body;
        EXPECT_TRUE(Has(body,
                        "Basket offers: <span class=\"basketoffers\">-1.50</span> (your coupon "
                        "included)"))
            << body;
        EXPECT_TRUE(Has(body, "Discount: <span class=\"discount\">2.50</span>")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">1.50</span>")) << body;
        const std::string checkout = b.Get("checkout.asp");
        EXPECT_TRUE(Has(checkout, "Discounts (already taken off the items; your coupon included)"))
            << checkout;
    });
}

// An offer for loyalty club members says so: evan is not in the club, so his basket's 10%
// off costs him nothing less, and the offer reads why.
TEST_F(ShopPagesTest, AClubOnlyOfferSaysItIsForClubMembers) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=evan&password=Chard"), "Welcome, evan"));
        const std::string body = b.Get("basket.asp");
        EXPECT_TRUE(Has(body, "<td>special offer for loyalty club members</td>")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">10.00</span>")) << body;
        EXPECT_TRUE(Has(b.Get("default.asp"),
                        "Semi-skimmed milk 2 pints: special offer for loyalty club members"));
    });
}

// fern's coupons take 2.50 off her first checkout (6.45 with the delivery) and are used up
// by it: her next basket of 2 milk costs in full (2.50, 7.45 with the delivery), and that
// checkout is placed as well.
TEST_F(ShopPagesTest, ACouponCustomerChecksOutAgainAtFullPrice) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=fern&password=Fennel"), "Welcome, fern"));
        std::string body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "your order 26 is placed")) << body;
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">6.45</td>")) << body;

        body = b.Post("basket.asp", "add=1&qty=2");
        EXPECT_TRUE(Has(body, "Discount: <span class=\"discount\">0.00</span>")) << body;
        EXPECT_TRUE(Has(body, "Total: <span class=\"total\">2.50</span>")) << body;
        body = b.PlaceOrder("1");
        EXPECT_TRUE(Has(body, "your order 27 is placed")) << body;
        EXPECT_TRUE(Has(body, "<td>Total to pay</td><td class=\"money total\">7.45</td>")) << body;
        body = b.Get("orders.asp");
        EXPECT_TRUE(Has(body, "<td>27</td><td>placed</td><td class=\"money\">7.45</td>")) << body;
        EXPECT_TRUE(Has(body, "<td>26</td><td>placed</td><td class=\"money\">6.45</td>")) << body;
    });
}

// Bad input gets a message on the page, changes nothing, and never reaches the page as
// markup.
TEST_F(ShopPagesTest, BadInputIsExplainedAndChangesNothing) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Get("basket.asp"), "Please sign in to use your basket."));
        EXPECT_TRUE(Has(b.Post("login.asp", "user=nell&password=Sorrel"), "Welcome, nell"));
        const std::string basket = b.Get("basket.asp");
        struct Case {
            const char* page;
            const char* form;  // null: a GET of the page
            const char* says;
        };
        for (const Case& c : std::vector<Case>{
                 {"search.asp?q=", nullptr, "Please type one or more words"},
                 {"search.asp?q=%22", nullptr, "Please type one or more words"},
                 {"search.asp?q=milk*", nullptr, "No products match &quot;milk*&quot;"},
                 {"search.asp?q=x%27)%20OR%20(%271%27%3D%271", nullptr, "No products match"},
                 {"search.asp?q=%3Cb%3Emilk", nullptr,
                  "No products match &quot;&lt;b&gt;milk&quot;"},
                 {"product.asp?id=99", nullptr, "There is no such product."},
                 {"product.asp?id=1%20or%201", nullptr, "There is no such product."},
                 {"login.asp", "postcode=ZZ9+9ZZ", "we do not deliver to ZZ9 9ZZ"},
                 {"login.asp", "postcode=%3Cb%3EAB1", "we do not deliver to &lt;b&gt;AB1"},
                 {"login.asp", "postcode=AB1+2XY", "Brenmoor High Street delivers to AB1 2XY"},
                 {"login.asp", "user=nell&password=sorrel", "login name or password is wrong"},
                 {"login.asp", "user=&password=Sorrel&signin=1", "Please give your login name."},
                 {"login.asp", "user=o%27brien&password=kale", "login name or password is wrong"},
                 {"basket.asp", "item=9&qty=0", "That item is not in your basket."},
                 {"basket.asp", "add=99&qty=1", "There is no such product."},
                 {"basket.asp", "remove=9", "That item is not in your basket."},
                 {"checkout.asp", "go=1", "Please choose a delivery slot."},
                 {"checkout.asp", "go=1&slot=x", "Please choose a delivery slot."},
                 {"checkout.asp", "go=1&slot=1%20or%201", "Please choose a delivery slot."},
                 {"orders.asp", "cancel=21", "There is no such order."},
             }) {
            const std::string body = c.form ? b.Post(c.page, c.form) : b.Get(c.page);
            EXPECT_TRUE(Has(body, c.says)) << c.page << " " << (c.form ? c.form : "") << "\n"
                                           << body;
            EXPECT_FALSE(Has(body, "<b>")) << c.page;
        }
        EXPECT_EQ(b.Get("basket.asp"), basket);
    });
}

// Each table file of the shop's data: when it was last written, and what it holds.
std::map<fs::path, std::pair<fs::file_time_type, std::string>> Tables(const fs::path& data) {
    std::map<fs::path, std::pair<fs::file_time_type, std::string>> tables;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        tables[entry.path()] = {entry.last_write_time(),
                                std::string(std::istreambuf_iterator<char>(in), {})};
    }
    return tables;
}

// A view costs the basket every time but writes only costs that differ from those stored:
// fern's basket is stored without any, a change of quantity makes new ones.
TEST_F(ShopPagesTest, AViewSavesTheBasketOnlyWhenItsCostsChange) {
    Shop([&](Browser& b) {
        EXPECT_TRUE(Has(b.Post("login.asp", "user=fern&password=Fennel"), "Welcome, fern"));
        auto tables = Tables(data_);
        const std::string view = b.Get("basket.asp");
        EXPECT_TRUE(Has(view, "Total: <span class=\"total\">1.50</span>")) << view;
        EXPECT_NE(Tables(data_), tables);
        tables = Tables(data_);
        EXPECT_EQ(b.Get("basket.asp"), view);
        EXPECT_EQ(Tables(data_), tables);

        const std::string changed = b.Post("basket.asp", "item=1&qty=3");
        EXPECT_TRUE(Has(changed, "Total: <span class=\"total\">3.00</span>")) << changed;
        EXPECT_NE(Tables(data_), tables);
        tables = Tables(data_);
        const std::string again = b.Get("basket.asp");
        EXPECT_TRUE(Has(again, "Total: <span class=\"total\">3.00</span>")) << again;
        EXPECT_EQ(Tables(data_), tables);
    });
}

// The sync page hosts the control through the host's script, and queues the promotions
// of the signed-in customer's basket.
TEST_F(ShopPagesTest, TheSyncPageHostsTheControl) {
    Shop([&](Browser& b) {
        const std::string body = b.Get("sync.asp");
        for (const char* part :
             {"<script src=\"/.control/control.js\"></script>",
              "<object id=\"control\" classid=\"clsid:A19DBF95-DC79-478A-80D2-9CE08BCB3361\" "
              "hidden>",
              "var basketId = 0;"})
            EXPECT_TRUE(Has(body, part)) << part << "\n" << body;
        b.Post("login.asp", "user=nell&password=Sorrel");
        EXPECT_TRUE(Has(b.Get("sync.asp"), "var basketId = 11;"));
    });
}

}  // namespace
}  // namespace Brenmoor::ZORRuntime
