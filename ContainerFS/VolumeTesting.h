// Helpers for the tests of this folder: scratch host files, small volumes, and
// whole-file reads and writes through the trn_* interface.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContainerFS/VolumeCheck.h"
#include "ContainerFS/trn.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::ContainerFS::Testing {

// Keeps at most one mounted volume, in vol_, for the helpers to work on. An ASSERT_ that fails
// inside a helper leaves only that helper, so the test itself goes on with whatever vol_ holds.
class VolumeTest : public ::testing::Test {
protected:
    // A host path in this test's scratch folder.
    std::u16string HostPath(const std::string& name = "volume.trn") const {
        return Platform::Utf8ToWide((env_ / name).string());
    }
    std::string NativePath(const std::string& name = "volume.trn") const { return (env_ / name).string(); }

    // Makes and mounts a volume; sector code 3 (512 bytes), 1 sector per cluster.
    void MakeAndMount(int sectorCode = 3, int clusterCode = 1, int flags = 0, int mountFlags = 0,
                      int buffers = 80, int maxFiles = 200) {
        // The password matches Mount's default, so the pair also works when `flags` makes the
        // volume demand its password.
        ASSERT_EQ(trn_mkfsW(HostPath().c_str(), u"secret", sectorCode, clusterCode, 0x20000, maxFiles, flags), 0);
        Mount(mountFlags, buffers);
    }
    void Mount(int mountFlags = 0, int buffers = 80, const char16_t* password = u"secret") {
        ASSERT_EQ(trn_mountW(HostPath().c_str(), password, 0, mountFlags, buffers, &vol_), 0);
    }
    void Unmount() {
        ASSERT_EQ(trn_umount(vol_), 0);
        // Zero marks the volume as given back; otherwise TearDown would unmount the old handle
        // again.
        vol_ = 0;
    }
    void ExpectClean() {
        // Looks at the host file, not at vol_, so tests unmount first to have the final state
        // checked.
        const CheckReport report = CheckVolume(HostPath());
        EXPECT_TRUE(report.ok()) << report.Text();
    }
    void TearDown() override {
        // Runs after a failed assertion too, and before env_ is destroyed.
        if (vol_ != 0) trn_umount(vol_);
    }

    void WriteFile(const std::u16string& path, const std::string& bytes) {
        const trn_handle h = trn_creatW(vol_, path.c_str(), 0666);
        ASSERT_NE(h, -1) << trn_geterrno(vol_);
        ASSERT_EQ(trn_write(h, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
        ASSERT_EQ(trn_close(h), 0);
    }
    std::string ReadFile(const std::u16string& path) {
        const trn_handle h = trn_openW(vol_, path.c_str(), TRN_O_RDONLY, 0);
        // ASSERT_ macros need a void function, so failures come back as text and show up in the
        // caller's comparison.
        if (h == -1) return "<error " + std::to_string(trn_geterrno(vol_)) + ">";
        std::string bytes(std::size_t(trn_filelength(h)), '\0');
        const int n = trn_read(h, bytes.data(), unsigned(bytes.size()));
        trn_close(h);
        if (n != int(bytes.size())) return "<short read>";
        return bytes;
    }
    // The names of a directory in order, "." and ".." included.
    std::vector<std::u16string> List(const std::u16string& pattern) {
        std::vector<std::u16string> names;
        trn_finddata data{};
        const trn_search s = trn_findfirstW(vol_, pattern.c_str(), &data);
        if (s == -1) return names;
        // The first match is already in `data` after trn_findfirstW, hence the test at the end of
        // the loop.
        do names.emplace_back(data.name);
        while (trn_findnextW(s, &data) == 0);
        trn_findclose(s);
        return names;
    }

    Brenmoor::Testing::TestEnvironment env_;
    trn_volume vol_ = 0;
};

}  // namespace Brenmoor::ContainerFS::Testing
