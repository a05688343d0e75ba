/*
 * Exercises the registry through its public functions and checks the results in memory, in the
 * files on disk and in other processes. Each Registry test sets up a TestEnvironment before it
 * touches a key, and reads or plants machine.reg and user.reg in that environment's registry
 * folder. Small helpers wrap the wide calls, and a Key object closes its handle before the
 * environment goes away, since it is declared later. Tests with several processes run lambdas
 * through Spawn and take their exit codes from WaitChild, 0 meaning success. The RegistryGate
 * tests at the end give table rows to Gate::CheckRow instead and run only as root.
 */
#include "Platform/Registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Files/GateTesting.h"

namespace {

using Brenmoor::Platform::ImportRegistryText;
using Brenmoor::Platform::RegistryErrorText;
using Brenmoor::Testing::Spawn;
using Brenmoor::Testing::WaitChild;

// Reads the bytes without any conversion, so tests can compare files exactly. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the caller's next step.
    std::ofstream(path, std::ios::binary) << text;
}

// An open key closed at the end of a test.
struct Key {
    // Null means there is nothing to close. A test that closes the handle itself must set this
    // back to null, or the destructor closes it a second time; one that reuses the object must
    // close the old handle first.
    HKEY h = nullptr;
    ~Key() {
        if (h != nullptr) RegCloseKey(h);
    }
};

// Opens the key when it already exists; *disposition tells which of the two happened.
LONG Create(HKEY root, const char16_t* path, Key* key, DWORD* disposition = nullptr) {
    return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           &key->h, disposition);
}

LONG SetText(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
    // The copy guarantees a terminator behind the text, which a string_view does not. The size is
    // in bytes and includes it: "true" is (4 + 1) * 2 = 10.
    std::u16string data(text);
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * 2));
}

LONG SetDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

std::u16string GetText(HKEY key, const char16_t* name, DWORD* type = nullptr) {
    WCHAR buffer[512];
    DWORD size = sizeof buffer;
    // Every failure reads as "<missing>", also a text that does not fit the 512 characters, so
    // tests here must keep their texts short.
    if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return u"<missing>";
    // The size comes back in bytes with the terminator: 10 bytes are 10 / 2 - 1 = 4 characters.
    return std::u16string(buffer, size / 2 - 1);
}

DWORD GetDword(HKEY key, const char16_t* name) {
    // The status is not looked at. If the query writes nothing, the caller gets this start value,
    // which no test here expects.
    DWORD value = 0xDEADBEEF, size = 4;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
}

TEST(Registry, NamesMatchWithoutRegardToCaseAndKeepTheirCase) {
    Brenmoor::Testing::TestEnvironment env;
    Key created, opened, again;
    DWORD disposition = 0;
    // One call creates all three levels of the path.
    ASSERT_EQ(
        Create(HKEY_LOCAL_MACHINE, u"Software\\Brenmoor Solutions\\Marlo5", &created, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Same key in another case and with a backslash at the end, which is accepted; the disposition
    // shows that no second key came into being.
    EXPECT_EQ(
        Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\brenmoor solutions\\MARLO5\\", &again, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\BRENMOOR SOLUTIONS\\marlo5", 0, KEY_READ,
                            &opened.h),
              ERROR_SUCCESS);

    EXPECT_EQ(SetText(created.h, u"LogFile", u"false"), ERROR_SUCCESS);
    // Replaces the value written just before, because the names fold alike. The enumeration below
    // finds one value only, under the name first used.
    EXPECT_EQ(SetText(created.h, u"LOGFILE", u"true"), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(GetText(opened.h, u"logfile", &type), u"true");
    EXPECT_EQ(type, REG_SZ);
    WCHAR name[16];
    // Counts characters, not bytes, and includes room for the terminator.
    DWORD length = 16;
    EXPECT_EQ(RegEnumValueW(opened.h, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"LogFile") << "the name keeps its first case";
    EXPECT_EQ(RegEnumValueW(opened.h, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    Key missing;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nothing", 0, KEY_READ, &missing.h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetText(opened.h, u"Nothing"), u"<missing>");
    EXPECT_EQ(SetText(opened.h, u"x", u"y"), ERROR_ACCESS_DENIED) << "opened for reading";
    // The path exists under HKEY_LOCAL_MACHINE only, so finding it here would mean that the roots
    // share their keys.
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Brenmoor Solutions", 0, KEY_READ, &missing.h),
        ERROR_FILE_NOT_FOUND)
        << "another root";
}

TEST(Registry, SubkeysEnumerateSortedValuesInCreationOrder) {
    Brenmoor::Testing::TestEnvironment env;
    Key key, child;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Order", &key), ERROR_SUCCESS);
    // Created out of order on purpose. The last two names in sorted order agree in their first two
    // letters once folded, so the third decides: A, 0x41, comes before the accented E, 0xC9.
    for (const char16_t* name : {u"b", u"\u00e9t\u00e9", u"A", u"c", u"\u00c9ta"}) {
        ASSERT_EQ(Create(key.h, name, &child), ERROR_SUCCESS);
        // The same Key object serves all five names, so each handle is closed and cleared before
        // the next Create overwrites it.
        RegCloseKey(child.h);
        child.h = nullptr;
    }
    for (const char16_t* name : {u"z", u"a", u"M"})
        ASSERT_EQ(SetDword(key.h, name, 1), ERROR_SUCCESS);

    std::vector<std::u16string> keys, values;
    WCHAR name[64];
    for (DWORD i = 0;; ++i) {
        // Goes in as the room in `name` and comes back as the length of the name, so it has to be
        // set again for each call.
        DWORD length = 64;
        LONG r = RegEnumKeyExW(key.h, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        keys.emplace_back(name, length);
    }
    for (DWORD i = 0;; ++i) {
        DWORD length = 64;
        // Ends at the first status other than success. The comparison with the three expected
        // names below catches an end that came too early.
        if (RegEnumValueW(key.h, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        values.emplace_back(name, length);
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"A", u"b", u"c", u"\u00c9ta", u"\u00e9t\u00e9"}));
    // Values keep the order they were written in, unlike the subkeys, since they are held in a
    // vector and not in a sorted map.
    EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"M"}));

    DWORD subkeys = 0, count = 0, longestKey = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, &subkeys, &longestKey, nullptr,
                               &count, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 5u);
    // Three characters, from the two accented names; the terminator is not counted.
    EXPECT_EQ(longestKey, 3u);
    EXPECT_EQ(count, 3u);
}

TEST(Registry, ShortBuffersGetMoreDataAndTheSizeNeeded) {
    Brenmoor::Testing::TestEnvironment env;
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Sizes\\Caf\u00e9", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key.h, u"Text", u"caf\u00e9"), ERROR_SUCCESS);

    DWORD size = 0, type = 0;
    // Without a buffer the call succeeds and reports only the type and the size.
    EXPECT_EQ(RegQueryValueExW(key.h, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u) << "wide: 4 characters and the terminator";
    BYTE small[4];
    // `size` held the size needed after the last call, so it is set to the buffer's real size
    // again.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key.h, u"Text", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);

    // Exactly 4 characters and the terminator, so one byte less below must fail.
    char narrow[5];
    size = sizeof narrow;
    EXPECT_EQ(
        RegQueryValueExA(key.h, "TEXT", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(size, 5u) << "narrow: one byte each in the ANSI code page";
    EXPECT_STREQ(narrow, "caf\xe9");
    size = 4;
    EXPECT_EQ(
        RegQueryValueExA(key.h, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);

    Key parent;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Sizes", 0, KEY_READ, &parent.h), ERROR_SUCCESS);
    // Has room for the four letters but not for their terminator, which is enough for
    // ERROR_MORE_DATA.
    char keyName[4];
    DWORD length = sizeof keyName;
    EXPECT_EQ(RegEnumKeyExA(parent.h, 0, keyName, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(length, 4u) << "the length needed, terminator excluded";
    char fits[5];
    length = sizeof fits;
    EXPECT_EQ(RegEnumKeyExA(parent.h, 0, fits, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(fits, "Caf\xe9");

    const char narrowText[] = "na\xefve";
    // The 6 bytes are five letters and the terminator. The byte 0xEF is read back through the wide
    // function as the character 0xEF.
    EXPECT_EQ(
        RegSetValueExA(key.h, "Narrow", 0, REG_SZ, reinterpret_cast<const BYTE*>(narrowText), 6),
        ERROR_SUCCESS);
    EXPECT_EQ(GetText(key.h, u"Narrow"), u"na\u00efve");
    DWORD five = 5;
    // A REG_DWORD has to be 4 bytes; NormaliseData refuses any other size.
    EXPECT_EQ(
        RegSetValueExW(key.h, u"Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 2),
        ERROR_INVALID_PARAMETER);
}

TEST(Registry, TheFileHoldsRegistryExportText) {
    Brenmoor::Testing::TestEnvironment env;
    Key key, empty;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5", &key),
              ERROR_SUCCESS);
    // Goes into machine.reg too, as HiveOfRoot puts both roots in the machine hive. It stays
    // empty, to show that an empty key still gets its section.
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"Brenmoor.ZOREvent", &empty), ERROR_SUCCESS);
    // A null name means the default value, written as '@'.
    SetText(key.h, nullptr, u"default");
    // Has quotes in the name and backslashes in the data, including one right before the closing
    // quote, so both kinds of escape appear in the file.
    SetText(key.h, u"Path \"quoted\"", u"C:\\Logs\\");
    SetDword(key.h, u"LogHistoryTotal", 30);
    const BYTE bytes[] = {1, 2, 0xff};
    RegSetValueExW(key.h, u"Bytes", 0, REG_BINARY, bytes, 3);
    SetText(key.h, u"Expand", u"%TEMP%", REG_EXPAND_SZ);
    // The line break cannot stand in a quoted text, so this REG_SZ is expected in the hex(1) form.
    SetText(key.h, u"Lines", u"a\r\nb");
    // Compares the whole file. Roots and keys come in sorted order, parents ahead of their
    // children and with sections of their own, while values follow the order of the calls above.
    EXPECT_EQ(ReadFile(env / "registry" / "machine.reg"),
              "REGEDIT4\n\n"
              "[HKEY_CLASSES_ROOT\\Brenmoor.ZOREvent]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
              "@=\"default\"\n"
              "\"Path \\\"quoted\\\"\"=\"C:\\\\Logs\\\\\"\n"
              "\"LogHistoryTotal\"=dword:0000001e\n"
              "\"Bytes\"=hex:01,02,ff\n"
              "\"Expand\"=hex(2):25,54,45,4d,50,25,00\n"
              "\"Lines\"=hex(1):61,0d,0a,62,00\n\n");
    struct stat machine {};
    ASSERT_EQ(::stat((env / "registry" / "machine.reg").c_str(), &machine), 0);
    EXPECT_EQ(machine.st_mode & 0777, 0644u) << "written by its owner only";

    // Another process reads every value back from the file.
    pid_t child = Spawn([] {
        Key k;
        // A process of its own has to take everything from the file. Exit code 1 means the key did
        // not open, 2 that a value differed.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Brenmoor Solutions\\Marlo5", 0, KEY_READ,
                          &k.h) != 0)
            return 1;
        BYTE data[8];
        DWORD size = 8, type = 0;
        // Some names are given in another case than they were written in. An empty name reads the
        // default value, just as the null one wrote it.
        bool ok = GetText(k.h, u"") == u"default" &&
                  GetText(k.h, u"path \"QUOTED\"") == u"C:\\Logs\\" &&
                  GetDword(k.h, u"LogHistoryTotal") == 30 &&
                  GetText(k.h, u"Expand", &type) == u"%TEMP%" && type == REG_EXPAND_SZ &&
                  GetText(k.h, u"Lines") == u"a\r\nb" &&
                  RegQueryValueExW(k.h, u"Bytes", nullptr, &type, data, &size) == 0 && size == 3 &&
                  data[2] == 0xff && type == REG_BINARY;
        return ok ? 0 : 2;
    });
    EXPECT_EQ(WaitChild(child, 30000), 0);
}

TEST(Registry, AValueWrittenByOneProcessIsReadByAnother) {
    Brenmoor::Testing::TestEnvironment env;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Shared", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.h, u"Counter", 1), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key.h, u"Counter"), 1u);  // cached in this process now
    // Changes the value behind this process's back. The read below must notice that the file is
    // newer than the tree held here.
    const pid_t writer = Spawn([] {
        Key k;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_WRITE, &k.h) != 0) return 1;
        return SetDword(k.h, u"Counter", 2) == 0 ? 0 : 2;
    });
    EXPECT_EQ(WaitChild(writer, 30000), 0);
    EXPECT_EQ(GetDword(key.h, u"Counter"), 2u);

    // Writers in several processes lose nothing: each writes under the lock after re-reading.
    std::vector<pid_t> writers;
    for (int w = 0; w < 3; ++w)
        writers.push_back(Spawn([w] {
            Key k;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_WRITE, &k.h) != 0) return 1;
            for (int i = 0; i < 20; ++i) {
                // Names run from w0-a to w2-t and differ between the writers, so no write replaces
                // another and a lost one shows up in the count.
                std::u16string name = u"w" + std::u16string(1, static_cast<char16_t>(u'0' + w)) +
                                      u"-" + std::u16string(1, static_cast<char16_t>(u'a' + i));
                if (SetDword(k.h, name.c_str(), static_cast<DWORD>(i)) != 0) return 2;
            }
            return 0;
        }));
    for (pid_t pid : writers) EXPECT_EQ(WaitChild(pid, 30000), 0);
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Three writers with 20 values each, and Counter: 3 * 20 + 1 = 61.
    EXPECT_EQ(values, 61u);
    struct stat user {};
    ASSERT_EQ(::stat((env / "registry" / "user.reg").c_str(), &user), 0);
    // The user's file is closed to everyone else, whereas machine.reg may be read by all.
    EXPECT_EQ(user.st_mode & 0777, 0600u);
}

TEST(Registry, ASnapshotAsksTheFileOnceAndSeesItsThreadsOwnWrites) {
    using Brenmoor::Platform::RegistryGeneration;
    using Brenmoor::Platform::RegistrySnapshot;
    Brenmoor::Testing::TestEnvironment env;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Shared", &key), ERROR_SUCCESS);
    // Returns the exit code of the other process once it has ended, so its write is in the file
    // when the next check runs.
    const auto writeInAnotherProcess = [](DWORD value) {
        return WaitChild(Spawn([value] {
                             Key k;
                             if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_WRITE, &k.h))
                                 return 1;
                             return SetDword(k.h, u"Counter", value) == 0 ? 0 : 2;
                         }),
                         30000);
    };
    // Asks for the number of the user hive's tree. Only equality is tested here, so the checks do
    // not depend on how the numbers grow.
    const auto generation = [] {
        ULONGLONG number = 0;
        EXPECT_EQ(RegistryGeneration(HKEY_CURRENT_USER, &number), ERROR_SUCCESS);
        return number;
    };
    ULONGLONG taken = 0;
    {
        // In force until the end of this block. The checks inside depend on that, and the last one
        // depends on its being gone.
        const RegistrySnapshot snapshot;
        taken = generation();
        ASSERT_EQ(writeInAnotherProcess(1), 0);
        EXPECT_EQ(GetDword(key.h, u"Counter"), 1u) << "a value read sees the change";
        EXPECT_EQ(generation(), taken) << "the snapshot's number stays";
        {
            // Ends before the thread's own write below, so that write is made with only the outer
            // snapshot in force.
            const RegistrySnapshot inner;
            EXPECT_EQ(generation(), taken) << "an inner snapshot keeps the outer one's";
        }
        ASSERT_EQ(SetDword(key.h, u"Counter", 2), ERROR_SUCCESS);
        const ULONGLONG written = generation();
        EXPECT_NE(written, taken) << "the thread's own write is seen at once";
        // Remembers the number after the thread's own write. The check behind the block then
        // compares with it, and only the other process's write can explain a difference.
        taken = written;
    }
    ASSERT_EQ(writeInAnotherProcess(3), 0);
    EXPECT_NE(generation(), taken) << "outside a snapshot every asking stats the file";
}

TEST(Registry, ABrokenFileIsNamedWithItsLineAndLeftUntouched) {
    // `line` is the 1-based line the message must name, and `problem` a piece of its text. A bad
    // pair in continued hex data counts for the continuation line, hence 4 where the value starts
    // on 3.
    struct Case {
        const char* text;
        int line;
        const char* problem;
    } cases[] = {
        {"REGEDIT5\n", 1, "REGEDIT4"},
        {"REGEDIT4\n\n\"a\"=\"b\"\n", 3, "before any key"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 3, "dword"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:0x1\n", 3, "dword"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"unclosed\n", 3, "not closed"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,0\n", 3, "hex"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n  zz\n", 4, "hex"},
        {"REGEDIT4\n\n[HKEY_SOMEWHERE\\A]\n", 3, "unknown root"},
        {"REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n", 3, "does not belong in machine.reg"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2, "empty"},
        // Names the functions refuse cannot come in through the file either.
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\x1d\x1d]\n", 2, "control character"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\tb\"=\"x\"\n", 3, "control character"},
    };
    for (const Case& c : cases) {
        // A new environment for each case, so a broken file never reaches the next one.
        Brenmoor::Testing::TestEnvironment env;
        const auto path = env / "registry" / "machine.reg";
        WriteFile(path, c.text);
        Key key;
        // Reading triggers the parse. Key A stands in many of these texts ahead of the mistake,
        // yet the open fails: one bad line makes the whole file unusable.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, KEY_READ, &key.h), ERROR_BADDB)
            << c.text;
        // The message starts with path, line and a colon each, as in "machine.reg:3: " with the
        // folder in front.
        const std::string expected = path.string() + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(RegistryErrorText().substr(0, expected.size()), expected) << c.text;
        EXPECT_NE(RegistryErrorText().find(c.problem), std::string::npos) << RegistryErrorText();
        // A write has to read the tree first and therefore fails too. If it went ahead, it would
        // replace the text the user still has to correct.
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"B", &key), ERROR_BADDB);
        EXPECT_EQ(ReadFile(path), c.text) << "left as it was";
        Key user;
        EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Still", &user), ERROR_SUCCESS)
            << "the other file is fine";
    }
}

TEST(Registry, AFailedWriteChangesNothing) {
    Brenmoor::Testing::TestEnvironment env;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Faults", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.h, u"Kept", 1), ERROR_SUCCESS);
    // The file as it was after the last good write, to be found unchanged after each failure.
    const std::string before = ReadFile(env / "registry" / "user.reg");
    Brenmoor::Platform::FaultInjectingFileSystem faults;
    // Declared after `faults`, so it is destroyed first and does not outlive the object it points
    // to.
    Brenmoor::Platform::ScopedFileSystem installed(&faults);
    using Op = Brenmoor::Platform::FaultInjectingFileSystem::Op;
    // Three different steps of replacing the file. At whichever one the failure comes, the old
    // contents must still be there.
    for (Op op : {Op::Write, Op::Sync, Op::Rename}) {
        faults.FailNth(op, 1, ERROR_WRITE_FAULT);
        // The injected error must reach the caller as it is, not as some general failure.
        EXPECT_EQ(SetDword(key.h, u"Kept", 2), ERROR_WRITE_FAULT);
        EXPECT_EQ(GetDword(key.h, u"Kept"), 1u) << "not even in this process's copy";
        EXPECT_EQ(ReadFile(env / "registry" / "user.reg"), before);
    }
    faults.SetDiskFull(true);
    EXPECT_EQ(SetDword(key.h, u"Kept", 2), ERROR_DISK_FULL);
    faults.SetDiskFull(false);
    // The same handle works again once there is room, so the failures before left nothing behind
    // that blocks a write.
    EXPECT_EQ(SetDword(key.h, u"Kept", 2), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key.h, u"Kept"), 2u);
}

TEST(Registry, NamesAndPathsAreChecked) {
    Brenmoor::Testing::TestEnvironment env;
    Key key;
    // The first is exactly kMaxKeyNameLength units long, the second one more.
    const std::u16string longest(255, u'k'), tooLong(256, u'k');
    EXPECT_EQ(Create(HKEY_CURRENT_USER, longest.c_str(), &key), ERROR_SUCCESS);
    // Closed and cleared by hand, because the same object receives the key "Names" further down.
    RegCloseKey(key.h);
    key.h = nullptr;
    // An empty name at the start or in the middle makes the path itself bad. A name that is too
    // long or holds a control character is an invalid parameter instead.
    struct {
        const char16_t* path;
        LONG error;
    } paths[] = {{tooLong.c_str(), ERROR_INVALID_PARAMETER},
                 {u"a\\\\b", ERROR_BAD_PATHNAME},
                 {u"\\a", ERROR_BAD_PATHNAME},
                 {u"a\nb", ERROR_INVALID_PARAMETER}};
    for (const auto& p : paths) EXPECT_EQ(Create(HKEY_CURRENT_USER, p.path, &key), p.error);

    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Names", &key), ERROR_SUCCESS);
    // The two sides of kMaxValueNameLength, 16383.
    const std::u16string longestValue(16383, u'v'), tooLongValue(16384, u'v');
    EXPECT_EQ(SetDword(key.h, longestValue.c_str(), 1), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key.h, tooLongValue.c_str(), 1), ERROR_INVALID_PARAMETER);
    // The address of a local object was never handed out as a key handle, so it must be turned
    // away.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&key)), ERROR_INVALID_HANDLE);
}

TEST(Registry, DeletingKeysAndValues) {
    Brenmoor::Testing::TestEnvironment env;
    Key parent, child;
    // Creates Parent on the way to Child.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Parent\\Child", &child), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Parent", 0, KEY_ALL_ACCESS, &parent.h),
              ERROR_SUCCESS);
    // Deleting does not take subkeys along; a program has to remove them first, as the lines below
    // do. In registry text, by contrast, a deleted key goes with everything under it.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Parent"), ERROR_ACCESS_DENIED)
        << "it has a subkey";
    EXPECT_EQ(SetDword(child.h, u"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(child.h, u"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(child.h, u"v"), ERROR_FILE_NOT_FOUND);
    // Succeeds although `child` is still open. The handle stays, but writing through it reports
    // that its key is gone.
    EXPECT_EQ(RegDeleteKeyA(parent.h, "CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(child.h, u"v", 1), ERROR_KEY_DELETED) << "a handle on a deleted key";
    EXPECT_EQ(RegDeleteKeyW(parent.h, u"Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED) << "a root stays";
    // Works now, since Child was the only thing in the way.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Parent"), ERROR_SUCCESS);
}

TEST(Registry, ImportedText) {
    Brenmoor::Testing::TestEnvironment env;
    // One text with a byte order mark, CRLF line ends, a comment, continued hex data, a key named
    // twice and both kinds of deletion. The order matters: "Gone" and Old are first created and
    // then deleted.
    ImportRegistryText(std::string_view(
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "; set-up of a test\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\dcserver]\r\n"
        "\"PluginPath\"=\"/opt/brenmoor/libTabula.so\"\r\n"
        "\"Gone\"=\"soon\"\r\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
        "  16,17\r\n"
        "[HKEY_CURRENT_USER\\Old]\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\dcserver]\r\n"
        "\"Gone\"=-\r\n"
        "[-HKEY_CURRENT_USER\\Old]\r\n"));
    Key key, old;
    // The last name differs in case from the one in the text.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\DCServer", 0, KEY_READ,
                            &key.h),
              ERROR_SUCCESS);
    EXPECT_EQ(GetText(key.h, u"PluginPath"), u"/opt/brenmoor/libTabula.so");
    EXPECT_EQ(GetText(key.h, u"Gone"), u"<missing>");
    BYTE blob[32];
    DWORD size = sizeof blob;
    EXPECT_EQ(RegQueryValueExW(key.h, u"Blob", nullptr, nullptr, blob, &size), ERROR_SUCCESS);
    // 22 bytes, 00 to 15, stand on the first line and two more on the continuation, so the last is
    // number 23 with the value 0x17.
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(blob[23], 0x17);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Old", 0, KEY_READ, &old.h), ERROR_FILE_NOT_FOUND);

    const std::string before = ReadFile(env / "registry" / "machine.reg");
    try {
        ImportRegistryText(u"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\"\nnonsense\n");
        // Reached only if the import throws nothing, which would otherwise let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "registry text, line 4: a line is neither a key, a value nor a comment");
    }
    EXPECT_EQ(ReadFile(env / "registry" / "machine.reg"), before)
        << "nothing of the text was applied";
}

namespace Gate = Brenmoor::Testing::Gate;

// The text of a hive's one value, read as a program reads its settings; empty when it
// cannot be read.
std::string Setting(HKEY root, const char* key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return "";
    // Filled with zeros, so the text ends properly when it is shorter than the buffer.
    char data[64] = {};
    DWORD size = sizeof data;
    const LONG read =
        RegQueryValueExA(opened, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    return read == ERROR_SUCCESS ? data : "";
}

// A row of the file gate's table (GateTesting.h): the registry's folder ("settings") or
// one of its hives. A program that reads what to run from it first asks whether another
// user could change it (UntrustedRegistry, as the host and the launcher do at their
// start), then reads its values.
Gate::Kind RegistryKind(const std::string& file, const std::string& planted) {
    Gate::Kind kind;
    // Holds `file` by value, because the function object lives on after RegistryKind has returned
    // and its parameters are gone.
    kind.make = [file](const std::string& root) {
        const std::string folder = root + "/config/registry";
        // The folder has to exist and be named in the environment before the import, which writes
        // both hives there.
        std::filesystem::create_directories(folder);
        ::setenv("BRENMOOR_REGISTRY", folder.c_str(), 1);
        ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Gate]\n\"Value\"=\"machine\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Gate]\n\"Value\"=\"user\"\n");
        // The path this row is about: the folder itself when `file` is empty, else one hive in it.
        return file.empty() ? folder : folder + "/" + file;
    };
    kind.use = [file](const std::string& root) {
        ::setenv("BRENMOOR_REGISTRY", (root + "/config/registry").c_str(), 1);
        // The question of trust comes first, and && stops at a refusal, so no value is read then.
        // A row for one hive reads only that hive's value; the folder's row reads both.
        return Brenmoor::Platform::UntrustedRegistry().empty() &&
               (file == "user.reg" || Setting(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gate") == "machine") &&
               (file == "machine.reg" || Setting(HKEY_CURRENT_USER, "Software\\Gate") == "user");
    };
    // True for the user hive and for the folder that holds it, false for the machine hive alone.
    kind.userData = file != "machine.reg";
    kind.planted = planted;
    return kind;
}

TEST(RegistryGate, EveryWayAnotherUserCouldChangeTheMachineHiveIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::CheckRow(RegistryKind("machine.reg", "MACHINE.REG"));
}

TEST(RegistryGate, EveryWayAnotherUserCouldChangeTheUserHiveIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::CheckRow(RegistryKind("user.reg", "User.reg"));
}

TEST(RegistryGate, EveryWayAnotherUserCouldChangeTheSettingsFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    // The empty file name makes the folder the object of this row, so its check needs the values
    // of both hives.
    Gate::CheckRow(RegistryKind("", "machine.reg.lock"));
}

}  // namespace
