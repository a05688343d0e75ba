// A page's synchronisation end to end, as far as the host's process goes: the control
// with the real component, the loopback test host, the data access server and business
// objects storing into the sync copy of the sample shop's table files, and the swap that
// brings the new data into the master; also when the disk fills during the replacement.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "Platform/Files/FileSystemFaults.h"
#include "SyncControl/PageRunTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

using RealRunTest = SyncCopyTest;

TEST_F(RealRunTest, AReplacementRaisesItsMessagesInOrderThenDoneAndTheMasterHoldsIt) {
    ASSERT_EQ(CountElements(Stored(u"Client/Store/Products"), u"Product"), 4);
    const std::vector<std::string> events = RunControl([](SyncControl::Control& c) {
        c.AddAction(CW_Action{u"catalogue", Direction_InReplace, u"Store/Products", u"", false,
                              false, true, u""});
        c.StartSyncronisation();
        return "Done";
    });
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "Done");
    // Only Message events come before Done, the last of them the save, done.
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].rfind("Message(catalogue, ", 0), 0u) << events[i];
    EXPECT_NE(events[events.size() - 2].find(", 0, 4, "), std::string::npos)
        << events[events.size() - 2];

    const std::u16string products = Stored(u"Client/Store/Products");
    EXPECT_EQ(CountElements(products, u"Product"), 2) << U8(products);
    EXPECT_TRUE(Tidewell::Testing::Contains(products, u"Price=\"4.5\"")) << U8(products);
    EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
}

// A file system whose disk fills at the n-th call of `op` (and stays full) from the moment
// the replacement opens the new product table it writes beside the sync copy's; it counts
// those calls up to the rename that puts the table in place. n = 0: it only counts. It
// keeps the sync copy's product table as a rollback finds it, before removing it.
class FullDuringReplacement : public Platform::FaultInjectingFileSystem {
public:
    FullDuringReplacement(fs::path syncCopy, Op op, int n)
        : sync_(std::move(syncCopy)), op_(op), n_(n) {}

    DWORD Open(const std::string& path, const Platform::OpenMode& mode,
               std::unique_ptr<Platform::File>* file, bool* existed) override {
        if (start_ < 0 && IsNewProductTable(path)) {
            start_ = Count(op_);
            if (n_ > 0) FailFrom(op_, n_, ERROR_DISK_FULL);
        }
        return FaultInjectingFileSystem::Open(path, mode, file, existed);
    }
    DWORD Rename(const std::string& from, const std::string& to, bool replace) override {
        if (IsNewProductTable(from)) calls_ = Count(op_) - start_ + (op_ == Op::Rename ? 1 : 0);
        return FaultInjectingFileSystem::Rename(from, to, replace);
    }
    DWORD RemoveFile(const std::string& path) override {
        if (fs::path(path) == sync_ / "tblProduct") rolledBack_ = Bytes(path);
        return FaultInjectingFileSystem::RemoveFile(path);
    }
    // The calls of `op` from the new table's opening to its rename, that one included.
    int Calls() const { return calls_; }
    // The bytes of the sync copy's product table when the copy was removed; none when
    // the run removed no such table.
    const std::optional<std::string>& RolledBack() const { return rolledBack_; }
    static std::string Bytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    bool IsNewProductTable(const std::string& path) const {
        const fs::path p(path);
        return p.parent_path() == sync_ &&
               Platform::IsTemporaryNameOf(p.filename().string(), "tblProduct");
    }

    const fs::path sync_;
    const Op op_;
    const int n_;
    std::atomic<int> start_{-1};
    std::atomic<int> calls_{0};
    std::optional<std::string> rolledBack_;
};

// The disk fills at each write, sync and rename of the replacement in turn, the run driven
// as the sync page drives it: the replacement's one save fails whole, so the sync copy
// still holds the old catalogue, byte for byte, when the failed run is rolled back; the
// master keeps its old catalogue and the sync copy is gone; the next run brings the new
// catalogue in. (The master alone would not tell: the rollback keeps it whatever the copy
// holds.)
TEST_F(RealRunTest, AFullDiskAtEachWriteOfTheReplacementFailsItWholeAndRollsTheRunBack) {
    using Op = Platform::FaultInjectingFileSystem::Op;
    const auto fresh = [&] {
        fs::remove_all(env_ / "shop");
        fs::copy(fs::path(SHOP_DATA) / "shop", env_ / "shop", fs::copy_options::recursive);
    };
    // A run with the disk filling at call n of `op` (none: n = 0); its events up to the
    // one that ends it, the calls of `op` the replacement made, and the sync copy's
    // product table as the rollback found it.
    const auto run = [&](Op op, int n, int* calls,
                         std::optional<std::string>* rolledBack = nullptr) {
        FullDuringReplacement faults(env_ / "shop_Sync", op, n);
        std::vector<std::string> events;
        {
            Platform::ScopedFileSystem scope(&faults);
            events = RunControl([n](SyncControl::Control& c) {
                c.AddAction(CW_Action{u"catalogue", Direction_InReplace, u"Store/Products", u"",
                                      false, false, true, u""});
                c.StartSyncronisation();
                return n > 0 ? "Cancel" : "Done";
            });
        }
        if (calls != nullptr) *calls = faults.Calls();
        if (rolledBack != nullptr) *rolledBack = faults.RolledBack();
        return events;
    };
    const auto has = [](const std::vector<std::string>& events, const std::string& name) {
        return std::find(events.begin(), events.end(), name) != events.end();
    };
    const std::u16string old = Stored(u"Client/Store/Products");
    std::map<Op, int> calls;
    for (Op op : {Op::Write, Op::Sync, Op::Rename}) {
        fresh();
        ASSERT_EQ(run(op, 0, &calls[op]).back(), "Done");
    }
    const std::u16string replaced = Stored(u"Client/Store/Products");
    ASSERT_NE(replaced, old);
    ASSERT_GT(calls[Op::Write], 0);
    std::printf("disk full at %d writes, %d syncs and %d renames of the replacement in turn\n",
                calls[Op::Write], calls[Op::Sync], calls[Op::Rename]);
    for (const auto& [op, count] : calls) {
        for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + ", call " +
                         std::to_string(n));
            fresh();
            const std::string master = FullDuringReplacement::Bytes(env_ / "shop" / "tblProduct");
            std::optional<std::string> rolledBack;
            const std::vector<std::string> events = run(op, n, nullptr, &rolledBack);
            EXPECT_TRUE(has(events, "Fail") && !has(events, "Done"))
                << ::testing::PrintToString(events);
            EXPECT_TRUE(rolledBack == master)
                << "the sync copy's product table, " << master.size() << " bytes at the start, "
                << (rolledBack ? std::to_string(rolledBack->size()) + " bytes" : "not removed")
                << " at the rollback";
            EXPECT_EQ(Stored(u"Client/Store/Products"), old);
            EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
        }
    }
    ASSERT_EQ(run(Op::Write, 0, nullptr).back(), "Done");
    EXPECT_EQ(Stored(u"Client/Store/Products"), replaced);
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
