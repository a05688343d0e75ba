// CXMLPackage: the synchronisation package, the form in which object XML travels to and
// from the host server and is kept in revision files.
//
// Format (every integer unsigned 32-bit little-endian; written and read field by field):
//   0  16  kind: a GUID in binary form (first three groups little-endian)
//            update  {5344E9F2-FDCD-11D4-8BE9-0080C8473FB3}  adds to what the client holds
//            replace {A30C9359-31B5-4A22-ACDE-0F7BFB07EFA4}  replaces what the client holds
//   16  4  L: uncompressed length in bytes (the XML as UTF-16LE, no terminating NUL)
//   20  4  byte sum of the uncompressed bytes, modulo 2^32
//   24  4  K: compressed length in bytes
//   28  4  byte sum of the compressed bytes
//   32  K  the zlib stream (zlib's compress format) of the uncompressed bytes
// The sums catch accidental damage only; integrity against tampering is the transport's.
//
// Pack builds a package from a text; Unpack checks one and holds its text. Unpack's
// checks and messages, in order: "No data.", "Invalid header.", the kind (else "Server
// Error: " and the bytes received read as ANSI text, up to the first 0 byte, the end of
// the data or 64 KB), "Compressed Length Mismatch", "Compressed Checksum Mismatch", then
// the inflate: a zlib error or more data than L "Decompress Failed", less
// "Decompressed Length Mismatch", then "Decompressed Checksum Mismatch". The sizes in a
// header come from outside: what an unpack allocates is bounded by what K bytes can
// inflate to (zlib's greatest ratio) and by the MaxPackageBytes setting, and data that
// inflates beyond the setting is refused as "Package Too Large". A failed Unpack returns
// E_FAIL and keeps its reason as the message, the text that reaches the user.
//
// The object owns its buffer (packed or unpacked bytes) until GetVariant, Text or
// TakeBuffer hands it out. One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"
#include "Tidewell/CByteBuffer.h"

namespace Brenmoor::Tidewell {

inline constexpr std::size_t kPackageHeaderSize = 32;

class CXMLPackage {
public:
    CXMLPackage() = default;
    CXMLPackage(const CXMLPackage&) = delete;
    CXMLPackage& operator=(const CXMLPackage&) = delete;

    // Holds the package of `text` (kind replace when `replace`). XError 768 when zlib
    // fails.
    void Pack(std::u16string_view text, bool replace);
    // S_OK with the unpacked text held and *replace set from the kind; or E_FAIL with
    // the message set.
    HRESULT Unpack(const std::uint8_t* bytes, std::size_t length, bool* replace);
    // The same over a byte array VARIANT; *length (converted to a number) bounds the
    // bytes read, and so does the array's own size.
    HRESULT Unpack(const VARIANT* array, const VARIANT* length, bool* replace);

    // The held bytes as a byte array and their count; the buffer is given up.
    void GetVariant(VARIANT* array, VARIANT* length);
    // The held unpacked text up to its first NUL character; the buffer is given up.
    CoreLibrary::CBstr Text();
    const CoreLibrary::CBstr& Message() const { return message_; }
    // The held buffer (null when none) moves to the caller.
    CByteBufferPtr TakeBuffer() { return std::move(buffer_); }

private:
    HRESULT Fail(const CoreLibrary::CBstr& message);
    HRESULT Decompress(const std::uint8_t* stream, std::uint32_t k, std::uint32_t l,
                       std::uint32_t sum);

    CByteBufferPtr buffer_;
    CoreLibrary::CBstr message_;
};

// The largest uncompressed length a package may announce: the MaxPackageBytes setting
// (HKLM "SOFTWARE\Brenmoor Solutions\Marlo5", DWORD, default 256 MB).
std::uint64_t MaxPackageBytes();

// The bytes' sum modulo 2^32, each byte taken unsigned.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t count);

}  // namespace Brenmoor::Tidewell
