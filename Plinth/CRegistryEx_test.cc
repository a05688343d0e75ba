/*
 * Checks registry reads, writes and enumeration against a small tree that SetUp imports before
 * each fixture test. The static calls open kKey themselves, while the member calls work on
 * whatever key the object opened last, so those tests open first. Several outputs are preset to
 * marker values that differ from the expected result, which tells a written output from one left
 * alone. The CRegistry case at the end needs no imported tree, as it handles only path text.
 */
#include "Plinth/CRegistryEx.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::CoreLibrary::CRegistry;
using Brenmoor::CoreLibrary::CRegistryEx;

namespace {

constexpr const WCHAR* kKey = u"SOFTWARE\\Brenmoor Solutions\\Marlo5";

class CRegistryExTest : public ::testing::Test {
protected:
    // The value types are mixed so that the readers meet both matches and refusals: dword 1e reads
    // as 30, and the four Blob bytes, lowest first, read as 0x04030201. Expand holds text but is
    // not REG_SZ, and Short has only two bytes. The Plugins sub-keys are listed out of order for
    // the enumeration test.
    void SetUp() override {
        Brenmoor::Platform::ImportRegistryText(
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
            "\"Text\"=\"caf\xC3\xA9\"\n"
            "\"Number\"=dword:0000001e\n"
            "\"NumberText\"=\"80\"\n"
            "\"Expand\"=hex(2):41,00\n"
            "\"Blob\"=hex:01,02,03,04\n"
            "\"Short\"=hex:01,02\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\b]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\A]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins\\c]\n");
    }

    Brenmoor::Testing::TestEnvironment env_;
};

TEST_F(CRegistryExTest, OneShotReadersFallBackToTheDefault) {
    struct Case {
        const WCHAR* key;
        const WCHAR* name;
        const WCHAR* defaultText;
        int result;
        std::u16string out;
    } cases[] = {
        {kKey, u"Text", u"d", TRUE, u"caf\u00e9"},       // code page round trip
        {u"software\\BRENMOOR solutions\\marlo5", u"TEXT", u"d", TRUE, u"caf\u00e9"},  // any case
        {kKey, u"Missing", u"d", FALSE, u"d"},
        {kKey, u"Missing", nullptr, FALSE, u""},
        {u"SOFTWARE\\Nowhere", u"Text", u"d", FALSE, u"d"},
        {kKey, u"Number", u"d", FALSE, u"d"},            // wrong type
        {kKey, u"Expand", u"d", FALSE, u"d"},
    };
    for (const Case& c : cases) {
        CBstr out(u"untouched");
        EXPECT_EQ(CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, c.key, c.name, out, c.defaultText), c.result)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        EXPECT_EQ(std::u16string(out.c_str()), c.out);
    }
}

TEST_F(CRegistryExTest, OneShotDwordReader) {
    struct Case {
        const WCHAR* name;
        int result;
        DWORD out;
    } cases[] = {
        {u"Number", TRUE, 30},
        {u"Blob", TRUE, 0x04030201},
        {u"NumberText", FALSE, 7},  // "80" is text, not a number
        {u"Short", FALSE, 7},
        {u"Missing", FALSE, 7},
    };
    for (const Case& c : cases) {
        DWORD out = 1;
        EXPECT_EQ(CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE, kKey, c.name, &out, 7), c.result);
        EXPECT_EQ(out, c.out);
    }
    // A null output is answered with FALSE even though Number exists and would read as 30.
    EXPECT_EQ(CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE, kKey, u"Number", nullptr, 7), FALSE);
}

TEST_F(CRegistryExTest, MemberReadersLeaveTheOutputUntouchedOnFailure) {
    CRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
    CBstr text(u"keep");
    EXPECT_FALSE(reg.GetValue(u"Expand", text));
    EXPECT_FALSE(reg.GetValue(u"Number", text));
    EXPECT_EQ(std::u16string(text.c_str()), u"keep");
    DWORD number = 5;
    EXPECT_FALSE(reg.GetDWORDValue(u"Short", &number));  // fits in 4 bytes, but is no number
    EXPECT_FALSE(reg.GetDWORDValue(u"NumberText", &number));
    EXPECT_EQ(number, 5u);
}

TEST_F(CRegistryExTest, TextsOfMoreThan259BytesAreNotRead) {
    CRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_WRITE | KEY_READ));
    // Each x takes one byte in the ANSI code page: 259 plus the terminator fills the 260-byte
    // limit, while 260 needs 261. Only reading is limited, so both writes must succeed.
    std::u16string fits(259, u'x'), tooLong(260, u'x');
    ASSERT_TRUE(reg.SetValue(u"Fits", fits.c_str()));
    ASSERT_TRUE(reg.SetValue(u"TooLong", tooLong.c_str()));
    CBstr out;
    EXPECT_TRUE(reg.GetValue(u"Fits", out));
    EXPECT_EQ(out.Length(), 259);
    EXPECT_FALSE(CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kKey, u"TooLong", out, u"d"));
    EXPECT_EQ(std::u16string(out.c_str()), u"d");
}

TEST_F(CRegistryExTest, EnumeratesKeysSortedAndEveryStringValue) {
    CRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins", KEY_READ));
    std::vector<std::u16string> keys;
    CBstr name;
    for (int ok = reg.GetFirstKeyName(name); ok; ok = reg.GetNextKeyName(name)) keys.emplace_back(name.c_str());
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"A", u"b", u"c"}));

    // Reopening on the same object closes the Plugins key, and the value walk below then runs over
    // kKey.
    ASSERT_TRUE(reg.OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
    std::vector<std::u16string> values;
    for (int ok = reg.GetFirstValueName(name); ok; ok = reg.GetNextValueName(name)) values.emplace_back(name.c_str());
    // Numbers and binary values between the strings do not end the walk.
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Text", u"NumberText"}));
}

TEST_F(CRegistryExTest, WritersNeedAnExistingKey) {
    EXPECT_FALSE(CRegistryEx::SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", u"V", u"x"));
    CRegistryEx reg;
    EXPECT_FALSE(reg.OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", KEY_READ));

    EXPECT_TRUE(CRegistryEx::SetDWORDValue(HKEY_LOCAL_MACHINE, kKey, u"Count", 42));
    DWORD out = 0;
    EXPECT_TRUE(CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE, kKey, u"Count", &out, 0));
    EXPECT_EQ(out, 42u);

    // Nowhere is missing too at this point; CreateKey makes the whole path, which the later
    // OpenKey of Nowhere relies on.
    ASSERT_TRUE(reg.CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere\\Deep", KEY_ALL_ACCESS));
    ASSERT_TRUE(reg.SetValue(u"V", u"x"));
    ASSERT_TRUE(reg.DeleteValue(u"V"));
    // DeleteSubKey works on a child of the held key, so the object moves from Deep up to its
    // parent, which also closes Deep before it is deleted.
    ASSERT_TRUE(reg.OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", KEY_ALL_ACCESS));
    EXPECT_TRUE(reg.DeleteSubKey(u"Deep"));
    EXPECT_FALSE(reg.DeleteSubKey(u"Deep"));
}

TEST_F(CRegistryExTest, ValueWrittenByAnotherProcessIsRead) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the destructors or exit handlers it inherited, env_
    // included; the exit code carries the result of the write back to the parent.
    if (child == 0) _exit(CRegistryEx::SetValue(HKEY_LOCAL_MACHINE, kKey, u"FromChild", u"hello") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    CBstr out;
    EXPECT_TRUE(CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kKey, u"FromChild", out, nullptr));
    EXPECT_EQ(std::u16string(out.c_str()), u"hello");
}

// At most two backslashes are stripped before two are added, so three in front become one and then
// three again, while none, one or two all give two.
TEST(CRegistry, KeepsThePathWithTwoLeadingBackslashes) {
    struct Case {
        const WCHAR* in;
        std::u16string kept;
    } cases[] = {
        {u"Software", u"\\\\Software"},
        {u"\\Software", u"\\\\Software"},
        {u"\\\\Software", u"\\\\Software"},
        {u"\\\\\\Software", u"\\\\\\Software"},
    };
    // The temporary holder lives to the end of the full expression, so its path is copied before
    // it is destroyed.
    for (const Case& c : cases) EXPECT_EQ(std::u16string(CRegistry(CBstr(c.in)).GetPath()->c_str()), c.kept);
    EXPECT_EQ(CRegistry().GetPath(), nullptr);
}

}  // namespace
