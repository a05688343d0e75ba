// Saves of object graphs into the table store when things go wrong: a disk that fills
// at any point of a save, and writers in several processes saving the same rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CWDAL/CObjectDecomposer.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Strata {
namespace {

using namespace Brenmoor::Testing;
using Faults = Platform::FaultInjectingFileSystem;

class TabulaSaveTest : public Testing::TabulaTest {
protected:
    void SetUp() override {
        TabulaTest::SetUp();
        for (const char16_t* object : {u"Customer", u"Order"}) CreateTable(u"Shop", object, "shop");
    }
    static CBstr Write(const std::u16string& xml, const char16_t* path) {
        return CObjectDecomposer(u"MSXML2.DOMDocument").Write(xml.c_str(), path);
    }
    // The root text of what a save raises, or "" when it stores.
    static std::string Failure(const std::u16string& xml, const char16_t* path) {
        try {
            Write(xml, path);
        } catch (const CoreLibrary::XAbcBase& e) {
            const CBstr text = e.GetRootErrorDescription();
            return Platform::WideToNarrow(std::u16string_view(text.c_str(), text.Length()));
        }
        return "";
    }
    std::filesystem::path TablePath(const char* table) const { return env_ / "shop" / table; }
    // The bytes of each table file.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const char* table : {"tblCustomer", "tblOrder"}) {
            std::ifstream in(TablePath(table), std::ios::binary);
            files[table] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }
    void Restore(const std::map<std::string, std::string>& files) const {
        for (const auto& [table, bytes] : files)
            std::ofstream(TablePath(table.c_str()), std::ios::binary | std::ios::trunc) << bytes;
    }
    // One column of every row of a table, as texts.
    static std::vector<std::u16string> Column(const char16_t* table, const char16_t* column) {
        Conduit::CTablePtr t = Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
        std::vector<std::u16string> texts;
        if (!t->Open(u"shop", table)) return texts;
        for (; !t->IsEOF(); t->MoveNext()) {
            CVariant value;
            t->GetFieldValue(t->GetFieldIndex(column), value);
            texts.push_back(Testing::LoggedValue(value));
        }
        return texts;
    }
};

std::u16string Wide(const std::string& text) { return Platform::Utf8ToWide(text); }

// Customer 1 renamed, its order 1 changed and an order added: one save over two tables.
const std::u16string kSave =
    u"<Customer xmlns:das=\"urn:1\" das:state=\"7\" CustomerID=\"1\" Name=\"Ann B\">"
    u"<Orders xmlns:das=\"urn:1\" das:state=\"5\">"
    u"<Order xmlns:das=\"urn:1\" das:state=\"7\" OrderID=\"1\" CustomerID=\"1\" Total=\"9\"/>"
    u"<Order xmlns:das=\"urn:1\" das:state=\"6\" CustomerID=\"1\" Placed=\"2024-03-02 10:00:00\" "
    u"Total=\"3\"/>"
    u"</Orders></Customer>";

// The disk fills at each file operation of a save in turn (that operation and every
// later one of its kind fail): the save fails with the reason or stores, nothing
// crashes, and each table file holds either all it held before or all the save gives
// it. The tables are free afterwards: the next attempt runs on the same thread.
TEST_F(TabulaSaveTest, AFullDiskAtAnyPointOfASaveLeavesEveryTableWhole) {
    Write(
        u"<Customer xmlns:das=\"urn:1\" das:state=\"6\" Name=\"Ann\"><Orders xmlns:das=\"urn:1\" "
        u"das:state=\"5\"><Order xmlns:das=\"urn:1\" das:state=\"6\" Placed=\"2024-03-01 "
        u"10:00:00\" Total=\"5\"/></Orders></Customer>",
        u"Shop/Customer");
    const auto before = Files();
    std::map<Faults::Op, int> counts;
    {
        Faults faults;
        Platform::ScopedFileSystem scope(&faults);
        Write(kSave, u"Shop/Customer");
        for (Faults::Op op : {Faults::Op::Open, Faults::Op::Write, Faults::Op::SetSize,
                              Faults::Op::Allocate, Faults::Op::Sync, Faults::Op::Rename})
            counts[op] = faults.Count(op);
    }
    const auto after = Files();
    ASSERT_NE(after, before);
    int failed = 0;
    for (const auto& [op, count] : counts) {
        for (int n = 1; n <= count; ++n) {
            Restore(before);
            std::string failure;
            {
                Faults faults;
                Platform::ScopedFileSystem scope(&faults);
                faults.FailFrom(op, n, ERROR_DISK_FULL);
                failure = Failure(kSave, u"Shop/Customer");
            }
            const std::string at = "operation " + std::to_string(static_cast<int>(op)) + " #" +
                                   std::to_string(n) + ": " + failure;
            if (!failure.empty()) {
                ++failed;
                // A table that cannot be opened to be read is named; a write says why.
                const bool read =
                    op == Faults::Op::Open && failure.find("Open Failed") != std::string::npos;
                EXPECT_TRUE(read ||
                            failure.find("not enough space on the disk") != std::string::npos)
                    << at;
            }
            const auto files = Files();
            for (const auto& [table, bytes] : files)
                EXPECT_TRUE(bytes == before.at(table) || bytes == after.at(table))
                    << table << ", " << at;
            if (failure.empty()) {
                EXPECT_EQ(files, after) << at;
            }
        }
    }
    EXPECT_GT(failed, 0);
    Restore(before);
    Write(kSave, u"Shop/Customer");
    EXPECT_EQ(Files(), after);
}

// Writers in eight processes save the same customers and the same order table at once:
// half of the saves a customer with a new order (two tables), half a new order alone.
// A table write refused because another writer committed its table after it was read
// is repeated from a fresh read, while the other tables of the save wait unwritten. So
// every save of an order alone stores, a customer's save stores or is refused as changed
// by another writer (nothing else fails), and every order of a save that stored is there
// exactly once, none of a save that was refused. This guards the repeat within a save of
// several tables (without it, saves of an order alone fail). Whether a repeat goes ahead
// over a row that another writer changed cannot show here, since each save writes its
// name whatever it read: TableWriteTest.ARepeatedWriteTouchesOnlyARowThatNoOtherWriterChanged
// and Writers/TableWriteContention test that.
TEST_F(TabulaSaveTest, EightProcessesRepeatRefusedWritesAndStoreEachOrderOnce) {
    constexpr int kProcesses = 8, kSaves = 100, kCustomers = 3;
    for (int c = 0; c < kCustomers; ++c)
        Write(u"<Customer xmlns:das=\"urn:1\" das:state=\"6\" Name=\"c\"/>", u"Shop/Customer");
    Pipe<int> refused;  // process * kSaves + save
    std::vector<pid_t> writers;
    for (int p = 0; p < kProcesses; ++p) {
        writers.push_back(Spawn([&, p] {
            for (int i = 0; i < kSaves; ++i) {
                const std::string customer = std::to_string(1 + (p + i) % kCustomers);
                const std::string order =
                    "<Order xmlns:das=\"urn:1\" das:state=\"6\" CustomerID=\"" + customer +
                    "\" Placed=\"2024-03-01 10:00:00\" Total=\"1\" Note=\"" + std::to_string(p) +
                    "-" + std::to_string(i) + "\"/>";
                if (i % 2 == 1) {
                    if (!Failure(Wide(order), u"Shop/Order").empty()) return 1;
                    continue;
                }
                const std::string failure =
                    Failure(Wide("<Customer xmlns:das=\"urn:1\" das:state=\"7\" CustomerID=\"" +
                                 customer + "\" Name=\"p" + std::to_string(p) +
                                 "\"><Orders xmlns:das=\"urn:1\" das:state=\"5\">" + order +
                                 "</Orders></Customer>"),
                            u"Shop/Customer");
                if (failure.empty()) continue;
                if (failure.find("was changed by another writer") == std::string::npos) return 2;
                refused.Send(p * kSaves + i);
            }
            return 0;
        }));
    }
    for (pid_t writer : writers) EXPECT_EQ(WaitChild(writer, 600000), 0) << "failed saves";
    std::set<int> refusals;
    for (int save : refused.Drain()) refusals.insert(save);
    std::multiset<std::u16string> notes;
    for (const std::u16string& note : Column(u"tblOrder", u"note")) notes.insert(note);
    EXPECT_EQ(notes.size(), static_cast<size_t>(kProcesses * kSaves) - refusals.size());
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kSaves; ++i)
            EXPECT_EQ(notes.count(Wide(std::to_string(p) + "-" + std::to_string(i))),
                      refusals.count(p * kSaves + i) == 1 ? 0u : 1u)
                << p << "-" << i;
    for (const std::u16string& name : Column(u"tblCustomer", u"cust_name"))
        EXPECT_EQ(name.substr(0, 1), u"p");
}

}  // namespace
}  // namespace Brenmoor::Strata
