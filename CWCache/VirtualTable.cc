/*
 * Turns a range of table rows into a two-dimensional SAFEARRAY of VARIANT through the table's own
 * virtual cursor calls. GetRecords checks the request, cuts the count to the rows there are and
 * creates the array; FillRecords then positions the cursor and reads forward, which leaves the
 * cursor moved for the caller. A closed table or a refused start leaves its text in m_lastError.
 */
#include "CWCache/VirtualTable.h"

#include <cstdio>

#include "CWCache/CodePage.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

namespace {

// Reads up to `count` rows from `start` into `cells`, a row's values side by side.
bool FillRecords(CVirtualTable& table, LONG start, LONG count, VARIANT* cells) {
    const LONG fields = table.GetFieldCount();
    bool ok = table.Position(start);
    // Reaching the end early is no failure: the loop stops, ok stays true and the cells not
    // reached keep the VT_EMPTY that SafeArrayCreate gave them.
    for (LONG row = 0; ok && row < count && !table.IsEOF(); ++row) {
        // With 2 fields, column 1 of row 1 goes to cells[1 * 2 + 1], the fourth cell.
        for (LONG column = 0; ok && column < fields; ++column)
            ok = table.GetValue(column, &cells[row * fields + column]);
        if (ok) table.MoveNext(-1);
    }
    return ok;
}

}  // namespace

void CVirtualTable::SetLastError(const char* text) {
    const std::u16string wide = ToWide(text);
    m_lastError = wide.c_str();
}

bool CVirtualTable::CopyValue(LONG index, CVirtualTable& other, LONG otherIndex) {
    VARIANT value;
    VariantInit(&value);
    other.GetValue(otherIndex, &value);
    SetValue(index, value);
    VariantClear(&value);
    return true;
}

bool CVirtualTable::GetRecords(LONG start, LONG count, VARIANT* result) {
    try {
        // The caller must pass an initialised VARIANT, since this releases whatever it holds.
        VariantClear(result);
        if (!IsOpen()) {
            SetLastError("Table not open");
            return false;
        }
        char text[96];
        if (start < 0) {
            std::snprintf(text, sizeof text, "Invalid start position(%i)", start);
            SetLastError(text);
            return false;
        }
        const LONG records = GetRecordCount();
        if (start >= records) {
            std::snprintf(text, sizeof text, "Invalid start position(%i) record count(%i)", start,
                          records);
            SetLastError(text);
            return false;
        }
        if (count < 0) count = 0;
        // Subtracting cannot overflow, as 0 <= start < records here, while start + count could.
        // With 3 records, start 1 and count 10 give 2 rows.
        if (count > records - start) count = records - start;
        // The first bound varies fastest in memory, so the columns must come first to match the
        // index that FillRecords computes.
        SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(m_fieldCount), 0},
                                    {static_cast<ULONG>(count), 0}};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        if (array == nullptr) return false;
        VARIANT* cells = nullptr;
        if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&cells)))) {
            SafeArrayDestroy(array);
            SetLastError("Failed to lock array data");
            return false;
        }
        bool ok = false;
        try {
            ok = FillRecords(*this, start, count, cells);
        } catch (...) {
            // No array reaches the caller: the one begun goes, with the values read into it.
            SafeArrayUnaccessData(array);
            SafeArrayDestroy(array);
            throw;
        }
        SafeArrayUnaccessData(array);
        // From here the caller owns the array, also when a read failed and ok is false, and frees
        // it with VariantClear.
        result->vt = VT_ARRAY | VT_VARIANT;
        result->parray = array;
        return ok;
    }
    CW_CATCH_INNER_STEP("CVirtualTable::GetRecords", nullptr)
}

}  // namespace Brenmoor::CWCache
