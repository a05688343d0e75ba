// Tests only: a writable in-memory table file, and small helpers for building
// and reading CFlatFile tables in the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/VirtualFile.h"

namespace Brenmoor::CWCache::Testing {

// A file held in a byte vector: "wb" empties it, reads stop at its end.
class ImageFile : public CVirtualFile {
public:
    bool Open(const char*, const char* mode) override {
        if (mode != nullptr && mode[0] == 'w') m_bytes.clear();
        m_position = 0;
        return true;
    }
    bool Close() override {
        m_open = FALSE;
        return true;
    }
    bool Seek(LONG position) override {
        if (position < 0 || position > static_cast<LONG>(m_bytes.size())) return false;
        m_position = position;
        return true;
    }
    bool Read(void* buffer, LONG size, LONG* sizeRead) override {
        const LONG n =
            std::max<LONG>(0, std::min<LONG>(size, static_cast<LONG>(m_bytes.size()) - m_position));
        if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += n;
        if (sizeRead != nullptr) *sizeRead = n;
        return true;
    }
    bool Write(const void* buffer, LONG size, LONG* sizeWritten) override {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        m_bytes.resize(std::max<size_t>(m_bytes.size(), static_cast<size_t>(m_position + size)));
        std::copy(bytes, bytes + size, m_bytes.begin() + m_position);
        m_position += size;
        if (sizeWritten != nullptr) *sizeWritten = size;
        return true;
    }
    bool GetLength(LONG* length) override {
        *length = static_cast<LONG>(m_bytes.size());
        return true;
    }
    const char* GetLastErrorText() override { return "none"; }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    LONG m_position = 0;
};

struct ColumnSpec {
    const char* name;
    LONG code;
    LONG width;
    bool nullable;
};
using Rows = std::vector<std::vector<const char*>>;  // nullptr is null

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
