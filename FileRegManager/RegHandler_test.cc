/*
 * Checks the settings class through IDispatch and the registry functions beneath it directly. The
 * fixture imports one application key, "shop", and the product key, with values of several types,
 * and then creates the handler. Tests often write through one layer and read through the other,
 * which shows that both reach the same keys. Failed writes are checked twice: for the error they
 * report, and for leaving no value or key behind.
 */
#include "FileRegManager/RegHandler.h"

#include "FileRegManager/Errors.h"
#include "FileRegManager/Testing.h"

namespace Brenmoor::FileRegManager {
namespace {

using namespace Testing;

// Ends in a backslash so that an application name can be appended directly.
constexpr char kApps[] =
    R"(HKEY_LOCAL_MACHINE\SOFTWARE\Brenmoor Solutions\CWRuntime\Applications\)";

class RegHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The number 0x1f90 is 8080, the same as the text value beside it. The hex(2) and hex
        // entries give values of type REG_EXPAND_SZ and REG_BINARY, which QueryValue refuses.
        ImportRegistry(std::string("[") + kApps +
                       "shop]\n"
                       "\"HostText\"=\"8080\"\n"
                       "\"HostNumber\"=dword:00001f90\n"
                       "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
                       "\"Binary\"=hex:01,02\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
                       "\"MSXML_ProgID\"=\"\"\n"
                       "\"Count\"=dword:00000007\n");
        handler_ = Create(CLSID_ClsRegHandler);
    }
    // Loads a value of "shop" and returns it as text, after checking that the call itself
    // succeeded, since a missing value is no error.
    std::u16string AppValue(const char16_t* name, Var& fallback) {
        Var app(u"shop"), value(name);
        Outcome o = Call(handler_.Get(), u"LoadApplicationRegValue", {&app, &value, &fallback});
        EXPECT_EQ(o.hr, S_OK);
        return o.result.AsText();
    }

    // Declared before the handler, so the environment is destroyed after the object has been
    // released.
    Brenmoor::Testing::TestEnvironment env_;
    ComPtr<IDispatch> handler_;
};

TEST_F(RegHandlerTest, ReadsTextAndNumbersAndFallsBackToTheDefaultForAnythingElse) {
    struct Case {
        const char16_t* name;
        const char16_t* expected;
    } cases[] = {
        {u"HostPort", u"80"},      // missing
        {u"HostText", u"8080"},    // REG_SZ
        {u"HostNumber", u"8080"},  // REG_DWORD, as decimal text
        {u"Expand", u"80"},        // other types read as empty
        {u"Binary", u"80"},
    };
    for (const Case& c : cases) {
        // A new default for each case, so that no call can affect the next one through the
        // argument.
        Var fallback(LONG{80});
        EXPECT_EQ(AppValue(c.name, fallback), c.expected) << U8(c.name);
    }
}

TEST_F(RegHandlerTest, RootValueReturnsTheDefaultAsItIsAndNumbersAsText) {
    // The stored value exists but is empty, and that counts as missing: the default comes back.
    Var name(u"MSXML_ProgID"), fallback(u"MSXML2.DOMDocument.3.0");
    EXPECT_EQ(Call(handler_.Get(), u"LoadMarlo5RootValue", {&name, &fallback}).result.AsText(),
              u"MSXML2.DOMDocument.3.0");
    Var missing(u"Missing"), number(LONG{5});
    Outcome o = Call(handler_.Get(), u"LoadMarlo5RootValue", {&missing, &number});
    // The default keeps its own type, a 32-bit integer here, whereas the stored number below comes
    // back as a string.
    EXPECT_EQ(o.result.v.vt, VT_I4);
    Var count(u"Count");
    o = Call(handler_.Get(), u"LoadMarlo5RootValue", {&count, &number});
    EXPECT_EQ(o.result.v.vt, VT_BSTR);
    EXPECT_EQ(o.result.AsText(), u"7");
}

TEST_F(RegHandlerTest, WritesOnlyIntoExistingKeysAndReadsBackUnchanged) {
    Var app(u"shop"), name(u"Greeting"), text(u"h\u00e9llo \"x\"");
    Outcome o = Call(handler_.Get(), u"WriteApplicationRegValue", {&app, &name, &text});
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.result.AsText(), u"");
    Var fallback(u"none");
    EXPECT_EQ(AppValue(u"Greeting", fallback), u"h\u00e9llo \"x\"");

    Var other(u"nowhere");
    // The outcome is not checked here; what matters is that the write does not create the missing
    // key.
    Call(handler_.Get(), u"WriteApplicationRegValue", {&other, &name, &text});
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\nowhere", 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    Var product(u"Marlo5"), dword(u"Total"), number(LONG{42});
    Call(handler_.Get(), u"WriteM5DWORDRegValue", {&product, &dword, &number});
    // Read back through the module function, so the number written by the class is seen as decimal
    // text.
    EXPECT_EQ(ModRegHandler::ReadMakerKeyValue(u"Marlo5", u"Total"), u"42");
}

// A write that does not happen is raised, naming the value, the key and why, so that no
// caller takes the setting for written; nothing is written or created.
TEST_F(RegHandlerTest, WritesThatDoNotHappenAreRaised) {
    // Each case pairs a member and its arguments with the ending its error description must have.
    // Error 161 is ERROR_BAD_PATHNAME: the backslash after "shop" ends the full path, which
    // ParseKeyPath refuses before a key is opened. Error 87 is ERROR_INVALID_PARAMETER, for the
    // tab in the value name.
    struct Case {
        const char16_t* member;
        const char16_t* key;
        const char16_t* name;
        std::u16string why;
    } const cases[] = {
        {u"WriteApplicationRegValue", u"nosuchapp", u"Greeting", u"the key does not exist"},
        {u"WriteApplicationRegValue", u"shop", u"Tab\tbed", u"(error 87)"},
        {u"WriteApplicationRegValue", u"shop\\", u"Greeting", u"(error 161)"},  // ends in '\'
        {u"WriteM5DWORDRegValue", u"Nowhere", u"Total", u"the key does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.member) + " " + U8(c.key) + " " + U8(c.name));
        Var key(c.key), name(c.name), text(u"x"), number(LONG{1});
        // The DWORD member takes a number as its third argument, the other one text.
        const bool dword = std::u16string_view(c.member) == u"WriteM5DWORDRegValue";
        Outcome o = Call(handler_.Get(), c.member, {&key, &name, dword ? &number : &text});
        EXPECT_EQ(o.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(o.scode, kRegistryWriteError);
        EXPECT_EQ(o.source, u"ClsRegHandler." + std::u16string(c.member));
        // Searching backwards from position 0 can only match at the start, so this tests the
        // prefix.
        EXPECT_EQ(o.description.rfind(u"The value \"" + std::u16string(c.name) + u"\" of ", 0), 0u)
            << U8(o.description);
        EXPECT_NE(o.description.find(c.key), std::u16string::npos) << U8(o.description);
        EXPECT_TRUE(o.description.ends_with(c.why)) << U8(o.description);
        // Read under "shop" in every case, including those aimed at another key, so a misdirected
        // write would show as well.
        EXPECT_EQ(ModRegHandler::ReadApplicationValue(u"shop", c.name), u"");
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\nosuchapp", 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegHandlerTest, MalformedOrMisspelledPathsWriteNothing) {
    const std::u16string good = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5";
    // Each path fails at a different check: the first passes the "HKEY_" test but GetRootKey
    // compares case exactly, the second lacks the prefix, and the third ends in a backslash.
    for (std::u16string path :
         std::vector<std::u16string>{u"HKEY_Local_Machine\\SOFTWARE\\Brenmoor Solutions\\Marlo5",
                                     u"SOFTWARE\\Brenmoor Solutions\\Marlo5", good + u"\\"}) {
        EXPECT_EQ(ModRegHandler::SetStringValue(path, u"Bad", u"x"), ERROR_BAD_PATHNAME);
        EXPECT_EQ(ModRegHandler::ReadMakerKeyValue(u"Marlo5", u"Bad"), u"") << U8(path);
    }
    // The same path without the trailing backslash is accepted, which shows that the refusals
    // above came from the spelling.
    EXPECT_EQ(ModRegHandler::SetStringValue(good, u"Good", u"y"), ERROR_SUCCESS);
    EXPECT_EQ(ModRegHandler::ReadMakerKeyValue(u"Marlo5", u"Good"), u"y");
}

// Needs no fixture, because neither function opens a key.
TEST(RegHandlerPaths, RootNamesAndPathSplitting) {
    const char16_t* roots[] = {
        u"HKEY_CLASSES_ROOT",     u"HKEY_CURRENT_USER",   u"HKEY_LOCAL_MACHINE", u"HKEY_USERS",
        u"HKEY_PERFORMANCE_DATA", u"HKEY_CURRENT_CONFIG", u"HKEY_DYN_DATA"};
    for (ULONG_PTR i = 0; i < 7; ++i)
        EXPECT_EQ(ModRegHandler::GetRootKey(roots[i]), reinterpret_cast<HKEY>(0x80000000u + i));
    EXPECT_EQ(ModRegHandler::GetRootKey(u"hkey_users"), nullptr);
    HKEY root = nullptr;
    // Starts out non-empty, so the check below proves that a root without a sub-key clears it.
    std::u16string sub = u"x";
    EXPECT_TRUE(ModRegHandler::ParseKeyPath(u"HKEY_USERS", &root, &sub));
    EXPECT_EQ(sub, u"");
    EXPECT_TRUE(ModRegHandler::ParseKeyPath(u"HKEY_CURRENT_USER\\a\\b", &root, &sub));
    EXPECT_EQ(root, HKEY_CURRENT_USER);
    EXPECT_EQ(sub, u"a\\b");
}

// The key was imported as "CWRuntime". The second call also changes the case of the application
// and value names, and the registry ignores case in both.
TEST_F(RegHandlerTest, BothSpellingsOfTheApplicationKeyReachTheSameValues) {
    EXPECT_EQ(ModRegHandler::ReadApplicationValue(u"shop", u"HostText", true), u"8080");
    EXPECT_EQ(ModRegHandler::ReadApplicationValue(u"SHOP", u"hosttext", false), u"8080");
}

}  // namespace
}  // namespace Brenmoor::FileRegManager
