// The statement layer (CCWCacheInterface) against SQLite on the same 100k
// rows, in one run: point SELECT, range SELECT with ORDER BY, UPDATE of 1% of
// the rows. (Single-row changes with their commit: bench_CWCacheCommit.)
//
// Our side runs statement texts through ExecuteSQL and reads results with
// GetColN, as the table store plug-in does; each of our statements opens the
// table file (under its lock) and a changing one rewrites it. SQLite runs
// prepared statements on one open connection to a database file without
// indexes (our tables have none), journal_mode=DELETE and synchronous=NORMAL:
// every UPDATE is its own transaction, synced at commit, as our commit syncs
// its file.
//
// Usage: bench_CWCacheStatements [rows [operation]]   (default 100000 rows, every
// operation; an operation runs when its name holds the given text)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/CodePage.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/XAbcBase.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CWCache::CCWCacheInterface;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class StatementBench {
public:
    StatementBench(long rowCount, const std::filesystem::path& folder)
        : m_items(MakeItems(rowCount)), m_db((folder / "bench.db").string()) {
        WriteItems(m_items, folder / "Items");
        LoadDatabase(m_db, m_items, MakeCategories());
        m_db.Exec(
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = NORMAL; PRAGMA cache_size = "
            "-1000000");
        Statement warm(m_db, "SELECT * FROM items");
        warm.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
    }

    void Run() {
        char title[128];
        std::snprintf(title, sizeof title,
                      "Statement layer against SQLite %s (file, journal DELETE, synchronous "
                      "NORMAL), %zu rows",
                      sqlite3_libversion(), m_items.size());
        PrintHeader(title);
        m_interface.OpenContainer(u"bench");
        PointSelect();
        RangeSelect();
        Update();
        std::printf("(checksum %.0f)\n", m_sink);
    }

private:
    // Runs a script; false (with the reason kept) when it fails or raises.
    bool Execute(const std::u16string& script) {
        try {
            const HRESULT result = m_interface.ExecuteSQL(script.c_str());
            if (SUCCEEDED(result)) return true;
            m_why = "HRESULT failure";
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            m_why = Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str());
        } catch (const std::exception& e) {
            m_why = e.what();
        }
        return false;
    }

    // Reads every column of every record of the open result; returns the record count.
    long ReadResult() {
        LONG columns = 0;
        m_interface.GetColCount(&columns);
        long rows = 0;
        VARIANT_BOOL eof = VARIANT_TRUE;
        m_interface.get_EOF(&eof);
        while (eof == VARIANT_FALSE) {
            for (LONG c = 0; c < columns; ++c) {
                VARIANT value;
                VariantInit(&value);
                m_interface.GetColN(c, &value);
                if (value.vt == VT_BSTR)
                    m_sink += SysStringLen(value.bstrVal);
                else if (value.vt == VT_R8 || value.vt == VT_DATE)
                    m_sink += value.dblVal;
                else if (value.vt == VT_I4)
                    m_sink += value.lVal;
                VariantClear(&value);
            }
            ++rows;
            m_interface.MoveNext();
            m_interface.get_EOF(&eof);
        }
        return rows;
    }

    bool Select(const std::string& statement, long& rows) {
        if (!Execute(Wide(statement))) return false;
        try {
            rows = ReadResult();
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            m_why = Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str());
            return false;
        }
        return true;
    }

    // Prints a line; true when our side ran. `writes`: the operation writes and syncs
    // files (the sides then run one after the other).
    bool Report(const char* operation, const std::function<bool()>& ours,
                const std::function<bool()>& sqlite, bool writes, double runsPerCall = 1) {
        if (!Selected(operation)) return false;
        m_why.clear();
        const Timings t = MeasurePair(ours, {}, sqlite, !writes);
        PrintLine(operation, t.ours ? std::optional<double>(*t.ours / runsPerCall) : std::nullopt,
                  t.theirs / runsPerCall, m_why);
        return t.ours.has_value();
    }

    void Check(const char* operation, long ours, long theirs) {
        if (ours != theirs)
            std::printf("  !! %s: %ld rows on our side, %ld in SQLite\n", operation, ours, theirs);
    }

    void PointSelect() {
        static const long keys[] = {1, 25000, 50000, 75000, 99999};
        long ours = 0, theirs = 0;
        Statement scan(m_db, "SELECT * FROM items WHERE id = ?");
        const bool ran = Report(
            "SELECT * WHERE id = k (per query)",
            [&] {
                ours = 0;
                for (long key : keys) {
                    long rows = 0;
                    if (!Select("SELECT * FROM Items WHERE id = " + std::to_string(key), rows))
                        return false;
                    ours += rows;
                }
                return true;
            },
            [&] {
                theirs = 0;
                for (long key : keys)
                    theirs += scan.Bind(1, key).Run(
                        [&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            false, std::size(keys));
        if (!ran) return;
        Check("point SELECT", ours, theirs);
        PrintPrimaryKeyLookup(m_db, keys, std::size(keys), m_sink);
    }

    void RangeSelect() {
        long ours = 0, theirs = 0;
        Statement range(m_db,
                        "SELECT * FROM items WHERE price >= 100 AND price <= 110 ORDER BY price");
        const bool ran = Report(
            "SELECT * WHERE price range ORDER BY price",
            [&] {
                return Select(
                    "SELECT * FROM Items WHERE price >= 100 AND price <= 110 ORDER BY price", ours);
            },
            [&] {
                theirs = range.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            false);
        if (ran) Check("range SELECT", ours, theirs);
    }

    // 1% of the rows, a different block of ids each run.
    void Update() {
        const long rows = static_cast<long>(m_items.size());
        const long block = std::max<long>(1, rows / 100);
        long ourStart = 1, theirStart = 1;
        // The next block of ids, wrapping round so that every run changes a whole block.
        const auto next = [&](long& start) {
            const long from = start;
            start = start + 2 * block - 1 > rows ? 1 : start + block;
            return from;
        };
        Statement update(m_db, "UPDATE items SET price = 1.5 WHERE id >= ? AND id < ?");
        const bool ran = Report(
            "UPDATE 1% of rows (one statement) + commit",
            [&] {
                const long first = next(ourStart);
                const std::string from = std::to_string(first), to = std::to_string(first + block);
                return Execute(
                    Wide("UPDATE Items SET price = 1.5 WHERE id >= " + from + " AND id < " + to));
            },
            [&] {
                const long first = next(theirStart);
                update.Bind(1, first).Bind(2, first + block).Run();
                return true;
            },
            true);
        LONG affected = 0;
        VARIANT value;
        VariantInit(&value);
        try {
            if (SUCCEEDED(m_interface.GetProperty(u"RowsAffected", &value)) && value.vt == VT_I4)
                affected = value.lVal;
        } catch (const Brenmoor::CoreLibrary::XAbcBase&) {
        }
        VariantClear(&value);
        if (ran) Check("UPDATE", affected, sqlite3_changes(m_db.Handle()));
    }

    std::vector<ItemRow> m_items;
    Database m_db;
    CCWCacheInterface m_interface;
    std::string m_why;
    double m_sink = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
    if (argc > 2) OperationFilter() = argv[2];
    Brenmoor::Testing::TestEnvironment
        environment;  // a scratch registry; the container "bench" maps to a folder in it
    const std::filesystem::path folder = environment / "bench";
    MapContainer("bench", folder);
    StatementBench bench(rows, folder);
    bench.Run();
    return ExitCode();
}
