// Writes and keyed reads through the table store itself: rows stored by key clause in a
// registered container, read back by another process; keys that hold quotes, operators
// and separators; a writer killed at random points loses nothing it had finished; writers
// in several processes that add to the same row lose none of the additions they stored.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CWCache/ChangedAfterRead.h"
#include "CWDAL/CRelDatasource.h"
#include "CWDAL/CTableWrite.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/TableReader.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Strata {
namespace {

using namespace Brenmoor::Testing;
using Rows = std::vector<std::vector<std::u16string>>;

std::u16string Digits(int n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

class TabulaWriteTest : public Testing::TabulaTest {
protected:
    void SetUp() override {
        TabulaTest::SetUp();
        CreateTable(u"Shop", u"Customer", "shop");
        CreateTable(u"Shop", u"Order", "shop");
        CreateTable(u"Quirks", u"Batch", "quirks");
    }
    // One write with a data source of its own, released (and so stored) at the end.
    static CValueMap Write(const char16_t* model, const char16_t* object, const CValueMap& values,
                           LONG type) {
        CRelDatasource source(u"dcserver", nullptr);
        return source.Write(values, Testing::FixtureObject(model, object), nullptr, type);
    }
    // The named columns of every row of a table, as texts ("<null>" for null).
    static Rows Read(const char16_t* container, const char16_t* table,
                     const std::vector<const char16_t*>& columns) {
        Conduit::CTablePtr t = Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
        Rows rows;
        if (!t->Open(container, table)) return rows;
        for (; !t->IsEOF(); t->MoveNext()) {
            std::vector<std::u16string> row;
            for (const char16_t* column : columns) {
                CVariant value;
                t->GetFieldValue(t->GetFieldIndex(column), value);
                row.push_back(IsNull(value) ? u"<null>" : Testing::LoggedValue(value));
            }
            rows.push_back(row);
        }
        return rows;
    }
    static bool IsNull(const CVariant& v) { return v.Type() == VT_EMPTY || v.Type() == VT_NULL; }
};

TEST_F(TabulaWriteTest, RowsStoredByKeyAreReadBackByAnotherProcess) {
    EXPECT_EQ(Write(u"Shop", u"Customer", {{u"Name", u"Ann"}}, commitInsert),
              (CValueMap{{u"CustomerID", u"1"}}));
    EXPECT_EQ(Write(u"Shop", u"Customer", {{u"Name", u"O'Brien"}, {u"Email", u"ob@example.com"}},
                    commitInsert),
              (CValueMap{{u"CustomerID", u"2"}}));
    Write(u"Shop", u"Customer", {{u"CustomerID", u"1"}, {u"Email", u"ann@example.com"}},
          commitUpdate);
    // A missing row is inserted; a second insert of a stored key updates it.
    Write(u"Shop", u"Order", {{u"OrderID", u"9"}, {u"CustomerID", u"2"}, {u"Revision", u"4"}},
          commitUpdate);
    Write(u"Shop", u"Order", {{u"OrderID", u"9"}, {u"Total", u"12.5"}}, commitInsert);
    EXPECT_EQ(Write(u"Shop", u"Customer", {{u"CustomerID", u"2"}}, commitDelete),
              (CValueMap{{u"CustomerID", u"2"}}));
    Write(u"Shop", u"Customer", {{u"CustomerID", u"2"}}, commitDelete);
    EXPECT_EQ(Testing::Warnings(),
              (std::vector<std::u16string>{
                  u"UPDATE [tblOrder] WHERE [order_id='9'] Record not found",
                  u"INSERT INTO [tblOrder] VALUES [order_id='9'] Record already exists",
                  u"DELETE FROM [tblCustomer] WHERE [cust_id='2'] Record not found"}));

    const pid_t child = Spawn([] {
        if (Read(u"shop", u"tblCustomer", {u"cust_id", u"cust_name", u"cust_email"}) !=
            Rows{{u"1", u"Ann", u"ann@example.com"}})
            return 1;
        if (Read(u"shop", u"tblOrder", {u"order_id", u"cust_id", u"total"}) !=
            Rows{{u"9", u"2", u"12.5"}})
            return 2;
        Conduit::CTablePtr orders = Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
        CVariant revision;
        orders->Open(u"shop", u"tblOrder");
        orders->GetProperty(u"Revision", revision);
        return Testing::LoggedValue(revision) == u"4" ? 0 : 3;
    });
    EXPECT_EQ(WaitChild(child), 0);
}

// Hands back the sites of the rows a read selected.
class SiteReader : public CTableReader {
public:
    void ProcessData(CoreLibrary::CForwardOnlyXML*, const CMetaObject&, CKeyMap&,
                     Conduit::CTablePtr& table, const CPositionList&, bool, bool, bool) override {
        for (; table->IsOpen() && !table->IsEOF(); table->MoveNext()) {
            CVariant site;
            table->GetFieldValue(table->GetFieldIndex(u"site"), site);
            sites.push_back(Testing::LoggedValue(site));
        }
    }
    void ProcessRevisions(CoreLibrary::CForwardOnlyXML*, const CMetaObject&, CKeyMap&,
                          Conduit::CTablePtr&, bool, bool) override {}
    std::vector<std::u16string> sites;
};

TEST_F(TabulaWriteTest, HostileKeysTouchOnlyTheirOwnRow) {
    const std::vector<const char16_t*> sites = {u"O'Brien",        u"a<b",   u"a=b",
                                                u"x' AND site='y", u"it''s", u"y"};
    for (const char16_t* site : sites)
        Write(u"Quirks", u"Batch", {{u"BatchID", u"1"}, {u"Site", site}, {u"Label", u"old"}},
              commitInsert);
    for (size_t i = 0; i + 1 < sites.size(); ++i) {
        Write(u"Quirks", u"Batch", {{u"BatchID", u"1"}, {u"Site", sites[i]}, {u"Label", u"new"}},
              commitUpdate);
        const Rows rows = Read(u"quirks", u"tblBatch", {u"label"});
        for (size_t j = 0; j < sites.size(); ++j)
            EXPECT_EQ(rows[j][0], j <= i ? u"new" : u"old") << i << " " << j;
    }
    Write(u"Quirks", u"Batch", {{u"BatchID", u"1"}, {u"Site", u"x' AND site='y"}}, commitDelete);
    EXPECT_EQ(Read(u"quirks", u"tblBatch", {u"site"}),
              (Rows{{u"O'Brien"}, {u"a<b"}, {u"a=b"}, {u"it''s"}, {u"y"}}));
    EXPECT_TRUE(Testing::Warnings().empty());

    // A keyed read selects the same rows.
    MetaLibrary::CSchemaSingleton schemas;
    CoreLibrary::CForwardOnlyXML writer;
    struct Case {
        const char16_t *literal, *site;
    } cases[] = {{u"\"O'Brien\"", u"O'Brien"},
                 {u"'a<b'", u"a<b"},
                 {u"'a=b'", u"a=b"},
                 {u"\"it''s\"", u"it''s"}};
    for (const Case& c : cases) {
        CXPathProcessor path;
        path.Load((std::u16string(u"Quirks/Batch[@Site=") + c.literal + u"]").c_str(), schemas,
                  true, false);
        SiteReader reader;
        CRelDatasource(u"", &reader)
            .ReadKeyed(&writer, u"Quirks", u"Batch", u"", path.GetKeys(), false, false);
        EXPECT_EQ(reader.sites, std::vector<std::u16string>{c.site});
    }
}

// A literal of a path is text: the text null, quoted, finds the rows that hold it (any
// letter case), and only the unquoted word null finds the row that holds no value.
TEST_F(TabulaWriteTest, AQuotedNullInAPathIsTextAndOnlyTheWordNullIsNoValue) {
    Conduit::CTablePtr table = Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
    for (const char16_t* row : {u"(1, 'a', 'null')", u"(2, 'b', null)", u"(3, 'c', 'Nullity')",
                                u"(4, 'd', 'red wine')"}) {
        LONG rows = 0;
        table->Execute(
            u"quirks",
            (std::u16string(u"INSERT INTO tblBatch (batch_id, site, label) VALUES ") + row).c_str(),
            &rows);
    }
    MetaLibrary::CSchemaSingleton schemas;
    CoreLibrary::CForwardOnlyXML writer;
    struct Case {
        const char16_t* predicate;
        std::vector<std::u16string> sites;
    } cases[] = {
        {u"[@Label='null']", {u"a"}},
        {u"[@Label=\"NULL\"]", {u"a"}},
        {u"[contains(@Label,'Null')]", {u"a", u"c"}},
        {u"[contains(@Label,'null')][contains(@Label,'wine')]", {}},
        {u"[@Label=null]", {u"b"}},
        {u"[@Label=NULL]", {u"b"}},
    };
    for (const Case& c : cases) {
        CXPathProcessor path;
        path.Load((std::u16string(u"Quirks/Batch") + c.predicate).c_str(), schemas, true, false);
        SiteReader reader;
        CRelDatasource(u"", &reader)
            .ReadKeyed(&writer, u"Quirks", u"Batch", u"", path.GetKeys(), false, false);
        EXPECT_EQ(reader.sites, c.sites) << Platform::WideToUtf8(c.predicate);
    }
}

TEST_F(TabulaWriteTest, ADeleteComparesTextKeysIgnoringCase) {
    Write(u"Quirks", u"Batch", {{u"BatchID", u"1"}, {u"Site", u"ABC"}}, commitInsert);
    const CValueMap keys =
        Write(u"Quirks", u"Batch", {{u"BatchID", u"1"}, {u"Site", u"abc"}}, commitDelete);
    EXPECT_EQ(keys, (CValueMap{{u"BatchID", u"1"}, {u"Site", u"ABC"}}));
    EXPECT_TRUE(Read(u"quirks", u"tblBatch", {u"site"}).empty());
}

// A writer killed at a random point: every row whose write had finished (its data source
// released) is in the table a fresh process reads.
TEST_F(TabulaWriteTest, AKilledWriterLosesNoFinishedRow) {
    std::mt19937 random(20240229);
    for (int round = 0; round < 3; ++round) {
        Brenmoor::Testing::Pipe done;
        const pid_t writer = Spawn([&] {
            for (int i = 1; i <= 200; ++i) {
                const std::string digits = std::to_string(round * 1000 + i);
                const std::u16string id(digits.begin(), digits.end());
                Write(u"Quirks", u"Batch", {{u"BatchID", id.c_str()}, {u"Site", u"s"}},
                      commitInsert);
                done.Send('+');
            }
            return 0;
        });
        std::uniform_int_distribution<int> wait(5, 60);
        int finished = 0;
        const int stopAt = wait(random);
        while (finished < stopAt && done.Receive(5000) == '+') ++finished;
        KillAfter(writer, {});
        finished += static_cast<int>(done.Drain().size());

        const pid_t reader = Spawn([&] {
            const Rows rows = Read(u"quirks", u"tblBatch", {u"batch_id"});
            int mine = 0;
            for (const auto& row : rows)
                mine += std::stoi(std::string(row[0].begin(), row[0].end())) / 1000 == round;
            return mine >= finished ? 0 : 1;
        });
        EXPECT_EQ(WaitChild(reader), 0) << round;
    }
}

// Writers in several processes, each adding 1 to a product's stock again and again: a
// writer reads the stock and hands the table it read to the table write, so the write's
// first read is the one its new value comes from. A write refused because another writer
// committed the table in between is repeated only over a row as it was first read; a
// row that another writer changed is refused. So every addition that stored is in the
// stock, and writers of rows of their own all store.
struct Contention {
    const char* name;
    int writers;
    bool sameRow;
};

void PrintTo(const Contention& c, std::ostream* out) { *out << c.name; }

class TableWriteContention : public TabulaWriteTest,
                             public ::testing::WithParamInterface<Contention> {
protected:
    static constexpr int kAdditions = 50;

    // Adds 1 to the stock of the product as described above; false when the write was
    // refused as changed by another writer (any other failure throws).
    static bool AddOne(int product) {
        const CMetaObject& object = Testing::FixtureObject(u"Shop", u"Product");
        Conduit::CTablePtr table = Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
        table->Open(u"shop", u"tblProduct");
        const std::u16string id = Digits(product);
        table->Filter((u"prod_id='" + id + u"'").c_str());
        CVariant stock;
        table->GetFieldValue(table->GetFieldIndex(u"stock"), stock);
        const std::u16string more = Digits(static_cast<LONG>(stock) + 1);
        CKeyMap values =
            Testing::Values(object, {{u"ProductID", id.c_str()}, {u"Stock", more.c_str()}});
        CValueMap keys;
        try {
            CTableWrite::TableWrite(table, u"shop", u"tblProduct", object, values, keys,
                                    commitUpdate,
                                    Conduit::GetDatasourcePlugin(u"dcserver")->GetCapabilities());
        } catch (const CoreLibrary::XAbcBase& e) {
            const std::u16string text = e.GetRootErrorDescription().c_str();
            if (text.find(Platform::Utf8ToWide(CWCache::kChangedAfterRead)) != std::u16string::npos)
                return false;
            throw;
        }
        table->Close();  // the write is stored here, or this throws
        return true;
    }
};

TEST_P(TableWriteContention, EveryAdditionStoredIsKept) {
    const Contention& c = GetParam();
    CreateTable(u"Shop", u"Product", "shop");
    for (int p = 0; p < (c.sameRow ? 1 : c.writers); ++p)
        Write(u"Shop", u"Product",
              {{u"Title", u"t"}, {u"Price", u"1"}, {u"Stock", u"0"}, {u"InStock", u"1"}},
              commitInsert);
    Brenmoor::Testing::Pipe<int> stored;
    std::vector<pid_t> writers;
    for (int p = 0; p < c.writers; ++p) {
        writers.push_back(Spawn([&, p] {
            int mine = 0;
            for (int i = 0; i < kAdditions; ++i) mine += AddOne(c.sameRow ? 1 : p + 1);
            stored.Send(mine);
            return 0;
        }));
    }
    for (pid_t writer : writers) ASSERT_EQ(WaitChild(writer, 600000), 0);
    const std::vector<int> counts = stored.Drain();
    ASSERT_EQ(counts.size(), static_cast<size_t>(c.writers));
    int total = 0;
    for (int count : counts) {
        total += count;
        if (!c.sameRow) {
            EXPECT_EQ(count, kAdditions);
        }
    }
    int stock = 0;
    for (const auto& row : Read(u"shop", u"tblProduct", {u"stock"}))
        stock += std::stoi(std::string(row[0].begin(), row[0].end()));
    EXPECT_EQ(stock, total) << "additions stored " << total << " of " << c.writers * kAdditions
                            << ", lost " << total - stock;
}

INSTANTIATE_TEST_SUITE_P(Writers, TableWriteContention,
                         ::testing::Values(Contention{"TwoOnOneRow", 2, true},
                                           Contention{"FourOnOneRow", 4, true},
                                           Contention{"FourOnRowsOfTheirOwn", 4, false}),
                         [](const ::testing::TestParamInfo<Contention>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Brenmoor::Strata
