// Shared pieces of the table-store benchmarks against SQLite: the generated
// rows (the same rows go into our table files and into the SQLite database),
// a thin SQLite wrapper, the measurement of both sides (bench/Timing.h) and the
// result lines.
//
// Header only; used by one benchmark program at a time, single-threaded.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/Timing.h"

namespace Brenmoor::Bench {

// ---- The data ----

struct ItemRow {
    long id;
    std::string name;
    std::string category;
    double price;
    double added;  // an OLE date: days since 30 December 1899
};

struct CategoryRow {
    std::string category;
    std::string label;
};

constexpr int kCategoryCount = 50;

inline std::string CategoryName(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "Cat%02d", n);
    return text;
}

inline std::vector<CategoryRow> MakeCategories() {
    std::vector<CategoryRow> rows;
    for (int n = 0; n < kCategoryCount; ++n)
        rows.push_back({CategoryName(n), "Label of " + CategoryName(n)});
    return rows;
}

// `count` items with ids 1..count. About one name in 200 holds "xyz"; prices
// are whole cents from 0.01 to 1000.00; dates spread over ten years.
inline std::vector<ItemRow> MakeItems(long count, unsigned seed = 20261214) {
    static const char* const adjectives[] = {"fresh",  "organic", "frozen", "smoked",
                                             "sliced", "large",   "small",  "sweet",
                                             "spicy",  "green",   "red",    "golden"};
    static const char* const nouns[] = {"apples", "bread",   "cheese", "coffee", "milk",
                                        "salmon", "tea",     "butter", "rice",   "pasta",
                                        "beans",  "yoghurt", "honey",  "jam"};
    std::mt19937 random(seed);
    std::vector<ItemRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (long id = 1; id <= count; ++id) {
        std::string name = std::string(adjectives[random() % std::size(adjectives)]) + " " +
                           nouns[random() % std::size(nouns)];
        if (random() % 200 == 0) name += " xyzzy";
        name += " " + std::to_string(random() % 1000);
        const double price = static_cast<double>(random() % 100000 + 1) / 100.0;
        const double added = 40000.0 + static_cast<double>(random() % 3650) +
                             static_cast<double>(random() % 24) / 24.0;
        rows.push_back({id, std::move(name),
                        CategoryName(static_cast<int>(random() % kCategoryCount)), price, added});
    }
    return rows;
}

// ---- SQLite ----

[[noreturn]] inline void SqliteFail(sqlite3* db, const char* what) {
    std::fprintf(stderr, "SQLite %s failed: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
    std::exit(2);
}

class Database {
public:
    explicit Database(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            SqliteFail(m_db, "open");
    }
    ~Database() { sqlite3_close_v2(m_db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Exec(const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) SqliteFail(m_db, sql);
    }
    sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class Statement {
public:
    Statement(const Database& db, const char* sql) : m_db(db.Handle()) {
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr) !=
            SQLITE_OK)
            SqliteFail(m_db, sql);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, long value) {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    Statement& Bind(int index, double value) {
        sqlite3_bind_double(m_statement, index, value);
        return *this;
    }
    Statement& Bind(int index, const std::string& value) {
        sqlite3_bind_text(m_statement, index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // A BLOB, not copied: the bytes must stay until the statement has run.
    Statement& BindBytes(int index, const void* bytes, std::size_t count) {
        sqlite3_bind_blob64(m_statement, index, bytes, count, SQLITE_STATIC);
        return *this;
    }
    // Steps to the end, handing each row to `row` (may be empty); returns the row count.
    long Run(const std::function<void(sqlite3_stmt*)>& row = {}) {
        long rows = 0;
        for (;;) {
            const int rc = sqlite3_step(m_statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) SqliteFail(m_db, sqlite3_sql(m_statement));
            if (row) row(m_statement);
            ++rows;
        }
        sqlite3_reset(m_statement);
        return rows;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// Reads every column of a row the way a caller would: numbers as numbers,
// texts as texts; the sum keeps the reads from being optimised away.
inline void TouchSqliteRow(sqlite3_stmt* row, double& sink) {
    const int columns = sqlite3_column_count(row);
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(row, c)) {
            case SQLITE_INTEGER:
                sink += static_cast<double>(sqlite3_column_int64(row, c));
                break;
            case SQLITE_FLOAT:
                sink += sqlite3_column_double(row, c);
                break;
            case SQLITE_TEXT:
                sink += static_cast<double>(sqlite3_column_bytes(row, c)) +
                        sqlite3_column_text(row, c)[0];
                break;
            default:
                break;
        }
    }
}

// Creates items(id, name, category, price, added) and categories(category,
// label) without any index (our tables have none); the rowid of an item is
// its id, so "WHERE rowid = ?" shows what a primary-key lookup would give.
inline void LoadDatabase(Database& db, const std::vector<ItemRow>& items,
                         const std::vector<CategoryRow>& categories) {
    db.Exec(
        "DROP TABLE IF EXISTS items; DROP TABLE IF EXISTS categories;"
        "CREATE TABLE items(id INTEGER, name TEXT, category TEXT, price REAL, added REAL);"
        "CREATE TABLE categories(category TEXT, label TEXT);");
    db.Exec("BEGIN");
    {
        Statement insert(
            db,
            "INSERT INTO items(rowid, id, name, category, price, added) VALUES (?, ?, ?, ?, ?, ?)");
        for (const ItemRow& r : items)
            insert.Bind(1, r.id)
                .Bind(2, r.id)
                .Bind(3, r.name)
                .Bind(4, r.category)
                .Bind(5, r.price)
                .Bind(6, r.added)
                .Run();
        Statement category(db, "INSERT INTO categories(category, label) VALUES (?, ?)");
        for (const CategoryRow& r : categories) category.Bind(1, r.category).Bind(2, r.label).Run();
    }
    db.Exec("COMMIT");
}

// ---- Timing and reporting ----

struct Timings {
    std::optional<double> ours;  // nothing when our side failed (not available)
    double theirs = 0;
};

// Median times of our side and of SQLite's, in milliseconds (bench/Timing.h): each side
// runs cold once, then timed runs follow until `budget` milliseconds are spent, at
// least 3 and at most 200. `prepare` and `prepareTheirs` run untimed before every run
// of their side. Interleaved, the two sides run in turn, so that both see the same load
// on a shared machine; operations that write and sync files run one side after the
// other instead, so that neither pays for the other's writes.
inline Timings MeasurePair(const std::function<bool()>& ours, const std::function<bool()>& prepare,
                           const std::function<bool()>& theirs, bool interleave = true,
                           double budget = 1000.0,
                           const std::function<bool()>& prepareTheirs = {}) {
    constexpr std::size_t kLeast = 3, kMost = 200;
    const double share = interleave ? budget / 2 : budget;
    const auto running = [&](const Runs& r) {
        return r.Works() && (r.Timed() < kLeast || (r.Spent() < share && r.Timed() < kMost));
    };
    Runs mine(ours, prepare), their(theirs, prepareTheirs);
    while (running(their) || (interleave && running(mine))) {
        if (running(their)) their.Step();
        if (interleave && running(mine)) mine.Step();
    }
    while (!interleave && running(mine)) mine.Step();
    Timings result;
    result.theirs = their.Result().value_or(0.0);
    result.ours = mine.Result();
    return result;
}

// The operations to run: those whose name holds this text (all when empty);
// set from the command line to profile one operation alone.
inline std::string& OperationFilter() {
    static std::string filter;
    return filter;
}

inline bool Selected(const char* operation) {
    return std::string(operation).find(OperationFilter()) != std::string::npos;
}

inline void PrintHeader(const char* title) {
    std::printf("%s\n%-44s %12s %12s %9s\n", title, "operation", "ours", "SQLite", "ratio");
}

inline std::string FormatTime(double ms) {
    char text[32];
    if (ms >= 1000.0)
        std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
    else if (ms >= 1.0)
        std::snprintf(text, sizeof text, "%.2f ms", ms);
    else
        std::snprintf(text, sizeof text, "%.1f us", ms * 1000.0);
    return text;
}

// Prints what SQLite's primary key gives for the point queries on `keys` (per
// query), for scale only: our tables have no index.
inline void PrintPrimaryKeyLookup(Database& db, const long* keys, size_t count, double& sink) {
    Statement byKey(db, "SELECT * FROM items WHERE rowid = ?");
    constexpr int kRounds = 100;
    const double total = *TimeOnce(
        [&] {
            for (int round = 0; round < kRounds; ++round)
                for (size_t k = 0; k < count; ++k)
                    byKey.Bind(1, keys[k]).Run([&](sqlite3_stmt* row) {
                        TouchSqliteRow(row, sink);
                    });
            return true;
        },
        {});
    std::printf("%-44s %12s %12s\n", "  (SQLite by primary key, for scale)", "",
                FormatTime(total / kRounds / static_cast<double>(count)).c_str());
}

// Whether a figure could not be measured or a result was wrong: the program then ends
// with ExitCode() 1, so that a benchmark that measures nothing cannot pass unseen.
inline bool& Unmeasured() {
    static bool unmeasured = false;
    return unmeasured;
}

inline int ExitCode() { return Unmeasured() ? 1 : 0; }

// One result line; `ours` empty prints "n/a" (not implemented yet or failed: `why`
// says which) and makes the run fail. A positive `target` is the ratio the line must
// stay within, printed after it.
inline void PrintLine(const char* operation, std::optional<double> ours, double sqlite,
                      std::string why = {}, double target = 0) {
    if (!ours) {
        Unmeasured() = true;
        std::replace(why.begin(), why.end(), '\n', ' ');
        std::printf("%-44s %12s %12s %9s  %s\n", operation, "n/a", FormatTime(sqlite).c_str(),
                    "n/a", why.c_str());
    } else {
        std::printf("%-44s %12s %12s %8.2fx", operation, FormatTime(*ours).c_str(),
                    FormatTime(sqlite).c_str(), *ours / sqlite);
        if (target > 0) std::printf("  (target <= %.1fx)", target);
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace Brenmoor::Bench
