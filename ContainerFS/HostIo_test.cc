// The block cache and host-file I/O, watched and broken through the file seam.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "ContainerFS/Handles.h"
#include "ContainerFS/VolumeTesting.h"
#include "Platform/Files/FileSystemFaults.h"

namespace Brenmoor::ContainerFS {
namespace {

using Platform::FaultInjectingFileSystem;
using Op = FaultInjectingFileSystem::Op;

class HostIoTest : public Testing::VolumeTest {
protected:
    std::string HostBytes() {
        std::ifstream in(NativePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::uint32_t FreeClusters() {
        trn_fsdata data{};
        EXPECT_EQ(trn_fsstats(vol_, &data), 0);
        return data.free_clusters;
    }

    FaultInjectingFileSystem faults_;
    Platform::ScopedFileSystem scoped_{&faults_};
};

TEST_F(HostIoTest, FullDiskHalvesTheGrowthStepThenReports28) {
    // Growth step 8 clusters: a full disk makes growth try 8, 4, 2 and 1.
    ASSERT_EQ(trn_mkfsW(HostPath().c_str(), nullptr, 3, 1, 0x20000, 10, 0x80), 0);
    Mount();
    const trn_handle h = trn_creatW(vol_, u"/f", 0666);
    // The new volume was grown by 8 clusters: the root's and 7 more fit without growing.
    const std::string block(512 * 7, 'x');
    ASSERT_EQ(trn_write(h, block.data(), unsigned(block.size())), int(block.size()));
    const std::uint32_t freeBefore = FreeClusters();
    faults_.SetDiskFull(true);
    const int allocations = faults_.Count(Op::Allocate);
    EXPECT_EQ(trn_write(h, "y", 1), -1);
    EXPECT_EQ(trn_geterrno(vol_), 28);
    EXPECT_EQ(faults_.Count(Op::Allocate) - allocations, 4);
    EXPECT_EQ(FreeClusters(), freeBefore);  // the bitmap is as it was
    EXPECT_EQ(trn_filelength(h), LONG(block.size()));
    faults_.SetDiskFull(false);
    EXPECT_EQ(trn_write(h, "y", 1), 1);
    ASSERT_EQ(trn_close(h), 0);
    Unmount();
    ExpectClean();
    Mount();
    EXPECT_EQ(ReadFile(u"/f"), block + "y");
}

TEST_F(HostIoTest, FailedWriteIsReportedAndNotDropped) {
    MakeAndMount();  // write-through
    const trn_handle h = trn_creatW(vol_, u"/f", 0666);
    // The new cluster's bit cannot be written: the cluster is not used (nothing may
    // point at it while the host file shows it free) and the bit is given back.
    faults_.FailNth(Op::Write, 1, ERROR_WRITE_FAULT);
    EXPECT_EQ(trn_write(h, "lost", 4), -1);
    EXPECT_EQ(trn_geterrno(vol_), 28);
    EXPECT_EQ(trn_filelength(h), 0);
    ASSERT_EQ(trn_write(h, "keep", 4), 4);
    // A data sector that cannot be written stays dirty and reaches the disk at the
    // next chance.
    ASSERT_EQ(trn_lseek(h, 0, 0), 0);
    faults_.FailNth(Op::Write, 1, ERROR_WRITE_FAULT);
    EXPECT_EQ(trn_write(h, "kept", 4), -1);
    EXPECT_EQ(trn_geterrno(vol_), 28);
    ASSERT_EQ(trn_close(h), 0);
    Unmount();
    ExpectClean();
    Mount();
    EXPECT_EQ(ReadFile(u"/f"), "kept");
}

TEST_F(HostIoTest, DelayedWriteThatCannotReachTheDiskFailsSyncAndUnmount) {
    MakeAndMount(3, 1, 0, TRN_MOUNT_DELAYED_WRITE);
    WriteFile(u"/f", std::string(2048, 'd'));
    faults_.FailFrom(Op::Write, 1, ERROR_WRITE_FAULT);
    EXPECT_EQ(trn_sync(vol_), -1);
    EXPECT_EQ(trn_geterrno(vol_), 28);
    EXPECT_EQ(trn_umount(vol_), 52);
    vol_ = 0;
}

TEST_F(HostIoTest, WriteThroughAndDelayedWrite) {
    const std::string marker(512, 'M');
    MakeAndMount(3, 1, 0, TRN_MOUNT_DELAYED_WRITE);
    WriteFile(u"/f", marker);
    EXPECT_EQ(HostBytes().find(marker), std::string::npos);  // data waits in the cache
    ASSERT_EQ(trn_sync(vol_), 0);
    EXPECT_NE(HostBytes().find(marker), std::string::npos);
    Unmount();

    Mount(0);  // write-through: a read writes only the access time, not what it read
    const int writes = faults_.Count(Op::Write);
    EXPECT_EQ(ReadFile(u"/f"), marker);
    EXPECT_EQ(faults_.Count(Op::Write), writes + 1);
    Unmount();
    Mount(TRN_MOUNT_READONLY);
    const int readOnlyWrites = faults_.Count(Op::Write);
    EXPECT_EQ(ReadFile(u"/f"), marker);
    EXPECT_EQ(faults_.Count(Op::Write), readOnlyWrites);
}

TEST_F(HostIoTest, ReadAheadFollowsCacheSizeAndSeeks) {
    ASSERT_EQ(trn_mkfsW(HostPath().c_str(), nullptr, 3, 1, 0, 10, 0), 0);
    Mount();
    WriteFile(u"/f", std::string(100 * 512, 'r'));
    Unmount();
    // Reads of one sector each, on a cold cache: count the host reads.
    auto hostReads = [&](int buffers, bool seekEachTime) {
        Mount(TRN_MOUNT_READONLY, buffers);
        const trn_handle h = trn_openW(vol_, u"/f", TRN_O_RDONLY, 0);
        const int before = faults_.Count(Op::Read);
        char sector[512];
        for (int i = 0; i < 100; ++i) {
            if (seekEachTime) trn_lseek(h, (i % 2 == 0 ? i + 1 : i - 1) * 512, 0);
            EXPECT_EQ(trn_read(h, sector, 512), 512);
        }
        const int reads = faults_.Count(Op::Read) - before;
        trn_close(h);
        Unmount();
        return reads;
    };
    const int small = hostReads(32, false);   // runs of 18 sectors
    const int large = hostReads(80, false);   // runs of 32 sectors
    const int seeking = hostReads(80, true);  // only what each request covers
    EXPECT_GE(small, 6);
    EXPECT_LE(small, 9);
    EXPECT_GE(large, 4);
    EXPECT_LE(large, 6);
    EXPECT_GE(seeking, 95);
}

TEST_F(HostIoTest, RenameWhoseSecondStepFailsIsUndone) {
    MakeAndMount(3, 1, 0, TRN_MOUNT_DELAYED_WRITE);
    ASSERT_EQ(trn_mkdirW(vol_, u"/a"), 0);
    ASSERT_EQ(trn_mkdirW(vol_, u"/b"), 0);
    WriteFile(u"/a/f", "moving");
    // The rename writes the new entry into /b, then the removal from /a: fail that one.
    faults_.FailNth(Op::Write, 2, ERROR_WRITE_FAULT);
    EXPECT_EQ(trn_renameW(vol_, u"/a/f", u"/b/g"), -1);
    EXPECT_EQ(trn_geterrno(vol_), 28);
    EXPECT_EQ(ReadFile(u"/a/f"), "moving");
    EXPECT_EQ(List(u"/b/*.*"), (std::vector<std::u16string>{u".", u".."}));
    Unmount();
    ExpectClean();
    Mount();
    EXPECT_EQ(ReadFile(u"/a/f"), "moving");
    EXPECT_EQ(trn_renameW(vol_, u"/a/f", u"/b/g"), 0);
    EXPECT_EQ(ReadFile(u"/b/g"), "moving");
}

TEST_F(HostIoTest, LockTimeOutReports58) {
    MakeAndMount();
    // Another thread holds the volume past a shortened wait.
    std::shared_ptr<Volume> v = HandleTable::Instance().FindVolume(vol_);
    ASSERT_TRUE(v);
    v->lockTimeout = std::chrono::milliseconds(50);
    std::promise<void> locked, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_timed_mutex> hold(v->lock);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_EQ(trn_mkdirW(vol_, u"/d"), -1);
    release.set_value();
    holder.join();
    EXPECT_EQ(trn_geterrno(vol_), 58);
}

}  // namespace
}  // namespace Brenmoor::ContainerFS
