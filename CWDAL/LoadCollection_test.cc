// The object XML loader against the test plug-in: elements from rows (attribute order,
// nulls, table properties), row numbers for position conditions in row reads and block
// reads, and the tables it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "CWDAL/CObjectComposer.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Text/Text.h"
#include "Plinth/CForwardOnlyString.h"

namespace Brenmoor::Strata {
namespace {

using Log = std::vector<std::u16string>;

class LoadCollectionTest : public Testing::RecordingTest {
protected:
    // The product ids of the elements of a text, in order.
    static std::vector<std::u16string> Ids(const std::u16string& xml) {
        std::vector<std::u16string> ids;
        for (size_t at = xml.find(u"ProductID=\""); at != std::u16string::npos;
             at = xml.find(u"ProductID=\"", at + 1)) {
            const size_t start = at + 11;
            ids.push_back(xml.substr(start, xml.find(u'"', start) - start));
        }
        return ids;
    }
    void AddProducts(int count) {
        Testing::RecordingTableData& products = AddTable(u"Shop", u"Product");
        for (int i = 1; i <= count; ++i) {
            const std::u16string id = Platform::Utf8ToWide(std::to_string(i));
            AddRow(products, {nullptr, nullptr, nullptr, nullptr, nullptr, u"1", id.c_str(),
                              nullptr, nullptr, u"0", u"t", nullptr});
        }
    }
};

TEST_F(LoadCollectionTest, ElementsFollowTheColumnsThenTheTableProperties) {
    store_->capabilities = 0x0F;
    Testing::RecordingTableData& orders = AddTable(u"Shop", u"Order");
    AddRow(orders, {nullptr, u"3", u"a<b & 'c'", u"9", u"2024-01-02 03:04:05", u"12.5"});
    // A column the schema does not know is not read.
    orders.columns.push_back({u"extra", VT_BSTR});
    orders.rows[0].push_back(CoreLibrary::CVariant(u"x"));
    orders.properties[u"Revision"] = CoreLibrary::CVariant(static_cast<LONG>(7), VT_I4);
    EXPECT_EQ(Testing::ReadObjects(u"Shop/Order[@OrderID=9]"),
              u"<Order xmlns:das=\"urn:1\" das:state=\"5\" CustomerID=\"3\" "
              u"Note=\"a&lt;b &amp; &apos;c&apos;\" OrderID=\"9\" Placed=\"2024-01-02 03:04:05\" "
              u"Total=\"12.5\" Revision=\"7\"/>\r\n");
}

TEST_F(LoadCollectionTest, PositionsCountTheRowsOfRowAndBlockReads) {
    AddProducts(40);
    struct Case {
        LONG capabilities;
        const char16_t* path;
        bool deep, single;
        std::vector<std::u16string> ids;
    } cases[] = {
        {0x0F, u"Shop/Product[position()>37]", false, false, {u"38", u"39", u"40"}},
        {0x0F, u"Shop/Product[position()=1][position()=2]", false, false, {}},
        {0x0F, u"Shop/Product[position()>1]", false, true, {}},
        {0x0F, u"Shop/Product[position()<2]", false, true, {u"1"}},
        // An object without relationships reads deep as it reads shallow.
        {0x0F, u"Shop/Product[position()=2]", true, false, {u"2"}},
        {0x2F, u"Shop/Product[position()>=16][position()<=17]", false, false, {u"16", u"17"}},
        {0x2F, u"Shop/Product[position()>39]", false, false, {u"40"}},
        {0x2F, u"Shop/Product[position()>1]", false, true, {}},
    };
    for (const Case& c : cases) {
        store_->capabilities = c.capabilities;
        EXPECT_EQ(Ids(Testing::ReadObjects(c.path, c.deep, c.single)), c.ids)
            << Platform::WideToUtf8(c.path);
    }
    store_->log.clear();
    Testing::ReadObjects(u"Shop/Product");
    EXPECT_EQ(std::count(store_->log.begin(), store_->log.end(), u"GetRecords(16)"), 3);
    // A window ends the read at its last row: rows 16 and 17 of 40 cost two blocks, or
    // seventeen rows of a row read.
    for (const auto& [capabilities, call, count] :
         {std::tuple{0x2F, u"GetRecords(16)", 2}, std::tuple{0x0F, u"MoveNext()", 17}}) {
        store_->capabilities = capabilities;
        store_->log.clear();
        EXPECT_EQ(Ids(Testing::ReadObjects(u"Shop/Product[position()>=16][position()<18]")),
                  (std::vector<std::u16string>{u"16", u"17"}));
        EXPECT_EQ(std::count(store_->log.begin(), store_->log.end(), call), count)
            << Platform::WideToUtf8(call);
    }
}

TEST_F(LoadCollectionTest, TablesItCannotRead) {
    store_->capabilities = 0x0F;
    // A table the store does not hold does not open: nothing, and no error.
    EXPECT_EQ(Testing::ReadObjects(u"Shop/Address"), u"");
    Testing::RecordingTableData& addresses = AddTable(u"Shop", u"Address");
    AddRow(addresses, {u"1", u"AB1", u"High St"});
    addresses.columns[1].name = u"";
    const Testing::Thrown thrown = Testing::Catch([&] { Testing::ReadObjects(u"Shop/Address"); });
    EXPECT_EQ(thrown.number, 8970);
    EXPECT_EQ(thrown.description, Testing::Message(u"Column 1 has no Name"));
}

// A deep read loads each child table once per level: the parent rows of a level filter
// the table already open (a table store keeps it loaded) instead of each opening it.
TEST_F(LoadCollectionTest, ADeepReadOpensEachChildTableOncePerLevel) {
    // Appends a row given by column name.
    auto add = [](Testing::RecordingTableData& table,
                  const std::map<std::u16string, std::u16string>& values) {
        std::vector<const char16_t*> texts(table.columns.size(), nullptr);
        for (size_t i = 0; i < table.columns.size(); ++i) {
            auto found = values.find(table.columns[i].name);
            if (found != values.end()) texts[i] = found->second.c_str();
        }
        AddRow(table, texts);
    };
    store_->capabilities = 0x0F;
    add(AddTable(u"Shop", u"Customer"), {{u"cust_id", u"1"}, {u"cust_name", u"Ann"}});
    Testing::RecordingTableData& orders = AddTable(u"Shop", u"Order");
    Testing::RecordingTableData& lines = AddTable(u"Shop", u"OrderLine");
    Testing::RecordingTableData& products = AddTable(u"Shop", u"Product");
    AddTable(u"Shop", u"Address");
    AddTable(u"Shop", u"Receipt");
    for (const std::u16string id : {u"1", u"2", u"3"}) {
        add(orders, {{u"order_id", id}, {u"cust_id", u"1"}, {u"addr_id", u"1"}});
        add(products, {{u"prod_id", id}});
        for (const std::u16string line : {u"1", u"2"})
            add(lines, {{u"order_id", id}, {u"line_no", line}, {u"prod_id", id}});
    }
    const std::u16string xml = Testing::ReadObjects(u"Shop/Customer[@CustomerID=1]", true);
    size_t read = 0;
    for (size_t at = xml.find(u"<OrderLine "); at != std::u16string::npos;
         at = xml.find(u"<OrderLine ", at + 1))
        ++read;
    EXPECT_EQ(read, 6u);
    for (const std::u16string table :
         {u"tblOrder", u"tblOrderLine", u"tblProduct", u"tblAddress", u"tblReceipt"}) {
        const auto opens =
            std::count(store_->log.begin(), store_->log.end(), u"Open(shop," + table + u")");
        const auto selects =
            std::count_if(store_->log.begin(), store_->log.end(), [&](const std::u16string& line) {
                return line.rfind(u"Execute(", 0) == 0 &&
                       line.find(u"FROM " + table + u" ") != std::u16string::npos;
            });
        EXPECT_EQ(opens + selects, 1) << Platform::WideToUtf8(table);
    }
}

}  // namespace
}  // namespace Brenmoor::Strata
