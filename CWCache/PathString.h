// CPathString: the narrow text class for paths, lock names and registry values.
//
// Owns its buffer (null until the first assignment). Text is in the ANSI code
// page, one byte per character, so the multibyte operations are byte
// operations. Invariant: the length is the number of bytes before the first
// NUL. Not thread-safe.
#pragma once

#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

class CPathString {
public:
    CPathString() = default;
    CPathString(const char* text) { Assign(text); }
    CPathString(const WCHAR* text);
    CPathString(const CPathString& other) { Assign(other.c_str()); }
    CPathString& operator=(const CPathString& other);
    CPathString& operator=(const char* text) { Assign(text); return *this; }
    virtual ~CPathString();

    // A null text changes nothing.
    void Assign(const char* text);
    const char* c_str() const { return m_buffer; }
    int GetLength() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    // Room for n bytes: a smaller buffer is replaced by n zero bytes.
    char* GetBuffer(int n);
    void Empty();
    void RecalcLength();
    int Compare(const char* text) const;
    int Find(const char* text, int start = 0) const;
    CPathString Mid(int start, int count) const;
    CPathString Mid(int start) const { return Mid(start, m_length - start); }
    CPathString Left(int count) const { return Mid(0, count); }
    int Delete(int start, int count);
    int Insert(int index, const char* text);
    // An empty search text replaces nothing (returns 0).
    int Replace(const char* search, const char* replacement);
    void Append(const char* text);

private:
    char* m_buffer = nullptr;
    int m_capacity = 0;
    int m_length = 0;
};

}  // namespace Brenmoor::CWCache
