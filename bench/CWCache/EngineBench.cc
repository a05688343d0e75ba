// The table engine (CFlatFile) against SQLite on the same 100k rows, in one
// run: open and full read of the table file, point query, range query, LIKE
// search, ORDER BY on two keys, DISTINCT and a two-table join.
//
// Our side reads its table files through the locked table file, as the
// statement layer does; SQLite reads a database file without indexes (our
// tables have none) through prepared statements. Apart from "open + full
// read", both sides work on data already in memory: our table opened once
// (or reopened untimed before each run where the operation changes it), and
// SQLite's page cache warmed by a full scan. Values are read with the
// columns' typed getters on our side and sqlite3_column_* on SQLite's.
//
// Usage: bench_CWCacheEngine [rows [operation]]   (default 100000 rows, every operation;
// an operation runs when its name holds the given text)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/LockedPathFile.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CWCache::CFlatFile;
using Brenmoor::CWCache::CLockedPathFile;
using Brenmoor::CWCache::CSimpleString;
using Brenmoor::CWCache::CVirtualField;

// ---- Our side ----

// One table opened through its own locked table file.
struct OpenTable {
    CLockedPathFile file;
    CFlatFile table;

    bool Open(const char* path, const char* filter = "", const char* selectList = "") {
        table.Close();
        file.Release();
        file.SetPath(path);
        if (!table.Open(&file, filter, selectList)) return false;
        table.SetCommitAllowed(false);  // the benchmark never writes its files back
        return true;
    }
};

// Reads the current row's columns (all, or the first `columns`) with the typed getters.
void TouchRow(CFlatFile& table, double& sink, LONG columns = -1) {
    static CSimpleString text;
    const LONG count = columns < 0 ? table.GetFieldCount() : columns;
    for (LONG c = 0; c < count; ++c) {
        const CVirtualField* field = table.GetField(c);
        switch (field->GetTypeCode()) {
            case kLongCode: {
                LONG value = 0;
                field->GetValue(&value);
                sink += value;
                break;
            }
            case kDoubleCode: {
                double value = 0;
                field->GetValue(&value);
                sink += value;
                break;
            }
            case kDateCode: {
                DATE value = 0;
                field->GetDate(&value);
                sink += value;
                break;
            }
            default:
                field->GetValue(text);
                sink += static_cast<double>(text.GetLength());
                break;
        }
    }
}

// Visits every selected row; returns the row count.
long ReadAll(CFlatFile& table, double& sink, LONG columns = -1) {
    long rows = 0;
    if (!table.MoveFirst(-1)) return 0;
    for (; !table.IsEOF(); table.MoveNext(-1)) {
        TouchRow(table, sink, columns);
        ++rows;
    }
    return rows;
}

// Runs `body` and turns an engine exception into a failed run.
template <typename Body>
bool Guarded(Body&& body, std::string& why) {
    try {
        return body();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        why = Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str());
    } catch (const std::exception& e) {
        why = e.what();
    }
    return false;
}

class EngineBench {
public:
    EngineBench(long rowCount, const std::filesystem::path& folder)
        : m_items(MakeItems(rowCount)),
          m_categories(MakeCategories()),
          m_dbPath((folder / "bench.db").string()),
          m_db(m_dbPath) {
        std::filesystem::create_directories(folder / "Data");
        WriteItems(m_items, folder / "Data" / "Items");
        WriteCategories(m_categories, folder / "Data" / "Categories");
        LoadDatabase(m_db, m_items, m_categories);
        m_db.Exec("PRAGMA cache_size = -1000000");
    }

    void Run() {
        char title[96];
        std::snprintf(title, sizeof title, "Table engine against SQLite %s, %zu rows",
                      sqlite3_libversion(), m_items.size());
        PrintHeader(title);
        OpenAndRead();
        if (!m_main.Open(kItems)) {
            Unmeasured() = true;
            std::printf("(our table does not open: %s; the in-memory operations are n/a)\n",
                        Error(m_main.table).c_str());
        }
        Statement warm(m_db, "SELECT * FROM items");
        warm.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
        PointQuery();
        RangeQuery();
        LikeSearch();
        OrderBy();
        Distinct();
        // The join changes the items table it opens: a thread holds one table through
        // one table object at a time.
        m_main.table.Close();
        m_main.file.Release();
        Join();
        std::printf("(checksum %.0f)\n", m_sink);
    }

private:
    static constexpr const char* kItems = "bench:Data\\Items";
    static constexpr const char* kCategories = "bench:Data\\Categories";
    static constexpr double kDistinctTarget = 2.0;

    static std::string Error(const CFlatFile& table) {
        return Brenmoor::CWCache::ToNarrow(table.GetLastError().c_str());
    }

    // Compares the row counts of both sides; a difference is a fault worth seeing, and
    // fails the run.
    void Check(const char* operation, long ours, long theirs) {
        if (ours == theirs) return;
        Unmeasured() = true;
        std::printf("  !! %s: %ld rows on our side, %ld in SQLite\n", operation, ours, theirs);
    }

    // Prints a line: our timing (or n/a with the engine's reason) and SQLite's, with the
    // target ratio when there is one. True when our side ran.
    bool Report(const char* operation, const std::function<bool()>& ours,
                const std::function<bool()>& prepare, const std::function<bool()>& sqlite,
                CFlatFile* reasonTable, double runsPerCall = 1, double target = 0) {
        if (!Selected(operation)) return false;
        std::string why;
        const Timings t =
            MeasurePair([&] { return Guarded(ours, why); },
                        prepare ? std::function<bool()>([&] { return Guarded(prepare, why); })
                                : std::function<bool()>{},
                        sqlite);
        if (!t.ours && why.empty() && reasonTable != nullptr) why = Error(*reasonTable);
        PrintLine(operation, t.ours ? std::optional<double>(*t.ours / runsPerCall) : std::nullopt,
                  t.theirs / runsPerCall, why, target);
        return t.ours.has_value();
    }

    void OpenAndRead() {
        long ours = 0, theirs = 0;
        const bool ran = Report(
            "open + full read (file in OS cache)",
            [&] {
                OpenTable t;
                if (!t.Open(kItems)) return false;
                ours = ReadAll(t.table, m_sink);
                return true;
            },
            {},
            [&] {
                Database db(m_dbPath);
                Statement all(db, "SELECT * FROM items");
                theirs = all.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            nullptr);
        if (ran) Check("full read", ours, theirs);
    }

    void PointQuery() {
        static const long keys[] = {1, 25000, 50000, 75000, 99999, 12345, 67890, 424242};
        long ours = 0, theirs = 0;
        Statement scan(m_db, "SELECT * FROM items WHERE id = ?");
        const bool ran = Report(
            "point query id = k (per query)",
            [&] {
                ours = 0;
                for (long key : keys) {
                    if (!m_main.table.Filter(("id = " + std::to_string(key)).c_str())) return false;
                    ours += ReadAll(m_main.table, m_sink);
                }
                return true;
            },
            {},
            [&] {
                theirs = 0;
                for (long key : keys)
                    theirs += scan.Bind(1, key).Run(
                        [&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            &m_main.table, std::size(keys));
        if (!ran) return;
        Check("point query", ours, theirs);
        PrintPrimaryKeyLookup(m_db, keys, std::size(keys), m_sink);
    }

    void RangeQuery() {
        long ours = 0, theirs = 0;
        Statement range(m_db, "SELECT * FROM items WHERE price BETWEEN 100 AND 120");
        const bool ran = Report(
            "range query price between 100 and 120",
            [&] {
                if (!m_main.table.Filter("price >= 100 AND price <= 120")) return false;
                ours = ReadAll(m_main.table, m_sink);
                return true;
            },
            {},
            [&] {
                theirs = range.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            &m_main.table);
        if (ran) Check("range query", ours, theirs);
    }

    void LikeSearch() {
        long ours = 0, theirs = 0;
        Statement like(m_db, "SELECT id, name FROM items WHERE name LIKE '%xyz%'");
        const bool ran = Report(
            "LIKE '%xyz%' on name",
            [&] {
                if (!m_main.table.Filter("name LIKE '%xyz%'")) return false;
                ours = ReadAll(m_main.table, m_sink, 2);
                return true;
            },
            {},
            [&] {
                theirs = like.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            &m_main.table);
        if (ran) Check("LIKE", ours, theirs);
    }

    void OrderBy() {
        long ours = 0, theirs = 0;
        Statement sorted(m_db,
                         "SELECT id, name, category, price FROM items ORDER BY category, price");
        OpenTable t;
        const bool ran = Report(
            "ORDER BY category, price (+ read)",
            [&] {
                if (!t.table.Sort("category, price", Brenmoor::CWCache::kSortAscending))
                    return false;
                ours = ReadAll(t.table, m_sink, 4);
                return true;
            },
            [&] { return t.Open(kItems); },
            [&] {
                theirs = sorted.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            &t.table);
        if (!ran) return;
        Check("ORDER BY", ours, theirs);
        // The order itself, checked once outside the timing.
        long misplaced = 0;
        std::string previousCategory;
        double previousPrice = 0;
        CSimpleString category;
        if (t.Open(kItems) && t.table.Sort("category, price", Brenmoor::CWCache::kSortAscending) &&
            t.table.MoveFirst(-1)) {
            for (; !t.table.IsEOF(); t.table.MoveNext(-1)) {
                double price = 0;
                t.table.GetField(2)->GetValue(category);
                t.table.GetField(3)->GetValue(&price);
                const int order =
                    previousCategory.compare(category.c_str() ? category.c_str() : "");
                if (order > 0 || (order == 0 && previousPrice > price)) ++misplaced;
                previousCategory = category.c_str() ? category.c_str() : "";
                previousPrice = price;
            }
        }
        if (misplaced > 0) {
            Unmeasured() = true;
            std::printf("  !! ORDER BY: %ld rows out of order\n", misplaced);
        }
    }

    void Distinct() {
        long ours = 0, theirs = 0;
        Statement distinct(m_db, "SELECT DISTINCT category FROM items");
        OpenTable t;
        const bool ran = Report(
            "DISTINCT category (extracted column in memory)",
            [&] {
                t.table.Distinct();
                ours = ReadAll(t.table, m_sink);
                return ours > 0;
            },
            [&] { return t.Open(kItems, "", "category"); },
            [&] {
                theirs = distinct.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            &t.table, 1, kDistinctTarget);
        if (!ran) return;
        Check("DISTINCT", ours, theirs);
        // The same with the column read from the table file by the filtered open,
        // as SELECT DISTINCT category FROM Items does it.
        Report(
            "DISTINCT category (extraction + distinct)",
            [&] {
                if (!t.Open(kItems, "", "category")) return false;
                t.table.Distinct();
                return ReadAll(t.table, m_sink) == theirs;
            },
            {},
            [&] {
                distinct.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            &t.table, 1, kDistinctTarget);
    }

    // The statement layer's join: the joined table opened header-only and cut to
    // the rows whose key occurs in the source (JoinField), its column bound into
    // the source, then the values copied row by row (JoinRecords).
    void Join() {
        long ours = 0, theirs = 0;
        Statement join(m_db,
                       "SELECT i.id, i.category, c.label FROM items i JOIN categories c ON "
                       "c.category = i.category");
        OpenTable items, categories;
        LONG category = -1;
        const bool ran = Report(
            "join items-categories on category (+ read)",
            [&] {
                if (!categories.table.JoinField(items.table, category, "category", ""))
                    return false;
                const LONG otherCategory = categories.table.GetFieldIndex("category");
                const LONG otherLabel = categories.table.GetFieldIndex("label");
                const LONG label = items.table.BindField("categories", "label", "label", kTextCode,
                                                         -1, true, nullptr);
                if (!items.table.JoinRecords(categories.table, category, otherCategory, 1,
                                             &otherLabel, &label, false))
                    return false;
                ours = ReadAll(items.table, m_sink);
                return true;
            },
            [&] {
                if (!items.Open(kItems) || !categories.Open(kCategories, "Join")) return false;
                category = items.table.GetFieldIndex("category");
                return category >= 0;
            },
            [&] {
                theirs = join.Run([&](sqlite3_stmt* row) { TouchSqliteRow(row, m_sink); });
                return true;
            },
            &items.table);
        if (!ran) return;
        Check("join", ours, theirs);
        // The copied values, checked once outside the timing on the last run's result.
        long wrong = 0;
        CSimpleString categoryText, labelText;
        const LONG label = items.table.GetFieldIndex("label");
        if (label >= 0 && items.table.MoveFirst(-1)) {
            for (; !items.table.IsEOF(); items.table.MoveNext(-1)) {
                items.table.GetField(category)->GetValue(categoryText);
                items.table.GetField(label)->GetValue(labelText);
                if (std::string("Label of ") + (categoryText.c_str() ? categoryText.c_str() : "") !=
                    (labelText.c_str() ? labelText.c_str() : ""))
                    ++wrong;
            }
        }
        if (wrong > 0 || label < 0) {
            Unmeasured() = true;
            std::printf("  !! join: %ld rows with a wrong label\n", wrong);
        }
    }

    std::vector<ItemRow> m_items;
    std::vector<CategoryRow> m_categories;
    std::string m_dbPath;
    Database m_db;
    OpenTable m_main;
    double m_sink = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
    if (argc > 2) OperationFilter() = argv[2];
    // A scratch registry and folder: the container "bench" maps to it.
    Brenmoor::Testing::TestEnvironment environment;
    const std::filesystem::path folder = environment / "bench";
    MapContainer("bench", folder);
    EngineBench bench(rows, folder);
    bench.Run();
    return ExitCode();
}
