// Files and directories through the trn_* interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContainerFS/VolumeTesting.h"

namespace Brenmoor::ContainerFS {
namespace {

using Testing::VolumeTest;
using FilesTest = VolumeTest;

TEST_F(FilesTest, WritesReadsAndKeepsContentAcrossRemount) {
    MakeAndMount();
    std::string big(100000, '\0');
    // The i * 7 term runs through all 256 byte values before it repeats, and i / 513 shifts the
    // pattern by one every 513 bytes. Blocks of 512 bytes therefore differ: offset 1 holds 7 in
    // the first and 8 in the second (i = 513: 3591 + 1, modulo 256). A swapped or repeated block
    // would show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 513);
    WriteFile(u"/big.bin", big);
    ASSERT_EQ(trn_mkdirW(vol_, u"/a"), 0);
    ASSERT_EQ(trn_mkdirW(vol_, u"/a/b"), 0);
    // Backslashes separate names as slashes do, and a path without a leading separator starts at
    // the current directory, here still the root. The reads after the remount use the absolute
    // form, and also doubled slashes, which count as one.
    WriteFile(u"a\\b\\small.txt", "hello");
    Unmount();
    ExpectClean();
    Mount();
    EXPECT_EQ(ReadFile(u"/big.bin"), big);
    EXPECT_EQ(ReadFile(u"/a/b/small.txt"), "hello");
    EXPECT_EQ(ReadFile(u"//a//b/small.txt"), "hello");
}

TEST_F(FilesTest, OpenFlags) {
    MakeAndMount();
    WriteFile(u"/f", "content");
    EXPECT_EQ(trn_openW(vol_, u"/f", TRN_O_CREAT | TRN_O_EXCL | TRN_O_RDWR, 0666), -1);
    EXPECT_EQ(trn_geterrno(vol_), 17);
    // Without TRN_O_EXCL an existing file is opened as it is, so the length is still the 7 bytes
    // of "content". Only TRN_O_TRUNC, in the next open, empties it.
    trn_handle h = trn_openW(vol_, u"/f", TRN_O_CREAT | TRN_O_RDWR, 0666);
    ASSERT_NE(h, -1);
    EXPECT_EQ(trn_filelength(h), 7);
    trn_close(h);
    h = trn_openW(vol_, u"/f", TRN_O_CREAT | TRN_O_TRUNC | TRN_O_RDWR, 0666);
    ASSERT_NE(h, -1);
    EXPECT_EQ(trn_filelength(h), 0);
    trn_close(h);
    EXPECT_EQ(trn_openW(vol_, u"/missing", TRN_O_RDONLY, 0), -1);
    EXPECT_EQ(trn_geterrno(vol_), 2);
    EXPECT_EQ(trn_openW(vol_, u"/", TRN_O_RDWR, 0), -1);
    EXPECT_EQ(trn_geterrno(vol_), 21);

    // Append: every write goes to the end.
    WriteFile(u"/log", "ab");
    h = trn_openW(vol_, u"/log", TRN_O_WRONLY | TRN_O_APPEND, 0);
    ASSERT_NE(h, -1);
    // The seek itself succeeds and reports 0, but the write must ignore that position. Without the
    // append rule "cd" would overwrite "ab" instead of giving "abcd".
    EXPECT_EQ(trn_lseek(h, 0, 0), 0);
    EXPECT_EQ(trn_write(h, "cd", 2), 2);
    trn_close(h);
    EXPECT_EQ(ReadFile(u"/log"), "abcd");
}

TEST_F(FilesTest, AccessModesAndPermissions) {
    MakeAndMount();
    // Mode 0: the creating handle may still write; a new open for reading is refused.
    trn_handle h = trn_creatW(vol_, u"/locked", 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(trn_write(h, "x", 1), 1);
    trn_close(h);
    EXPECT_EQ(trn_openW(vol_, u"/locked", TRN_O_RDONLY, 0), -1);
    EXPECT_EQ(trn_geterrno(vol_), 13);

    WriteFile(u"/f", "abc");
    h = trn_openW(vol_, u"/f", TRN_O_RDONLY, 0);
    char c;
    // What a handle may do is fixed by its open flags, not by the file's mode: /f is writable, yet
    // a handle opened for reading gets error 9.
    EXPECT_EQ(trn_write(h, "x", 1), -1);
    EXPECT_EQ(trn_geterrno(vol_), 9);
    trn_close(h);
    h = trn_openW(vol_, u"/f", 3, 0);  // neither reading nor writing
    EXPECT_EQ(trn_read(h, &c, 1), -1);
    EXPECT_EQ(trn_geterrno(vol_), 5);
    trn_close(h);

    EXPECT_EQ(trn_accessW(vol_, u"/f", 6), 0);
    // The mode is replaced, not merged: with 04 only reading is left, so asking for 2 (write) now
    // fails with 13, although 6 passed just before. The stat below shows 04 next to the 0x8000 of
    // a regular file.
    EXPECT_EQ(trn_chmodW(vol_, u"/f", 04), 0);
    EXPECT_EQ(trn_accessW(vol_, u"/f", 2), -1);
    EXPECT_EQ(trn_geterrno(vol_), 13);
    // 8 lies outside the permission bits 0 to 7, so it is refused as a bad argument (22) and not
    // as a missing permission (13).
    EXPECT_EQ(trn_accessW(vol_, u"/f", 8), -1);
    EXPECT_EQ(trn_geterrno(vol_), 22);
    trn_stat st{};
    ASSERT_EQ(trn_statW(vol_, u"/f", &st), 0);
    EXPECT_EQ(st.mode & 0xFFFF, 0x8004u);
}

TEST_F(FilesTest, SparseWritesSeeksAndEndOfFile) {
    MakeAndMount();
    trn_handle h = trn_creatW(vol_, u"/sparse", 0666);
    // Seeking beyond the end of an empty file does not change its length; the write that follows
    // does, to 5000 + 10 = 5010. The bytes skipped over must read as zeros.
    ASSERT_EQ(trn_lseek(h, 5000, 0), 5000);
    ASSERT_EQ(trn_write(h, "0123456789", 10), 10);
    EXPECT_EQ(trn_filelength(h), 5010);
    // A position before the start is refused, and the failed seek must leave the old position
    // alone, which trn_tell confirms.
    EXPECT_EQ(trn_lseek(h, -1, 0), -1);
    EXPECT_EQ(trn_geterrno(vol_), 22);
    EXPECT_EQ(trn_tell(h), 5010);
    // Origin 2 counts from the end: 5010 + 100 = 5110. Reading there yields 0 bytes rather than an
    // error, and the file does not grow, as the content read back below shows.
    EXPECT_EQ(trn_lseek(h, 100, 2), 5110);  // past the end is allowed
    char buffer[16];
    EXPECT_EQ(trn_read(h, buffer, sizeof buffer), 0);
    trn_close(h);
    const std::string content = ReadFile(u"/sparse");
    EXPECT_EQ(content, std::string(5000, '\0') + "0123456789");
}

TEST_F(FilesTest, TruncateClearsCutBytesSoExtendingReadsZeros) {
    MakeAndMount(3, 3);  // 4 sectors per cluster: the cut lies inside a kept cluster
    trn_handle h = trn_creatW(vol_, u"/f", 0666);
    const std::string ones(3000, '\x11');
    ASSERT_EQ(trn_write(h, ones.data(), unsigned(ones.size())), 3000);
    // The bytes from 100 on held 0x11. After the write at 2000 the file is 2001 bytes long, and
    // bytes 100 to 1999 lie inside it again; they must be zeros, not the old content still on the
    // sectors.
    ASSERT_EQ(trn_chsize(h, 100), 0);
    ASSERT_EQ(trn_lseek(h, 2000, 0), 2000);
    ASSERT_EQ(trn_write(h, "z", 1), 1);
    trn_close(h);
    EXPECT_EQ(ReadFile(u"/f"), std::string(100, '\x11') + std::string(1900, '\0') + "z");

    h = trn_openW(vol_, u"/f", TRN_O_RDWR, 0);
    ASSERT_EQ(trn_chsize(h, 10), 0);
    ASSERT_EQ(trn_chsize(h, 3000), 0);  // growing writes zeros
    trn_close(h);
    EXPECT_EQ(ReadFile(u"/f"), std::string(10, '\x11') + std::string(2990, '\0'));
    Unmount();
    ExpectClean();
}

TEST_F(FilesTest, RemoveAndRmdirRules) {
    MakeAndMount();
    ASSERT_EQ(trn_mkdirW(vol_, u"/d"), 0);
    WriteFile(u"/d/f", "x");
    struct Case {
        const char16_t* path;
        bool rmdir;
        int error;
    } cases[] = {
        {u"/d", false, 1},  {u"/d", true, 39},   {u"/", true, 22},     {u"/d/.", true, 22},
        {u"/d/f", true, 20}, {u"/none", false, 2}, {u"/d/f/x", false, 20},
    };
    // Every case must fail without changing anything, since later cases and the removals after the
    // loop still need /d and /d/f. Error 1 is removing a directory as a file, 39 a directory that
    // is not empty, 20 a file used where a directory is needed.
    for (const Case& c : cases) {
        EXPECT_EQ(c.rmdir ? trn_rmdirW(vol_, c.path) : trn_removeW(vol_, c.path), -1);
        EXPECT_EQ(trn_geterrno(vol_), c.error) << std::string(c.path, c.path + 6);
    }
    EXPECT_EQ(trn_mkdirW(vol_, u"/d"), -1);
    EXPECT_EQ(trn_geterrno(vol_), 17);
    EXPECT_EQ(trn_removeW(vol_, u"/d/f"), 0);
    EXPECT_EQ(trn_rmdirW(vol_, u"/d"), 0);
    Unmount();
    ExpectClean();
}

TEST_F(FilesTest, RemovedOpenFileStaysReadableUntilClosed) {
    MakeAndMount();
    WriteFile(u"/f", std::string(3000, 'q'));
    trn_fsdata before{};
    // Taken while the file still exists, so the difference after the close is exactly what the
    // file held.
    ASSERT_EQ(trn_fsstats(vol_, &before), 0);
    trn_handle h = trn_openW(vol_, u"/f", TRN_O_RDWR, 0);
    // Removing takes the name away at once, so the next open fails, while the inode and its
    // clusters stay until the last handle closes.
    ASSERT_EQ(trn_removeW(vol_, u"/f"), 0);
    EXPECT_EQ(trn_openW(vol_, u"/f", TRN_O_RDONLY, 0), -1);
    std::string buffer(3000, '\0');
    EXPECT_EQ(trn_read(h, buffer.data(), 3000), 3000);
    EXPECT_EQ(buffer, std::string(3000, 'q'));
    ASSERT_EQ(trn_close(h), 0);
    trn_fsdata after{};
    ASSERT_EQ(trn_fsstats(vol_, &after), 0);
    // The 3000 bytes held 6 clusters, and they come back together with the one inode only after
    // the close.
    EXPECT_EQ(after.free_clusters, before.free_clusters + 6);
    EXPECT_EQ(after.free_inodes, before.free_inodes + 1);
    Unmount();
    ExpectClean();
}

TEST_F(FilesTest, RenameRules) {
    MakeAndMount();
    ASSERT_EQ(trn_mkdirW(vol_, u"/a"), 0);
    ASSERT_EQ(trn_mkdirW(vol_, u"/a/b"), 0);
    ASSERT_EQ(trn_mkdirW(vol_, u"/empty"), 0);
    WriteFile(u"/f", "file");
    WriteFile(u"/g", "other");
    struct Case {
        const char16_t* from;
        const char16_t* to;
        int error;
    } cases[] = {
        {u"/a", u"/a/b/c", 22}, {u"/a", u"/a/x", 22}, {u"/a", u"/f", 20},
        {u"/f", u"/empty", 21}, {u"/none", u"/x", 2}, {u"/f", u"/a/..", 22},
    };
    // A directory may not move below itself, whether directly (/a/x) or deeper (/a/b/c), as that
    // would cut it off from the root. A directory cannot replace a file (20), nor a file a
    // directory (21), and ".." cannot be a target name.
    for (const Case& c : cases) {
        EXPECT_EQ(trn_renameW(vol_, c.from, c.to), -1);
        EXPECT_EQ(trn_geterrno(vol_), c.error);
    }
    // Renaming a file to itself succeeds and must not remove it as the target being replaced; the
    // next rename still needs /f.
    EXPECT_EQ(trn_renameW(vol_, u"/f", u"/f"), 0);
    EXPECT_EQ(trn_renameW(vol_, u"/f", u"/g"), 0);  // replaces the file
    EXPECT_EQ(ReadFile(u"/g"), "file");
    EXPECT_EQ(trn_renameW(vol_, u"/a/b", u"/empty"), 0);  // over an empty directory
    EXPECT_EQ(trn_renameW(vol_, u"/empty", u"/moved"), 0);
    EXPECT_EQ(trn_renameW(vol_, u"/moved", u"/a/moved"), 0);  // to another parent
    ASSERT_EQ(trn_chdirW(vol_, u"/a/moved"), 0);
    // The directory was last moved from the root to /a, so its ".." entry must have been
    // rewritten. A stale one would lead to "/" instead of "/a".
    ASSERT_EQ(trn_chdirW(vol_, u".."), 0);
    WCHAR cwd[64];
    ASSERT_NE(trn_getcwdW(vol_, cwd, 64), nullptr);
    EXPECT_EQ(std::u16string(cwd), u"/a");
    Unmount();
    ExpectClean();
}

TEST_F(FilesTest, CurrentDirectory) {
    MakeAndMount();
    WCHAR buffer[64];
    // A size of 2 is refused as an argument (22), even though "/" and its terminator would fit.
    // Further down, 4 is a valid size but too small for "/a/b", which needs 5 units, and that
    // gives 34.
    EXPECT_EQ(trn_getcwdW(vol_, buffer, 2), nullptr);
    EXPECT_EQ(trn_geterrno(vol_), 22);
    ASSERT_NE(trn_getcwdW(vol_, buffer, 64), nullptr);
    EXPECT_EQ(std::u16string(buffer), u"/");
    ASSERT_EQ(trn_mkdirW(vol_, u"a"), 0);
    ASSERT_EQ(trn_mkdirW(vol_, u"a/b"), 0);
    ASSERT_EQ(trn_chdirW(vol_, u"a"), 0);
    ASSERT_EQ(trn_chdirW(vol_, u"b"), 0);
    ASSERT_NE(trn_getcwdW(vol_, buffer, 64), nullptr);
    EXPECT_EQ(std::u16string(buffer), u"/a/b");
    EXPECT_EQ(trn_getcwdW(vol_, buffer, 4), nullptr);
    EXPECT_EQ(trn_geterrno(vol_), 34);
    WriteFile(u"here", "relative");
    EXPECT_EQ(ReadFile(u"/a/b/here"), "relative");
    char narrow[64];
    ASSERT_NE(trn_getcwdA(vol_, narrow, 64), nullptr);
    EXPECT_STREQ(narrow, "/a/b");
    ASSERT_EQ(trn_removeW(vol_, u"here"), 0);
    // The current directory itself can be removed once empty. Its path can then no longer be found
    // (2), but an absolute path still leads out of it.
    ASSERT_EQ(trn_rmdirW(vol_, u"/a/b"), 0);
    EXPECT_EQ(trn_getcwdW(vol_, buffer, 64), nullptr);  // removed under us
    EXPECT_EQ(trn_geterrno(vol_), 2);
    EXPECT_EQ(trn_chdirW(vol_, u"/a"), 0);
}

TEST_F(FilesTest, Searches) {
    MakeAndMount();
    for (const char16_t* name : {u"/A.TXT", u"/a.txt.bak", u"/noext", u"/b.txt", u"/x.doc"}) {
        WriteFile(name, "1");
    }
    ASSERT_EQ(trn_mkdirW(vol_, u"/sub"), 0);
    using Names = std::vector<std::u16string>;
    // Matches come in the order of the directory's entries, here the order of creation after "."
    // and "..". "*.*" also takes names without a dot, such as noext and sub.
    EXPECT_EQ(List(u"/*.*"),
              (Names{u".", u"..", u"A.TXT", u"a.txt.bak", u"noext", u"b.txt", u"x.doc", u"sub"}));
    EXPECT_EQ(List(u"\\*.txt"), (Names{u"A.TXT", u"b.txt"}));  // ends there: not a.txt.bak
    // "x." takes every name without a '.', and (the beginning suffices) "x.doc".
    EXPECT_EQ(List(u"/x."), (Names{u"noext", u"x.doc", u"sub"}));
    EXPECT_EQ(List(u"/?.doc"), (Names{u"x.doc"}));
    EXPECT_EQ(List(u"/no"), (Names{u"noext"}));  // no extension: the beginning suffices
    // A pattern without a directory part searches the current directory, and letters match
    // regardless of case, so A.TXT is found.
    EXPECT_EQ(List(u"*.t?t"), (Names{u"A.TXT", u"b.txt"}));
    EXPECT_EQ(List(u"/sub/*.*"), (Names{u".", u".."}));

    trn_finddata data{};
    EXPECT_EQ(trn_findfirstW(vol_, u"/*.zip", &data), -1);
    EXPECT_EQ(trn_geterrno(vol_), 2);
    EXPECT_EQ(trn_findfirstW(vol_, u"/x.doc/*.*", &data), -1);
    EXPECT_EQ(trn_geterrno(vol_), 20);
    // A pattern without wildcards names one file, so the first call fills it in and the next one
    // reports the end with 2.
    const trn_search s = trn_findfirstW(vol_, u"/b.txt", &data);
    ASSERT_NE(s, -1);
    EXPECT_EQ(data.attrib & 0xF000, 0x8000u);
    EXPECT_EQ(data.size, 1u);
    EXPECT_EQ(trn_findnextW(s, &data), -1);
    EXPECT_EQ(trn_geterrno(vol_), 2);
    EXPECT_EQ(trn_findclose(s), 0);
    // The first close gave the search handle up, so a second close of it must fail.
    EXPECT_EQ(trn_findclose(s), -1);
}

TEST_F(FilesTest, PathAndNameLimits) {
    MakeAndMount();
    const std::u16string name61(61, u'n');
    WriteFile(u"/" + name61, "ok");
    EXPECT_EQ(ReadFile(u"/" + name61), "ok");
    EXPECT_EQ(trn_creatW(vol_, (u"/" + name61 + u"x").c_str(), 0666), -1);
    EXPECT_EQ(trn_geterrno(vol_), 36);
    // A path of 255 units is accepted, 256 is not.
    std::u16string path255 = u"/" + std::u16string(60, u'd');
    ASSERT_EQ(trn_mkdirW(vol_, path255.c_str()), 0);
    for (int i = 0; i < 3; ++i) {
        path255 += u"/" + std::u16string(60, u'e');
        ASSERT_EQ(trn_mkdirW(vol_, path255.c_str()), 0) << i;
    }
    // The path has 4 * 61 = 244 units by now, so the last name gets 255 - 244 - 1 = 10. With "g"
    // added it is 11, far below the limit of 61 for a name, so only the length of the whole path
    // can cause error 36.
    path255 += u"/" + std::u16string(255 - path255.size() - 1, u'f');
    ASSERT_EQ(path255.size(), 255u);
    WriteFile(path255, "deep");
    EXPECT_EQ(trn_creatW(vol_, (path255 + u"g").c_str(), 0666), -1);
    EXPECT_EQ(trn_geterrno(vol_), 36);
    EXPECT_EQ(trn_mkdirW(vol_, u""), -1);
    EXPECT_EQ(trn_geterrno(vol_), 22);
}

TEST_F(FilesTest, DescriptorTableFillsAt256) {
    MakeAndMount();
    WriteFile(u"/f", "x");
    std::vector<trn_handle> handles;
    // Each open takes a descriptor of its own, even for the same file, so 256 opens use up the
    // table and the next one fails with 24.
    for (int i = 0; i < 256; ++i) {
        handles.push_back(trn_openW(vol_, u"/f", TRN_O_RDONLY, 0));
        ASSERT_NE(handles.back(), -1) << i;
    }
    EXPECT_EQ(trn_openW(vol_, u"/f", TRN_O_RDONLY, 0), -1);
    EXPECT_EQ(trn_geterrno(vol_), 24);
    for (trn_handle h : handles) EXPECT_EQ(trn_close(h), 0);
}

TEST_F(FilesTest, HandlesUsedAfterCloseOrUnmountFailCleanly) {
    MakeAndMount();
    WriteFile(u"/f", "x");
    const trn_handle h = trn_openW(vol_, u"/f", TRN_O_RDONLY, 0);
    ASSERT_EQ(trn_close(h), 0);
    char c;
    EXPECT_EQ(trn_read(h, &c, 1), -1);
    EXPECT_EQ(trn_geterrno(vol_), 9);
    EXPECT_EQ(trn_close(h), -1);
    // Zero, -1 and a made-up number were never given out as handles; each must be refused without
    // touching a volume.
    EXPECT_EQ(trn_read(0, &c, 1), -1);
    EXPECT_EQ(trn_read(-1, &c, 1), -1);
    EXPECT_EQ(trn_read(0x123456, &c, 1), -1);

    const trn_handle open = trn_openW(vol_, u"/f", TRN_O_RDONLY, 0);
    trn_finddata data{};
    const trn_search search = trn_findfirstW(vol_, u"/*.*", &data);
    // Kept so that the old volume handle can still be tried after the unmount. The file and the
    // search are left open on purpose: their handles must stop working together with the volume.
    const trn_volume old = vol_;
    Unmount();
    EXPECT_EQ(trn_read(open, &c, 1), -1);
    EXPECT_EQ(trn_findnextW(search, &data), -1);
    // With the volume gone there is no stored error number to return, so the call itself fails
    // with -1.
    EXPECT_EQ(trn_geterrno(old), -1);
    EXPECT_EQ(trn_umount(old), -1);
    EXPECT_EQ(trn_mkdirW(old, u"/x"), -1);
}

TEST_F(FilesTest, NarrowFormsKeepBytes) {
    MakeAndMount();
    // Each byte stands for the character of the same number: 0xE9 becomes U+00E9, and 0x80 becomes
    // U+0080, not the euro sign of a Windows code page. The wide stat below finds the file by
    // those units, and the narrow search must give back the same bytes.
    const char name[] = "/caf\xe9 \x80\x9f.txt";
    const trn_handle h = trn_creatA(vol_, name, 0666);
    ASSERT_NE(h, -1);
    trn_close(h);
    trn_stat st{};
    EXPECT_EQ(trn_statW(vol_, u"/caf\u00e9 \u0080\u009f.txt", &st), 0);
    trn_finddataA data{};
    const trn_search s = trn_findfirstA(vol_, "/*.txt", &data);
    ASSERT_NE(s, -1);
    EXPECT_STREQ(data.name, name + 1);
    trn_findclose(s);
    EXPECT_EQ(trn_mkdirA(vol_, "/dir"), 0);
    EXPECT_EQ(trn_renameA(vol_, name, "/dir/x"), 0);
    EXPECT_EQ(trn_statA(vol_, "/dir/x", &st), 0);
    EXPECT_EQ(trn_accessA(vol_, "/dir/x", 4), 0);
    EXPECT_EQ(trn_chdirA(vol_, "/dir"), 0);
    EXPECT_EQ(trn_removeA(vol_, "x"), 0);
    // Back to the root first, because the relative "dir" in the next call is looked up in the
    // current directory.
    EXPECT_EQ(trn_chdirA(vol_, "/"), 0);
    EXPECT_EQ(trn_rmdirA(vol_, "dir"), 0);
}

}  // namespace
}  // namespace Brenmoor::ContainerFS
