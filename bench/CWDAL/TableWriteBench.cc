// Keyed row writes through the table write (CTableWrite) on the table store, against
// SQLite on the same rows, in one run: 1,000 upserts (500 updates of stored rows and 500
// inserts of new ones) and 1,000 deletes by key in a table of 100,000 rows; and 10,000
// upserts, where a scan per row would cost the most.
//
// Our side writes the way one flat collection write does: one table for the whole batch
// (opened once, written back once when it is released), one CTableWrite call per row,
// each finding its row by the key clause. SQLite runs prepared statements on a table
// whose id is its INTEGER PRIMARY KEY, the whole batch in one transaction (journal
// DELETE, synchronous NORMAL: synced at commit, as our write-back syncs its file). Both
// sides start every run from the same stored rows (restored untimed).
//
// Usage: bench_CWDAL [rows [operation]]   (default 100000 rows, every operation; an
// operation runs when its name holds the given text)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWDAL/CTableWrite.h"
#include "CWDAL/ObjectXml.h"
#include "Conduit/CConduit.h"
#include "MetaLibrary/DataType.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"
#include "bench/CWDAL/WriteValues.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CoreLibrary::CVariant;
using Brenmoor::Strata::CKeyMap;
using Brenmoor::Strata::CTableWrite;
using Brenmoor::Strata::CValueMap;

const char* const kSchema =
    "<models><model name='Bench'><dataconnections>"
    "<connection name='Main' type='dcserver' connectionstring='bench'/></dataconnections>"
    "<objects><object name='Item'><datasource><query id='default' default='true'>"
    "<select use='raw' type='table' name='Items' connection='Main'/>"
    "</query></datasource><properties>"
    "<property name='ItemID' alias='id' datatype='long' pkey='true'/>"
    "<property name='Name' alias='name' datatype='string'/>"
    "<property name='Category' alias='category' datatype='string'/>"
    "<property name='Price' alias='price' datatype='double'/>"
    "<property name='Added' alias='added' datatype='date'/>"
    "</properties></object></objects></model></models>";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The values of one row as the data source types them.
CKeyMap Values(const ItemRow& r) {
    CKeyMap values;
    AddValue(values, u"ItemID", CVariant(static_cast<LONG>(r.id), VT_I4));
    AddValue(values, u"Name", CVariant(Wide(r.name).c_str()));
    AddValue(values, u"Category", CVariant(Wide(r.category).c_str()));
    AddValue(values, u"Price", CVariant(r.price, VT_R8));
    AddValue(values, u"Added", CVariant(r.added, VT_DATE));
    return values;
}

// One batch: `count` stored rows spread over the table (updated with a new name, or
// deleted) and count / 2 new rows after the last (inserted).
struct Batch {
    std::vector<ItemRow> original, changed, fresh;
};

Batch MakeBatch(const std::vector<ItemRow>& items, long count) {
    Batch batch;
    const long stride = static_cast<long>(items.size()) / count;
    for (long k = 0; k < count; ++k) {
        ItemRow row = items[static_cast<size_t>(k * stride)];
        batch.original.push_back(row);
        row.name += " changed";
        batch.changed.push_back(row);
    }
    for (long k = 0; k < count / 2; ++k) {
        ItemRow row = items[static_cast<size_t>(k)];
        row.id = static_cast<long>(items.size()) + 1 + k;
        batch.fresh.push_back(row);
    }
    return batch;
}

class TableWriteBench {
public:
    TableWriteBench(long rowCount, const std::filesystem::path& folder)
        : m_items(MakeItems(rowCount)), m_folder(folder), m_db((folder / "bench.db").string()) {
        RegisterBenchModel(folder, kSchema, TABULA_PLUGIN);
        m_conduit.Init();
        m_object = Brenmoor::MetaLibrary::CSchemaSingleton::getModel(u"Bench")->getObject(u"Item");
        m_capabilities = Brenmoor::Conduit::GetDatasourcePlugin(u"dcserver")->GetCapabilities();
        WriteItems(m_items, m_pristine = folder / "Items.pristine");
        m_db.Exec(
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = NORMAL;"
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, category TEXT, price REAL, "
            "added REAL);");
        m_db.Exec("BEGIN");
        {
            Statement insert(m_db, kReplace);
            for (const ItemRow& r : m_items) Bind(insert, r).Run();
        }
        m_db.Exec("COMMIT");
    }
    ~TableWriteBench() { m_conduit.Shutdown(); }

    void Run() {
        char title[160];
        std::snprintf(title, sizeof title,
                      "Keyed writes through the table write against SQLite %s (primary key, one "
                      "transaction), %zu rows",
                      sqlite3_libversion(), m_items.size());
        PrintHeader(title);
        Measure("upsert 1,000 rows by key", 1000, false);
        Measure("delete 1,000 rows by key", 1000, true);
        Measure("upsert 10,000 rows by key", 10000, false);
    }

private:
    static constexpr const char* kReplace =
        "INSERT OR REPLACE INTO items(id, name, category, price, added) VALUES (?, ?, ?, ?, ?)";

    static Statement& Bind(Statement& s, const ItemRow& r) {
        return s.Bind(1, r.id)
            .Bind(2, r.name)
            .Bind(3, r.category)
            .Bind(4, r.price)
            .Bind(5, r.added);
    }

    // Our table back to the stored rows.
    bool RestoreOurs() {
        std::filesystem::copy_file(m_pristine, m_folder / "bench" / "Items",
                                   std::filesystem::copy_options::overwrite_existing);
        return true;
    }

    // SQLite's table back to the stored rows.
    bool RestoreTheirs(const Batch& batch) {
        m_db.Exec("BEGIN");
        {
            Statement replace(m_db, kReplace);
            for (const ItemRow& r : batch.original) Bind(replace, r).Run();
        }
        m_db.Exec(("DELETE FROM items WHERE id > " + std::to_string(m_items.size())).c_str());
        m_db.Exec("COMMIT");
        return true;
    }

    // One write of a row through its own values, on the batch's one table.
    void Write(Brenmoor::Conduit::CTablePtr& table, const ItemRow& row, LONG type) {
        static const Brenmoor::CoreLibrary::CBstr connection(u"bench"), name(u"Items");
        CKeyMap values = Values(row);
        CValueMap keys;
        CTableWrite::TableWrite(table, connection, name, *m_object, values, keys, type,
                                m_capabilities);
    }

    // Half the batch's stored rows updated and its new rows inserted, or every stored row
    // of the batch deleted; the table is written back when it is released at the end.
    bool Ours(const Batch& batch, bool deletes) {
        try {
            Brenmoor::Conduit::CTablePtr table =
                Brenmoor::Conduit::GetDatasourcePlugin(u"dcserver")->CreateTable();
            if (deletes) {
                for (const ItemRow& r : batch.changed)
                    Write(table, r, Brenmoor::Strata::commitDelete);
                return true;
            }
            for (size_t k = 0; k < batch.changed.size() / 2; ++k)
                Write(table, batch.changed[k], Brenmoor::Strata::commitUpdate);
            for (const ItemRow& r : batch.fresh) Write(table, r, Brenmoor::Strata::commitInsert);
            return true;
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            m_why = Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str());
            return false;
        }
    }

    void Theirs(const Batch& batch, bool deletes) {
        Statement upsert(m_db, kReplace), erase(m_db, "DELETE FROM items WHERE id = ?");
        m_db.Exec("BEGIN");
        if (deletes) {
            for (const ItemRow& r : batch.changed) erase.Bind(1, r.id).Run();
        } else {
            for (size_t k = 0; k < batch.changed.size() / 2; ++k)
                Bind(upsert, batch.changed[k]).Run();
            for (const ItemRow& r : batch.fresh) Bind(upsert, r).Run();
        }
        m_db.Exec("COMMIT");
    }

    // Both sides in turn (bench/Timing.h), each run from the stored rows.
    void Measure(const char* operation, long count, bool deletes) {
        if (!Selected(operation)) return;
        m_why.clear();
        const Batch batch = MakeBatch(m_items, count);
        const Timings t =
            MeasurePair([&] { return Ours(batch, deletes); }, [&] { return RestoreOurs(); },
                        [&] {
                            Theirs(batch, deletes);
                            return true;
                        },
                        true, 1000.0, [&] { return RestoreTheirs(batch); });
        PrintLine(operation, t.ours, t.theirs, m_why, deletes ? 0.0 : 3.0);
    }

    std::vector<ItemRow> m_items;
    std::filesystem::path m_folder, m_pristine;
    Database m_db;
    Brenmoor::Conduit::CConduit m_conduit;
    const Brenmoor::MetaLibrary::CMetaObject* m_object = nullptr;
    LONG m_capabilities = 0;
    std::string m_why;
};

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
    if (argc > 2) OperationFilter() = argv[2];
    if (rows < 10000) {
        std::fprintf(stderr, "at least 10000 rows\n");
        return 2;
    }
    Brenmoor::Testing::TestEnvironment env;
    TableWriteBench(rows, env.dir().path()).Run();
    return ExitCode();
}
