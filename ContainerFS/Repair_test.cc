// Volumes damaged before they are mounted: a writable mount repairs what a crash
// can leave and refuses what it cannot mend; a read-only mount changes nothing
// and reads what it can.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ContainerFS/VolumeTesting.h"
#include "Platform/Base/Log.h"

namespace Brenmoor::ContainerFS {
namespace {

// The lines live in a static because Capture is installed as a free function and has no fixture
// object to store them in. The list outlives each test, so Fresh empties it.
std::vector<std::string>& Logged() {
    static std::vector<std::string> lines;
    return lines;
}

void Capture(int, const std::string& message) { Logged().push_back(message); }

class RepairTest : public Testing::VolumeTest {
protected:
    void SetUp() override { previous_ = Platform::SetSystemLogSink(&Capture); }
    // The base class tears down first, so what it logs while closing a volume still reaches
    // Capture; only then does the earlier sink return.
    void TearDown() override {
        VolumeTest::TearDown();
        Platform::SetSystemLogSink(previous_);
    }

    // A fresh volume: /one and /big (past the direct clusters) in the root, /d/two
    // in a folder.
    void Fresh() {
        Logged().clear();
        ASSERT_EQ(trn_mkfsW(HostPath().c_str(), nullptr, 3, 1, 0x20000, 50, 0), 0);
        Mount();
        ASSERT_EQ(trn_mkdirW(vol_, u"/d"), 0);
        WriteFile(u"/one", std::string(700, '1'));
        WriteFile(u"/big", std::string(5000, 'B'));
        WriteFile(u"/d/two", std::string(300, '2'));
        Unmount();
        ExpectClean();
        Logged().clear();
    }

    // Changes the unmounted volume in place.
    void Damage(const std::function<void(RawVolume&)>& change) {
        // The volume must be unmounted: the change is made on a loaded image and saved to the host
        // file, where a mounted volume's cache would not see it and could overwrite it.
        RawVolume raw;
        std::string error;
        ASSERT_TRUE(raw.Load(HostPath(), 0, &error)) << error;
        change(raw);
        ASSERT_TRUE(raw.Save(&error)) << error;
    }
    // Scans the root folder entry by entry and returns the inode number of the first match. 0
    // means no such name and cannot be mistaken for a hit, because 0 is not a valid inode number.
    static std::uint32_t InodeOf(RawVolume& raw, const std::u16string& name) {
        const std::vector<std::uint8_t> root = raw.ReadFile(raw.ReadInode(kRootInode));
        for (std::size_t i = 0; i < root.size(); i += kEntrySize) {
            const DirEntry e = DirEntry::Decode(root.data() + i, raw.order);
            if (std::u16string(e.name.data(), e.NameLength()) == name) return e.inode;
        }
        return 0;
    }
    // Inodes share a sector, so the sector is read, one slot is encoded over and the whole is
    // written back; the neighbours keep their bytes.
    static void SetInode(RawVolume& raw, std::uint32_t n, const Inode& inode) {
        std::vector<std::uint8_t> s = raw.ReadSector(raw.geo.InodeSector(n));
        inode.Encode(s.data() + raw.geo.InodeOffset(n), raw.order);
        raw.WriteSector(raw.geo.InodeSector(n), s);
    }
    static void FlipBit(RawVolume& raw, bool clusters, std::uint32_t bit) {
        const std::uint32_t bitsPerSector = 8 * raw.geo.sectorSize;
        const std::uint32_t sector =
            (clusters ? raw.geo.ClusterBitmapStart() : raw.geo.InodeBitmapStart()) + bit / bitsPerSector;
        std::vector<std::uint8_t> s = raw.ReadSector(sector);
        // XOR turns a free bit used and a used one free, so one helper makes both leaks and
        // wrongly free bits. With 512-byte sectors, bit 40 falls in map sector 0, at byte 40 / 16
        // * 2 = 4, under mask 1 << 8.
        std::uint8_t* word = s.data() + bit % bitsPerSector / 16 * 2;
        raw.order.Put16(word, std::uint16_t(raw.order.Get16(word) ^ (1u << (bit % 16))));
        raw.WriteSector(sector, s);
    }
    std::string HostBytes() {
        std::ifstream in(NativePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool LoggedContaining(const std::string& text) {
        for (const std::string& line : Logged()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    void ExpectFilesIntact() {
        EXPECT_EQ(ReadFile(u"/one"), std::string(700, '1'));
        EXPECT_EQ(ReadFile(u"/big"), std::string(5000, 'B'));
        EXPECT_EQ(ReadFile(u"/d/two"), std::string(300, '2'));
    }

    Platform::SystemLogSink previous_ = nullptr;
};

// What a crash can leave, each mended by the next writable mount and logged;
// read-only, the same volume is read as it is and left alone.
TEST_F(RepairTest, WritableMountRepairsWhatACrashLeaves) {
    struct Case {
        const char* name;
        std::function<void(RawVolume&)> damage;
        const char* logged;
    };
    // Bits 40 and 30 must lie past everything Fresh allocates, or the flips would free something
    // instead of leaking it. A cluster number becomes a bit number by subtracting the first data
    // cluster and adding 1, as the first data cluster has bit 1.
    const std::vector<Case> cases = {
        {"leaked cluster", [](RawVolume& raw) { FlipBit(raw, true, 40); }, "leaked, freed"},
        {"leaked inode", [](RawVolume& raw) { FlipBit(raw, false, 30); }, "leaked, freed"},
        {"used cluster marked free",
         [](RawVolume& raw) { FlipBit(raw, true, raw.ReadInode(InodeOf(raw, u"one")).direct[1] - raw.geo.firstDataCluster + 1); },
         "in use, marked used"},
        {"used inode marked free", [](RawVolume& raw) { FlipBit(raw, false, InodeOf(raw, u"one")); }, "in use, marked used"},
        {"link count too high",
         [](RawVolume& raw) {
             Inode i = raw.ReadInode(InodeOf(raw, u"big"));
             i.links = 3;
             SetInode(raw, InodeOf(raw, u"big"), i);
         },
         "link count 3 set to 1"},
        {"clusters past the size",  // an append whose size never reached the disk
         [](RawVolume& raw) {
             Inode i = raw.ReadInode(InodeOf(raw, u"big"));
             // The clusters for 5000 bytes stay mapped while the size says 600, so those past the
             // first 600 bytes become surplus.
             i.size = 600;
             SetInode(raw, InodeOf(raw, u"big"), i);
         },
         "clusters past its size freed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Damage(c.damage);
        EXPECT_FALSE(CheckVolume(HostPath()).ok());
        const std::string damaged = HostBytes();
        // The read-only mount has to come before the writable one, which mends the damage and
        // would leave nothing to compare.
        Mount(TRN_MOUNT_READONLY);
        EXPECT_EQ(ReadFile(u"/one").size(), 700u);
        EXPECT_EQ(ReadFile(u"/d/two"), std::string(300, '2'));
        Unmount();
        EXPECT_EQ(HostBytes(), damaged);
        EXPECT_TRUE(Logged().empty());

        // One mount and unmount does the whole repair; the volume is checked unmounted, then
        // mounted again to show that the files survived it.
        Mount();
        Unmount();
        ExpectClean();
        EXPECT_TRUE(LoggedContaining(c.logged));
        Mount();
        EXPECT_EQ(ReadFile(u"/one"), std::string(700, '1'));
        EXPECT_EQ(ReadFile(u"/d/two"), std::string(300, '2'));
        if (std::string(c.name) == "clusters past the size") {
            // What was past the size is gone for good: extending reads zeros.
            const trn_handle h = trn_openW(vol_, u"/big", TRN_O_RDWR, 0);
            ASSERT_EQ(trn_chsize(h, 5000), 0);
            trn_close(h);
            EXPECT_EQ(ReadFile(u"/big"), std::string(600, 'B') + std::string(4400, '\0'));
        } else {
            EXPECT_EQ(ReadFile(u"/big"), std::string(5000, 'B'));
        }
        Unmount();
    }
}

// Damage no repair mends without guessing: refused for writing, the host file
// untouched; read-only, every file that can be read is.
TEST_F(RepairTest, WritableMountRefusesWhatItCannotMend) {
    struct Case {
        const char* name;
        std::function<void(RawVolume&)> damage;
        const char* logged;
        const char16_t* unreadable;  // a file that read-only reading refuses
    };
    const std::vector<Case> cases = {
        {"cluster used twice",
         [](RawVolume& raw) {
             Inode two = raw.ReadInode(InodeOf(raw, u"big"));
             // Despite its name, two is the inode of /big. Afterwards its fourth direct pointer
             // and the first of /one name the same cluster, and neither inode says whose it is.
             two.direct[3] = raw.ReadInode(InodeOf(raw, u"one")).direct[0];
             SetInode(raw, InodeOf(raw, u"big"), two);
         },
         "named twice", nullptr},
        {"cluster past the end of the volume",
         [](RawVolume& raw) {
             Inode one = raw.ReadInode(InodeOf(raw, u"one"));
             one.direct[1] = raw.geo.clusterCount + 5;
             SetInode(raw, InodeOf(raw, u"one"), one);
         },
         "outside the data area", u"/one"},
        {"entry naming an inode beyond the table",
         [](RawVolume& raw) {
             const Inode root = raw.ReadInode(kRootInode);
             std::vector<std::uint8_t> s = raw.ReadSector(root.direct[0]);
             // Fresh makes /d before /one, so /one is the fourth entry, index 3. Another order of
             // creation there would damage another file here.
             DirEntry e = DirEntry::Decode(s.data() + 3 * kEntrySize, raw.order);  // "one"
             // Valid numbers end at inodeCount - 1, so the name is still found but its inode
             // cannot be loaded.
             e.inode = raw.geo.inodeCount + 1;
             e.Encode(s.data() + 3 * kEntrySize, raw.order);
             raw.WriteSector(root.direct[0], s);
         },
         "beyond the table", u"/one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Damage(c.damage);
        const std::string damaged = HostBytes();
        trn_volume v = 0;
        EXPECT_EQ(trn_mountW(HostPath().c_str(), nullptr, 0, 0, 80, &v), 22);
        EXPECT_TRUE(LoggedContaining(c.logged));
        EXPECT_TRUE(LoggedContaining("refused for writing"));
        EXPECT_EQ(HostBytes(), damaged);

        Mount(TRN_MOUNT_READONLY);
        EXPECT_EQ(ReadFile(u"/d/two"), std::string(300, '2'));
        // With a shared cluster both files can still be read, so that case names none; the
        // contents of /big are then mixed and are not checked.
        if (c.unreadable != nullptr) {
            EXPECT_EQ(ReadFile(c.unreadable).front(), '<');  // an error, not data
            EXPECT_NE(ReadFile(u"/big"), "");
        }
        Unmount();
        EXPECT_EQ(HostBytes(), damaged);
    }
}

}  // namespace
}  // namespace Brenmoor::ContainerFS
