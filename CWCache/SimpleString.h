// CSimpleString: the table engine's narrow text on a CMemBuffer.
//
// A string with text has size = length + 1 (text and terminating zero). The
// empty string has size 0 and no text (c_str() is null); SetEmpty makes the
// other empty form, the text "" of size 1. Text is in the ANSI code page;
// wide text (UTF-16) is converted. Positions and lengths are byte counts,
// "not found" is -1. Case folding touches A to Z only. Not thread-safe.
#pragma once

#include <utility>

#include "CWCache/MemBuffer.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

class CSimpleString : public CMemBuffer {
public:
    explicit CSimpleString(int growBy = 16) : CMemBuffer(growBy) {}
    CSimpleString(const CSimpleString& other);
    // A move takes the other's block; the other is left holding no text.
    CSimpleString(CSimpleString&& other) noexcept : CMemBuffer(other.GetGrowBy()) { Swap(other); }
    CSimpleString(const char* text);
    CSimpleString(const WCHAR* text);
    ~CSimpleString() override = default;

    CSimpleString& operator=(const CSimpleString& other);
    CSimpleString& operator=(CSimpleString&& other) noexcept {
        CSimpleString taken(std::move(other));
        Swap(taken);
        return *this;
    }
    CSimpleString& operator=(const char* text);
    CSimpleString& operator=(const WCHAR* text);
    CSimpleString& operator+=(const char* text) { Append(text); return *this; }

    const char* c_str() const { return m_size >= 1 ? reinterpret_cast<const char*>(m_data) : nullptr; }
    int GetLength() const { return m_size >= 1 ? m_size - 1 : 0; }

    void Assign(const char* text, int n);
    void Assign(const WCHAR* text, int n);
    void Append(const char* text);
    void Append(const char* text, int n);
    void Append(char c);
    void Append(const WCHAR* text);
    void Append(const WCHAR* text, int n);

    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    int Find(char c, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int FindNoCase(const char* text, int start = 0) const;
    int FindOutsideQuotes(const char* text, int start = 0, int end = -1) const;
    int FindWhiteSpace(int start = 0) const;
    int FindLineBreak(int start = 0) const;

    void TrimLeft();
    void TrimRight();
    void Trim() {
        TrimLeft();
        TrimRight();
    }
    void TrimLeft(char c);
    void TrimRight(char c);
    void Empty() { m_size = 0; }
    void SetEmpty();
    bool IsEmpty() const { return GetLength() == 0; }
    void Truncate(int n);
    int Delete(int index, int count);
    int Insert(int index, const char* text);
    // Requires: `oldText` not empty (an empty one replaces nothing).
    int Replace(const char* oldText, const char* newText);
    // Requires: `oldChar` not the zero character.
    int Replace(char oldChar, char newChar);
    void MakeLower();

    CSimpleString Mid(int start, int count) const;
    CSimpleString Mid(int start) const;
    CSimpleString Left(int n) const;
    CSimpleString Right(int n) const;
    void AssignMid(const CSimpleString& source, int start, int count);
    void AssignMid(const CSimpleString& source, int start);
    void AssignLeft(const CSimpleString& source, int n);
    bool StripQuotes();

private:
    char* Text() { return reinterpret_cast<char*>(m_data); }
    const char* Text() const { return reinterpret_cast<const char*>(m_data); }
};

// True for space, TAB, LF, VT, FF and CR.
inline bool IsWhiteSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when `text` is null or holds white space only.
inline bool IsBlank(const char* text) {
    for (; text != nullptr && *text != 0; ++text)
        if (!IsWhiteSpace(static_cast<unsigned char>(*text))) return false;
    return true;
}

// Byte comparison with A to Z folded (bytes unsigned), as strcmp.
int CompareNoCaseText(const char* a, const char* b);

// The text of `s`, "" for an empty string (whose c_str() is null).
inline const char* Text(const CSimpleString& s) { return s.c_str() == nullptr ? "" : s.c_str(); }

// `s` without white space at either end.
inline CSimpleString Trimmed(CSimpleString s) {
    s.Trim();
    return s;
}

}  // namespace Brenmoor::CWCache
