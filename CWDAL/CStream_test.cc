// The revision stream: the decision table with its worked numbers, the elements each
// decision writes, the trailer, and revision tables it refuses.
#include "CWDAL/CStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Plinth/CForwardOnlyString.h"

namespace Brenmoor::Strata {
namespace {

TEST(RevisionDecision, TheWorkedNumbers) {
    struct Case {
        LONG inserted, updated, deleted, requested;
        RevisionAction action;
    } cases[] = {
        {12, 12, -1, 10, RevisionAction::Insert}, {5, 11, -1, 10, RevisionAction::Update},
        {5, 9, -1, 10, RevisionAction::None},     {5, 7, 12, 10, RevisionAction::Delete},
        {5, 5, 8, 10, RevisionAction::None},  // deleted before the client's revision
        {15, 15, 12, 13, RevisionAction::Update}, {15, 15, 12, 11, RevisionAction::Insert},
        {5, 9, -1, -1, RevisionAction::Insert},  // no revision: every live row
        {5, 7, 12, -1, RevisionAction::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decide(c.inserted, c.updated, c.deleted, c.requested), c.action)
            << c.inserted << " " << c.updated << " " << c.deleted << " " << c.requested;
}

class StreamTest : public Testing::RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        store_->capabilities = 0x0F;
    }
    // The revision table of orders: the stamps, then value and stamp columns per alias.
    Testing::RecordingTableData& RevisionTable(const char16_t* name) {
        Testing::RecordingTableData& table = store_->tables[name];
        for (const char16_t* stamp : {u"RSInsert", u"RSUpdate", u"RSDelete"})
            table.columns.push_back({stamp, VT_I4});
        for (const Testing::FixtureColumn& c :
             Testing::ObjectColumns(Testing::FixtureObject(u"Shop", u"Order"))) {
            table.columns.push_back({c.alias, MetaLibrary::CDataType::GetVarType(c.typeCode)});
            table.columns.push_back({u"RS" + c.alias, VT_I4});
        }
        table.properties[u"Revision"] = CoreLibrary::CVariant(static_cast<LONG>(20), VT_I4);
        return table;
    }
};

TEST_F(StreamTest, RowsBecomeInsertsUpdatesAndDeletesThenTheTrailer) {
    Testing::RecordingTableData& table = RevisionTable(u"Order\\\\CustomerID=7");
    // Stamps; then addr_id, cust_id, note, order_id, placed, total, each with its stamp.
    AddRow(table, {u"12", u"12", u"-1", u"1", u"12", u"7", u"12", u"new", u"12", u"1", u"12",
                   u"2024-03-01 10:00:00", u"12", u"5", u"12"});
    AddRow(table, {u"5", u"11", u"-1", nullptr, u"5", u"7", u"5", u"gift", u"11", u"2", u"5",
                   u"2024-03-01 10:00:00", u"5", u"6", u"5"});
    AddRow(table, {u"5", u"9", u"-1", u"1", u"5", u"7", u"5", nullptr, u"5", u"3", u"5",
                   u"2024-03-01 10:00:00", u"5", u"7", u"9"});
    AddRow(table, {u"5", u"5", u"12", u"1", u"5", u"7", u"5", u"x", u"5", u"4", u"5",
                   u"2024-03-01 10:00:00", u"5", u"8", u"5"});
    EXPECT_EQ(Testing::ReadObjects(u"Shop/Customer[@CustomerID=7]/Orders[@Revision=10]"),
              u"<Order xmlns:das=\"urn:1\" das:state=\"6\" AddressID=\"1\" CustomerID=\"7\" "
              u"Note=\"new\" OrderID=\"1\" Placed=\"2024-03-01 10:00:00\" Total=\"5\"/>\r\n"
              // An update carries the keys, the nullable properties and what changed since.
              u"<Order xmlns:das=\"urn:1\" das:state=\"7\" Note=\"gift\" OrderID=\"2\"/>\r\n"
              u"<Order xmlns:das=\"urn:1\" das:state=\"1\" OrderID=\"4\"/>\r\n"
              u"<Order xmlns:das=\"urn:1\" das:state=\"7\" CustomerID=\"7\" Revision=\"20\"/>\r\n");
    // An empty table still ends with the trailer and the store's revision.
    table.rows.clear();
    EXPECT_EQ(Testing::ReadObjects(u"Shop/Customer[@CustomerID=7]/Orders[@Revision=25]"),
              u"<Order xmlns:das=\"urn:1\" das:state=\"7\" CustomerID=\"7\" Revision=\"20\"/>\r\n");
}

TEST_F(StreamTest, RevisionTablesItRefuses) {
    Testing::RecordingTableData& table = RevisionTable(u"Order\\\\CustomerID=7");
    AddRow(table, {u"1", u"1", u"-1", nullptr, nullptr, u"7"});
    table.rows[0][0] = CoreLibrary::CVariant(u"x");
    Testing::Thrown thrown = Testing::Catch(
        [&] { Testing::ReadObjects(u"Shop/Customer[@CustomerID=7]/Orders[@Revision=1]"); });
    EXPECT_EQ(thrown.number, 512);  // a stamp that is no number

    table.columns.erase(table.columns.begin() + 1);
    thrown = Testing::Catch(
        [&] { Testing::ReadObjects(u"Shop/Customer[@CustomerID=7]/Orders[@Revision=1]"); });
    EXPECT_EQ(thrown.number, 8975);
    EXPECT_EQ(thrown.description, Testing::Message(u"Field Not Found: RSUpdate"));

    // A table that is not there does not open.
    store_->capabilities = 0x1F;
    thrown = Testing::Catch(
        [&] { Testing::ReadObjects(u"Shop/Customer[@CustomerID=8]/Orders[@Revision=1]"); });
    EXPECT_EQ(thrown.number, 8962);
    EXPECT_EQ(thrown.description, Testing::Message(u"Required table was not openned"));
}

}  // namespace
}  // namespace Brenmoor::Strata
