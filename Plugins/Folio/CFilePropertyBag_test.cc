/*
 * Checks the property bag against bytes built by hand: U32, Units and Chunk encode the format
 * separately from the writer in the bag, so an error shared by Save and Load would still show.
 * Files live in memory as MemoryFile, whose bytes can be set before a Load and compared after a
 * Save. Thrown reports what a call threw, with number -1 standing for no exception. The tests
 * cover the saved layout, round trips, refused chunks, names in mixed case, failed saves and
 * random damage.
 */
#include "Plugins/Folio/CFilePropertyBag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Plinth/CVariant.h"
#include "Plugins/Folio/FolioTesting.h"

namespace Brenmoor::Folio {
namespace {

using CoreLibrary::CBstr;
using CoreLibrary::CVariant;
using Testing::MemoryFile;
using Testing::Thrown;

std::string U32(std::uint32_t n) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(n >> shift);
    return bytes;
}

std::string Units(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    // 6 bytes gain (4 - 2) % 4 = 2 zeros; the outer % 4 keeps 8 bytes from gaining 4 more.
    bytes.append((4 - bytes.size() % 4) % 4, '\0');
    return bytes;
}

// A chunk as the file holds it, its size field computed unless given.
std::string Chunk(const std::u16string& name, VARTYPE type, const std::string& value,
                  std::int64_t size = -1) {
    const std::string body =
        U32(static_cast<std::uint32_t>(name.size())) + Units(name) + U32(type) + value;
    // The 4 added bytes are the size field itself: "Ver" with a VT_I4 has a body of 4 + 8 + 4 + 4
    // = 20, hence 24. A size of 0 or more is written as given, which lets a test state a false
    // one.
    return U32(static_cast<std::uint32_t>(size >= 0 ? size : body.size() + 4)) + body;
}

CVariant Integer(VARTYPE type, std::uint32_t bits) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    // Sets all 32 bits of the union; on a little-endian host the narrower types see the low ones.
    v.ulVal = bits;
    return CVariant(&v, false);
}

// The type and the meaningful bits of a value, for comparisons and messages.
std::string Describe(const CVariant& value) {
    // Reads just the bytes that belong to the type, since the rest of the union need not survive a
    // reload. A date is compared by its bit pattern, so that even a last-digit change shows, where
    // to_string would round to six decimals.
    const VARIANT& v = *static_cast<const VARIANT*>(value);
    std::string text = std::to_string(v.vt) + ":";
    switch (v.vt) {
        case VT_I1:
        case VT_UI1:
            return text + std::to_string(v.bVal);
        case VT_I2:
        case VT_UI2:
            return text + std::to_string(v.uiVal);
        case VT_DATE: {
            std::uint64_t bits;
            std::memcpy(&bits, &v.date, sizeof bits);
            return text + std::to_string(bits);
        }
        case VT_BSTR:
            return text + Platform::WideToUtf8(v.bstrVal != nullptr ? v.bstrVal : u"");
        default:
            return text + std::to_string(v.ulVal);
    }
}

std::string Saved(CFilePropertyBag& bag) {
    MemoryFile file;
    EXPECT_TRUE(bag.Save(&file));
    return file.bytes;
}

// The values are set in the order Ver, S, b but expected as b, S, Ver, which shows that the
// lower-cased names decide; ordinal order of the names as given would put "S" first.
TEST(CFilePropertyBag, SavesTheDocumentedBytesInNameOrder) {
    CFilePropertyBag bag;
    bag.SetValue(u"Ver", CVariant(LONG(5), VT_I4));
    bag.SetValue(u"S", CVariant(u"abc"));
    bag.SetValue(u"b", Integer(VT_I1, 0xFF));  // -1: its own byte, the rest zero
    const std::string ver = U32(24) + U32(3) + Units(u"Ver") + U32(VT_I4) + U32(5);
    const std::string s = U32(28) + U32(1) + Units(u"S") + U32(VT_BSTR) + U32(3) + Units(u"abc");
    const std::string b = U32(20) + U32(1) + Units(u"b") + U32(VT_I1) + U32(0xFF);
    ASSERT_EQ(ver.size(), 24u);
    ASSERT_EQ(s.size(), 28u);
    EXPECT_EQ(Saved(bag), b + s + ver);  // "b" < "s" < "ver"
}

TEST(CFilePropertyBag, EveryStorableTypeRoundTrips) {
    const double date = 45123.123456789012;
    const CVariant values[] = {
        Integer(VT_I1, 0x80),
        Integer(VT_UI1, 200),
        Integer(VT_I2, 0xFED4),
        Integer(VT_UI2, 60000),
        Integer(VT_I4, 0x80000000),
        Integer(VT_UI4, 0xFFFFFFFF),
        Integer(VT_INT, 7),
        Integer(VT_UINT, 8),
        CVariant(date, VT_DATE),
        CVariant(u""),
        CVariant(u"x"),
        CVariant(u"odd\u00e9\u20ac"),
    };
    CFilePropertyBag bag;
    // Names are runs of 1 to 12 letters, so each value has its own key; they are stored as N and
    // looked up as n.
    for (std::size_t i = 0; i < std::size(values); ++i)
        bag.SetValue(std::u16string(i + 1, u'N').c_str(), values[i]);
    MemoryFile file(Saved(bag));
    CFilePropertyBag loaded;
    ASSERT_TRUE(loaded.Load(&file));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        CVariant value;
        ASSERT_TRUE(loaded.GetValue(std::u16string(i + 1, u'n').c_str(), value)) << i;
        EXPECT_EQ(Describe(value), Describe(values[i]));
    }
}

TEST(CFilePropertyBag, LoadRefusesMalformedChunks) {
    const std::string good = Chunk(u"Ver", VT_I4, U32(5));
    // Some cases aim at one check by passing those before it. Size 0 is aligned and within the
    // data, so it fails on the name, where 0 + 12 exceeds 0. A name length of 0xFFFFFFFE doubles
    // to 0x1FFFFFFFC; in 32 bits that plus 12 would wrap to 8 and slip under the chunk size of 24.
    const struct {
        const char* what;
        std::string bytes;
        const char* text;  // null: loads
    } cases[] = {
        {"empty file", "", nullptr},
        {"smallest chunk: empty name", Chunk(u"", VT_I4, U32(1)), nullptr},
        {"15 bytes left", good + std::string(15, '\0'), "Chunk too small"},
        {"size field 0", U32(0) + std::string(20, '\0'), "Size of property name excedes chunk len"},
        {"size not aligned", Chunk(u"Ver", VT_I4, U32(5), 23) + "x",
         "Chunk size must be 4byte align"},
        {"size beyond the data", good.substr(0, 20), "Chunk size bigger than chunk data"},
        {"name beyond the chunk", U32(24) + U32(0x80000000) + std::string(16, 'n'),
         "Size of property name excedes chunk len"},
        {"name length wrapping 32 bits", U32(24) + U32(0xFFFFFFFE) + std::string(16, 'n'),
         "Size of property name excedes chunk len"},
        {"string beyond the chunk", Chunk(u"S", VT_BSTR, U32(0x7FFFFFFF) + "abcd"), "Overflow"},
        {"string length wrapping 32 bits", Chunk(u"S", VT_BSTR, U32(0xFFFFFFFF) + "abcd"),
         "Overflow"},
        {"date cut short", Chunk(u"D", VT_DATE, U32(0)), "Overflow"},
        {"no value", Chunk(u"D", VT_I4, ""), "Overflow"},
        {"double", Chunk(u"R", VT_R8, U32(0) + U32(0)), "Unsupported variant type in chunk read"},
    };
    for (const auto& c : cases) {
        MemoryFile file(c.bytes);
        CFilePropertyBag bag;
        const auto failure = Thrown([&] { bag.Load(&file); });
        if (c.text == nullptr) {
            EXPECT_EQ(failure.number, -1) << c.what << ": " << failure.text;
        } else {
            EXPECT_EQ(failure.number, 0) << c.what;
            EXPECT_EQ(failure.text, c.text) << c.what;
        }
    }
}

TEST(CFilePropertyBag, NamesMatchInAnyCaseAndTheFirstValueWins) {
    MemoryFile file(Chunk(u"Colour", VT_BSTR, U32(3) + Units(u"red")) +
                    Chunk(u"COLOUR", VT_BSTR, U32(4) + Units(u"blue")) +
                    Chunk(u"Ver", VT_I4, U32(2)));
    CFilePropertyBag bag;
    // Set before Load, so the file's "Ver" of 2 meets an existing entry and must lose.
    bag.SetValue(u"ver", CVariant(LONG(9), VT_I4));
    ASSERT_TRUE(bag.Load(&file));
    CVariant value;
    ASSERT_TRUE(bag.GetValue(u"colour", value));
    EXPECT_EQ(Describe(value), "8:red");
    ASSERT_TRUE(bag.GetValue(u"VER", value));
    EXPECT_EQ(Describe(value), "3:9");  // already in the bag

    // A new value keeps the first spelling; null and empty remove or add nothing.
    bag.SetValue(u"COLOUR", CVariant(u"green"));
    bag.SetValue(u"ver", CVariant());
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    bag.SetValue(u"Absent", &null);
    EXPECT_FALSE(bag.GetValue(u"absent", value));
    EXPECT_EQ(Saved(bag), Chunk(u"Colour", VT_BSTR, U32(5) + Units(u"green")));
    value = CVariant(u"untouched");
    EXPECT_FALSE(bag.GetValue(u"ver", value));
    EXPECT_EQ(Describe(value), "8:untouched");
}

// The unstorable value sorts after a good one, so the test shows that a good first chunk does not
// reach the file either.
TEST(CFilePropertyBag, AnUnstorableValueFailsTheSaveBeforeAnyWrite) {
    for (const CVariant& bad : {CVariant(1.5, VT_R8), CVariant(true)}) {
        CFilePropertyBag bag;
        bag.SetValue(u"a", CVariant(u"kept"));
        bag.SetValue(u"z", bad);
        MemoryFile file("old");
        const auto failure = Thrown([&] { bag.Save(&file); });
        EXPECT_EQ(failure.number, 0);
        EXPECT_EQ(failure.text, "Unsupported variant type");
        EXPECT_EQ(file.replaced, 0);
        EXPECT_EQ(file.bytes, "old");
    }
    CFilePropertyBag bag;
    bag.SetValue(u"a", CVariant(u"x"));
    MemoryFile full("old");
    // A refused write is reported by false, not by an exception, and the old bytes stay.
    full.refuseWrites = true;
    EXPECT_FALSE(bag.Save(&full));
    EXPECT_EQ(full.bytes, "old");
}

// Random damage to a valid file is refused or read, never read out of bounds (the
// sanitizer build checks the reads).
TEST(CFilePropertyBag, MutatedFilesNeverOverRead) {
    CFilePropertyBag source;
    source.SetValue(u"Name", CVariant(u"a longer text value"));
    source.SetValue(u"When", CVariant(45000.5, VT_DATE));
    source.SetValue(u"Count", CVariant(LONG(12), VT_I4));
    const std::string valid = Saved(source);
    // A fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 random(7001);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = valid;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0:
                    bytes[at] = static_cast<char>(random());
                    break;
                case 1:
                    bytes.resize(at);
                    break;
                default:
                    // Rounding down to a multiple of 4 hits the low byte of a 32-bit field or the
                    // start of a group of text bytes, and 0xF0 or more makes a length there at
                    // least 240.
                    bytes[at & ~std::size_t(3)] = static_cast<char>(0xF0 | random());
                    break;
            }
            // Truncation at offset 0 leaves nothing to damage, and the next random() %
            // bytes.size() would divide by zero.
            if (bytes.empty()) break;
        }
        MemoryFile file(bytes);
        CFilePropertyBag bag;
        const auto failure = Thrown([&] { bag.Load(&file); });
        ASSERT_TRUE(failure.number == -1 || failure.number == 0) << failure.text;
    }
}

}  // namespace
}  // namespace Brenmoor::Folio
