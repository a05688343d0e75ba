/*
 * Checks Win32-style file calls, and the native helpers for atomic replacement, small reads and
 * lock files, by running them on real files. A test acts through a path such as C:\f.txt and then
 * looks at the same file through the host path c_ / "f.txt", so the result is judged without the
 * calls under test. Failing Win32 calls are mostly followed at once by GetLastError, since a later
 * call may overwrite the code. Sharing between processes is tested with spawned children that
 * report and wait over pipes. Fault and power-loss tests put a FaultInjectingFileSystem in place
 * through a ScopedFileSystem, which must be set up before the calls it is to affect.
 */
#include "Platform/Files/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Files/FileTree.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

using namespace Brenmoor::Platform;
using namespace Brenmoor::Testing;
namespace fs = std::filesystem;

namespace {

// Gives each test its own environment object and the host folder that the tests see as drive C.
// The helpers split in two: Slurp, Put and Names go straight to the host file system, while Open
// goes through CreateFileW.
class FileSystemTest : public ::testing::Test {
protected:
    Brenmoor::Testing::TestEnvironment env_;
    // Built from env_, so it must stay declared after it: members are initialised in order of
    // declaration.
    fs::path c_ = env_ / "drives" / "c";

    // Reads in binary mode so that zero bytes and line ends come back as stored. A file that
    // cannot be opened gives an empty string, not an error.
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces any earlier content. The stream is a temporary that closes at the end of the
    // statement, so the bytes are in the file before the next call looks at it.
    static void Put(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Shortens CreateFileW to the arguments the tests vary. With the default disposition nothing
    // is created, so a missing file is an error. The caller closes the handle.
    static HANDLE Open(const char16_t* path, DWORD access, DWORD share,
                       DWORD disposition = OPEN_EXISTING) {
        return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    // Returns the names as the host stores them, which shows the real letter case. The set makes
    // comparisons independent of directory order, and directory_iterator leaves out "." and "..".
    std::set<std::string> Names(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }
};

// Runs a table of opens against one shared folder, so the order of the rows matters. old.txt must
// keep its content until the CREATE_ALWAYS row empties it, and new.txt must not exist before the
// OPEN_ALWAYS row that creates it.
TEST_F(FileSystemTest, CreationDispositions) {
    Put(c_ / "old.txt", "old content");
    fs::create_directories(c_ / "folder");
    struct Case {
        const char* name;
        const char16_t* path;
        DWORD disposition;
        bool opens;
        // Checked for successful opens too: opening or truncating an existing file with an ALWAYS
        // disposition succeeds and still reports ERROR_ALREADY_EXISTS, while a newly created one
        // reports ERROR_SUCCESS.
        DWORD lastError;
        const char* oldContent;  // old.txt afterwards; null: not checked
    };
    const Case cases[] = {
        {"create new on existing", u"C:\\old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS,
         "old content"},
        {"open existing on missing", u"C:\\none.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND,
         nullptr},
        {"missing folder", u"C:\\nofolder\\x.txt", OPEN_ALWAYS, false, ERROR_PATH_NOT_FOUND,
         nullptr},
        {"open always on existing", u"C:\\OLD.TXT", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS,
         "old content"},
        {"create always truncates", u"C:\\old.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {"open always creates", u"C:\\new.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"truncate existing on missing", u"C:\\none2.txt", TRUNCATE_EXISTING, false,
         ERROR_FILE_NOT_FOUND, nullptr},
        {"a folder is not a file", u"C:\\folder", OPEN_EXISTING, false, ERROR_ACCESS_DENIED,
         nullptr},
        {"a file named as a folder", u"C:\\old.txt\\", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND,
         nullptr},
        {"a folder is not a file, for writing", u"C:\\folder", OPEN_ALWAYS, false,
         ERROR_ACCESS_DENIED, nullptr},
        {"bad disposition", u"C:\\old.txt", 9, false, ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = Open(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        // Read before the handle is closed, because CloseHandle could change the last error.
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        // The opens share nothing, so a handle left open here would make later rows on old.txt
        // fail with a sharing violation.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (c.oldContent != nullptr) {
            EXPECT_EQ(Slurp(c_ / "old.txt"), c.oldContent);
        }
    }
    EXPECT_TRUE(fs::exists(c_ / "new.txt"));
    // The name has 3 + 300 = 303 characters, above the MAX_PATH limit of 260, and its single
    // component is also longer than the 255 bytes common host file systems accept.
    const std::u16string overLong = u"C:\\" + std::u16string(300, u'x');
    EXPECT_EQ(Open(overLong.c_str(), GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

// Several errno values fall together on one code, for instance EACCES, EPERM and EROFS all become
// ERROR_ACCESS_DENIED, so the mapping cannot be reversed.
TEST(FileSystemErrors, ErrnoMapsToPlatformCodes) {
    const std::pair<int, DWORD> table[] = {
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {EIO, ERROR_WRITE_FAULT},
        {EPROTO, ERROR_INVALID_FUNCTION},
    };
    for (const auto& [error, code] : table) EXPECT_EQ(ErrnoToWin32(error), code) << error;
    // EIO does not say whether a read or a write failed. Without a second argument it counts as a
    // write fault; a reading caller passes the code it wants instead.
    EXPECT_EQ(ErrnoToWin32(EIO, ERROR_READ_FAULT), ERROR_READ_FAULT);
}

// Follows one handle through a chain of steps in which each expected offset depends on the pointer
// and length left by the step before, so steps cannot be moved or dropped on their own.
TEST_F(FileSystemTest, ReadWriteSeekAndLength) {
    HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at a value no transfer here produces, so the check below proves that WriteFile stored
    // the count.
    DWORD done = 99;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    // The file has 11 bytes, so five back from the end is 6, the "w" of "world". The read that
    // follows asks for 16 bytes and gets the 5 that remain.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "world");
    ASSERT_TRUE(
        ReadFile(h, buffer, sizeof buffer, &done, nullptr));  // at the end: success, 0 bytes
    EXPECT_EQ(done, 0u);
    // Positioned transfer through OVERLAPPED; the file pointer follows it.
    OVERLAPPED at{};
    // Offset 2 of "hello world" gives "llo" from bytes 2 to 4, which leaves the pointer at 5.
    at.Offset = 2;
    ASSERT_TRUE(ReadFile(h, buffer, 3, &done, &at));
    EXPECT_EQ(std::string(buffer, 3), "llo");
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);
    // Negative positions are refused and leave the pointer alone.
    EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    // The pointer was at 5, so moving by -6 would give -1. The next absolute seek does not depend
    // on it, but the failure must be told apart from a valid low half of a position.
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // SetEndOfFile cuts and grows (zeros) at the pointer; 64-bit positions.
    ASSERT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    LARGE_INTEGER far{}, pos{};
    // Chosen to need both halves of a 64-bit size: 2^32 + 10 splits into a high part of 1 and a
    // low part of 10. Code that dropped the high part would report 10 and 0.
    far.QuadPart = (1LL << 32) + 10;
    ASSERT_TRUE(SetFilePointerEx(h, far, &pos, FILE_BEGIN));
    EXPECT_EQ(pos.QuadPart, far.QuadPart);
    ASSERT_TRUE(SetFileLength(h, static_cast<ULONGLONG>(far.QuadPart)));
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 10u);
    EXPECT_EQ(high, 1u);
    // Serves as input and output: it goes in as the high half of the distance, here 0, and comes
    // back as the high half of the new position.
    LONG highPart = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &highPart, FILE_END), 10u);
    EXPECT_EQ(highPart, 1);
    // Cuts back to "hello". Writing one byte at offset 7 then leaves bytes 5 and 6 as a
    // zero-filled gap and makes the length 8.
    ASSERT_TRUE(SetFileLength(h, 5));
    ASSERT_TRUE(WriteFileAt(h, 7, "!", 1, &done));
    EXPECT_EQ(GetFileSize(h, nullptr), 8u);
    // Asks for bytes 6 to 9 of an 8-byte file. Two bytes arrive and are counted, yet the call
    // fails with ERROR_HANDLE_EOF: unlike ReadFile above, ReadFileAt treats a short read as an
    // error.
    EXPECT_FALSE(ReadFileAt(h, 6, buffer, 4, &done));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    EXPECT_EQ(done, 2u);
    ASSERT_TRUE(FlushFileBuffers(h));
    ASSERT_TRUE(CloseHandle(h));
    // The explicit length 8 is needed because the literal holds zero bytes; without it the string
    // would end after "hello".
    EXPECT_EQ(Slurp(c_ / "data.bin"), std::string("hello\0\0!", 8));
}

// Rights belong to the handle, not to the file: a reading handle cannot write or change the
// length, and a writing handle cannot read, although both are open on the same file.
TEST_F(FileSystemTest, AccessIsChecked) {
    Put(c_ / "f.txt", "abc");
    // Both opens share reading and writing so that they can exist side by side, which leaves the
    // access rights as the reason for the refusals.
    HANDLE reader = Open(u"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    DWORD done;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(reader));
    HANDLE writer = Open(u"C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    char b;
    EXPECT_FALSE(ReadFile(writer, &b, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
    CloseHandle(writer);
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &b, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A read-only file refuses writers and deletion until the attribute is cleared.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Open(u"C:\\f.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(u"C:\\f.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Setting FILE_ATTRIBUTE_NORMAL drops the read-only mark. The deletion then succeeds, and
    // through a differently cased name.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"C:\\F.TXT"));
    EXPECT_FALSE(fs::exists(c_ / "f.txt"));
}

// Two opens can coexist if each one's access is permitted by the other's share mode, so the check
// runs both ways. For example, a writer sharing read, followed by a reader sharing only read,
// fails: the reader's access is allowed, but the reader does not allow the writer.
TEST_F(FileSystemTest, SharingModesInOneProcess) {
    Put(c_ / "s.txt", "x");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    };
    const Case cases[] = {
        {R, SR, R, SR, true},        // readers sharing read
        {R, 0, R, SR | SW, false},   // first denies read
        {R, SR, W, SR | SW, false},  // first denies write
        {R, SR | SW, R, SR, true},   // second may deny write: nobody writes
        {R, SR, R, 0, false},        // second denies read to a reader
        {W, SR, R, SR, false},       // second denies write while first writes
        {W, SR, R, SR | SW, true},
        {RW, SR | SW, RW, SR | SW, true},
        {RW, 0, R, SR | SW | SD, false},  // exclusive
        {0, 0, RW, 0, true},              // an open without access never conflicts
        {RW, 0, 0, 0, true},
        {DELETE, SR | SW, R, SR | SW, false},  // second does not share delete
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then "
                                          << c.access2 << "/" << c.share2);
        HANDLE first = Open(u"C:\\s.txt", c.access1, c.share1);
        // Expected to succeed in every row, which also shows that the previous row's handles were
        // fully released. The test stops here on failure, as the second open would prove nothing.
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(u"C:\\s.txt", c.access2, c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(second);
        }
        CloseHandle(first);
    }
    // Closing releases: an exclusive open succeeds afterwards.
    HANDLE again = Open(u"C:\\s.txt", RW, 0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// A child process holds the file exclusively while the parent tries to open, truncate and delete
// it, which shows that share modes bind other processes as well as other handles.
TEST_F(FileSystemTest, SharingAndTruncationAcrossProcesses) {
    Put(c_ / "shared.dat", "precious");
    Pipe ready;
    const pid_t child = Spawn([&] {
        HANDLE h = Open(u"C:\\shared.dat", GENERIC_READ | GENERIC_WRITE, 0);
        // Sent after the open has been tried, so the parent cannot start probing before the file
        // is held.
        ready.Send(h != INVALID_HANDLE_VALUE ? 'y' : 'n');
        ::pause();  // holds it until it dies
        return 0;
    });
    ASSERT_EQ(ready.Receive(10000), 'y');
    // Held exclusively by the child: refused here, and CREATE_ALWAYS must not truncate.
    EXPECT_EQ(Open(u"C:\\shared.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(
        Open(u"C:\\shared.dat", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileW(u"C:\\shared.dat"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Slurp bypasses the share modes, so it can read the file while the child still holds it.
    // Intact content proves that CREATE_ALWAYS checked sharing before it truncated.
    EXPECT_EQ(Slurp(c_ / "shared.dat"), "precious");
    // The holder dies without closing: the kernel releases its locks.
    ASSERT_EQ(KillAfter(child, {}), kSignalled);
    // Shares nothing, so it succeeds only if no trace of the child's hold remains.
    HANDLE h = Open(u"C:\\shared.dat", GENERIC_READ | GENERIC_WRITE, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// Lets two processes open the same file exclusively at nearly the same moment, over many rounds
// because a race may not show in one. Checking for holders and registering as one must act as a
// single step, or both could win or both could lose.
TEST_F(FileSystemTest, SimultaneousExclusiveOpenersOneWins) {
    Put(c_ / "race.dat", "");
    for (int round = 0; round < 40; ++round) {
        // Fresh pipes in each round keep a byte left from one round from being taken as an answer
        // or a signal in the next.
        Pipe result, start, hold;
        pid_t kids[2];
        for (pid_t& kid : kids) {
            kid = Spawn([&] {
                if (start.Receive(10000) != 'g') return 2;
                HANDLE h = Open(u"C:\\race.dat", GENERIC_READ | GENERIC_WRITE, 0);
                result.Send(h != INVALID_HANDLE_VALUE ? '1' : '0');
                return hold.Receive(10000) == 'h' ? 0 : 3;  // holds it until both answered
            });
        }
        // Sent after both children exist, one byte for each, so that neither gets a head start
        // from being spawned first.
        start.Send('g');
        start.Send('g');
        const char a = result.Receive(10000), b = result.Receive(10000);
        // Released only after both answers have been awaited. If the winner could leave earlier,
        // the other child might open the file after it and both would report success.
        hold.Send('h');
        hold.Send('h');
        // Waits before the assertions, because ASSERT_TRUE leaves the test at once and would
        // otherwise leave children unreaped.
        for (pid_t kid : kids) WaitChild(kid);
        // The children answer with the characters '0' and '1', neither of which has the value
        // zero, so a zero means that no answer came.
        ASSERT_TRUE(a != 0 && b != 0) << "round " << round;
        // The answers arrive in no fixed order, so the wins are counted: the sum must be 1,
        // whichever child won.
        EXPECT_EQ((a == '1') + (b == '1'), 1) << "round " << round;
    }
}

// Renaming counts as delete access to the source, and to the target when it is replaced, so an
// open handle blocks it unless that handle shares delete.
TEST_F(FileSystemTest, DeleteAndMoveRespectShareDelete) {
    Put(c_ / "a.txt", "a");
    Put(c_ / "b.txt", "b");
    HANDLE noDelete = Open(u"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\c.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(
        MoveFileExW(u"C:\\b.txt", u"C:\\a.txt", MOVEFILE_REPLACE_EXISTING));  // target held too
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(noDelete);
    // Sharing delete lets the file be renamed while this handle stays open, the same move that was
    // refused above.
    HANDLE withDelete = Open(u"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(MoveFileW(u"C:\\a.txt", u"C:\\c.txt"));
    CloseHandle(withDelete);
    EXPECT_FALSE(MoveFileExW(u"C:\\b.txt", u"C:\\c.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(
        MoveFileExW(u"C:\\b.txt", u"C:\\C.TXT", MOVEFILE_REPLACE_EXISTING));  // same file, any case
    // a.txt became c.txt and b.txt then replaced it, so one file with the content "b" remains. It
    // keeps the stored spelling c.txt although the move named C.TXT.
    EXPECT_EQ(Names(c_), (std::set<std::string>{"c.txt"}));
    EXPECT_EQ(Slurp(c_ / "c.txt"), "b");
    EXPECT_FALSE(DeleteFileW(u"C:\\gone.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Besides results and error codes, these calls show that lookups ignore letter case: "dir"
// collides with "Dir", and "C:\dir\F" finds Dir/f.
TEST_F(FileSystemTest, CopyFolderAndAttributeFunctions) {
    Put(c_ / "src.txt", "data");
    // TRUE in the last argument refuses an existing target. The source is changed before the later
    // copies so that an overwritten target can be told from an untouched one.
    EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", TRUE));
    EXPECT_EQ(Slurp(c_ / "dst.txt"), "data");
    Put(c_ / "src.txt", "data2");
    EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", FALSE));
    EXPECT_EQ(Slurp(c_ / "dst.txt"), "data2");
    EXPECT_TRUE(CreateDirectoryW(u"C:\\Dir", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\dir", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\no\\deeper", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"C:\\DIR"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    Put(c_ / "Dir" / "f", "1234567");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\dir\\F", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 7u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    // Refused because the folder still holds the 7-byte file f. The next two calls mix up the
    // kinds, and each has its own code: removing a file as a folder gives ERROR_DIRECTORY,
    // deleting a folder as a file gives ERROR_ACCESS_DENIED.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\src.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(DeleteFileW(u"C:\\dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ULARGE_INTEGER free{}, total{};
    // The sizes depend on the machine, so only their relation is checked.
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &free, &total, nullptr));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(free.QuadPart, total.QuadPart);
}

TEST_F(FileSystemTest, TempFileNames) {
    WCHAR temp[MAX_PATH], name[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // A unique number of 0 asks the call to choose a number and create the file, so that the name
    // is reserved; the return value is the number chosen.
    const UINT unique = GetTempFileNameW(temp, u"brm", 0, name);
    ASSERT_NE(unique, 0u);
    // The name goes to the host file system without translation, so the temporary folder must be
    // given as a path the host itself understands.
    EXPECT_TRUE(fs::exists(WideToUtf8(name)));
    const std::string file = fs::path(WideToUtf8(name)).filename().string();
    EXPECT_EQ(file.substr(0, 3), "brm");
    EXPECT_EQ(file.substr(file.size() - 4), ".tmp");
    // With a number supplied, the name is only put together: C:\x was never created and the call
    // still succeeds. The prefix is cut to three characters and the number is written in
    // hexadecimal, giving "abc" + "1A2B" + ".tmp".
    EXPECT_EQ(GetTempFileNameW(u"C:\\x", u"abcdef", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::u16string(name), u"C:\\x\\abc1A2B.tmp");
}

TEST_F(FileSystemTest, FindWithWildcards) {
    fs::create_directories(c_ / "d");
    for (const char* name : {"a.txt", "B.TXT", "a.txt.bak", "noext", "ab.log"})
        Put(c_ / "d" / name, "");
    fs::create_directories(c_ / "d" / "sub");
    // Collects a whole listing in the order delivered and checks that it ended because the names
    // ran out, not through another error. A failed search gives an empty list.
    const auto find = [](const char16_t* pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(pattern, &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        // The first match arrives with FindFirstFileW itself, so it must be stored before
        // FindNextFileW overwrites data.
        do names.push_back(WideToUtf8(data.cFileName));
        while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return names;
    };
    using V = std::vector<std::string>;
    // The vectors compare order as well as content: names come sorted without regard to case, so
    // a.txt stands before B.TXT.
    EXPECT_EQ(find(u"C:\\D\\*.txt"), (V{"a.txt", "B.TXT"}));  // anchored: not a.txt.bak
    EXPECT_EQ(find(u"C:\\d\\*.*"),
              (V{".", "..", "a.txt", "a.txt.bak", "ab.log", "B.TXT", "noext", "sub"}));
    // A trailing dot selects names without an extension, whereas "*.*" above takes in names with
    // no dot at all, such as noext and sub.
    EXPECT_EQ(find(u"C:\\d\\*."), (V{"noext", "sub"}));
    EXPECT_EQ(find(u"C:\\d\\?b.*"), (V{"ab.log"}));
    // The ".*" part may match nothing, so a name without an extension is still found.
    EXPECT_EQ(find(u"C:\\d\\noext.*"), (V{"noext"}));
    EXPECT_EQ(find(u"C:\\d\\A.TXT"), (V{"a.txt"}));
    WIN32_FIND_DATAW data;
    // An existing folder with no match and a missing folder fail with different codes, so a caller
    // can tell them apart.
    EXPECT_EQ(FindFirstFileW(u"C:\\d\\*.none", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"C:\\nowhere\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    HANDLE h = FindFirstFileW(u"C:\\d\\s*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
}

// A listing tells a symbolic link from what it points to, so a walk can keep out of
// link loops; a dangling link is not listed.
TEST_F(FileSystemTest, FindMarksSymbolicLinks) {
    fs::create_directories(c_ / "l" / "real");
    Put(c_ / "l" / "file", "x");
    // Points back to the folder that contains it, so a walk that followed it would descend without
    // end.
    fs::create_directory_symlink(c_ / "l", c_ / "l" / "loop");
    fs::create_symlink(c_ / "l" / "file", c_ / "l" / "alias");
    fs::create_symlink(c_ / "l" / "gone", c_ / "l" / "dangling");
    std::map<std::string, DWORD> attributes;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"C:\\l\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do attributes[WideToUtf8(data.cFileName)] = data.dwFileAttributes;
    while (FindNextFileW(h, &data));
    FindClose(h);
    EXPECT_EQ(attributes["real"], FILE_ATTRIBUTE_DIRECTORY);
    // A link to a folder keeps the directory bit and gains the reparse bit; a walker must test the
    // second before it descends. A link to a file carries the reparse bit alone, without
    // FILE_ATTRIBUTE_NORMAL.
    EXPECT_EQ(attributes["loop"], FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(attributes["file"], FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(attributes["alias"], FILE_ATTRIBUTE_REPARSE_POINT);
    // Uses count because operator[] would insert the missing name. In the checks above, an entry
    // absent from the listing would read as 0 and fail the comparison.
    EXPECT_EQ(attributes.count("dangling"), 0u);
}

TEST_F(FileSystemTest, NarrowFormsUseTheCodePage) {
    // "café.txt" in Windows-1252 is stored under its UTF-8 name.
    HANDLE h = CreateFileA("C:\\caf\xE9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The single byte E9 of the narrow name becomes the two UTF-8 bytes C3 A9 on disk. The search
    // below has to turn them back into E9.
    EXPECT_TRUE(fs::exists(c_ / "caf\xC3\xA9.txt"));
    WIN32_FIND_DATAA data;
    h = FindFirstFileA("C:\\CAF*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "caf\xE9.txt");
    FindClose(h);
    // C9 is the capital form of E9 in Windows-1252, so this lookup succeeds only if case is
    // ignored beyond the ASCII letters.
    EXPECT_NE(GetFileAttributesA("C:\\CAF\xC9.TXT"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileA("C:\\caf\xE9.txt"));
}

// ---- The seam: fault injection, atomic replace, power loss ------------------------

TEST_F(FileSystemTest, InjectedFaultsReachTheCaller) {
    FaultInjectingFileSystem faults;
    ScopedFileSystem installed(&faults);
    using Op = FaultInjectingFileSystem::Op;
    HANDLE h = Open(u"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The number counts from this call on: the second write after it fails, and earlier operations
    // are not included. That is why the later request for Op::Open names 1 although the file has
    // already been opened once.
    faults.FailNth(Op::Write, 2, ERROR_WRITE_FAULT);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "one", 3, &done, nullptr));
    EXPECT_FALSE(WriteFile(h, "two", 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(WriteFile(h, "six", 3, &done, nullptr));  // only the second one failed
    // The failed write is counted too, so the total is 3 and not 2.
    EXPECT_EQ(faults.Count(Op::Write), 3);
    faults.FailNth(Op::Sync, 1, ERROR_WRITE_FAULT);
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    // A full disk: growth fails, overwriting inside the file still works.
    faults.SetDiskFull(true);
    EXPECT_FALSE(WriteFile(h, "more", 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    // Moving the pointer past the end needs no space and succeeds on a full disk; making that
    // position the end of the file does not.
    EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(GrowFile(h, 4096));
    // Bytes 0 to 2 already exist, so nothing has to be allocated.
    EXPECT_TRUE(WriteFileAt(h, 0, "ONE", 3, &done));
    ULARGE_INTEGER free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &free, nullptr, nullptr));
    EXPECT_EQ(free.QuadPart, 0u);
    faults.SetDiskFull(false);
    // The argument is the length to reach, not an amount to add: the file already holds data and
    // still ends at exactly 4096.
    EXPECT_TRUE(GrowFile(h, 4096));
    EXPECT_EQ(GetFileSize(h, nullptr), 4096u);
    CloseHandle(h);
    faults.FailNth(Op::Open, 1, ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(Open(u"C:\\f.bin", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
}

TEST_F(FileSystemTest, AtomicReplaceLeavesOldOrNewWhole) {
    using Op = FaultInjectingFileSystem::Op;
    const std::string target = (c_ / "store.dat").string();
    // Creates the target, since none exists yet, with the mode given. This content is what each
    // failed replacement below must leave in place.
    ASSERT_EQ(ReplaceFileAtomically(target, "old version", 0600), ERROR_SUCCESS);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The operations of a replacement at which it can be interrupted. Failing each in turn shows
    // that the target keeps its old content whichever one breaks, and that the error reaches the
    // caller.
    const Op steps[] = {Op::Open, Op::Write, Op::Sync, Op::Rename};
    for (Op step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        FaultInjectingFileSystem faults;
        // Declared after faults, so it is destroyed first and the injected object is no longer
        // installed when it goes away. Each pass starts with a new pair and no pending faults.
        ScopedFileSystem installed(&faults);
        faults.FailNth(step, 1, ERROR_DISK_FULL);
        EXPECT_EQ(ReplaceFileAtomically(target, "new version, longer"), ERROR_DISK_FULL);
        EXPECT_EQ(Slurp(target), "old version");
        EXPECT_EQ(Names(c_), (std::set<std::string>{"store.dat"}));  // no temporary left behind
    }
    FaultInjectingFileSystem faults;
    ScopedFileSystem installed(&faults);
    ASSERT_EQ(ReplaceFileAtomically(target, "new version"), ERROR_SUCCESS);
    // Comes directly after the successful return, with no flush by the test, so the replacement
    // must have made its content durable by itself.
    faults.PowerLoss();
    EXPECT_EQ(Slurp(target), "new version");
    std::string read;
    ASSERT_EQ(ReadWholeFile(target, &read), ERROR_SUCCESS);
    EXPECT_EQ(read, "new version");
}

// Whatever the umask, nothing new is open to others unless its creator asks, and what it
// asks is what it gets.
TEST_F(FileSystemTest, NewFilesAndFoldersGetTheirModeWhateverTheUmask) {
    auto mode = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
    };
    // Hides the namespace alias as a plain name, but fs:: still means std::filesystem, because a
    // name before :: is looked up among namespaces and types only.
    FileSystem* fs = FileSystem::Current();
    // The two masks catch opposite mistakes. With 0000 nothing is filtered, so a mode requested
    // too wide shows; with 0077 a plain 0755 would shrink to 0700, so the requested bits must be
    // set in spite of the mask.
    for (mode_t umask : {0000, 0077}) {
        SCOPED_TRACE(umask);
        const mode_t before = ::umask(umask);
        // Keeps the two passes apart: to_string writes decimal, so the folders are u0 and u63.
        const fs::path d = c_ / ("u" + std::to_string(umask));
        ASSERT_EQ(MakeDirectories((d / "a" / "b").string()), ERROR_SUCCESS);
        ASSERT_EQ(fs->MakeDirectory((d / "shared").string(), 0755), ERROR_SUCCESS);
        ASSERT_EQ(AppendToFile((d / "log").string(), "x"), ERROR_SUCCESS);
        ASSERT_EQ(ReplaceFileAtomically((d / "table").string(), "t"), ERROR_SUCCESS);
        ASSERT_EQ(ReplaceFileAtomically((d / "hive").string(), "h", 0644), ERROR_SUCCESS);
        // Passes a host path to the Win32 calls, so the folder and file they create can be checked
        // beside those made by the native helpers.
        const std::u16string wide = Utf8ToWide((d / "win").string());
        ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
        HANDLE file = Open((wide + u"/file").c_str(), GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        ::umask(before);
        const std::map<std::string, unsigned> expected = {
            {"a", 0700},     {"a/b", 0700},  {"shared", 0755}, {"log", 0600},
            {"table", 0600}, {"hive", 0644}, {"win", 0700},    {"win/file", 0600},
        };
        for (const auto& [name, bits] : expected) EXPECT_EQ(mode(d / name), bits) << name;
    }
}

// ReadSmallFile accepts plain files up to a limit and must decide before reading: the fifo would
// block and /dev/zero would never end. A symbolic link is refused even though its target would
// pass.
TEST_F(FileSystemTest, SmallFilesAreRefusedUnreadWhenTooLargeOrNotPlain) {
    Put(c_ / "64", std::string(64, 's'));
    Put(c_ / "65", std::string(65, 's'));
    fs::create_symlink(c_ / "64", c_ / "link");
    ASSERT_EQ(::mkfifo((c_ / "fifo").c_str(), 0600), 0);  // no writer: a read would wait
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {(c_ / "64").string(), ERROR_SUCCESS},
        {(c_ / "65").string(), ERROR_FILE_TOO_LARGE},
        {(c_ / "link").string(), ERROR_CANTOPEN},
        {(c_ / "fifo").string(), ERROR_ACCESS_DENIED},
        {c_.string(), ERROR_ACCESS_DENIED},
        {"/dev/zero", ERROR_ACCESS_DENIED},
        {(c_ / "missing").string(), ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string bytes = "untouched";
        // The limit is inclusive: 64 bytes are read, 65 are refused.
        EXPECT_EQ(ReadSmallFile(c.path, 64, &bytes), c.error);
        // On failure the output keeps its earlier value, so a caller never sees part of a file.
        EXPECT_EQ(bytes, c.error == ERROR_SUCCESS ? std::string(64, 's') : "untouched");
    }
}

// A writer that dies before its rename leaves its temporary file; readers of the folder
// know it by its name, and only such names.
TEST_F(FileSystemTest, TemporaryFilesOfAtomicReplaceAreKnownByName) {
    using Op = FaultInjectingFileSystem::Op;
    const std::string target = (c_ / "store.dat").string();
    {
        FaultInjectingFileSystem faults;
        ScopedFileSystem installed(&faults);
        // Failing the rename and also the removal that would clean up leaves the temporary file
        // behind, as a writer that died at that point would.
        faults.FailNth(Op::Rename, 1, ERROR_ACCESS_DENIED);
        faults.FailNth(Op::RemoveFile, 1, ERROR_ACCESS_DENIED);
        EXPECT_EQ(ReplaceFileAtomically(target, "never renamed"), ERROR_ACCESS_DENIED);
    }
    const std::set<std::string> left = Names(c_);
    // The target never came into being, so the one name found is that of the temporary file.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsTemporaryName(*left.begin())) << *left.begin();
    // Accepted names are a dot, the target's name, then either two decimal numbers or 16
    // hexadecimal digits, and ".tmp". In the second example the target itself starts with a dot,
    // hence two in a row.
    for (const char* name : {".store.dat.12.3.tmp", "..hidden.0123456789abcdef.tmp"})
        EXPECT_TRUE(IsTemporaryName(name)) << name;
    // Each name misses the pattern in one place, such as no leading dot, one number instead of
    // two, a letter in a number, an empty target name, upper-case TMP or 15 digits instead of 16.
    // Matching loosely could take a user's file for a leftover.
    for (const char* name :
         {"store.dat", ".store.dat.tmp", "store.dat.12.3.tmp", "..12.3.tmp", ".store.dat.12.tmp",
          ".store.dat.1x.3.tmp", ".store.dat.12..tmp", ".store.dat.12.3.TMP",
          ".store.dat.12.3.tmp.x", ".store.dat.0123456789abcde.tmp", "..0123456789abcdef.tmp"})
        EXPECT_FALSE(IsTemporaryName(name)) << name;
}

TEST_F(FileSystemTest, PowerLossDropsUnflushedWrites) {
    FaultInjectingFileSystem faults;
    ScopedFileSystem installed(&faults);
    // Written straight to the host before the handle is opened, so it counts as durable content
    // and must survive the power loss.
    Put(c_ / "log.txt", "durable;");
    HANDLE h = Open(u"C:\\log.txt", GENERIC_WRITE, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done;
    SetFilePointer(h, 0, nullptr, FILE_END);
    WriteFile(h, "flushed;", 8, &done, nullptr);
    // The line between what is kept and what is dropped: "flushed;" was written before it and
    // survives, "lost;" comes after it and disappears.
    ASSERT_TRUE(FlushFileBuffers(h));
    WriteFile(h, "lost;", 5, &done, nullptr);
    faults.PowerLoss();
    EXPECT_EQ(Slurp(c_ / "log.txt"), "durable;flushed;");
    // The handle did not survive the crash.
    EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(h);
    // A rename over a file whose new content was never flushed leaves it torn: the
    // reason ReplaceFileAtomically flushes before renaming.
    HANDLE tmp = Open(u"C:\\log.new", GENERIC_WRITE, 0, CREATE_NEW);
    WriteFile(tmp, "replacement", 11, &done, nullptr);
    // Closing is not flushing, so the 11 bytes are still at risk when the rename takes place.
    CloseHandle(tmp);
    ASSERT_TRUE(MoveFileExW(u"C:\\log.new", u"C:\\log.txt", MOVEFILE_REPLACE_EXISTING));
    faults.PowerLoss();
    // The rename itself survived while the data did not, so the name leads to an empty file and
    // both the old log and the replacement are gone.
    EXPECT_EQ(Slurp(c_ / "log.txt"), "");
}

// Opens one lock file twice in the same process. The locks must belong to the open description and
// not to the process, or a and b would never conflict here.
TEST_F(FileSystemTest, LockFileRangesConflictAcrossDescriptions) {
    const std::string path = (env_ / "locks" / "one.lock").string();
    std::unique_ptr<LockFile> a, b;
    ASSERT_EQ(FileSystem::Current()->OpenLockFile(path, &a), ERROR_SUCCESS);
    ASSERT_EQ(FileSystem::Current()->OpenLockFile(path, &b), ERROR_SUCCESS);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Arguments start with offset, length and whether the lock is exclusive. This is a shared hold
    // on byte 0, which b can join but not turn into an exclusive one.
    ASSERT_EQ(a->Lock(0, 1, false, false), ERROR_SUCCESS);
    EXPECT_EQ(b->Lock(0, 1, false, false), ERROR_SUCCESS);
    EXPECT_EQ(b->Lock(0, 1, true, false), ERROR_LOCK_VIOLATION) << "another description reads";
    EXPECT_EQ(b->Test(0, 1, false), ERROR_SUCCESS);
    EXPECT_EQ(b->Lock(1, 1, true, false), ERROR_SUCCESS) << "ranges are independent";
    // The range covers bytes 0 and 1. Byte 0 is free for sharing, but b holds byte 1 exclusively,
    // and one conflicting byte is enough to refuse the whole range.
    EXPECT_EQ(a->Test(0, 2, false), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(a->Lock(1, 1, false, false), ERROR_LOCK_VIOLATION);
    // One call releases two separate locks of different kinds, the shared one on byte 0 and the
    // exclusive one on byte 1. Without it, a could not take both bytes below.
    ASSERT_EQ(b->Unlock(0, 2), ERROR_SUCCESS);
    EXPECT_EQ(a->Lock(0, 2, true, false), ERROR_SUCCESS) << "a shared hold converts in place";
    b.reset();
    a.reset();  // closing drops the locks
    // Opened anew after both objects are gone: taking the full range exclusively shows that a's
    // exclusive lock went with it, without an Unlock.
    ASSERT_EQ(FileSystem::Current()->OpenLockFile(path, &b), ERROR_SUCCESS);
    EXPECT_EQ(b->Lock(0, 2, true, true), ERROR_SUCCESS);
}

}  // namespace
