/*
 * Compares the GUID text conversions with literals written out by hand, then checks the generator.
 * kSample and its spelled-out text are independent of each other, so matching mistakes in a writer
 * and its reader cannot cancel out in the round trip. The tests share only that constant and can
 * run in any order.
 */
#include "Platform/Com/Guid.h"

#include <gtest/gtest.h>

#include "Platform/Com/Com.h"

namespace {

using namespace Brenmoor::Platform;

// {166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}
constexpr GUID kSample = {
    0x166F4879, 0xCECC, 0x4A0C, {0x84, 0xD2, 0x6D, 0x8A, 0xCD, 0xCA, 0x5D, 0x53}};

TEST(Guid, RegistryFormIsBracedUpperCaseAndRoundTrips) {
    EXPECT_EQ(u"{166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}", GuidToString(kSample));
    WCHAR buffer[39];
    EXPECT_EQ(39, StringFromGUID2(kSample, buffer, 39));
    EXPECT_EQ(u"{166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}", std::u16string(buffer));
    // The text takes 38 characters and its NUL one more, so 38 is the largest size that must still
    // fail.
    EXPECT_EQ(0, StringFromGUID2(kSample, buffer, 38));

    LPOLESTR text = nullptr;
    ASSERT_EQ(S_OK, StringFromCLSID(kSample, &text));
    IID back;
    ASSERT_EQ(S_OK, IIDFromString(text, &back));
    EXPECT_EQ(kSample, back);
    CoTaskMemFree(text);
}

TEST(Guid, ReadingAcceptsOnlyWellFormedText) {
    // The rows with the G, the moved hyphen and the blank keep all 38 characters, so a length
    // check alone would accept them.
    struct Case {
        const char16_t* text;
        bool valid;
    } cases[] = {
        {u"{166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}", true},
        {u"{166f4879-cecc-4a0c-84d2-6d8acdca5d53}", true},
        {u"166F4879-CECC-4A0C-84D2-6D8ACDCA5D53", true},
        {u"{166F4879-CECC-4A0C-84D2-6D8ACDCA5D53", false},
        {u"166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}", false},
        {u"{166F4879-CECC-4A0C-84D2-6D8ACDCA5D5}", false},
        {u"{166F4879-CECC-4A0C-84D2-6D8ACDCA5D5G}", false},
        {u"{166F4879-CECC-4A0C84D2-6D8ACDCA5D53-}", false},
        {u"{ 66F4879-CECC-4A0C-84D2-6D8ACDCA5D53}", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        // Reset for each row, so a match cannot be left over from an earlier one.
        GUID guid = GUID_NULL;
        EXPECT_EQ(c.valid, GuidFromString(c.text, &guid))
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (c.valid) {
            EXPECT_EQ(kSample, guid);
        }
    }
    IID iid;
    EXPECT_EQ(E_INVALIDARG,
              IIDFromString(u"166F4879-CECC-4A0C-84D2-6D8ACDCA5D53", &iid));  // braces required
    // One digit short, so the text is then looked up as a ProgID, and that must fail too.
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"{166F4879-CECC-4A0C-84D2-6D8ACDCA5D5}", &iid));
}

TEST(Guid, UuidFormsHaveNoBraces) {
    UUID uuid;
    EXPECT_EQ(RPC_S_OK, UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(
                                            "166f4879-CECC-4a0c-84d2-6d8acdca5d53")),
                                        &uuid));
    EXPECT_EQ(kSample, uuid);
    EXPECT_EQ(RPC_S_INVALID_STRING_UUID,
              UuidFromStringA(reinterpret_cast<RPC_CSTR>(
                                  const_cast<char*>("{166F4879-CECC-4A0C-84D2-6D8ACDCA5D53}")),
                              &uuid));
    EXPECT_EQ(RPC_S_OK, UuidFromStringA(nullptr, &uuid));
    EXPECT_EQ(GUID_NULL, uuid);

    RPC_CSTR text = nullptr;
    ASSERT_EQ(RPC_S_OK, UuidToStringA(&kSample, &text));
    EXPECT_STREQ("166f4879-cecc-4a0c-84d2-6d8acdca5d53", reinterpret_cast<char*>(text));
    RpcStringFreeA(&text);
    // The function takes the pointer's address so that it can clear it.
    EXPECT_EQ(nullptr, text);
}

TEST(Guid, NewGuidsAreRandomVersionFour) {
    GUID a, b;
    ASSERT_EQ(S_OK, CoCreateGuid(&a));
    ASSERT_EQ(S_OK, CoCreateGuid(&b));
    EXPECT_FALSE(a == b);
    // The top four bits of Data3 hold the version: kSample's 0x4A0C gives 0x4000.
    EXPECT_EQ(0x4000, a.Data3 & 0xF000);
    // The top two bits hold the variant, binary 10, so this byte lies between 0x80 and 0xBF.
    EXPECT_EQ(0x80, a.Data4[0] & 0xC0);
}

}  // namespace
