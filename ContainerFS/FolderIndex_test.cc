// The in-memory index of a directory against the directory as the host file
// stores it, after every kind of entry change.
#include <gtest/gtest.h>

#include <filesystem>

#include "ContainerFS/Directory.h"
#include "ContainerFS/Handles.h"
#include "ContainerFS/VolumeTesting.h"

namespace Brenmoor::ContainerFS {
namespace {

struct Expected {
    std::map<std::u16string, std::pair<std::uint32_t, std::uint32_t>> byName;  // index, inode
    std::set<std::uint32_t> free;
    std::uint32_t others = 0;
    bool operator==(const Expected&) const = default;
};

class FolderIndexTest : public Testing::VolumeTest {
protected:
    // The index the mounted volume keeps for `path` (built now if it has none).
    Expected Index(const std::u16string& path) {
        std::shared_ptr<Volume> v = HandleTable::Instance().FindVolume(vol_);
        std::lock_guard<std::recursive_timed_mutex> lock(v->lock);
        InodeRef dir = ResolvePath(*v, path);
        LookupEntry(*v, dir.get(), u".");
        const FolderIndex& index = v->folders.at(dir->number);
        Expected e;
        for (const auto& [name, slot] : index.byName) e.byName[name] = {slot.index, slot.inode};
        e.free = index.free;
        e.others = index.others;
        return e;
    }

    // The same, read from a copy of the host file as it is (write-through: every
    // change is there when its call returns).
    Expected Stored(const std::vector<std::u16string>& path) {
        std::filesystem::copy_file(NativePath(), NativePath("copy.trn"),
                                   std::filesystem::copy_options::overwrite_existing);
        RawVolume raw;
        std::string error;
        EXPECT_TRUE(raw.Load(HostPath("copy.trn"), 0, &error)) << error;
        Inode dir = raw.ReadInode(kRootInode);
        Expected e;
        for (std::size_t level = 0; level <= path.size(); ++level) {
            e = Expected{};
            const std::vector<std::uint8_t> bytes = raw.ReadFile(dir);
            for (std::uint32_t i = 0; i * kEntrySize < bytes.size(); ++i) {
                const DirEntry entry = DirEntry::Decode(bytes.data() + i * kEntrySize, raw.order);
                const std::u16string name(entry.name.data(), entry.NameLength());
                if (entry.inode == 0) {
                    e.free.insert(i);
                    continue;
                }
                e.byName.try_emplace(name, i, entry.inode);
                if (name != u"." && name != u"..") ++e.others;
            }
            if (level < path.size()) dir = raw.ReadInode(e.byName.at(path[level]).second);
        }
        return e;
    }

    void ExpectInStep(const char* change) {
        SCOPED_TRACE(change);
        EXPECT_TRUE(Index(u"/d") == Stored({u"d"}));
        EXPECT_TRUE(Index(u"/") == Stored({}));
        EXPECT_TRUE(Index(u"/d/sub") == Stored({u"d", u"sub"}));
    }
    static std::u16string Name(int i) { return u"/d/n" + Platform::Utf8ToWide(std::to_string(i)); }
};

TEST_F(FolderIndexTest, KeptInStepWithEveryChange) {
    MakeAndMount(3, 1, 0, 0, 80, 400);  // 4 entries a sector, 7 direct clusters: 28 entries
    ASSERT_EQ(trn_mkdirW(vol_, u"/d"), 0);
    ASSERT_EQ(trn_mkdirW(vol_, u"/d/sub"), 0);
    ExpectInStep("made");
    for (int i = 0; i < 150; ++i) WriteFile(Name(i), "x");  // into the indirect block
    ExpectInStep("created past the direct clusters");
    for (int i = 10; i < 150; i += 7) ASSERT_EQ(trn_removeW(vol_, Name(i).c_str()), 0);
    ExpectInStep("removed");
    WriteFile(u"/d/again", "first free entry");
    ExpectInStep("created into a free entry");
    ASSERT_EQ(trn_renameW(vol_, Name(1).c_str(), u"/d/renamed"), 0);
    ExpectInStep("renamed in place");
    ASSERT_EQ(trn_renameW(vol_, Name(2).c_str(), Name(3).c_str()), 0);
    ExpectInStep("renamed over an entry of the same sector");
    ASSERT_EQ(trn_renameW(vol_, Name(4).c_str(), Name(140).c_str()), 0);
    ExpectInStep("renamed over an entry of another sector");
    ASSERT_EQ(trn_renameW(vol_, Name(5).c_str(), u"/moved"), 0);
    ASSERT_EQ(trn_renameW(vol_, u"/moved", Name(5).c_str()), 0);
    ExpectInStep("moved out and back");
    ASSERT_EQ(trn_renameW(vol_, u"/d/sub", u"/sub"), 0);
    ASSERT_EQ(trn_renameW(vol_, u"/sub", u"/d/sub"), 0);
    ExpectInStep("directory moved out and back (its \"..\" changed twice)");
    ASSERT_EQ(trn_mkdirW(vol_, u"/d/gone"), 0);
    ASSERT_EQ(trn_rmdirW(vol_, u"/d/gone"), 0);
    ExpectInStep("directory made and removed");
    WriteFile(u"/d/sub/f", "in sub");
    ASSERT_EQ(trn_removeW(vol_, u"/d/sub/f"), 0);
    EXPECT_EQ(trn_rmdirW(vol_, u"/d/sub"), 0);  // empty again: the index says so
    ASSERT_EQ(trn_mkdirW(vol_, u"/d/sub"), 0);
    ExpectInStep("sub-folder emptied, removed and made again");
    // A remount builds the index afresh from what is stored.
    Unmount();
    Mount();
    ExpectInStep("remounted");
    EXPECT_EQ(ReadFile(Name(3)), "x");
    EXPECT_EQ(ReadFile(u"/d/again"), "first free entry");
}

}  // namespace
}  // namespace Brenmoor::ContainerFS
