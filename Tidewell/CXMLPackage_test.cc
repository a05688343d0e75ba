// The package: golden header fields, round trips of both kinds, and the refusals of
// damaged and hostile packages with the messages the user sees.
#include "Tidewell/CXMLPackage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Tidewell {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes Packed(std::u16string_view text, bool replace) {
    CXMLPackage package;
    package.Pack(text, replace);
    CByteBufferPtr buffer = package.TakeBuffer();
    return Bytes(buffer->Data(), buffer->Data() + buffer->Size());
}

struct Unpacked {
    HRESULT hr;
    std::u16string text;
    bool replace;
    std::u16string message;
};

Unpacked Unpack(const Bytes& bytes, std::size_t length) {
    CXMLPackage package;
    bool replace = false;
    Unpacked result;
    result.hr = package.Unpack(bytes.empty() ? nullptr : bytes.data(), length, &replace);
    result.replace = replace;
    result.message = package.Message().c_str();
    result.text = package.Text().c_str();
    return result;
}

Unpacked Unpack(const Bytes& bytes) { return Unpack(bytes, bytes.size()); }

class PackageTest : public ::testing::Test {
protected:
    Testing::TestEnvironment env_;
};

TEST_F(PackageTest, AbcHasTheGoldenHeaderAndRoundTrips) {
    const Bytes b = Packed(u"abc", false);
    const std::uint8_t update[16] = {0xF2, 0xE9, 0x44, 0x53, 0xCD, 0xFD, 0xD4, 0x11,
                                     0x8B, 0xE9, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3};
    ASSERT_GE(b.size(), 32u);
    EXPECT_EQ(std::memcmp(b.data(), update, 16), 0);
    EXPECT_EQ(U32(b, 16), 6u);
    EXPECT_EQ(U32(b, 20), 0x126u);
    EXPECT_EQ(U32(b, 24), b.size() - 32);
    EXPECT_EQ(U32(b, 28), ByteSum(b.data() + 32, b.size() - 32));
    // The body is zlib's own stream of the UTF-16LE bytes.
    const std::uint8_t raw[6] = {'a', 0, 'b', 0, 'c', 0};
    std::uint8_t plain[6];
    uLongf n = sizeof plain;
    ASSERT_EQ(uncompress(plain, &n, b.data() + 32, b.size() - 32), Z_OK);
    EXPECT_EQ(std::memcmp(plain, raw, 6), 0);

    const Unpacked u = Unpack(b);
    EXPECT_EQ(u.hr, S_OK);
    EXPECT_EQ(u.text, u"abc");
    EXPECT_FALSE(u.replace);
}

// The sum adds words in blocks: every length around a word and a block boundary, at
// any alignment, with bytes of 0xFF (the largest lane values) and mixed ones.
TEST(ByteSumTest, MatchesAByteAtATimeSumAtEveryLengthAndAlignment) {
    Bytes mixed(3000), full(3000, 0xFF);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (const Bytes* bytes : {&mixed, &full}) {
        for (std::size_t start : {0, 1, 5}) {
            for (std::size_t n : {0, 1, 7, 8, 9, 1023, 1024, 1025, 2047, 2048, 2049, 2990}) {
                std::uint32_t expected = 0;
                for (std::size_t i = 0; i < n; ++i) expected += (*bytes)[start + i];
                EXPECT_EQ(ByteSum(bytes->data() + start, n), expected) << start << " " << n;
            }
        }
    }
}

TEST_F(PackageTest, KindsEmptyTextAndSurrogatesRoundTrip) {
    const Bytes replace = Packed(u"<a/>", true);
    EXPECT_EQ(replace[0], 0x59);
    EXPECT_EQ(replace[15], 0xA4);
    const Unpacked r = Unpack(replace);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_TRUE(r.replace);

    const Bytes empty = Packed(u"", false);
    EXPECT_EQ(U32(empty, 16), 0u);
    EXPECT_EQ(U32(empty, 24), empty.size() - 32);
    EXPECT_GT(U32(empty, 24), 0u);
    const Unpacked e = Unpack(empty);
    EXPECT_EQ(e.hr, S_OK);
    EXPECT_EQ(e.text, u"");

    const std::u16string pair = u"x\U0001F34Ey";  // a surrogate pair: 4 UTF-16 units
    const Bytes p = Packed(pair, false);
    EXPECT_EQ(U32(p, 16), 8u);
    EXPECT_EQ(Unpack(p).text, pair);
}

// One row per refusal: how the package is damaged and the message the user sees.
TEST_F(PackageTest, DamagedPackagesAreRefusedWithTheirMessages) {
    const Bytes good = Packed(u"<Customer ID=\"5\"/>", false);
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t length;
        const char16_t* message;
    };
    auto changed = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const Case cases[] = {
        {"no data", {}, 0, u"No data."},
        {"31 bytes", Bytes(good.begin(), good.begin() + 31), 31, u"Invalid header."},
        {"last byte cut", good, good.size() - 1, u"Compressed Length Mismatch"},
        {"compressed byte flipped", changed([](Bytes& b) { b[40] ^= 0x10; }), good.size(),
         u"Compressed Checksum Mismatch"},
        {"uncompressed sum wrong", changed([](Bytes& b) { PutU32(b, 20, U32(b, 20) + 1); }),
         good.size(), u"Decompressed Checksum Mismatch"},
        {"L shorter than the data", changed([](Bytes& b) { PutU32(b, 16, U32(b, 16) - 2); }),
         good.size(), u"Decompress Failed"},
        {"L longer than the data", changed([](Bytes& b) { PutU32(b, 16, U32(b, 16) + 2); }),
         good.size(), u"Decompressed Length Mismatch"},
        // An odd L is checked by the inflate like any other.
        {"odd L one longer than the data", changed([](Bytes& b) { PutU32(b, 16, U32(b, 16) + 1); }),
         good.size(), u"Decompressed Length Mismatch"},
        {"odd L one shorter than the data",
         changed([](Bytes& b) { PutU32(b, 16, U32(b, 16) - 1); }), good.size(),
         u"Decompress Failed"},
        {"L = 0xFFFFFFFE", changed([](Bytes& b) { PutU32(b, 16, 0xFFFFFFFE); }), good.size(),
         u"Decompressed Length Mismatch"},
        // zlib's verdict comes before the length, however far L is from the data.
        {"damaged stream with its sum and L = 0xFFFFFFFE", changed([](Bytes& b) {
             b[32] = 0;  // zlib's header byte
             PutU32(b, 28, ByteSum(b.data() + 32, b.size() - 32));
             PutU32(b, 16, 0xFFFFFFFE);
         }),
         good.size(), u"Decompress Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Unpacked u = Unpack(c.bytes, c.length);
        EXPECT_EQ(u.hr, E_FAIL);
        EXPECT_EQ(u.message, c.message);
        EXPECT_EQ(u.text, u"");
    }
}

// A package's bytes need not be whole UTF-16 units: the sums and the inflate decide.
TEST_F(PackageTest, AnOddLengthOfSoundDataUnpacks) {
    const std::uint8_t plain[3] = {'a', 0, 'b'};
    Bytes b(32 + compressBound(sizeof plain));
    uLongf k = b.size() - 32;
    ASSERT_EQ(compress(b.data() + 32, &k, plain, sizeof plain), Z_OK);
    b.resize(32 + k);
    std::memcpy(b.data(), Packed(u"", false).data(), 16);
    PutU32(b, 16, sizeof plain);
    PutU32(b, 20, ByteSum(plain, sizeof plain));
    PutU32(b, 24, static_cast<std::uint32_t>(k));
    PutU32(b, 28, ByteSum(b.data() + 32, k));
    const Unpacked u = Unpack(b);
    EXPECT_EQ(u.hr, S_OK) << Platform::WideToUtf8(u.message);
    EXPECT_EQ(u.text, u"ab");
}

// Hostile sizes never reach a large allocation: K = 0 under a huge L, and an L within
// zlib's ratio whose data inflates beyond the setting.
TEST_F(PackageTest, HostileSizesAreRefusedBeforeAllocating) {
    Bytes zeroK(32, 0);
    std::memcpy(zeroK.data(), Packed(u"", false).data(), 16);
    PutU32(zeroK, 16, 0x7FFFFFFE);
    EXPECT_EQ(Unpack(zeroK).message, u"Decompress Failed");

    // 2 MB of one character compresses about a thousandfold: allowed by the ratio,
    // refused by a setting of 1 MB.
    const std::u16string big(1u << 20, u'x');
    const Bytes b = Packed(big, false);
    EXPECT_EQ(Unpack(b).text.size(), big.size());
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"MaxPackageBytes\"=dword:00100000\n");
    const Unpacked u = Unpack(b);
    EXPECT_EQ(u.hr, E_FAIL);
    EXPECT_EQ(u.message, u"Package Too Large");
}

TEST_F(PackageTest, ErrorPagesBecomeServerErrorText) {
    const std::string page = "<html><body>Internal error \xE9t\xE9</body></html>";
    Bytes b(page.begin(), page.end());
    Unpacked u = Unpack(b);
    EXPECT_EQ(u.hr, E_FAIL);
    EXPECT_EQ(u.message, u"Server Error: <html><body>Internal error \u00E9t\u00E9</body></html>");

    // Without any 0 byte the text ends with the data; a short page is no header.
    Bytes exact(40, 'A');
    EXPECT_EQ(Unpack(exact).message, u"Server Error: " + std::u16string(40, u'A'));
    EXPECT_EQ(Unpack(Bytes(20, 'A')).message, u"Invalid header.");

    // A huge page is cut.
    Bytes huge(1 << 20, 'B');
    EXPECT_EQ(Unpack(huge).message.size(), 14u + 65536u);
}

TEST_F(PackageTest, VariantFormsCarryTheBytes) {
    CXMLPackage package;
    package.Pack(u"<Order/>", true);
    VARIANT array, length;
    package.GetVariant(&array, &length);
    ASSERT_EQ(array.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(length.vt, VT_I4);
    EXPECT_EQ(static_cast<ULONG>(length.lVal), array.parray->rgsabound[0].cElements);

    CXMLPackage reader;
    bool replace = false;
    EXPECT_EQ(reader.Unpack(&array, &length, &replace), S_OK);
    EXPECT_TRUE(replace);
    EXPECT_EQ(std::u16string(reader.Text().c_str()), u"<Order/>");

    // A length beyond the array reads only the array; a short one cuts the package.
    length.lVal += 100;
    EXPECT_EQ(reader.Unpack(&array, &length, &replace), S_OK);
    length.lVal = 31;
    EXPECT_EQ(reader.Unpack(&array, &length, &replace), E_FAIL);
    EXPECT_EQ(std::u16string(reader.Message().c_str()), u"Invalid header.");

    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"not bytes");
    EXPECT_EQ(reader.Unpack(&text, &length, &replace), E_FAIL);
    EXPECT_EQ(std::u16string(reader.Message().c_str()), u"No data.");
    VariantClear(&text);
    VariantClear(&array);
}

}  // namespace
}  // namespace Brenmoor::Tidewell
