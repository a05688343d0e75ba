// CFilePropertyBag: the named values of a file-store table, kept in the property file
// "60FAF3" at the table's root.
//
// Names match without regard to letter case: the map's key is the lower-cased name and
// an entry keeps the name as first given with its value. The map's order (ordinal, of
// the lower-cased names) is the order of the file.
//
// The file is a run of chunks, one per property, with no header or trailer; every
// integer is unsigned 32-bit little-endian and text is UTF-16LE without terminators:
//   0       chunk size S in bytes, these 4 included; a multiple of 4
//   4       N, the name's length in UTF-16 units
//   8       the name (2N bytes), then zero bytes up to P = 2N rounded up to 4
//   8 + P   the VARTYPE
//   12 + P  the value: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT in
//           their own width at the start of 4 bytes (the rest zero); VT_DATE as an
//           8-byte IEEE double; VT_BSTR as its length L in units (up to its first 0)
//           then 2L bytes and zero bytes up to a multiple of 4.
// Example: "Ver" = VT_I4 5 is 24 bytes: 18 0 0 0, 3 0 0 0, 'V' 0 'e' 0 'r' 0 0 0,
// 3 0 0 0, 5 0 0 0.
//
// Every length read from a file is checked in 64-bit arithmetic against the bytes that
// remain before anything is copied, so a crafted file is refused, never over-read.
// Failures of the format are XError 0 with the texts of the checks below; other types
// of value cannot be stored ("Unsupported variant type", checked before a byte is
// written).
//
// Not thread-safe: one bag belongs to one table.
#pragma once

#include <cstddef>
#include <map>

#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::FileLibrary {
class CAbcFile;
}

namespace Brenmoor::Folio {

class CFilePropertyBag {
public:
    // Reads the whole file (open for reading) and adds the properties of its chunks. A
    // name already in the bag keeps its value, and so does the first of two chunks of
    // one name. XError 0 for a file that does not read whole or a chunk that fails a
    // check; the chunks before it stay added.
    bool Load(FileLibrary::CAbcFile* file);
    // Replaces the file (its location and name set) whole with one chunk per property,
    // in the map's order. XError 0 "Unsupported variant type" (the file untouched) when
    // a value cannot be stored; false when the file could not be written (its
    // GetLastError tells why; the old file is kept).
    bool Save(FileLibrary::CAbcFile* file);
    // Copies the value of `name` into *out (initialised) and answers true; false and
    // *out untouched when the bag has no such name.
    bool GetValue(const WCHAR* name, VARIANT* out);
    // A VT_EMPTY or VT_NULL value removes the name; any other value is stored, an
    // existing entry keeping its first spelling of the name.
    bool SetValue(const WCHAR* name, const VARIANT* value);
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        CoreLibrary::CBstr name;
        CoreLibrary::CVariant value;
    };

    // Adds the chunk at `bytes` and returns its size.
    std::size_t ReadChunk(const BYTE* bytes, std::size_t available);

    std::map<CoreLibrary::CBstr, Entry> entries_;
};

}  // namespace Brenmoor::Folio
