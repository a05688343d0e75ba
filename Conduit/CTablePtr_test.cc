/*
 * Checks that a shared table is deleted exactly once, by its last holder, whether the shares end
 * by release, assignment or destruction, on one thread or several. CountedTable raises a global
 * counter in its destructor, and the fixture zeroes it before each test, so the tests read
 * deletions straight from that counter.
 */
#include "Conduit/CTablePtr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Conduit/testdata/MemoryTable.h"
#include "Platform/Base/TestSupport.h"

using Brenmoor::Conduit::CTablePtr;
using Brenmoor::Testing::MemoryTable;

namespace {

int g_deleted = 0;

class CountedTable : public MemoryTable {
public:
    CountedTable() : MemoryTable({}) {}
    // Counts before the base destructor runs, so a table whose close fails is counted too.
    ~CountedTable() noexcept(false) override { ++g_deleted; }
};

class CTablePtrTest : public ::testing::Test {
protected:
    void SetUp() override { g_deleted = 0; }
    Brenmoor::Testing::TestEnvironment env_;
};

TEST_F(CTablePtrTest, SharersDeleteTheTableExactlyOnce) {
    {
        CTablePtr empty;
        CTablePtr copy(empty);
        EXPECT_FALSE(copy);
        EXPECT_TRUE(copy == empty);
    }
    auto* raw = new CountedTable;
    CTablePtr a(raw);
    CTablePtr b(a), c(a);
    EXPECT_TRUE(b == raw);
    a = a;  // self-assignment keeps the table
    b.Release();
    EXPECT_FALSE(b);
    EXPECT_EQ(g_deleted, 0);
    a.Release();
    EXPECT_EQ(g_deleted, 0);
    c = static_cast<Brenmoor::Conduit::CAbcTable*>(nullptr);
    EXPECT_EQ(g_deleted, 1);
    b.Release();  // an empty last sharer frees only its count
    EXPECT_EQ(g_deleted, 1);

    CTablePtr d(new CountedTable), e(new CountedTable);
    d = e;  // d's old table goes, both share e's
    EXPECT_EQ(g_deleted, 2);
    EXPECT_TRUE(d == e);
}

TEST_F(CTablePtrTest, AFailingCloseOnTheLastReleaseIsLoggedNotThrown) {
    auto* table = new CountedTable;
    table->FailOnClose();
    // The pointer's destructor is implicitly noexcept, so an exception leaving it would end the
    // whole process, not just fail this expectation.
    EXPECT_NO_THROW({ CTablePtr p(table); });
    EXPECT_EQ(g_deleted, 1);
}

TEST_F(CTablePtrTest, CopiesOnManyThreads) {
    CTablePtr shared(new CountedTable);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; ++i) {
                CTablePtr copy(shared);
                CTablePtr other;
                other = copy;
            }
        });
    // The threads use shared by reference, so all must end before it is released; until then its
    // own share keeps the table alive.
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_deleted, 0);
    shared.Release();
    EXPECT_EQ(g_deleted, 1);
}

}  // namespace
