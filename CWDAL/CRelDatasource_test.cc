// The relational data source against the test plug-in: the table calls and texts of every
// kind of read up to the table it hands over, and the writes with what they read back.
#include "CWDAL/CRelDatasource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/TableReader.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Plinth/CForwardOnlyString.h"

namespace Brenmoor::Strata {
namespace {

using Log = std::vector<std::u16string>;
using Testing::Message;

// What a read handed over: the object, the flags, the position conditions and whether the
// table is on a row.
struct Handed {
    std::u16string object;
    bool revision, deep, single, bulk;
    size_t positions;
    // False unless the reader saw an open table that was not at its end. ProcessRevisions stores
    // false here without asking the table, so the value says nothing about revision reads.
    bool onRow;
    bool operator==(const Handed&) const = default;
};

// Stands in for the rows' real consumer and keeps the arguments of the hand-over. Its questions to
// the table are logged by the store as well, so the IsOpen() and IsEOF() entries in the expected
// read logs come from here.
class RecordingReader : public CTableReader {
public:
    void ProcessData(CoreLibrary::CForwardOnlyXML*, const CMetaObject& object, CKeyMap&,
                     Conduit::CTablePtr& table, const CPositionList& positions, bool deep,
                     bool single, bool bulk) override {
        // The && stops at a closed table: an open one logs IsOpen() and IsEOF(), a closed one
        // IsOpen() alone. Swapping the operands would change the expected logs of the tests.
        handed.push_back({object.getName().c_str(), false, deep, single, bulk, positions.size(),
                          table->IsOpen() && !table->IsEOF()});
    }
    void ProcessRevisions(CoreLibrary::CForwardOnlyXML*, const CMetaObject& object, CKeyMap&,
                          Conduit::CTablePtr&, bool deep, bool single) override {
        // Leaves the table alone, so a revision read logs its Execute and nothing after it. The
        // bulk flag and the position count are not passed to this method and are stored as false
        // and 0.
        handed.push_back({object.getName().c_str(), true, deep, single, false, 0, false});
    }
    // Grows over all reads of a test. Clearing store_->log does not empty it, so an expected list
    // has to cover the reads made before the clear too.
    std::vector<Handed> handed;
};

class DatasourceTest : public Testing::RecordingTest {
protected:
    // The key map of an object path.
    CKeyMap Keys(const char16_t* path) {
        CXPathProcessor processor;
        processor.Load(path, schemas_, true, false);
        // Returned by value, so the keys outlive the local processor.
        return processor.GetKeys();
    }
    void ReadKeyed(const char16_t* model, const char16_t* object, const char16_t* query,
                   const char16_t* path, bool single = false) {
        // A named copy is needed because ReadKeyed of the data source takes the map by non-const
        // reference.
        CKeyMap keys = Keys(path);
        auto source = CreateDatasource(model, u"", &reader_);
        source->ReadKeyed(&writer_, model, object, query, keys, false, single);
    }
    void ReadRelation(const char16_t* path) {
        CXPathProcessor processor;
        processor.Load(path, schemas_, true, false);
        // The path must end in a relationship step, such as "/Orders"; the pointer is dereferenced
        // unchecked. The processor also has to live through the read, which works on its key map
        // by reference.
        CMetaRelationship& relationship = *processor.GetRelationship();
        auto source = CreateDatasource(u"", u"dcserver", &reader_);
        source->ReadRelation(&writer_, processor.GetModelName().c_str(),
                             *relationship.getParentObject(), relationship, processor.GetKeys(),
                             true);
    }
    CValueMap Write(const char16_t* model, const char16_t* object, const CValueMap& values,
                    LONG type, const char16_t* relationship = nullptr) {
        // With a relationship, the object named here is the parent and the written row belongs to
        // the relationship's child. The data source is new on each call, so no write table is
        // carried over from one call to the next; a test of reuse has to hold its own data source.
        // Writes need no reader, hence the nullptr.
        const CMetaObject& o = Testing::FixtureObject(model, object);
        CRelDatasource source(u"dcserver", nullptr);
        return source.Write(values, o, relationship ? o.getRelationship(relationship) : nullptr,
                            type);
    }

    MetaLibrary::CSchemaSingleton schemas_;
    // Shared by the data sources a test creates through the helpers, so its list shows their reads
    // in call order.
    RecordingReader reader_;
    CoreLibrary::CForwardOnlyString buffer_;
    CoreLibrary::CForwardOnlyXML writer_;
};

// The same key path is read under two capability masks: with 0xF the rows come by Open and Filter,
// with 0x3F by one SELECT.
TEST_F(DatasourceTest, KeyReadsFilterOrSelectByTheCapabilityMask) {
    Testing::RecordingTableData& customers = AddTable(u"Shop", u"Customer");
    // The values stand in column order: cust_id, cust_email, cust_name. The row meets both
    // conditions of the path below, 3>2 and the name with its quote, so the filtered table is on a
    // row.
    AddRow(customers, {u"3", nullptr, u"O'Brien"});
    // Colour is no property of Customer and drops out of the filter and the WHERE. The position
    // condition never reaches the store either; it is handed to the reader, which counts 1.
    const char16_t* path =
        u"Shop/Customer[@Name=\"O'Brien\"][@CustomerID>2][@Colour='red'][position()<3]";

    store_->capabilities = 0xF;
    ReadKeyed(u"Shop", u"Customer", u"", path, true);
    // A position alone leaves no condition for the store, yet keys were given, so Filter is still
    // called with an empty text. The Read below has no keys and logs no Filter at all.
    ReadKeyed(u"Shop", u"Customer", u"", u"Shop/Customer[position()>1]");
    // Kept for the second half of the test: its next read follows the changed mask, so the choice
    // between Filter and SELECT is not fixed when the data source is made.
    auto source = CreateDatasource(u"Shop", u"", &reader_);
    source->Read(&writer_, u"Shop", u"Customer", u"", true);
    // The two texts quote differently: Filter puts the number in quotes, cust_id>'2', while the
    // SELECT further down has cust_id>2. Both double the quote inside O'Brien.
    EXPECT_EQ(store_->log,
              (Log{u"Open(shop,tblCustomer)", u"Filter(cust_id>'2' AND cust_name='O''Brien')",
                   u"IsOpen()", u"IsEOF()", u"Open(shop,tblCustomer)", u"Filter()", u"IsOpen()",
                   u"IsEOF()", u"Open(shop,tblCustomer)", u"IsOpen()", u"IsEOF()"}));

    store_->log.clear();
    store_->capabilities = 0x3F;
    ReadKeyed(u"Shop", u"Customer", u"", path);
    source->Read(&writer_, u"Shop", u"Customer", u"", false);
    EXPECT_EQ(
        store_->log,
        (Log{u"Execute(shop,SELECT tblCustomer.cust_id, tblCustomer.cust_email, "
             u"tblCustomer.cust_name FROM tblCustomer WHERE cust_id>2 AND cust_name='O''Brien')",
             u"IsOpen()",
             u"Execute(shop,SELECT tblCustomer.cust_id, tblCustomer.cust_email, "
             u"tblCustomer.cust_name FROM tblCustomer)",
             u"IsOpen()"}));
    // Five reads, from before and after the log was cleared. Of these the fourth alone is bulk:
    // the keyed read that went by SELECT. The last two tables are not open after Execute, so onRow
    // is false.
    EXPECT_EQ(reader_.handed,
              (std::vector<Handed>{{u"Customer", false, false, true, false, 1, true},
                                   {u"Customer", false, false, false, false, 1, true},
                                   {u"Customer", false, true, false, false, 0, true},
                                   {u"Customer", false, false, false, true, 1, false},
                                   {u"Customer", false, false, false, false, 0, false}}));
}

TEST_F(DatasourceTest, RelationReadsSelectWhateverTheMask) {
    // The mask under which a keyed read uses Open and Filter; a relationship read runs a SELECT
    // all the same.
    store_->capabilities = 0xF;
    // The parent's key becomes a condition on the child's column: CustomerID=7 turns into
    // cust_id=7 on tblOrder. In the next read Site='x' turns into item_site='x', quoted because it
    // is text.
    ReadRelation(u"Shop/Customer[@CustomerID=7]/Orders");
    ReadRelation(u"Quirks/Batch[@BatchID=1][@Site='x']/Items");
    EXPECT_EQ(
        store_->log,
        (Log{u"Execute(shop,SELECT tblOrder.addr_id, tblOrder.cust_id, tblOrder.note, "
             u"tblOrder.order_id, tblOrder.placed, tblOrder.total FROM tblOrder WHERE cust_id=7)",
             u"IsOpen()",
             u"Execute(quirks,SELECT tblItem.item_batch, tblItem.item_no, tblItem.item_site "
             u"FROM tblItem, tblItem, tblBatchItem WHERE item_batch=1 AND item_site='x' AND "
             u"tblBatch.batch_id = tblItem.item_batch AND tblBatch.site = tblItem.item_site)",
             u"IsOpen()"}));
    // The object handed over is the relationship's child, whose rows were read, not the parent
    // named in the path.
    EXPECT_EQ(reader_.handed,
              (std::vector<Handed>{{u"Order", false, true, false, false, 0, false},
                                   {u"Item", false, true, false, false, 0, false}}));
}

TEST_F(DatasourceTest, CommandsTakeTheirParametersFromTheKeys) {
    // Search names CustomerID twice, so it is appended twice, in text order around Customer, which
    // has no key and goes in as null. CustomerID has to be replaced before Customer, or its first
    // eight letters would match the shorter name and leave "ID" behind the "?". Named runs a
    // procedure, whose parameters follow the schema's order instead.
    ReadKeyed(u"Shop", u"Customer", u"Search", u"Shop/Customer[@CustomerID=7]");
    ReadKeyed(u"Shop", u"Customer", u"Named", u"Shop/Customer[@Name='Ann']");
    EXPECT_EQ(
        store_->log,
        (Log{u"AppendParameter(CustomerID,7,1,value)", u"AppendParameter(Customer,,1,null)",
             u"AppendParameter(CustomerID,7,1,value)", u"SetTimeout(15)",
             u"Command(shop,SELECT * FROM tblCustomer WHERE cust_id=? OR cust_name=? OR "
             u"cust_id=?)",
             u"IsOpen()", u"AppendParameter(Name,Ann,1,value)", u"AppendParameter(Email,,1,null)",
             u"Command(shop,spCustomerByName)", u"IsOpen()"}));

    struct Case {
        const char16_t* query;
        const char16_t* text;
    } cases[] = {
        {u"BadDirection", u"Direction unknown for Parameter (OddityID) of model (Quirks)"},
        {u"BadType", u"Data Type Unknown Parameter: OddityID"},
    };
    for (const Case& c : cases) {
        const Testing::Thrown thrown = Testing::Catch(
            [&] { ReadKeyed(u"Quirks", u"Oddity", c.query, u"Quirks/Oddity[@OddityID=1]"); });
        // Both schema errors carry 8976, so the text is what tells them apart.
        EXPECT_EQ(thrown.number, 8976);
        EXPECT_EQ(thrown.description, Message(c.text));
    }
}

TEST_F(DatasourceTest, RevisionReadsNameTheirTableByTheKeys) {
    // No customer is given, so the relationship key enters the table name as "null". The name is
    // built from the object, the query id and the keys, parted by backslashes; the empty query id
    // leaves two in a row: Order\\CustomerID=null. The Revision key selects this table and adds no
    // condition, while Total in the next read becomes WHERE total>1.
    ReadKeyed(u"Shop", u"Order", u"", u"Shop/Customer/Orders[@Revision=3]");
    ReadKeyed(u"Shop", u"Order", u"",
              u"Shop/Customer[@CustomerID=7]/Orders[@Revision=3][@Total>1]");
    EXPECT_EQ(store_->log,
              (Log{u"Execute(revisions,SELECT * FROM Order\\\\CustomerID=null)",
                   u"Execute(revisions,SELECT * FROM Order\\\\CustomerID=7 WHERE total>1)"}));
    EXPECT_EQ(reader_.handed,
              (std::vector<Handed>{{u"Order", true, false, false, false, 0, false},
                                   {u"Order", true, false, false, false, 0, false}}));

    // Key values never lead out of the revision table's name.
    store_->log.clear();
    // The single quotes belong to the path's syntax; the values are .. and a\b and a/b and x..y.
    // The last shows that two dots are refused inside a longer value too.
    for (const char16_t* site : {u"'..'", u"'a\\b'", u"'a/b'", u"'x..y'"}) {
        const std::u16string path =
            std::u16string(u"Quirks/Batch[@BatchID=1][@Site=") + site + u"]/Items[@Revision=1]";
        const Testing::Thrown thrown =
            Testing::Catch([&] { ReadKeyed(u"Quirks", u"Item", u"", path.c_str()); });
        EXPECT_EQ(thrown.number, 8974);
    }
    // The refusal comes before the store is asked for anything.
    EXPECT_TRUE(store_->log.empty());
}

TEST_F(DatasourceTest, ReadsThatCannotStart) {
    struct Case {
        const char16_t *model, *object, *query, *path, *plugin;
        CTableReader* reader;
        LONG number;
        const char16_t* text;
    } cases[] = {
        {u"Shop", u"Customer", u"", u"Shop/Customer", u"nosuch", &reader_, 8975,
         u"Unknown Data Source CAbcTable [nosuch]"},
        {u"Shop", u"Customer", u"", u"Shop/Customer[@Revision=2]", u"", &reader_, 8976,
         u"Unknown Data source []"},
        {u"Quirks", u"Keyless", u"NoSelect", u"Quirks/Keyless", u"", &reader_, 8965,
         u"Data Connection for Query [NoSelect] of Object [Keyless] in Model [Quirks] Not Found"},
        {u"Shop", u"Nobody", u"", u"Shop/Customer", u"", &reader_, 8965,
         u"Object does not exist in this model, or object name not found"},
        {u"Shop", u"Customer", u"", u"Shop/Customer", u"", nullptr, 8979,
         u"No reader for the rows of a read"},
    };
    for (const Case& c : cases) {
        const Testing::Thrown thrown = Testing::Catch([&] {
            // The keys come from c.path but the read uses c.object, so the Nobody case carries
            // valid Customer keys and fails on the object name.
            CKeyMap keys = Keys(c.path);
            // Created inside the lambda, so an error is caught whether creating the data source or
            // reading raises it.
            auto source = CreateDatasource(c.model, c.plugin, c.reader);
            source->ReadKeyed(&writer_, c.model, c.object, c.query, keys, false, false);
        });
        EXPECT_EQ(thrown.number, c.number);
        EXPECT_EQ(thrown.description, Message(c.text));
    }
    // Holds for the missing reader as well: that read stops before a table is opened, not when its
    // rows are due.
    EXPECT_TRUE(store_->log.empty());
}

TEST_F(DatasourceTest, AWriteThePlugInCannotDoIsRefused) {
    // The table exists, so a refusal can come from the mask alone.
    AddTable(u"Shop", u"Customer");
    struct Case {
        // Each mask lacks a single bit of 0x3F: 0x2 for insert, 0x4 for update, 0x8 for delete,
        // giving 0x3D, 0x3B and 0x37. These bits are not the write types, which are 2, 3 and 4.
        LONG mask, type;
        const char16_t* text;
    } cases[] = {
        {0x3F & ~0x2, commitInsert,
         u"Insert attempted against datasource incapable of insertion. Object(Customer) "
         u"Model(Shop)"},
        {0x3F & ~0x4, commitUpdate,
         u"Update attempted against datasource incapable of updates. Object(Customer) Model(Shop)"},
        {0x3F & ~0x8, commitDelete,
         u"Delete attempted against datasource incapable of deletion. Object(Customer) "
         u"Model(Shop)"},
    };
    for (const Case& c : cases) {
        store_->capabilities = c.mask;
        const Testing::Thrown thrown = Testing::Catch([&] {
            Write(u"Shop", u"Customer", {{u"customerid", u"7"}, {u"name", u"A"}}, c.type);
        });
        EXPECT_EQ(thrown.number, 8979);
        EXPECT_EQ(thrown.description, Message(c.text));
    }
    EXPECT_TRUE(store_->log.empty());
}

TEST_F(DatasourceTest, WritesGiveBackTheKeysTheStoreHolds) {
    Testing::RecordingTableData& orders = AddTable(u"Shop", u"Order");
    AddTable(u"Shop", u"Customer");
    AddTable(u"Shop", u"OrderLine");
    // The result holds the primary key read back from the stored row, not the values passed in, so
    // Name is absent.
    EXPECT_EQ(Write(u"Shop", u"Customer", {{u"Name", u"Cy"}}, commitInsert),
              (CValueMap{{u"CustomerID", u"1"}}));
    // Through a relationship: the row is the relationship's child's.
    EXPECT_EQ(Write(u"Shop", u"Customer",
                    {{u"CustomerID", u"7"}, {u"Total", u"9.5"}, {u"Colour", u"red"}}, commitInsert,
                    u"Orders"),
              (CValueMap{{u"OrderID", u"1"}}));
    // Must stop the test on failure, since the next lines index the row. Its columns are in the
    // order of the SELECT on tblOrder: 1 is cust_id, filled from the parent's CustomerID, and 5 is
    // total. Colour belongs to neither and is dropped.
    ASSERT_EQ(orders.rows.size(), 1u);
    EXPECT_EQ(Testing::LoggedValue(orders.rows[0][1]), u"7");
    EXPECT_EQ(Testing::LoggedValue(orders.rows[0][5]), u"9.5");

    // A key the store left null cannot be read back for a property that takes none.
    const Testing::Thrown thrown = Testing::Catch([&] {
        // LineNo is not among the values and the store assigns none, so the error arises while the
        // key is read back, after the insert.
        Write(u"Shop", u"OrderLine", {{u"OrderID", u"5"}, {u"Quantity", u"2"}}, commitInsert);
    });
    EXPECT_EQ(thrown.number, 8964);
    EXPECT_EQ(thrown.description,
              Message(u"NULL Value Returned for Non-Nullable Property: LineNo Object: OrderLine"));
}

TEST_F(DatasourceTest, CommandWritesReadTheirOutputParameters) {
    store_->outputs[u"Stamp"] = CVariant(u"2024-02-29 10:11:12");
    const CMetaObject& oddity = Testing::FixtureObject(u"Quirks", u"Oddity");
    CRelDatasource source(u"dcserver", nullptr);
    // Two writes on one data source must log the same calls: the second appends its own two
    // parameters and does not pile them on those of the first. The result is the output parameter,
    // without the object's key.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(source.Write({{u"oddityid", u"4"}}, oddity, nullptr, commitUpdate),
                  (CValueMap{{u"Stamp", u"2024-02-29 10:11:12"}}));
    }
    // No reader is attached here, so IsOpen() is asked by the write itself. The third field is the
    // direction: 1 for in, 2 for out.
    EXPECT_EQ(store_->log,
              (Log{u"AppendParameter(OddityID,4,1,value)", u"AppendParameter(Stamp,0,2,null)",
                   u"SetTimeout(7)", u"Command(quirks,spTouchOddity)", u"IsOpen()",
                   u"AppendParameter(OddityID,4,1,value)", u"AppendParameter(Stamp,0,2,null)",
                   u"SetTimeout(7)", u"Command(quirks,spTouchOddity)", u"IsOpen()"}));

    struct Case {
        std::vector<const char16_t*> outputs;
        LONG number;
        const char16_t* text;
    } cases[] = {
        {{u"caption"},
         8964,
         u"NULL Value Returned for Non-Nullable Property: Label Object: Oddity"},
        {{u"caption", u"CAPTION"}, 8970, u"Duplicate Property(Label) found"},
    };
    for (const Case& c : cases) {
        // Nothing clears the outputs between cases, so their order matters: with "CAPTION" left
        // over from the duplicate case, the null case would find Label twice and raise 8970.
        for (const char16_t* name : c.outputs) store_->outputs[name] = CVariant(u"x");
        const Testing::Thrown thrown = Testing::Catch([&] {
            Write(u"Quirks", u"Oddity", {{u"oddityid", u"4"}}, commitDelete);
        });
        EXPECT_EQ(thrown.number, c.number);
        EXPECT_EQ(thrown.description, Message(c.text));
    }
    const Testing::Thrown bogus = Testing::Catch([&] {
        Write(u"Quirks", u"Oddity", {{u"oddityid", u"4"}}, commitInsert);
    });
    // The number a missing capability raises as well; here the mask is not at fault and the text
    // makes the difference.
    EXPECT_EQ(bogus.number, 8979);
    EXPECT_EQ(bogus.description, Message(u"Unkown Query Type"));
}

// Keys that hold quotes, operators and the separator select their own row only.
TEST_F(DatasourceTest, HostileKeysTouchOnlyTheirOwnRow) {
    Testing::RecordingTableData& batches = AddTable(u"Quirks", u"Batch");
    // The fourth value, pasted into a filter without doubling its quotes, would read site='x' AND
    // site='y'. The last row, y, is there to show whether such a text reaches a row of its own.
    const std::vector<const char16_t*> sites = {u"O'Brien", u"a<b", u"a=b", u"x' AND site='y",
                                                u"y"};
    // All rows share batch id 1, so the site alone decides which row a write finds.
    for (const char16_t* site : sites) AddRow(batches, {u"1", u"old", site});
    // Stops before the last site, so row y is never a target and must stay "old" throughout.
    for (size_t i = 0; i < sites.size() - 1; ++i) {
        Write(u"Quirks", u"Batch", {{u"batchid", u"1"}, {u"site", sites[i]}, {u"label", u"new"}},
              commitUpdate);
        // After write i, rows 0 to i are "new" and the rest "old": with i=1, rows 0 and 1 have
        // changed and 2, 3 and 4 have not. Checking all rows each time catches a write that hits
        // too many.
        for (size_t j = 0; j < sites.size(); ++j)
            EXPECT_EQ(Testing::LoggedValue(batches.rows[j][1]), j <= i ? u"new" : u"old") << i << j;
    }
    Write(u"Quirks", u"Batch", {{u"batchid", u"1"}, {u"site", u"x' AND site='y"}}, commitDelete);
    // Five rows less one. Row y has moved from index 4 to 3, which shows that the delete took the
    // row with the quoted text.
    ASSERT_EQ(batches.rows.size(), 4u);
    EXPECT_EQ(Testing::LoggedValue(batches.rows[3][2]), u"y");
    EXPECT_TRUE(Testing::Warnings().empty());
}

}  // namespace
}  // namespace Brenmoor::Strata
