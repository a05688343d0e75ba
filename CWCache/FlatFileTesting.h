// Tests only: small helpers for building and reading CFlatFile tables in the engine
// tests (and the in-memory table file they use, testing/ImageFile.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/VirtualFile.h"
#include "CWCache/testing/ImageFile.h"

namespace Brenmoor::CWCache::Testing {

struct ColumnSpec {
    const char* name;
    LONG code;
    LONG width;
    bool nullable;
};
using Rows = std::vector<std::vector<const char*>>;  // nullptr is null

// The columns of the item tables that the search and key index tests fill: a long id, a
// narrow text, a short (its null companion is column 3), a double and a wide text; the
// id and the price are not nullable.
enum ItemColumn { kId = 0, kName = 1, kQty = 2, kPrice = 4, kNote = 5 };

// Opens `table` on `file` (or without one) with the item columns and no rows.
inline void OpenItemTable(CFlatFile& table, CVirtualFile* file = nullptr) {
    ASSERT_TRUE(table.Open(file, "", ""));
    ASSERT_EQ(table.AddField("", "ID", "ID", 2, 4, false), kId);
    ASSERT_EQ(table.AddField("", "Name", "Name", 0, 0, true), kName);
    ASSERT_EQ(table.AddField("", "Qty", "Qty", 5, 2, true), kQty);
    ASSERT_EQ(table.AddField("", "Price", "Price", 4, 8, false), kPrice);
    ASSERT_EQ(table.AddField("", "Note", "Note", 7, 0, true), kNote);
}

// Opens `table` on `file` (or without one) and stores the rows.
inline void Fill(CFlatFile& table, const std::vector<ColumnSpec>& columns, const Rows& rows,
          CVirtualFile* file = nullptr) {
    ASSERT_TRUE(table.Open(file, "", ""));
    for (const ColumnSpec& c : columns)
        ASSERT_GE(table.AddField("", c.name, c.name, c.code, c.width, c.nullable), 0);
    for (const auto& row : rows) {
        ASSERT_TRUE(table.AddNew(false));
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i] == nullptr) continue;
            ASSERT_TRUE(table.SetValue(table.GetFieldIndex(columns[i].name), row[i]));
        }
        ASSERT_TRUE(table.Update());
    }
}

inline std::string LastError(const CFlatFile& table) {
    return ToNarrow(table.GetLastError().c_str());
}

// The values of one column for every row the cursor visits, "<null>" for null.
inline std::vector<std::string> ColumnValues(CFlatFile& table, LONG column) {
    std::vector<std::string> values;
    for (bool more = table.MoveFirst(-1); more && !table.IsEOF(); more = table.MoveNext(-1)) {
        VARIANT v;
        VariantInit(&v);
        table.GetValue(column, &v);
        if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
            values.push_back("<null>");
        } else {
            CSimpleString text;
            table.GetValue(column, text);
            values.push_back(Text(text));
        }
        VariantClear(&v);
    }
    return values;
}

}  // namespace Brenmoor::CWCache::Testing
