// The test plug-in library that the data source tests stand on: reached through the data
// source manager, it answers the mask the test sets and logs each call on its tables.
#include <gtest/gtest.h>

#include "CWDAL/testdata/StrataTesting.h"

namespace Brenmoor::Strata {
namespace {

using CoreLibrary::CVariant;
using Log = std::vector<std::u16string>;
using RecordingPlugin = Testing::RecordingTest;

TEST_F(RecordingPlugin, ServesItsTablesThroughTheManager) {
    store_->capabilities = 0x6;
    Conduit::CAbcDatasourcePlugin* plugin = Conduit::GetDatasourcePlugin(u"DCServer");
    EXPECT_EQ(plugin->GetCapabilities(), 0x6);

    Testing::RecordingTableData& customers = AddTable(u"Shop", u"Customer");
    AddRow(customers, {u"7", u"Ann", nullptr});
    AddRow(customers, {u"8", u"O'Brien", u"ob@example.com"});
    Conduit::CTablePtr table = plugin->CreateTable();
    ASSERT_FALSE(table->Open(u"shop", u"tblNone"));
    ASSERT_TRUE(table->Open(u"shop", u"tblCustomer"));
    table->AddNew();
    CVariant name(u"Cy");
    table->SetFieldValue(1, name);
    table->Update();
    // The counter numbered itself; the new row is current.
    CVariant id;
    table->GetFieldValue(0, id);
    EXPECT_EQ(static_cast<LONG>(id), 1);

    // Filtered moves see matching rows only; a null field meets no condition.
    table->Filter(u"cust_name>'B' AND cust_email!='x'");
    EXPECT_FALSE(table->IsEOF());
    table->MoveNext();
    EXPECT_TRUE(table->IsEOF());

    EXPECT_EQ(store_->log, (Log{u"Open(shop,tblNone)", u"Open(shop,tblCustomer)", u"AddNew()",
                                u"SetFieldValue(1,Cy)", u"Update()", u"GetFieldValue(0)",
                                u"Filter(cust_name>'B' AND cust_email!='x')", u"IsEOF()",
                                u"MoveNext()", u"IsEOF()"}));
    EXPECT_EQ(customers.rows.size(), 3u);
}

}  // namespace
}  // namespace Brenmoor::Strata
