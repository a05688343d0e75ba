// Tests only: a writable in-memory table file, and small helpers for building
// and reading CFlatFile tables in the search and select-list tests.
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

private:
    std::vector<std::uint8_t> m_bytes;
    LONG m_position = 0;
};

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
            values.push_back(text.c_str() == nullptr ? "" : text.c_str());
        }
        VariantClear(&v);
    }
    return values;
}

}  // namespace Brenmoor::CWCache::Testing
