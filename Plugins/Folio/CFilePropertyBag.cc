/*
 * Turns a map of named variants into the bytes of the property file and back. Load reads the whole
 * file into memory and lets ReadChunk take one chunk at a time, each returned size moving the
 * offset on. Save first checks that every value can be stored, then builds all chunks in a
 * ChunkWriter and hands them to the file in one Replace. GetValue and SetValue work on the map
 * alone, so a change reaches the file only through Save. Keys are lower-cased on every path into
 * the map.
 */
#include "Plugins/Folio/CFilePropertyBag.h"

#include <cstring>
#include <string>
#include <utility>

#include "FileLibrary/CAbcFile.h"
#include "Plinth/CMemCache.h"
#include "Plinth/cwtry"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::CMemCache;
using CoreLibrary::CVariant;
using CoreLibrary::XError;

namespace {

// The smallest chunk: size, N, VARTYPE and a 4-byte value, with an empty name.
constexpr std::uint64_t kSmallestChunk = 16;

[[noreturn]] void Fail(const WCHAR* text) { throw XError(0, text); }

// Built from single bytes, so neither the host's byte order nor the alignment of p matters; the
// caller has checked that 4 bytes are there.
std::uint32_t ReadU32(const BYTE* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Rounds up to a multiple of 4: 6 gives 8, and 8 stays 8.
std::uint64_t Aligned4(std::uint64_t n) { return (n + 3) & ~std::uint64_t(3); }

// The width in which a value of the 4-byte kinds sits; 0 for every other type.
int IntegerWidth(VARTYPE type) {
    switch (type) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            return 4;
        default:
            return 0;
    }
}

// Save relies on this test: ChunkWriter::Value takes whatever is neither an integer kind nor
// VT_DATE for a string and follows its pointer.
bool Storable(VARTYPE type) {
    return IntegerWidth(type) != 0 || type == VT_DATE || type == VT_BSTR;
}

std::u16string Units(const BYTE* p, std::uint64_t count) {
    std::u16string text(static_cast<std::size_t>(count), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
    return text;
}

// The value at `p`, of which `room` bytes lie inside the chunk.
CVariant ReadValue(VARTYPE type, const BYTE* p, std::uint64_t room) {
    VARIANT v;
    VariantInit(&v);
    if (const int width = IntegerWidth(type)) {
        if (room < 4) Fail(u"Overflow");
        const std::uint32_t raw = ReadU32(p);
        v.vt = type;
        // Only the value's own bytes are taken; any higher bits in the file are ignored. Signed
        // types share these union members, so 0xFF read as VT_I1 is -1.
        if (width == 1) v.bVal = static_cast<BYTE>(raw);
        if (width == 2) v.uiVal = static_cast<USHORT>(raw);
        if (width == 4) v.ulVal = raw;
        return CVariant(&v, false);
    }
    if (type == VT_DATE) {
        if (room < 8) Fail(u"Overflow");
        const std::uint64_t bits = ReadU32(p) | std::uint64_t(ReadU32(p + 4)) << 32;
        double date;
        std::memcpy(&date, &bits, sizeof date);
        return CVariant(date, VT_DATE);
    }
    if (type == VT_BSTR) {
        if (room < 4) Fail(u"Overflow");
        const std::uint64_t length = ReadU32(p);
        // A length of 0x7FFFFFFF gives 4294967298 here and is refused; in 32 bits the sum would
        // wrap to 2 and pass.
        if (4 + 2 * length > room) Fail(u"Overflow");
        return CVariant(CBstr(Units(p + 4, length).c_str()));
    }
    Fail(u"Unsupported variant type in chunk read");
}

// Collects the chunks in memory; U32, Text and Value each add a multiple of 4 bytes, which keeps
// every chunk aligned.
class ChunkWriter {
public:
    void U32(std::uint32_t n) {
        for (int shift = 0; shift < 32; shift += 8) bytes_ += static_cast<char>(n >> shift);
    }
    // The units, then zero bytes up to a multiple of 4.
    void Text(const WCHAR* s, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            bytes_ += static_cast<char>(s[i] & 0xFF);
            bytes_ += static_cast<char>(s[i] >> 8);
        }
        bytes_.append(Aligned4(2 * n) - 2 * n, '\0');
    }
    void Value(const VARIANT& v) {
        const int width = IntegerWidth(v.vt);
        if (width != 0) {
            // The unsigned members fill the upper bytes with zeros: a VT_I1 of -1 becomes FF 00 00
            // 00.
            U32(width == 1 ? v.bVal : width == 2 ? v.uiVal : v.ulVal);
        } else if (v.vt == VT_DATE) {
            std::uint64_t bits;
            std::memcpy(&bits, &v.date, sizeof bits);
            U32(static_cast<std::uint32_t>(bits));
            U32(static_cast<std::uint32_t>(bits >> 32));
        } else {
            const WCHAR* s = v.bstrVal != nullptr ? v.bstrVal : u"";
            // Counts up to the first zero unit, so anything after an embedded zero is not saved; a
            // null pointer is saved as an empty string.
            const auto length = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(s));
            U32(length);
            Text(s, length);
        }
    }
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace

bool CFilePropertyBag::Load(FileLibrary::CAbcFile* file) {
    CActivity activity("CFilePropertyBag::Load()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Get length");
        DWORD length = 0;
        if (!file->GetLength(&length)) Fail(u"Property file length unknown");
        // Save writes no bytes for an empty bag, so a zero length is a valid file without
        // properties.
        if (length == 0) return true;
        main.SetAction("Read");
        CMemCache buffer;
        auto* bytes = static_cast<BYTE*>(buffer.SetSize(length));
        DWORD done = 0;
        if (!file->Read(bytes, length, &done) || done != length) Fail(u"Property file read failed");
        main.PushActivity("Read chunks");
        // Ends exactly at length: ReadChunk returns at least 16 and never more than the bytes it
        // was given.
        for (std::size_t offset = 0; offset < length;)
            offset += ReadChunk(bytes + offset, length - offset);
        main.PopActivity();
        return true;
    }
    CW_CATCH_INNER(main)
}

std::size_t CFilePropertyBag::ReadChunk(const BYTE* bytes, std::size_t available) {
    CActivity activity("CFilePropertyBag::ReadChunk()");
    CActivity main("main", &activity);
    try {
        if (available < kSmallestChunk) Fail(u"Chunk too small");
        const std::uint64_t size = ReadU32(bytes);
        const std::uint64_t nameLength = ReadU32(bytes + 4);
        const std::uint64_t padded = Aligned4(2 * nameLength);
        // The order matters: once size fits the data and the padded name plus 12 fits size, the
        // name and the VARTYPE can be read below without leaving the buffer.
        if (size % 4 != 0) Fail(u"Chunk size must be 4byte align");
        if (size > available) Fail(u"Chunk size bigger than chunk data");
        if (padded + 12 > size) Fail(u"Size of property name excedes chunk len");
        const CBstr name(Units(bytes + 8, nameLength).c_str());
        const auto type = static_cast<VARTYPE>(ReadU32(bytes + 8 + padded));
        // The room is what remains after the size, N, the VARTYPE and the padded name: for "Ver"
        // in a 24-byte chunk, 24 - 12 - 8 = 4.
        const CVariant value = ReadValue(type, bytes + 12 + padded, size - 12 - padded);
        entries_.try_emplace(CoreLibrary::toLower(name), Entry{name, value});
        // The stated size, not the bytes used, so surplus bytes after a value are skipped.
        return static_cast<std::size_t>(size);
    }
    CW_CATCH_INNER(main)
}

bool CFilePropertyBag::Save(FileLibrary::CAbcFile* file) {
    CActivity activity("CFilePropertyBag::Save()");
    CActivity main("main", &activity);
    try {
        for (const auto& [key, entry] : entries_) {
            if (!Storable(entry.value.Type())) Fail(u"Unsupported variant type");
        }
        ChunkWriter writer;
        for (const auto& [key, entry] : entries_) {
            const std::size_t start = writer.Bytes().size();
            writer.U32(0);  // the size, filled in below
            const auto nameLength = static_cast<std::uint32_t>(entry.name.Length());
            writer.U32(nameLength);
            writer.Text(entry.name.c_str(), nameLength);
            writer.U32(entry.value.Type());
            writer.Value(*static_cast<const VARIANT*>(entry.value));
            std::string& bytes = writer.Bytes();
            const std::size_t size = bytes.size() - start;
            if (size % 4 != 0) Fail(u"Chunk size save error");
            // The size is known only now and goes over the placeholder at the chunk's start, low
            // byte first: 24 is written as 18 00 00 00.
            for (int i = 0; i < 4; ++i) bytes[start + i] = static_cast<char>(size >> (8 * i));
        }
        const std::string& bytes = writer.Bytes();
        return file->Replace(bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    CW_CATCH_INNER(main)
}

bool CFilePropertyBag::GetValue(const WCHAR* name, VARIANT* out) {
    CActivity activity("CFilePropertyBag::GetValue(wchar_t const*,VARIANT*)");
    CActivity main("main", &activity);
    try {
        const auto found = entries_.find(CoreLibrary::toLower(name));
        if (found == entries_.end()) return false;
        // VariantCopy releases what *out held, which is why it must be initialised.
        ThrowIfFailed(VariantCopy(out, std::as_const(found->second.value)));
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFilePropertyBag::SetValue(const WCHAR* name, const VARIANT* value) {
    CActivity activity("CFilePropertyBag::SetValue()");
    CActivity main("main", &activity);
    try {
        const CBstr key = CoreLibrary::toLower(name);
        const bool empty = value == nullptr || value->vt == VT_EMPTY || value->vt == VT_NULL;
        const auto found = entries_.find(key);
        if (empty) {
            if (found != entries_.end()) entries_.erase(found);
        } else if (found != entries_.end()) {
            found->second.value = CVariant(value);
        } else {
            entries_.emplace(key, Entry{CBstr(name), CVariant(value)});
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Folio
