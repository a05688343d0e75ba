// A writer stopped at any point: every file it closed before the stop reads back
// byte for byte, no cluster is named twice, and the next writable mount leaves the
// volume clean.
//
// Two ways to stop it: the file seam refuses every host write from the n-th on (a
// kill right before that write, each n in turn), and a forked writer is killed
// with SIGKILL after a random delay. Seeds are fixed; BRENMOOR_CRASH_SEED picks
// another base seed, and a failure names the seed and the stop point.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "ContainerFS/VolumeTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystemFaults.h"

namespace Brenmoor::ContainerFS {
namespace {

using Platform::FaultInjectingFileSystem;
using Files = std::map<std::u16string, std::string>;

const std::u16string kFolders[] = {u"", u"/a", u"/a/b"};  // the root and two sub-folders

struct Op {
    enum Kind { Create, Append, Truncate, Rename, Delete } kind;
    std::u16string path;
    std::u16string to;  // Rename
    std::string data;   // Create, Append, Truncate
};

// A reproducible stream of operations on the files it knows, and what the files
// hold once an operation is done.
class Workload {
public:
    // Without `large`, files stay within the single-indirect range.
    Workload(std::uint32_t seed, bool large) : rng_(seed), large_(large) {}

    Op Next() {
        const int roll = Roll(100);
        if (files_.size() < 4 || (roll < 25 && files_.size() < 40)) {
            return {Op::Create, NewName(), {}, Data()};
        }
        const std::u16string path = AnyFile();
        if (roll < 45) return {Op::Append, path, {}, Data()};
        if (roll < 60) return {Op::Truncate, path, {}, Data()};
        if (roll < 85) {
            std::u16string to = Roll(2) == 0 ? NewName() : AnyFile();
            if (to == path) to = NewName();
            return {Op::Rename, path, to, {}};
        }
        return {Op::Delete, path, {}, {}};
    }

    void Apply(const Op& op) {
        switch (op.kind) {
            case Op::Create:
            case Op::Truncate:
                files_[op.path] = op.data;
                break;
            case Op::Append:
                files_[op.path] += op.data;
                break;
            case Op::Rename:
                files_[op.to] = files_[op.path];
                files_.erase(op.path);
                break;
            case Op::Delete:
                files_.erase(op.path);
                break;
        }
    }

    const Files& files() const { return files_; }

private:
    int Roll(int n) { return int(rng_() % unsigned(n)); }

    std::u16string NewName() {
        return kFolders[Roll(3)] + u"/f" + Platform::Utf8ToWide(std::to_string(serial_++));
    }
    std::u16string AnyFile() {
        auto it = files_.begin();
        std::advance(it, Roll(int(files_.size())));
        return it->first;
    }
    // Mostly small files; some past the inode's direct clusters, a few into the
    // double-indirect range (512-byte clusters).
    std::string Data() {
        const int kind = Roll(20);
        const int size = kind < 12 ? Roll(1500)
                         : kind < 19 || !large_ ? 1500 + Roll(large_ ? 12000 : 4500)
                                                : 70000 + Roll(20000);
        std::string data(std::size_t(size), '\0');
        for (char& c : data) c = char('a' + rng_() % 26);
        return data;
    }

    std::mt19937 rng_;
    bool large_;
    Files files_;
    int serial_ = 0;
};

// Runs one operation; false when the library refused it.
bool Perform(trn_volume v, const Op& op) {
    auto write = [&](trn_handle h) {
        const bool ok = h != -1 && trn_write(h, op.data.data(), unsigned(op.data.size())) == int(op.data.size());
        return h != -1 && trn_close(h) == 0 && ok;
    };
    switch (op.kind) {
        case Op::Create:
        case Op::Truncate:
            return write(trn_creatW(v, op.path.c_str(), 0666));
        case Op::Append:
            return write(trn_openW(v, op.path.c_str(), TRN_O_WRONLY | TRN_O_APPEND, 0));
        case Op::Rename:
            return trn_renameW(v, op.path.c_str(), op.to.c_str()) == 0;
        case Op::Delete:
            return trn_removeW(v, op.path.c_str()) == 0;
    }
    return false;
}

std::uint32_t BaseSeed() {
    const char* text = std::getenv("BRENMOOR_CRASH_SEED");
    return text != nullptr ? std::uint32_t(std::strtoul(text, nullptr, 10)) : 20240611u;
}

bool IsPrefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

class CrashTest : public Testing::VolumeTest {
protected:
    // A fresh volume with the folders /a and /a/b, copied from one made once.
    void MakeVolume() {
        if (!std::filesystem::exists(NativePath("fresh.trn"))) {
            ASSERT_EQ(trn_mkfsW(HostPath("fresh.trn").c_str(), nullptr, 3, 1, 0x20000, 300, 0), 0);
            ASSERT_EQ(trn_mountW(HostPath("fresh.trn").c_str(), nullptr, 0, 0, 80, &vol_), 0);
            ASSERT_EQ(trn_mkdirW(vol_, u"/a"), 0);
            ASSERT_EQ(trn_mkdirW(vol_, u"/a/b"), 0);
            Unmount();
        }
        std::filesystem::copy_file(NativePath("fresh.trn"), NativePath(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Every file of the three folders, read through a read-only mount.
    Files ReadAll() {
        Files found;
        Mount(TRN_MOUNT_READONLY);
        for (const std::u16string& folder : kFolders) {
            for (const std::u16string& name : List(folder + u"/*.*")) {
                if (name == u"." || name == u".." || (folder.empty() && name == u"a") || name == u"b") continue;
                found[folder + u"/" + name] = ReadFile(folder + u"/" + name);
            }
        }
        Unmount();
        return found;
    }

    // What the volume holds after a stop, against the files of every operation
    // acknowledged before it and the one that was under way (if any).
    void ExpectSurvived(const Files& acknowledged, const std::optional<Op>& underWay, bool contents) {
        // At worst space leaks: nothing in use is marked free, no link is uncounted.
        const CheckReport before = CheckVolume(HostPath());
        ASSERT_TRUE(!before.damaged && before.unsafe == 0) << before.Text();
        const Files found = ReadAll();
        if (contents) ExpectFiles(acknowledged, underWay, found);
        Mount();  // the writable mount repairs what the stop left
        Unmount();
        const CheckReport after = CheckVolume(HostPath());
        ASSERT_TRUE(after.ok()) << "before the repair:\n" << before.Text() << "after:\n" << after.Text();
        EXPECT_EQ(ReadAll(), found) << "the repair changed a file";
    }

    static void ExpectFiles(const Files& acknowledged, const std::optional<Op>& op, const Files& found) {
        auto old = [&](const std::u16string& p) -> std::optional<std::string> {
            const auto it = acknowledged.find(p);
            return it == acknowledged.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto now = [&](const std::u16string& p) -> std::optional<std::string> {
            const auto it = found.find(p);
            return it == found.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto touched = [&](const std::u16string& p) { return op && (p == op->path || p == op->to); };
        for (const auto& [path, data] : acknowledged) {
            if (!touched(path)) {
                EXPECT_EQ(now(path), data) << Platform::WideToUtf8(path);
            }
        }
        for (const auto& [path, data] : found) {
            if (!touched(path)) {
                EXPECT_TRUE(old(path)) << "unexpected " << Platform::WideToUtf8(path);
            }
        }
        if (!op) return;
        const std::string name = Platform::WideToUtf8(op->path);
        const auto was = old(op->path);
        const auto is = now(op->path);
        switch (op->kind) {
            case Op::Create:
                EXPECT_TRUE(!is || IsPrefix(*is, op->data)) << name;
                break;
            case Op::Truncate:
                EXPECT_TRUE(is && (*is == *was || IsPrefix(*is, op->data))) << name;
                break;
            case Op::Append:
                EXPECT_TRUE(is && IsPrefix(*was, *is) && IsPrefix(*is, *was + op->data)) << name;
                break;
            case Op::Delete:
                EXPECT_TRUE(!is || *is == *was) << name;
                break;
            case Op::Rename: {
                // Before, after, both names (between folders) or, over a file in
                // another sector of the same folder, the target as it was.
                const auto target = old(op->to);
                const auto from = is;
                const auto to = now(op->to);
                const bool before = from == was && to == target;
                const bool after = !from && to == was;
                const bool both = from == was && to == was;
                const bool leaked = !from && target && to == target;
                EXPECT_TRUE(before || after || both || leaked) << name << " -> " << Platform::WideToUtf8(op->to);
                break;
            }
        }
    }
};

// ---- stopped at each host write ------------------------------------------------------

class StopAtEveryWrite : public CrashTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopAtEveryWrite, ClosedFilesSurviveAndTheVolumeRepairs) {
    const int mountFlags = GetParam();
    constexpr int kOps = 40;
    const std::uint32_t seed = BaseSeed();
    FaultInjectingFileSystem faults;
    Platform::ScopedFileSystem scoped(&faults);
    for (int stop = 1;; ++stop) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", stopped at host write " + std::to_string(stop));
        MakeVolume();
        Mount(mountFlags);
        faults.FailFrom(FaultInjectingFileSystem::Op::Write, stop, ERROR_WRITE_FAULT);
        faults.FailFrom(FaultInjectingFileSystem::Op::Sync, 1, ERROR_WRITE_FAULT);  // moot, and slow
        Workload work(seed, false);
        std::optional<Op> underWay;
        for (int i = 0; i < kOps && !underWay; ++i) {
            const Op op = work.Next();
            if (Perform(vol_, op)) {
                work.Apply(op);
            } else {
                underWay = op;
            }
        }
        trn_umount(vol_);  // its writes fail too: the host file stays as stopped
        vol_ = 0;
        faults.ClearFaults();
        ExpectSurvived(work.files(), underWay, mountFlags == 0);
        if (::testing::Test::HasFailure() || !underWay) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StopAtEveryWrite, ::testing::Values(0, TRN_MOUNT_DELAYED_WRITE),
                         [](const auto& info) { return info.param == 0 ? "WriteThrough" : "DelayedWrite"; });

// ---- killed with SIGKILL ---------------------------------------------------------------

class KilledWriter : public CrashTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs the workload of `seed` in a child until it is killed after `delay`;
    // returns the number of operations it acknowledged.
    int RunAndKill(std::uint32_t seed, std::chrono::microseconds delay) {
        constexpr int kMounted = -1;
        Brenmoor::Testing::Pipe<int> acks;
        const pid_t child = Brenmoor::Testing::Spawn([&] {
            trn_volume v = 0;
            if (trn_mountW(HostPath().c_str(), nullptr, 0, GetParam(), 80, &v) != 0) return 2;
            acks.Send(kMounted);
            Workload work(seed, true);
            for (int i = 0;; ++i) {
                const Op op = work.Next();
                if (!Perform(v, op)) return 3;
                work.Apply(op);
                acks.Send(i);
            }
        });
        // The delay counts from the end of the writer's mount.
        EXPECT_EQ(acks.Receive(10000), kMounted);
        const int ended = Brenmoor::Testing::KillAfter(child, delay);
        EXPECT_EQ(ended, Brenmoor::Testing::kSignalled)
            << "the writer stopped by itself: " << ended;
        const std::vector<int> done = acks.Drain();
        return done.empty() ? 0 : done.back() + 1;
    }
};

TEST_P(KilledWriter, ClosedFilesSurviveAndTheVolumeRepairs) {
    constexpr int kKills = 120;
    std::mt19937 rng(BaseSeed());
    for (int kill = 0; kill < kKills; ++kill) {
        const std::uint32_t seed = BaseSeed() + std::uint32_t(kill);
        const auto delay = std::chrono::microseconds(rng() % 8000);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(delay.count()) + " us");
        MakeVolume();
        const int done = RunAndKill(seed, delay);
        Workload work(seed, true);
        for (int i = 0; i < done; ++i) work.Apply(work.Next());
        ExpectSurvived(work.files(), work.Next(), GetParam() == 0);
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledWriter, ::testing::Values(0, TRN_MOUNT_DELAYED_WRITE),
                         [](const auto& info) { return info.param == 0 ? "WriteThrough" : "DelayedWrite"; });

}  // namespace
}  // namespace Brenmoor::ContainerFS
