// CWString: a NUL-terminated UTF-16 text in a byte buffer (block size 16).
//
// Carries wide text between the columns (the field interface's wide getter).
// Narrow text is widened byte by byte (each byte becomes the code unit of the
// same value). Not thread-safe.
#pragma once

#include "CWCache/MemBuffer.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

class CWString : public CMemBuffer {
public:
    CWString() : CMemBuffer(16) {}
    explicit CWString(const char* text) : CMemBuffer(16) { *this = text; }
    CWString& operator=(const char* text);
    // Stores n units and a NUL unit (n < 0: up to the NUL).
    void Assign(const WCHAR* text, int n = -1);

    // Null when the buffer is empty.
    const WCHAR* c_str() const { return m_size >= 2 ? reinterpret_cast<const WCHAR*>(m_data) : nullptr; }
    int GetLength() const { return m_size >= 2 ? m_size / 2 - 1 : 0; }
};

}  // namespace Brenmoor::CWCache
