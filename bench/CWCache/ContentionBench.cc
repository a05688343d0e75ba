// Writers beside readers: eight writer processes run single-row INSERTs (each
// statement its own commit) on a table of 5,000 rows, once alone and once while
// two reader processes run a SELECT in a loop; prints the writers' time with
// the readers against without, in one run (target: at most 2x).
//
// A reader's SELECT holds the table's read lock until its next statement, so
// readers in a loop hold the table almost all the time; a writer gets in only
// because readers that come while it waits queue behind it.
//
// Usage: bench_CWCacheContention [inserts per writer]   (default 20)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CWCache/CWCacheInterface.h"
#include "Platform/Base/TestSupport.h"
#include "bench/CWCache/BenchSupport.h"
#include "bench/CWCache/BenchTables.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CWCache::CCWCacheInterface;

constexpr int kWriters = 8;
constexpr int kReaders = 2;
constexpr int kRounds = 3;

bool Execute(CCWCacheInterface& on, const std::string& statement) {
    const std::u16string wide(statement.begin(), statement.end());
    try {
        return SUCCEEDED(on.ExecuteSQL(wide.c_str()));
    } catch (...) {
        return false;
    }
}

// Reads every value of the open result, as a page would.
void ReadAll(CCWCacheInterface& on) {
    LONG columns = 0;
    on.GetColCount(&columns);
    for (VARIANT_BOOL eof = VARIANT_FALSE; on.get_EOF(&eof), eof == VARIANT_FALSE; on.MoveNext()) {
        for (LONG c = 0; c < columns; ++c) {
            VARIANT value;
            VariantInit(&value);
            on.GetColN(c, &value);
            VariantClear(&value);
        }
    }
}

template <typename Body>
pid_t Start(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (pid < 0) std::exit(2);
    return pid;
}

// A reader: SELECTs until killed, one byte into `done` per SELECT read whole.
pid_t StartReader(int done) {
    return Start([done] {
        CCWCacheInterface reader;
        if (FAILED(reader.OpenContainer(u"bench"))) return 1;
        for (;;) {
            if (!Execute(reader, "SELECT * FROM Items WHERE price >= 100 AND price <= 300"))
                return 2;
            ReadAll(reader);
            (void)!::write(done, "r", 1);
        }
    });
}

// A writer: waits for `go`, then runs its INSERTs; exits 0 when all succeeded.
pid_t StartWriter(int go, int writer, int inserts) {
    return Start([=] {
        CCWCacheInterface own;
        if (FAILED(own.OpenContainer(u"bench"))) return 1;
        char start = 0;
        if (::read(go, &start, 1) != 1) return 2;
        for (int i = 0; i < inserts; ++i) {
            const std::string id = std::to_string(1000000 + writer * 10000 + i);
            if (!Execute(own, "INSERT INTO Items (id, name, category, price, added) VALUES (" + id +
                                  ", 'new item " + id + "', 'Cat07', 9.99, '2024-05-01')"))
                return 3;
        }
        return 0;
    });
}

// The writers' time in milliseconds, and the SELECTs the readers finished meanwhile.
double RunWriters(int readers, int inserts, long* selects) {
    int go[2], done[2];
    if (::pipe(go) != 0 || ::pipe(done) != 0) std::exit(2);
    std::vector<pid_t> readerPids;
    for (int r = 0; r < readers; ++r) readerPids.push_back(StartReader(done[1]));
    char byte = 0;
    for (int r = 0; r < readers; ++r)  // each reader has the table once before the writers start
        if (::read(done[0], &byte, 1) != 1) std::exit(2);
    std::vector<pid_t> writerPids;
    for (int w = 0; w < kWriters; ++w) writerPids.push_back(StartWriter(go[0], w, inserts));
    const auto start = Clock::now();
    for (int w = 0; w < kWriters; ++w) (void)!::write(go[1], "g", 1);
    for (pid_t pid : writerPids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "a writer failed (status %d)\n", status);
            std::exit(2);
        }
    }
    const double elapsed = MillisecondsSince(start);
    for (pid_t pid : readerPids) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    ::close(done[1]);
    *selects = 0;
    while (::read(done[0], &byte, 1) == 1) ++*selects;
    for (int fd : {go[0], go[1], done[0]}) ::close(fd);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const int inserts = argc > 1 ? std::atoi(argv[1]) : 20;
    Brenmoor::Testing::TestEnvironment environment;  // the container "bench" in a scratch registry
    const std::filesystem::path folder = environment / "bench";
    MapContainer("bench", folder);
    WriteItems(MakeItems(5000), folder / "Items");
    std::printf(
        "%d writers x %d INSERT + commit on a 5,000-row table, median of %d rounds after a cold "
        "one\n",
        kWriters, inserts, kRounds);
    std::vector<double> alone, beside;
    long selects = 0, total = 0;
    // Alternating, so both see the same load; the first (cold) round is not counted.
    for (int round = -1; round < kRounds; ++round) {
        const double a = RunWriters(0, inserts, &selects);
        const double b = RunWriters(kReaders, inserts, &selects);
        if (round < 0) continue;
        alone.push_back(a);
        beside.push_back(b);
        total += selects;
    }
    const double a = Median(alone), b = Median(beside);
    const double statements = kWriters * inserts;
    std::printf("writers alone           %9s  (%.1f inserts/s)\n", FormatTime(a).c_str(),
                statements / a * 1000);
    std::printf(
        "beside %d looping readers %9s  (%.1f inserts/s; readers finished %.0f SELECTs per "
        "round)\n",
        kReaders, FormatTime(b).c_str(), statements / b * 1000,
        static_cast<double>(total) / kRounds);
    std::printf("ratio                   %8.2fx  (target <= 2x)\n", b / a);
    return 0;
}
