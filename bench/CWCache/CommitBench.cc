// One-row changes with their commit on tables of 1k, 10k and 100k rows: our
// statement layer beside SQLite (rollback journal with synchronous FULL, and
// WAL with synchronous NORMAL) and beside the physical limit of our way of
// committing, all in the same run.
//
// Our side runs INSERT, UPDATE and DELETE texts through ExecuteSQL, as the table
// store plug-in does: each statement opens the table under its write lock,
// changes one row and writes the table whole to a new file that replaces the
// old one (written, flushed, renamed, folder flushed). SQLite runs the same
// statements prepared, each its own transaction, on a database file without
// indexes (our tables have none). The physical limit is what our commit cannot
// go below: writing and flushing a file of our table's size, renaming it over
// another and flushing the folder.
//
// The four sides take turns, one run each per round, so that all see the same
// load on a shared machine; each figure is the median of the rounds. The target
// is each commit within 1.5x the physical limit on a table of 1,000,000 rows;
// the lines of tables that large print it beside that ratio.
//
// Usage: bench_CWCacheCommit [rows...]   (default 1000 10000 100000)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/CodePage.h"
#include "Platform/Base/TestSupport.h"
#include "Plinth/XAbcBase.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CWCache::CCWCacheInterface;
namespace fs = std::filesystem;

constexpr int kRounds = 15;
constexpr long kTargetRows = 1000000;  // the table size the physical-limit target is set for

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(2);
}

// Writing and flushing the prepared bytes to a new file, renaming it over `target`
// and flushing the folder: the floor under any commit that replaces a file. The bytes
// are made ready outside the timed part: the table grows by a row in every INSERT round,
// and a new buffer of its size (allocated, then touched page by page) would otherwise be
// timed with each of those commits.
class PhysicalLimit {
public:
    explicit PhysicalLimit(const fs::path& folder)
        : m_folder(folder), m_temporary(folder / ".limit.tmp"), m_target(folder / "limit") {}

    // Makes `size` bytes ready for the next Run; only bytes a growth adds are new.
    void Prepare(std::size_t size) { m_bytes.resize(size, 'x'); }

    void Run() {
        const std::size_t size = m_bytes.size();
        const int fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, m_bytes.data(), size) != static_cast<ssize_t>(size) ||
            ::fsync(fd) != 0 || ::close(fd) != 0)
            Fail("physical limit: write failed");
        if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) Fail("physical limit: rename");
        const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0)
            Fail("physical limit: fsync");
    }

private:
    fs::path m_folder, m_temporary, m_target;
    std::vector<char> m_bytes;
};

class CommitBench {
public:
    CommitBench(long rowCount, const fs::path& folder)
        : m_rows(rowCount),
          m_rollback((folder / "rollback.db").string()),
          m_wal((folder / "wal.db").string()),
          m_limit(folder),
          m_table(folder / "Items") {
        const std::vector<ItemRow> items = MakeItems(rowCount);
        WriteItems(items, m_table);
        for (Database* db : {&m_rollback, &m_wal}) LoadDatabase(*db, items, MakeCategories());
        m_rollback.Exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
        m_wal.Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
        if (FAILED(m_interface.OpenContainer(u"bench"))) Fail("no container");
    }

    void Run() {
        std::printf("%ld rows (table file %.1f KiB)\n", m_rows,
                    static_cast<double>(fs::file_size(m_table)) / 1024.0);
        // New rows get ids after the table's; DELETE then removes them again.
        long next = m_rows + 1, doomed = m_rows + 1, target = 1;
        Measure(
            "INSERT",
            "INSERT INTO items (id, name, category, price, added) VALUES (?, ?, 'Cat07', 9.99, "
            "45413)",
            [&] { return next++; },
            [](long id) {
                return "INSERT INTO Items (id, name, category, price, added) VALUES (" +
                       std::to_string(id) + ", 'new item " + std::to_string(id) +
                       "', 'Cat07', 9.99, '2024-05-01')";
            },
            [](Statement& s, long id) { s.Bind(1, id).Bind(2, "new item " + std::to_string(id)); });
        Measure(
            "UPDATE", "UPDATE items SET price = 1.25 WHERE id = ?",
            [&] {
                const long id = target;
                target = target % m_rows + 1;
                return id;
            },
            [](long id) {
                return "UPDATE Items SET price = 1.25 WHERE id = " + std::to_string(id);
            },
            [](Statement& s, long id) { s.Bind(1, id); });
        Measure(
            "DELETE", "DELETE FROM items WHERE id = ?", [&] { return doomed++; },
            [](long id) { return "DELETE FROM Items WHERE id = " + std::to_string(id); },
            [](Statement& s, long id) { s.Bind(1, id); });
    }

private:
    void Execute(const std::string& statement) {
        try {
            if (SUCCEEDED(m_interface.ExecuteSQL(Wide(statement).c_str()))) return;
        } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
            Fail(statement + ": " +
                 Brenmoor::CWCache::ToNarrow(e.GetRootErrorDescription().c_str()));
        }
        Fail(statement + ": failed");
    }

    // Each round changes the same row on every side: our statement text, SQLite's
    // prepared statement with the same values bound; the sides take turns.
    void Measure(const char* operation, const char* sql, const std::function<long()>& nextId,
                 const std::function<std::string(long)>& ourText,
                 const std::function<void(Statement&, long)>& bind) {
        Statement rollback(m_rollback, sql), wal(m_wal, sql);
        std::vector<double> times[4];
        for (int round = 0; round <= kRounds; ++round) {
            const long id = nextId();
            const std::string statement = ourText(id);
            double t[4];
            t[0] = Time([&] { Execute(statement); });
            t[1] = Time([&] {
                bind(rollback, id);
                rollback.Run();
            });
            t[2] = Time([&] {
                bind(wal, id);
                wal.Run();
            });
            m_limit.Prepare(fs::file_size(m_table));  // the table's size after our change
            t[3] = Time([&] { m_limit.Run(); });
            if (round == 0) continue;  // warm-up
            for (int side = 0; side < 4; ++side) times[side].push_back(t[side]);
        }
        const double o = Median(times[0]), r = Median(times[1]), w = Median(times[2]),
                     l = Median(times[3]);
        std::printf(
            "  %-7s ours %9s | rollback FULL %9s %6.2fx | WAL NORMAL %9s %7.2fx | "
            "physical %9s %5.2fx%s\n",
            operation, FormatTime(o).c_str(), FormatTime(r).c_str(), o / r, FormatTime(w).c_str(),
            o / w, FormatTime(l).c_str(), o / l, m_rows >= kTargetRows ? " (target <= 1.5x)" : "");
        std::fflush(stdout);
    }

    static double Time(const std::function<void()>& body) {
        const auto start = Clock::now();
        body();
        return MillisecondsSince(start);
    }

    long m_rows;
    Database m_rollback, m_wal;
    PhysicalLimit m_limit;
    fs::path m_table;
    CCWCacheInterface m_interface;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
    if (counts.empty()) counts = {1000, 10000, 100000};
    std::printf("One-row change + commit: ours / SQLite %s / physical limit, median of %d rounds\n",
                sqlite3_libversion(), kRounds);
    for (long rows : counts) {
        Brenmoor::Testing::TestEnvironment
            environment;  // the container "bench" in a scratch registry
        const fs::path folder = environment / "bench";
        MapContainer("bench", folder);
        CommitBench(rows, folder).Run();
    }
    return 0;
}
