#include "Tidewell/CXMLPackage.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "Platform/Text/Text.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "Tidewell/CSafeArray.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::XError;

// The text's bytes are its UTF-16 code units as they lie in memory.
static_assert(std::endian::native == std::endian::little, "packages are little-endian");

namespace {

constexpr std::uint8_t kUpdateKind[16] = {0xF2, 0xE9, 0x44, 0x53, 0xCD, 0xFD, 0xD4, 0x11,
                                          0x8B, 0xE9, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3};
constexpr std::uint8_t kReplaceKind[16] = {0x59, 0x93, 0x0C, 0xA3, 0xB5, 0x31, 0x22, 0x4A,
                                           0xAC, 0xDE, 0x0F, 0x7B, 0xFB, 0x07, 0xEF, 0xA4};
// Deflate emits at most 258 bytes from 2 bits of a block, so no valid stream of K bytes
// inflates to more than 1032 K bytes.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// The part of a non-package reply that goes into "Server Error: ".
constexpr std::size_t kServerErrorBytes = 65536;
constexpr DWORD kDefaultMaxPackageBytes = 256u << 20;
// Inflated in pieces of this size, each summed while it is in the cache.
constexpr std::size_t kInflatePiece = 256u << 10;

std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

CBstr ServerErrorText(const std::uint8_t* bytes, std::size_t length) {
    const std::size_t limit = length < kServerErrorBytes ? length : kServerErrorBytes;
    const void* nul = std::memchr(bytes, 0, limit);
    const std::size_t n = nul ? static_cast<const std::uint8_t*>(nul) - bytes : limit;
    const std::u16string page =
        Platform::NarrowToWide(std::string_view(reinterpret_cast<const char*>(bytes), n));
    return CBstr(u"Server Error: ") + page;
}

// Inflates the zlib stream into out (room for l bytes and one more, so a stream longer
// than l shows as such), summing each piece while it is still in the cache. Z_STREAM_END
// when the stream ended; *produced and *sum cover what came out.
int Inflate(const std::uint8_t* stream, std::uint32_t k, std::uint8_t* out, std::size_t l,
            std::size_t* produced, std::uint32_t* sum) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = k;
    int rc = Z_OK;
    while (rc == Z_OK && *produced <= l) {
        const std::size_t room = std::min<std::size_t>(kInflatePiece, l + 1 - *produced);
        z.next_out = out + *produced;
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = room - z.avail_out;
        *sum += ByteSum(out + *produced, got);
        *produced += got;
        if (rc == Z_OK && got == 0) rc = Z_BUF_ERROR;  // no progress: input cut short
    }
    inflateEnd(&z);
    return rc;
}

}  // namespace

std::uint64_t MaxPackageBytes() {
    DWORD value = kDefaultMaxPackageBytes;
    CoreLibrary::CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE,
                                            u"SOFTWARE\\Brenmoor Solutions\\Marlo5",
                                            u"MaxPackageBytes", &value, kDefaultMaxPackageBytes);
    return value;
}

// A package is megabytes: a byte at a time the sum would cost a third of the inflate.
// Eight bytes are added at once, the even and the odd bytes of a word into four 16-bit
// lanes; 128 words at most fill a lane to 128 * 510 = 65280, so the lanes are folded
// into the sum after each block of 128.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t count) {
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    constexpr std::size_t kBlockWords = 128;
    std::uint32_t sum = 0;
    std::size_t i = 0;
    while (count - i >= 8) {
        const std::size_t words = std::min((count - i) / 8, kBlockWords);
        std::uint64_t lanes = 0;
        for (std::size_t w = 0; w < words; ++w, i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
        }
        sum += static_cast<std::uint32_t>((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) +
                                          (lanes >> 32 & 0xFFFF) + (lanes >> 48));
    }
    for (; i < count; ++i) sum += bytes[i];
    return sum;
}

void CXMLPackage::Pack(std::u16string_view text, bool replace) {
    CActivity activity("CXMLPackage::Pack");
    CActivity main("main", &activity);
    try {
        const std::uint64_t l = static_cast<std::uint64_t>(text.size()) * 2;
        if (l > UINT32_MAX) throw XError(768, u"Text too long to pack");
        const auto* source = reinterpret_cast<const std::uint8_t*>(text.data());
        auto packed = std::make_unique<CByteBuffer>();
        uLongf k = compressBound(static_cast<uLong>(l));
        packed->Resize(kPackageHeaderSize + k);
        main.SetAction("Compress");
        std::uint8_t* out = packed->Data();
        const int z = compress(out + kPackageHeaderSize, &k, source, static_cast<uLong>(l));
        if (z != Z_OK) throw XError(768, CBstr(u"Compress Failed(") + zError(z) + u")");
        main.SetAction("Build header");
        std::memcpy(out, replace ? kReplaceKind : kUpdateKind, 16);
        WriteU32(out + 16, static_cast<std::uint32_t>(l));
        WriteU32(out + 20, ByteSum(source, l));
        WriteU32(out + 24, static_cast<std::uint32_t>(k));
        WriteU32(out + 28, ByteSum(out + kPackageHeaderSize, k));
        packed->Resize(kPackageHeaderSize + k);
        buffer_ = std::move(packed);
    }
    CW_CATCH_INNER(main)
}

HRESULT CXMLPackage::Fail(const CBstr& message) {
    message_ = message;
    return E_FAIL;
}

HRESULT CXMLPackage::Unpack(const std::uint8_t* bytes, std::size_t length, bool* replace) {
    CActivity activity("CXMLPackage::Unpack(BYTE*,long)");
    CActivity main("main", &activity);
    try {
        main.SetAction("Check header");
        if (bytes == nullptr) return Fail(u"No data.");
        if (length < kPackageHeaderSize) return Fail(u"Invalid header.");
        main.SetAction("Copy header");
        if (std::memcmp(bytes, kUpdateKind, 16) == 0) {
            *replace = false;
        } else if (std::memcmp(bytes, kReplaceKind, 16) == 0) {
            *replace = true;
        } else {
            return Fail(ServerErrorText(bytes, length));
        }
        const std::uint32_t l = ReadU32(bytes + 16);
        const std::uint32_t k = ReadU32(bytes + 24);
        if (length != kPackageHeaderSize + k) return Fail(u"Compressed Length Mismatch");
        main.SetAction("Checksum of compressed data");
        const std::uint8_t* stream = bytes + kPackageHeaderSize;
        if (ByteSum(stream, k) != ReadU32(bytes + 28)) return Fail(u"Compressed Checksum Mismatch");
        main.SetAction("Decompress data");
        return Decompress(stream, k, l, ReadU32(bytes + 20));
    }
    CW_CATCH_INNER(main)
}

// L comes from outside: the room inflated into is L bytes, but never more than K bytes
// can inflate to nor more than the setting allows. Only data beyond the setting meets the
// setting; every other package gets zlib's verdict and the length check, in that order.
HRESULT CXMLPackage::Decompress(const std::uint8_t* stream, std::uint32_t k, std::uint32_t l,
                                std::uint32_t sum) {
    const std::size_t room = static_cast<std::size_t>(
        std::min({std::uint64_t{l}, kMaxDeflateRatio * k, MaxPackageBytes()}));
    auto unpacked = std::make_unique<CByteBuffer>();
    unpacked->Resize(room + 2);
    std::uint8_t* out = unpacked->Data();
    std::size_t produced = 0;
    std::uint32_t outSum = 0;
    const int z = Inflate(stream, k, out, room, &produced, &outSum);
    if (produced > room) return Fail(room < l ? u"Package Too Large" : u"Decompress Failed");
    if (z != Z_STREAM_END) return Fail(u"Decompress Failed");
    if (produced != l) return Fail(u"Decompressed Length Mismatch");
    if (outSum != sum) return Fail(u"Decompressed Checksum Mismatch");
    out[l] = 0;
    out[l + 1] = 0;
    buffer_ = std::move(unpacked);
    return S_OK;
}

HRESULT CXMLPackage::Unpack(const VARIANT* array, const VARIANT* length, bool* replace) {
    CActivity activity("CXMLPackage::Unpack(VARIANT*,VARIANT*)");
    try {
        VARIANT count;
        VariantInit(&count);
        LONG n = 0;
        if (length != nullptr && SUCCEEDED(VariantChangeType(&count, length, 0, VT_I4))) {
            n = count.lVal;
        }
        activity.SetAction("Access safearray data");
        ByteArrayView view(array);
        if (view.Data() == nullptr) return Fail(u"No data.");
        const std::size_t bytes = n < 0 ? 0 : static_cast<std::size_t>(n);
        activity.SetAction("Unpack");
        return Unpack(view.Data(), bytes < view.Size() ? bytes : view.Size(), replace);
    }
    CW_CATCH_INNER(activity)
}

void CXMLPackage::GetVariant(VARIANT* array, VARIANT* length) {
    CActivity activity("CXMLPackage::GetVariant");
    try {
        const CByteBufferPtr held = std::move(buffer_);
        activity.SetAction("Create Safe Array");
        ToByteArray(held ? held->Data() : nullptr, held ? held->Size() : 0, array, length);
    }
    CW_CATCH_INNER(activity)
}

CBstr CXMLPackage::Text() {
    const CByteBufferPtr held = std::move(buffer_);
    if (!held || held->Size() < 2) return CBstr();
    const std::size_t units = held->Size() / 2;
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), held->Data(), units * 2);
    return CBstr(text.c_str());
}

}  // namespace Brenmoor::Tidewell
