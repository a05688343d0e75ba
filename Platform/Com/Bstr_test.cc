/*
 * Checks the BSTR functions against the storage layout itself: tests allocate a string, compare
 * its length, text and terminator, then free it. Most strings are tiny, but one test uses megabyte
 * blocks, because only those pass through the process-wide kept block that links one free to the
 * next allocation.
 */
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::uint32_t Prefix(BSTR b) {
    std::uint32_t n;
    // Reads the stored prefix directly, so the layout is checked independently of
    // SysStringByteLen.
    std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
    return n;
}

TEST(Bstr, HoldsByteLengthPrefixAndTerminator) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Prefix(b), 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);
}

TEST(Bstr, KeepsEmbeddedNuls) {
    const char16_t text[] = u"a\0b\0c";
    BSTR b = SysAllocStringLen(text, 5);
    EXPECT_EQ(SysStringLen(b), 5u);
    // The explicit length matters: built from the pointer alone, the string would stop after "a".
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), std::u16string(text, 5));
    EXPECT_EQ(b[5], u'\0');
    SysFreeString(b);
}

TEST(Bstr, NullIsEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(Bstr, ByteLengthKeepsOddCountsAndTerminates) {
    BSTR b = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    // Five bytes are the three of text plus both terminator bytes, which here start at an odd
    // offset.
    EXPECT_EQ(std::memcmp(b, "xyz\0\0", 5), 0);
    SysFreeString(b);

    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(zeroed), 4u);
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeroed[i], 0);
    SysFreeString(zeroed);
}

TEST(Bstr, ReAllocAcceptsTextFromTheOldString) {
    BSTR b = SysAllocString(u"hello world");
    // The source lies inside the string being replaced, so this passes only if the copy precedes
    // the free.
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_EQ(std::u16string(b), u"world");
    ASSERT_TRUE(SysReAllocStringLen(&b, b, 3));
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"wor");
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(SysStringLen(b), 0u);
    SysFreeString(b);
}

// A freed large string's block serves the next large one: nothing of the old text
// may show through, whatever the new length.
TEST(Bstr, AReusedLargeBlockHoldsOnlyTheNewString) {
    constexpr UINT kLarge = 3u << 20;  // characters
    // kLarge / 3 needs about 2 MiB, under half of the freed 6 MiB block, so that block is dropped
    // instead of reused.
    for (UINT length : {kLarge, kLarge - 1000, kLarge / 2 + 1, kLarge / 3, kLarge + 7}) {
        SCOPED_TRACE(length);
        const std::u16string old(kLarge, u'x');
        SysFreeString(SysAllocStringLen(old.data(), kLarge));
        BSTR zeroed = SysAllocStringLen(nullptr, length);
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(SysStringLen(zeroed), length);
        // One extra character takes in the terminator.
        EXPECT_EQ(std::u16string(zeroed, length + 1), std::u16string(length + 1, u'\0'));
        SysFreeString(zeroed);
        const std::u16string text(length, u'y');
        BSTR copied = SysAllocStringLen(text.data(), length);
        EXPECT_EQ(std::u16string(copied, SysStringLen(copied)), text);
        EXPECT_EQ(copied[length], u'\0');
        SysFreeString(copied);
    }
}

TEST(Bstr, RefusesLengthsBeyondThePrefix) {
    // Doubled, this is 0x100000000 bytes, which 32-bit arithmetic would wrap to 0.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
