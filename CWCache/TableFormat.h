// The table file format: a text header (counts, one line per column, the
// table properties, a "." line, each ending CR LF) followed by every column's
// data section back to back, zero-padded to a minimum size.
//
// Column kinds by field type code: 0 narrow text, 1 fixed-width text, 2 long,
// 3 float, 4 double, 5 short, 6 byte, 7 UTF-16 text, 8 currency, 9 byte
// array, 10 and 11 date-time, 13 bit, 14 counter, 15 GUID, 16 GUID counter;
// 12 and codes above 16 name no kind. A nullable column of a fixed-width or
// bit kind is followed by its null companion "#IsNull<name>" (code 13).
//
// The reader trusts nothing in the file: counts, codes, widths, names, blank
// lines, the header's end and every section's extent are checked against the
// file, and a file that does not pass is refused with an XError naming the
// table. The counters' high-water marks travel as header lines
// "#LastCounter<counter>,<number>,VT_I4"; any other header line, one that only
// starts like that included, is a table property.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CWCache/Field.h"
#include "CWCache/MemoryFile.h"
#include "CWCache/PropertyBag.h"
#include "CWCache/VirtualFile.h"

namespace Brenmoor::CWCache {

using FieldList = std::vector<std::unique_ptr<CVirtualField>>;

// A new empty field of the kind `code` (the not-null class when not
// nullable), or null for a code without a kind.
CVirtualField* CreateField(LONG code, bool nullable);

// Adds a column the way the engine does: the width fixed by the code (or the
// declared width for codes 0, 1, 7 and 9), and its null companion when it is
// nullable and of a kind that takes one. Returns the column, or null for a
// code without a kind or a name already used (compared without regard to case).
CVirtualField* AddColumn(FieldList& columns, const char* name, LONG code, LONG width, bool nullable);

// Writes the whole table image for `recordCount` rows to `file`: the header
// (built in memory, one write), then every column's data section straight from
// the column's own buffers, then zero padding up to `minimumSize`. False when a
// column cannot be written or a write fails; the file then holds part of an
// image, which a table file opened for writing drops (CVirtualFile::Discard).
bool WriteTableFile(CVirtualFile& file, const FieldList& columns, LONG recordCount, const CPropertyBag& properties,
                    LONG minimumSize = 4096);

struct TableHeader {
    LONG recordCount = 0;
    LONG headerLength = 0;
};

// Reads the header of `file` (whatever its length), creates the columns,
// stores the properties and sets every column's data offset after checking
// that the sections lie inside the file. Throws an XError naming `tableName`
// when the file is not a well-formed table file.
TableHeader ReadTableHeader(const char* tableName, CVirtualFile& file, FieldList& columns, CPropertyBag& properties);

// Loads every column's records from `file` (after ReadTableHeader).
void ReadTableData(const char* tableName, CVirtualFile& file, FieldList& columns, const TableHeader& header);

}  // namespace Brenmoor::CWCache
