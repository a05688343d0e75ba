// The table write against the test plug-in: the table calls of each write type, the
// fallbacks between insert and update, the key clause, and the writes that must not
// reach a row.
#include "CWDAL/CTableWrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "CWDAL/FoundRow.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Com/SafeArray.h"

namespace Brenmoor::Strata {
namespace {

using Log = std::vector<std::u16string>;
using Testing::Message;
using Testing::Pairs;
using Testing::RecordingTableData;
using Testing::Values;

// The write under test gets its table from the plug-in, and that plug-in works on store_. A test
// therefore seeds rows and switches in store_ beforehand, and reads the calls back from
// store_->log and the result from the table references.
class TableWriteTest : public Testing::RecordingTest {
protected:
    // One write through a new table of the plug-in, with the capabilities the plug-in
    // answers; the keys it gives back.
    CValueMap Write(const char16_t* model, const char16_t* object, const Pairs& pairs, LONG type) {
        const CMetaObject& o = Testing::FixtureObject(model, object);
        CKeyMap values = Values(o, pairs);
        CValueMap keys;
        // Each write gets a table of its own, so no filter or row position is left over from the
        // write before; what lasts between writes is the store's rows, log and switches.
        Conduit::CAbcDatasourcePlugin* plugin = Conduit::GetDatasourcePlugin(u"dcserver");
        Conduit::CTablePtr table = plugin->CreateTable();
        // The capabilities are asked for at each call, so a test that changes store_->capabilities
        // first picks the form that its next write takes.
        CTableWrite::TableWrite(table, u"shop", CBstr(Testing::ObjectTable(o).c_str()), o, values,
                                keys, type, plugin->GetCapabilities());
        return keys;
    }
    // Each row's values joined by '|'.
    static std::vector<std::u16string> Rows(const RecordingTableData& table) {
        // A null value comes out as <empty>, so a row with no email reads 7|<empty>|Ann and cannot
        // be mistaken for one with an empty text.
        std::vector<std::u16string> rows;
        for (const auto& row : table.rows) {
            std::u16string text;
            for (size_t i = 0; i < row.size(); ++i)
                text += (i == 0 ? u"" : u"|") + Testing::LoggedValue(row[i]);
            rows.push_back(text);
        }
        return rows;
    }
    // The column is the position in the stored row, which is also the field index in the log: for
    // Customer 0 is cust_id, 1 is cust_email and 2 is cust_name.
    static std::vector<std::u16string> Column(const RecordingTableData& table, size_t column) {
        std::vector<std::u16string> values;
        for (const auto& row : table.rows) values.push_back(Testing::LoggedValue(row[column]));
        return values;
    }
};

TEST_F(TableWriteTest, EachWriteTypeCallsTheTableInItsOrder) {
    RecordingTableData& customers = AddTable(u"Shop", u"Customer");
    RecordingTableData& orders = AddTable(u"Shop", u"Order");
    AddRow(customers, {u"7", nullptr, u"Ann"});

    // Without a CustomerID there is no key clause to look a row up by, so the insert goes from
    // IsOpen() to AddNew() with no Filter. The fields are not set in the order of the pairs: Name
    // is passed first, Email is written first.
    Write(u"Shop", u"Customer", {{u"Name", u"Cy"}, {u"Email", u"cy@example.com"}}, commitInsert);
    EXPECT_EQ(store_->log, (Log{u"Open(shop,tblCustomer)", u"IsOpen()", u"AddNew()",
                                u"GetFieldIndex(cust_email)", u"SetFieldValue(1,cy@example.com)",
                                u"GetFieldIndex(cust_name)", u"SetFieldValue(2,Cy)", u"Update()"}));

    store_->log.clear();
    // With its key given, the insert first looks for a row that already has it, and adds one only
    // because IsEOF() answers that there is none. Revision is no field here: it goes to the table
    // through SetProperty, before the Update() that stores the row.
    Write(u"Shop", u"Order", {{u"OrderID", u"5"}, {u"CustomerID", u"7"}, {u"Revision", u"12"}},
          commitInsert);
    EXPECT_EQ(store_->log, (Log{u"Open(shop,tblOrder)", u"IsOpen()", u"Filter(order_id='5')",
                                u"IsEOF()", u"AddNew()", u"GetFieldIndex(cust_id)",
                                u"SetFieldValue(1,7)", u"GetFieldIndex(order_id)",
                                u"SetFieldValue(3,5)", u"SetProperty(Revision,12)", u"Update()"}));

    // The log grows over all the writes of a test, so it is emptied before each one whose calls
    // are compared as a whole.
    store_->log.clear();
    // The row found is read whole before it changes (a repeat compares it); the identity
    // is compared, never written.
    Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Name", u"Bo"}}, commitUpdate);
    // The three GetFieldValue calls after GetFieldCount() are the copy of the row; the later
    // GetFieldValue(0) is the check of the identity. The MoveNext() and IsEOF() after the Update()
    // look for a further row that the clause finds.
    EXPECT_EQ(store_->log,
              (Log{u"Open(shop,tblCustomer)", u"IsOpen()", u"Filter(cust_id='7')", u"IsEOF()",
                   u"GetFieldCount()", u"GetFieldValue(0)", u"GetFieldValue(1)",
                   u"GetFieldValue(2)", u"IsEOF()", u"GetFieldIndex(cust_id)", u"GetFieldValue(0)",
                   u"GetFieldIndex(cust_name)", u"SetFieldValue(2,Bo)", u"Update()", u"MoveNext()",
                   u"IsEOF()"}));

    store_->log.clear();
    const CValueMap keys =
        Write(u"Shop", u"Order", {{u"OrderID", u"5"}, {u"Revision", u"13"}}, commitDelete);
    // A delete sets its filter before it asks IsOpen(), the other way round from an update.
    // GetFieldValue(0) to (5) copy the six columns of the row, then order_id is read once more
    // from field 3. That read has to come before Delete(), after which there is no row to take the
    // key from.
    EXPECT_EQ(store_->log,
              (Log{u"Open(shop,tblOrder)", u"Filter(order_id='5')", u"IsOpen()", u"IsEOF()",
                   u"GetFieldCount()", u"GetFieldValue(0)", u"GetFieldValue(1)",
                   u"GetFieldValue(2)", u"GetFieldValue(3)", u"GetFieldValue(4)",
                   u"GetFieldValue(5)", u"GetFieldIndex(order_id)", u"GetFieldValue(3)",
                   u"SetProperty(Revision,13)", u"Delete()"}));
    EXPECT_EQ(keys, (CValueMap{{u"OrderID", u"5"}}));

    // Ann became Bo through the update, and Cy is the row that the first insert added behind it.
    EXPECT_EQ(Column(customers, 2), (std::vector<std::u16string>{u"Bo", u"Cy"}));
    EXPECT_TRUE(orders.rows.empty());
    // The insert stored revision 12 and the delete replaced it with 13; the property belongs to
    // the table, so it outlives the row.
    EXPECT_EQ(Testing::LoggedValue(orders.properties[u"Revision"]), u"13");
    EXPECT_TRUE(Testing::Warnings().empty());
}

TEST_F(TableWriteTest, InsertAndUpdateTakeOverFromEachOtherOnce) {
    RecordingTableData& customers = AddTable(u"Shop", u"Customer");
    AddRow(customers, {u"7", nullptr, u"Ann"});

    // Row 7 exists, so this insert turns into an update and Ann becomes Bo. The next write is the
    // reverse: no row 9 exists, so the update adds one. The delete of the missing row 4 has
    // nothing to turn into and ends with a warning, not an error.
    Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Name", u"Bo"}}, commitInsert);
    Write(u"Shop", u"Customer", {{u"CustomerID", u"9"}, {u"Name", u"Cy"}}, commitUpdate);
    Write(u"Shop", u"Customer", {{u"CustomerID", u"4"}}, commitDelete);
    EXPECT_EQ(Column(customers, 0), (std::vector<std::u16string>{u"7", u"9"}));
    EXPECT_EQ(Column(customers, 2), (std::vector<std::u16string>{u"Bo", u"Cy"}));
    EXPECT_EQ(Testing::Warnings(),
              (std::vector<std::u16string>{
                  u"INSERT INTO [tblCustomer] VALUES [cust_id='7'] Record already exists",
                  u"UPDATE [tblCustomer] WHERE [cust_id='9'] Record not found",
                  u"DELETE FROM [tblCustomer] WHERE [cust_id='4'] Record not found"}));

    // A plug-in whose filters disagree with its rows: one takeover, then an error.
    store_->filterMisses = {false, true};
    // Each Filter call uses up one entry, and true makes it find nothing. The insert finds row 7
    // and hands over to the update, whose own filter then misses it. Handing back to the insert
    // could go on without end, so the second disagreement is an error, in the words of the form
    // that met it.
    const Testing::Thrown insert = Testing::Catch([&] {
        Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Name", u"Dee"}}, commitInsert);
    });
    EXPECT_EQ(insert.number, 8975);
    EXPECT_EQ(insert.description,
              Message(u"UPDATE [tblCustomer] WHERE [cust_id='7'] Record not found"));
    // The mirror case: the update's filter misses row 7, the insert takes over, and its filter
    // finds the row after all.
    store_->filterMisses = {true, false};
    const Testing::Thrown update = Testing::Catch([&] {
        Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Name", u"Dee"}}, commitUpdate);
    });
    EXPECT_EQ(update.number, 8975);
    EXPECT_EQ(update.description,
              Message(u"INSERT INTO [tblCustomer] VALUES [cust_id='7'] Record already exists"));
    // Dee is in neither row and no third row was added, so both failed writes stopped before they
    // stored anything.
    EXPECT_EQ(Column(customers, 2), (std::vector<std::u16string>{u"Bo", u"Cy"}));
}

// A write that the store refuses because another writer committed the table after it was
// read is repeated from a fresh read only when the row its key clause found then is still
// as it was: a row that the other writer changed, removed or added is refused again, with
// the store's own error, and keeps what the other writer gave it.
TEST_F(TableWriteTest, ARepeatedWriteTouchesOnlyARowThatNoOtherWriterChanged) {
    using Change = std::function<void(RecordingTableData&)>;
    // The changes go straight to the stored rows, past the table interface, so they leave no calls
    // in the log. Row 0 is customer 7, the one the cases write to, and row 1 is customer 8, the
    // bystander.
    const Change renameBo = [](RecordingTableData& t) { t.rows[1][2] = CVariant(u"Bob"); };
    const Change mailAnn = [](RecordingTableData& t) { t.rows[0][1] = CVariant(u"a@x"); };
    const Change dropAnn = [](RecordingTableData& t) { t.rows.erase(t.rows.begin()); };
    const Change addNine = [](RecordingTableData& t) {
        // The insert's first read found no row 9; after this change a fresh read does. That is as
        // much a change of what the write relied on as an altered field would be.
        t.rows.push_back({CVariant(9, VT_I4), CVariant(), CVariant(u"Nye")});
    };
    // The rows are those left at the end, with the other writer's change in them. In the first
    // case the update of 7 is refused while Bo becomes Bob; row 7 is still 7|<empty>|Ann, so the
    // repeat goes through and leaves Cy and Bob. In the second, row 7 has gained an email, so
    // there is no repeat and Ann stays.
    struct Case {
        const char* name;
        Pairs values;
        LONG type;
        Change other;
        bool refused;
        std::vector<std::u16string> rows;  // id|email|name
    } cases[] = {
        {"update, another row changed",
         {{u"CustomerID", u"7"}, {u"Name", u"Cy"}},
         commitUpdate,
         renameBo,
         false,
         {u"7|<empty>|Cy", u"8|<empty>|Bob"}},
        {"update, its row changed",
         {{u"CustomerID", u"7"}, {u"Name", u"Cy"}},
         commitUpdate,
         mailAnn,
         true,
         {u"7|a@x|Ann", u"8|<empty>|Bo"}},
        {"update, its row removed",
         {{u"CustomerID", u"7"}, {u"Name", u"Cy"}},
         commitUpdate,
         dropAnn,
         true,
         {u"8|<empty>|Bo"}},
        {"insert, its row added",
         {{u"CustomerID", u"9"}, {u"Name", u"Cy"}},
         commitInsert,
         addNine,
         true,
         {u"7|<empty>|Ann", u"8|<empty>|Bo", u"9|<empty>|Nye"}},
        {"delete, its row changed",
         {{u"CustomerID", u"7"}},
         commitDelete,
         mailAnn,
         true,
         {u"7|a@x|Ann", u"8|<empty>|Bo"}},
        {"delete, another row changed",
         {{u"CustomerID", u"7"}},
         commitDelete,
         renameBo,
         false,
         {u"8|<empty>|Bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change the same table, so each starts from an emptied store and takes a new
        // reference to its table; the switches for the refusal are set after the reset.
        store_->Reset();
        RecordingTableData& customers = AddTable(u"Shop", u"Customer");
        AddRow(customers, {u"7", nullptr, u"Ann"});
        AddRow(customers, {u"8", nullptr, u"Bo"});
        // Only one change is refused, so a second attempt would succeed. A repeat that should not
        // have happened therefore shows up as a missing error and in the rows.
        store_->refusals = 1;
        // The table is looked up by its name in the database, tblCustomer, which is the store's
        // key for it, and not by the object name Customer that AddTable takes.
        store_->otherWriter = [&](Testing::RecordingStore& store) {
            c.other(store.tables.at(u"tblCustomer"));
        };
        const Testing::Thrown thrown =
            Testing::Catch([&] { Write(u"Shop", u"Customer", c.values, c.type); });
        if (c.refused) {
            // The number is the store's and not the 8975 that the table write uses for its own
            // failures, so the refusal was passed on and not reworded.
            EXPECT_EQ(thrown.number, 0x2300);
            EXPECT_NE(thrown.description.find(u"was changed by another writer"),
                      std::u16string::npos);
        } else {
            // A number of 0 means that nothing was thrown. If something was, its text is narrowed
            // to char so that the failure message can show it.
            EXPECT_EQ(thrown.number, 0)
                << std::string(thrown.description.begin(), thrown.description.end());
        }
        EXPECT_EQ(Rows(customers), c.rows);
        // This matters most for the insert: had its repeat found the new row 9 and gone over to an
        // update, it would have left the warning that the record already exists.
        EXPECT_TRUE(Testing::Warnings().empty());
        // Emptied even after a failed check, so that one case's warnings are not counted against
        // the next.
        Testing::Warnings().clear();
    }
}

// A plug-in whose tables never refuse a change for another writer's commit (the file
// store, where a field can be a whole file) has no found row to keep: an update or
// delete reads only the fields it checks, and a refusal with the table store's text
// reaches the caller unrepeated.
TEST_F(TableWriteTest, WithoutStaleRefusalsAWriteReadsOnlyWhatItChecks) {
    store_->capabilities &= ~Conduit::kCapabilityRefusesStaleChanges;
    RecordingTableData& customers = AddTable(u"Shop", u"Customer");
    AddRow(customers, {u"7", nullptr, u"Ann"});
    Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Name", u"Bo"}}, commitUpdate);
    // Against the same update with the capability set, GetFieldCount() and the reads of fields 1
    // and 2 are gone. What remains is the read of cust_id, needed to check the identity.
    EXPECT_EQ(store_->log, (Log{u"Open(shop,tblCustomer)", u"IsOpen()", u"Filter(cust_id='7')",
                                u"IsEOF()", u"IsEOF()", u"GetFieldIndex(cust_id)",
                                u"GetFieldValue(0)", u"GetFieldIndex(cust_name)",
                                u"SetFieldValue(2,Bo)", u"Update()", u"MoveNext()", u"IsEOF()"}));

    store_->log.clear();
    // One refusal again, so a repeated delete would succeed and take the row. The single Delete()
    // in the log and the row still there show that none was tried.
    store_->refusals = 1;
    const Testing::Thrown thrown = Testing::Catch([&] {
        Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}}, commitDelete);
    });
    EXPECT_EQ(thrown.number, 0x2300);
    EXPECT_EQ(store_->log,
              (Log{u"Open(shop,tblCustomer)", u"Filter(cust_id='7')", u"IsOpen()", u"IsEOF()",
                   u"GetFieldIndex(cust_id)", u"GetFieldValue(0)", u"Delete()"}));
    EXPECT_EQ(Column(customers, 2), (std::vector<std::u16string>{u"Bo"}));
}

// A binary field (a byte array) is the same when its bytes are, whatever array holds them.
TEST_F(TableWriteTest, AFoundRowComparesBinaryFieldsByTheirBytes) {
    // Every call creates a new array, so equal contents here never mean the same array. A
    // one-dimensional array keeps its bytes in one run from pvData, which lets them be copied in
    // directly.
    const auto bytes = [](std::initializer_list<BYTE> list) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(list.size()));
        std::copy(list.begin(), list.end(), static_cast<BYTE*>(v.parray->pvData));
        return CVariant(&v, false);
    };
    // The table is put into the store by hand, with no meta object behind it, because the test
    // uses CFoundRow on its own and not through a write.
    RecordingTableData& blobs = store_->tables[u"tblBlob"];
    blobs.columns = {{u"id", VT_I4}, {u"data", VT_ARRAY | VT_UI1}};
    blobs.rows = {{CVariant(1, VT_I4), bytes({1, 2, 3})}};
    Conduit::CTablePtr table = Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
    ASSERT_TRUE(table->Open(u"shop", u"tblBlob"));
    CFoundRow found;
    // The copy is taken once, while the row holds 1, 2, 3; the loop then changes the stored row
    // beneath it and asks whether the table still shows what was copied.
    found.Take(*table, table->IsEOF());
    // The first array has equal bytes at another address, the second differs in its last byte, and
    // the third is only the start of the original, which a comparison over the shorter length
    // would wrongly accept.
    for (const auto& [data, same] :
         {std::pair{bytes({1, 2, 3}), true}, std::pair{bytes({1, 2, 4}), false},
          std::pair{bytes({1, 2}), false}}) {
        blobs.rows[0][1] = data;
        EXPECT_EQ(found.IsShownBy(*table), same);
    }
}

// An update or delete that does not name its whole key reaches no row.
TEST_F(TableWriteTest, WritesWithoutTheWholeKeyTouchNoRow) {
    // An order line is identified by OrderID and LineNo together. Both rows belong to order 5, so
    // a write that made do with the OrderID would reach the two of them.
    RecordingTableData& lines = AddTable(u"Shop", u"OrderLine");
    AddRow(lines, {u"1", u"5", u"10", u"1"});
    AddRow(lines, {u"2", u"5", u"11", u"1"});
    RecordingTableData& orders = AddTable(u"Shop", u"Order");
    // This order belongs to customer 7, the value that the last write of the test names. An update
    // that took CustomerID for a key would find it.
    AddRow(orders, {nullptr, u"7", nullptr, u"3"});
    AddTable(u"Quirks", u"Keyless");
    struct Case {
        const char16_t *model, *object;
        Pairs values;
        LONG type, number;
        const char16_t* text;
    } cases[] = {
        {u"Shop",
         u"OrderLine",
         {{u"OrderID", u"5"}, {u"Quantity", u"9"}},
         commitUpdate,
         8975,
         u"UPDATE [tblOrderLine] Unable to identify record"},
        // A null key is refused as a null the column cannot take.
        {u"Shop",
         u"OrderLine",
         {{u"OrderID", u"5"}, {u"LineNo", nullptr}, {u"Quantity", u"9"}},
         commitUpdate,
         8964,
         u"NULL Value Passed for Non-Nullable Property: LineNo Object: OrderLine"},
        {u"Shop",
         u"OrderLine",
         {{u"OrderID", u"5"}},
         commitDelete,
         8975,
         u"DELETE FROM [tblOrderLine] Unable to identify record"},
        // An insert whose partial key finds rows becomes an update, which is refused.
        {u"Shop",
         u"OrderLine",
         {{u"OrderID", u"5"}, {u"Quantity", u"9"}},
         commitInsert,
         8975,
         u"UPDATE [tblOrderLine] Unable to identify record"},
        {u"Quirks",
         u"Keyless",
         {{u"Note", u"x"}},
         commitUpdate,
         8975,
         u"UPDATE [tblKeyless] Unable to identify record"},
        {u"Quirks",
         u"Keyless",
         {{u"Note", u"x"}},
         commitDelete,
         8975,
         u"DELETE FROM [tblKeyless] Unable to identify record"},
        {u"Shop", u"Customer", {}, commitUpdate, 8975, u"Invalid update: no values"},
        {u"Shop", u"Customer", {{u"Name", u"x"}}, 7, 8979, u"Unknown write type"},
    };
    AddTable(u"Shop", u"Customer");
    for (const Case& c : cases) {
        store_->log.clear();
        const Testing::Thrown thrown =
            Testing::Catch([&] { Write(c.model, c.object, c.values, c.type); });
        EXPECT_EQ(thrown.number, c.number) << std::string(c.text, c.text + 20);
        EXPECT_EQ(thrown.description, Message(c.text));
        for (const std::u16string& call : store_->log) {
            // An insert may filter, since it looks for an existing row by whatever part of the key
            // it has. An update or delete must give up before that, while the filter could still
            // select too much.
            if (c.type != commitInsert) {
                EXPECT_NE(call.substr(0, 6), u"Filter");
            }
            // The prefix matches SetFieldValue with any index and value, so no field may be set at
            // all, not even one that is never stored.
            EXPECT_NE(call.substr(0, 8), u"SetField");
            EXPECT_NE(call, u"Update()");
        }
    }
    // Column 3 is the quantity: no 9 arrived, and both rows are still there, so the refused
    // deletes took nothing either.
    EXPECT_EQ(Column(lines, 3), (std::vector<std::u16string>{u"1", u"1"}));
    // Only the insert case warns, when order_id='5' finds rows and it hands over to the update.
    // The update then refuses the partial key, which is why that case expects an UPDATE text.
    EXPECT_EQ(Testing::Warnings(),
              std::vector<std::u16string>{
                  u"INSERT INTO [tblOrderLine] VALUES [order_id='5'] Record already exists"});
    Testing::Warnings().clear();

    // A revision trailer: the keys of its read and the store's revision. The revision is
    // stored, no row is touched, and a warning says so.
    store_->log.clear();
    Write(u"Shop", u"Order", {{u"CustomerID", u"7"}, {u"Revision", u"21"}}, commitUpdate);
    // There is no Filter and no Update(): the CustomerID is not the key of an order, so the write
    // stores the property and ends without looking for a row.
    EXPECT_EQ(store_->log, (Log{u"Open(shop,tblOrder)", u"IsOpen()", u"SetProperty(Revision,21)"}));
    EXPECT_EQ(Testing::Warnings(),
              (std::vector<std::u16string>{
                  u"UPDATE [tblOrder] Unable to identify record, only table properties written"}));
    EXPECT_EQ(Column(orders, 1), (std::vector<std::u16string>{u"7"}));
}

TEST_F(TableWriteTest, KeyClauseQuotesEveryValue) {
    // Only key properties enter the clause: Name and Revision drop out, and with no key property
    // left the clause is empty. A partial key still yields a clause, as Site alone does, so
    // callers have to check for the whole key themselves. Numbers are quoted too, and a quote
    // inside a value is doubled, which keeps O'Brien and the text with OR a single literal.
    struct Case {
        const char16_t *model, *object;
        Pairs values;
        const char16_t* clause;
    } cases[] = {
        {u"Quirks",
         u"Batch",
         {{u"Site", u"O'Brien"}, {u"BatchID", u"1"}},
         u"batch_id='1' AND site='O''Brien'"},
        {u"Quirks", u"Batch", {{u"Site", u"a' OR 'b'='b"}}, u"site='a'' OR ''b''=''b'"},
        {u"Shop", u"Customer", {{u"Name", u"Ann"}, {u"CustomerID", u"7"}}, u"cust_id='7'"},
        {u"Shop", u"Customer", {{u"Name", u"Ann"}}, u""},
        {u"Shop",
         u"OrderLine",
         {{u"LineNo", u"-2"}, {u"OrderID", u"5"}},
         u"line_no='-2' AND order_id='5'"},
        {u"Shop", u"Order", {{u"Revision", u"3"}, {u"OrderID", u"5"}}, u"order_id='5'"},
    };
    for (const Case& c : cases) {
        const CMetaObject& object = Testing::FixtureObject(c.model, c.object);
        EXPECT_EQ(CTableWrite::CreateFilter(object, Values(object, c.values)), c.clause);
    }
}

TEST_F(TableWriteTest, NullsIdentitiesAndMissingFields) {
    RecordingTableData& customers = AddTable(u"Shop", u"Customer");
    AddRow(customers, {u"7", u"ann@example.com", u"Ann"});

    // A null for a property that takes none is refused before the table is touched, by an
    // insert and an update, in the table form and the statement form: the update's other
    // values are not stored either.
    const LONG capabilities = store_->capabilities;
    Testing::Thrown thrown;
    // The capability for statements decides whether a write goes through the table calls or
    // through Execute, and the null check has to come before both.
    for (const LONG form : {capabilities, capabilities | Conduit::kCapabilityStatements}) {
        store_->capabilities = form;
        for (const LONG type : {commitInsert, commitUpdate}) {
            store_->log.clear();
            thrown = Testing::Catch([&] {
                // Both values are null, but Email may be, so the error names Name. The email must
                // still survive, which the check of the rows after the loop confirms.
                Write(u"Shop", u"Customer",
                      {{u"CustomerID", u"7"}, {u"Name", nullptr}, {u"Email", nullptr}}, type);
            });
            EXPECT_EQ(thrown.number, 8964);
            EXPECT_EQ(
                thrown.description,
                Message(u"NULL Value Passed for Non-Nullable Property: Name Object: Customer"));
            // Not even an Open is logged, so the check is made on the values alone.
            EXPECT_TRUE(store_->log.empty()) << store_->log.size();
        }
    }
    // The later writes expect the table calls and their texts, so the statement form is switched
    // off again.
    store_->capabilities = capabilities;
    EXPECT_EQ(Rows(customers), (std::vector<std::u16string>{u"7|ann@example.com|Ann"}));

    // A null for a nullable property is stored.
    Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Email", nullptr}}, commitUpdate);
    EXPECT_EQ(Column(customers, 1), (std::vector<std::u16string>{u"<empty>"}));

    // A column the table lacks.
    customers.columns[1].name = u"email";
    // The meta object still maps Email to cust_email while the table now calls that column email,
    // so the field lookup fails. Insert and update each report it in their own words.
    thrown = Testing::Catch([&] {
        Write(u"Shop", u"Customer", {{u"Name", u"Cy"}, {u"Email", u"c@x"}}, commitInsert);
    });
    EXPECT_EQ(thrown.number, 8975);
    EXPECT_EQ(thrown.description, Message(u"Insert Error Field [cust_email] Does Not Exist"));
    thrown = Testing::Catch([&] {
        Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Email", u"c@x"}}, commitUpdate);
    });
    EXPECT_EQ(thrown.description, Message(u"Update Error Field [cust_email] Does Not Exist"));

    // An identity whose row holds another value (here: another type) is refused.
    customers.columns[0].type = VT_BSTR;
    // The filter cust_id='7' still finds the row, otherwise the update would have gone over to an
    // insert. It is the comparison of the text 7 with the number 7 that fails.
    customers.rows[0][0] = CVariant(u"7");
    thrown = Testing::Catch([&] {
        Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Name", u"Bo"}}, commitUpdate);
    });
    EXPECT_EQ(thrown.number, 8975);
    EXPECT_EQ(thrown.description, Message(u"Update Error PKey Property CustomerID Value mismatch"));
    // Neither Cy nor Bo is there, so the insert that failed halfway left no row behind.
    EXPECT_EQ(Column(customers, 2), (std::vector<std::u16string>{u"Ann"}));
}

TEST_F(TableWriteTest, TablesThatDoNotOpen) {
    // No table is added, so each Open fails. Insert and update ask IsOpen() right after it,
    // whereas a delete has already set its filter by then, and its text carries the key clause.
    struct Case {
        LONG type, number;
        const char16_t* text;
    } cases[] = {
        {commitInsert, 8970, u"Open Failed Connection [shop] Table [tblCustomer]"},
        {commitUpdate, 8970, u"UPDATE 'tblCustomer' Open Failed"},
        {commitDelete, 8975, u"DELETE FROM [tblCustomer] WHERE [cust_id='7'] Open Failed"},
    };
    for (const Case& c : cases) {
        const Testing::Thrown thrown = Testing::Catch([&] {
            Write(u"Shop", u"Customer", {{u"CustomerID", u"7"}, {u"Name", u"A"}}, c.type);
        });
        EXPECT_EQ(thrown.number, c.number);
        EXPECT_EQ(thrown.description, Message(c.text));
    }
}

TEST_F(TableWriteTest, StatementFormsNameTheWholeKeyBeforeTheyRun) {
    AddTable(u"Shop", u"Order");
    store_->capabilities |= Conduit::kCapabilityStatements;
    // In the statement a null is written as null without quotes, and the quote in it's is doubled.
    // The key appears in the WHERE only, not among the values that are set.
    Write(u"Shop", u"Order", {{u"OrderID", u"5"}, {u"Note", u"it's"}, {u"AddressID", nullptr}},
          commitUpdate);
    // A revision has no place in a statement, so the table is opened just to set it, and closed
    // again before the DELETE runs.
    Write(u"Shop", u"Order", {{u"OrderID", u"5"}, {u"Revision", u"4"}}, commitDelete);
    EXPECT_EQ(store_->log,
              (Log{u"Execute(shop,UPDATE tblOrder SET tblOrder.addr_id = null,tblOrder.note = "
                   u"'it''s' WHERE order_id=5)",
                   u"Open(shop,tblOrder)", u"SetProperty(Revision,4)", u"Close()",
                   u"Execute(shop,DELETE FROM tblOrder WHERE order_id=5)"}));

    // The rows are the count that the store reports for a statement. With 1 a statement would
    // pass, so those cases can fail only on the missing key; with 0 or 2 it does run, and the
    // count is what is refused.
    struct Case {
        Pairs values;
        LONG type, rows;
        const char16_t* text;
    } cases[] = {
        {{{u"Note", u"x"}}, commitUpdate, 1, u"UPDATE [tblOrder] Unable to identify record"},
        {{{u"CustomerID", u"7"}},
         commitDelete,
         1,
         u"DELETE FROM [tblOrder] Unable to identify record"},
        {{{u"OrderID", u"5"}, {u"Note", u"x"}},
         commitUpdate,
         0,
         u"SQL Statement [UPDATE tblOrder SET tblOrder.note = 'x' WHERE order_id=5] Affected No "
         u"Records"},
        {{{u"OrderID", u"5"}},
         commitDelete,
         2,
         u"SQL Statement [DELETE FROM tblOrder WHERE order_id=5] Affected Multiple Records"},
    };
    for (const Case& c : cases) {
        store_->log.clear();
        store_->rowsAffected = c.rows;
        const Testing::Thrown thrown =
            Testing::Catch([&] { Write(u"Shop", u"Order", c.values, c.type); });
        EXPECT_EQ(thrown.number, 8975);
        EXPECT_EQ(thrown.description, Message(c.text));
        // Nothing was executed, so the key was checked before any statement reached the store.
        if (c.rows == 1) {
            EXPECT_TRUE(store_->log.empty());
        }
    }
}

}  // namespace
}  // namespace Brenmoor::Strata
