/*
 * Checks the encoder and the decoder against fixed vectors, then against each other on random
 * bytes. The two helpers wrap the raw buffer functions in strings, so that each case is one
 * comparison.
 */
#include "Plugins/Folio/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace Brenmoor::Folio {
namespace {

std::u16string Encode(const std::string& bytes) {
    // Sized exactly and filled with a mark outside the alphabet, so a character the encoder left
    // unwritten would show in the comparison.
    std::u16string text(Base64EncodedLength(bytes.size()), u'#');
    Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), text.data());
    return text;
}

// The bytes, or "<invalid>".
std::string Decode(const std::u16string& text) {
    std::string bytes(text.size(), '\0');
    const std::int64_t n =
        Base64Decode(text.c_str(), text.size(), reinterpret_cast<BYTE*>(bytes.data()));
    return n < 0 ? "<invalid>" : bytes.substr(0, static_cast<std::size_t>(n));
}

TEST(Base64, StandardVectorsBothWays) {
    // Worked for "AB": 0x41 0x42 splits into the 6-bit values 16, 20 and 8, which are 'Q', 'U' and
    // 'I', and one pad fills the group.
    const struct {
        std::string bytes;
        const char16_t* text;
    } cases[] = {
        {"", u""},
        {"f", u"Zg=="},
        {"fo", u"Zm8="},
        {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="},
        {"fooba", u"Zm9vYmE="},
        {"foobar", u"Zm9vYmFy"},
        {"ABC", u"QUJD"},
        {"AB", u"QUI="},
        {"A", u"QQ=="},
        {std::string("\xff\xfe\0", 3), u"//4A"},
        {"\xfb\xff", u"+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(Decode(c.text), c.bytes) << c.bytes;
    }
}

TEST(Base64, LenientPaddingAndRefusedCharacters) {
    // U+00C1 is 'A' with bit 7 set, U+00BD is '=' with bit 7 set, and the low byte of U+0141 is
    // 'A': narrowing a character before the range check would let them through.
    const struct {
        const char16_t* text;
        const char* bytes;
    } cases[] = {
        {u"QQ", "A"},  // no padding
        {u"QUI", "AB"},
        {u"QQ==QQ==", "AA"},  // decoding goes on after a pad
        {u"Q", ""},           // one character gives no byte
        {u"====", ""},
        {u"QUJD\nQUJD", "<invalid>"},  // line breaks, blanks and other marks are refused
        {u"QU JD", "<invalid>"},
        {u"QU-D", "<invalid>"},
        {u"\u00C1\u00C1==", "<invalid>"},  // codes 128-255 never alias ASCII
        {u"QQ\u00BD=", "<invalid>"},       // nor is U+00BD a pad
        {u"Q\u0141==", "<invalid>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes);
    EXPECT_EQ(Base64Decode(nullptr, 4, nullptr), 0);
}

TEST(Base64, RoundTripsRandomBytes) {
    // The fixed seed gives the same bytes on every run; consecutive lengths cover 0, 1 and 2 bytes
    // left over after the last whole group.
    std::mt19937 random(20240611);
    for (std::size_t length = 0; length <= 1000; ++length) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        const std::u16string text = Encode(bytes);
        ASSERT_EQ(text.size() % 4, 0u);
        ASSERT_EQ(Decode(text), bytes) << length;
    }
}

}  // namespace
}  // namespace Brenmoor::Folio
